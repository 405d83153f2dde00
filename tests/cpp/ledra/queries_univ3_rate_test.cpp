// The exchange rate of a square-root price, held bit for bit to the table that Python's floats
// and exact rationals agree on (scripts/gen_univ3_rate_cases.py).
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "decode_test_util.hpp"
#include "ledra/access/conversions.hpp"
#include "ledra/queries/uniswap_v3_rate.hpp"

namespace orv::ledra {
namespace {

using test::load_fixture;
using test::member;
using test::text_member;

// strtod reads the table's hexadecimal float texts, so each expected value arrives with its exact
// bits.
double hex_float(const std::string& text) { return std::strtod(text.c_str(), nullptr); }

// %a prints a double's exact bits in hexadecimal, so a mismatch shows which bits differ.
std::string bits(double v) {
    char out[32];
    std::snprintf(out, sizeof out, "%a", v);
    return out;
}

// Each case checks three steps in order: the price as a double, the scale of the two decimals,
// then the rate. The rate is compared by bit pattern, which also tells apart values == treats
// alike, such as 0.0 and -0.0.
TEST(LedraUniswapV3Rate, AgreesWithTheOraclesOnTheTable) {
    const serde::Value cases = load_fixture("queries_univ3_rate_cases.json");
    const auto* list = cases.get<serde::Array>();
    ASSERT_TRUE(list && !list->empty());
    for (const serde::Value& c : *list) {
        const std::string& price_text = text_member(c, "sqrt_price_x96");
        const auto d0 = static_cast<std::uint8_t>(*member(c, "decimals0").get<std::uint64_t>());
        const auto d1 = static_cast<std::uint8_t>(*member(c, "decimals1").get<std::uint64_t>());
        SCOPED_TRACE(text_member(c, "name") + ": " + price_text + " with decimals " + std::to_string(d0) + "/" +
                     std::to_string(d1));
        auto price = parse_biguint(price_text);
        ASSERT_TRUE(price);
        EXPECT_EQ(bits(biguint_to_f64(*price)), bits(hex_float(text_member(c, "as_float"))));
        const double scale = decimals_scale(d0, d1);
        EXPECT_EQ(bits(scale), bits(hex_float(text_member(c, "scale"))));
        const double rate = sqrt_price_to_rate(*price, q96_f64(), scale);
        EXPECT_EQ(std::bit_cast<std::uint64_t>(rate), std::bit_cast<std::uint64_t>(hex_float(text_member(c, "rate"))))
            << bits(rate) << " != " << text_member(c, "rate");
    }
}

TEST(LedraUniswapV3Rate, ScaleAndConstant) {
    EXPECT_EQ(q96_f64(), std::ldexp(1.0, 96));
    // token0's decimals come first: 6 over 18 is 10^-12, not 10^12.
    EXPECT_EQ(decimals_scale(6, 18), std::pow(10.0, -12.0));
    // 18 over 6 gives 10^12, and equal decimals give exactly 1.
    EXPECT_EQ(decimals_scale(18, 6), 1e12);
    EXPECT_EQ(decimals_scale(7, 7), 1.0);
}

}  // namespace
}  // namespace orv::ledra
