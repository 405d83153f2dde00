// Conversions of user amounts, prices and limits into pool integers. Expected values come from
// tests/fixtures/uniswap_v3/liquidity_amounts.json (an independent Python model of the periphery
// formulas, checked by its generator against the EVM results) and from the EVM results
// themselves.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "pool_test_support.hpp"
#include "test_math_fixture.hpp"
#include "uniswap_v3/generators/liquidity_amounts.hpp"
#include "uniswap_v3/generators/user_amounts.hpp"
#include "uniswap_v3/math/tick_math.hpp"

namespace orv::univ3 {
namespace {

using namespace test;
using nlohmann::json;

template <class T>
std::string outcome(const Result<T, Error>& r) {
    if (!r) return "error " + r.error().to_string();
    if constexpr (requires { r->to_string(); }) {
        return r->to_string();
    } else if constexpr (requires { r->first.to_string(); }) {
        return r->first.to_string() + " " + r->second.to_string();
    } else {
        return "value";
    }
}

const json& cases(const char* family) {
    static const json doc = load_math_fixture("liquidity_amounts.json");
    return doc.at(family);
}

Decimal decimal(const std::string& text) { return Decimal::parse(text).value(); }

TEST(AmountScaling, DecimalToRawAmount) {
    const std::string max96 = ((U128::ONE << 96) - U128::ONE).to_string();
    // With 18 decimals 2^96 / 10^18 lies between 79228162514 and 79228162515.
    struct Case {
        std::string amount;
        std::uint8_t decimals;
        std::string result;
    };
    const Case table[] = {
        {"1.23456789", 6, "1234567"},
        {"2", 18, "2000000000000000000"},
        {"0", 18, "0"},
        {"0.0000001", 6, "0"},
        {"79228162514", 18, "79228162514000000000000000000"},
        {"79228162515", 18, "error Amount with decimal overflow"},
        {"0", 30, "error Amount with decimal overflow"},
        {"0", 28, "0"},
        {"0.0000000000000000000000000001", 30, "100"},  // a non-zero amount may go past 28 digits
        {"-1", 6, "error Negative amount"},
        {"-79228162515", 18, "error Amount with decimal overflow"},  // the overflow is reported first
        {"nan", 6, "error Invalid amount"},
        {max96, 0, max96},
    };
    for (const Case& c : table) {
        EXPECT_EQ(outcome(decimal_to_raw_amount(decimal(c.amount), c.decimals)), c.result) << c.amount;
        EXPECT_EQ(outcome(decimal_to_raw_amount_u256(decimal(c.amount), c.decimals)), c.result) << c.amount;
    }
    // A liquidity in human units: 10^((d0 + d1) / 2), refused for an odd sum.
    EXPECT_EQ(outcome(decimals_scale(decimal("1.5"), 6, 18)), "1500000000000");
    EXPECT_EQ(outcome(decimals_scale(decimal("1.23456789"), 6, 8)), "12345678");
    EXPECT_EQ(outcome(decimals_scale(decimal("1"), 6, 9)), "error not implemented: Odd decimals is not supported yet");
}

TEST(AmountScaling, SortedSqrtRatios) {
    const auto up = sorted_sqrt_ratios(I24(-60), I24(60));
    const auto down = sorted_sqrt_ratios(I24(60), I24(-60));
    ASSERT_TRUE(up && down);
    EXPECT_EQ(*up, *down);
    EXPECT_LT(up->first, up->second);
    const auto same = sorted_sqrt_ratios(I24(5), I24(5));
    EXPECT_EQ(same->first, same->second);
    EXPECT_EQ(outcome(sorted_sqrt_ratios(I24(0), I24(887273))), "error T");
}

// The four formulas against the model's table (every quotient rounded down, overflows and
// divisions by zero with their texts).
TEST(LiquidityFormulas, AgreeWithThePeripheryModel) {
    using Fn = Result<U256, Error> (*)(const U256&, const U256&, const U256&);
    const std::map<std::string, Fn> fns{{"liquidity_for_amount0", &liquidity_for_amount0},
                                        {"liquidity_for_amount1", &liquidity_for_amount1},
                                        {"amount0_for_liquidity", &amount0_for_liquidity},
                                        {"amount1_for_liquidity", &amount1_for_liquidity}};
    std::size_t n = 0;
    for (const json& c : cases("formulas")) {
        const Fn fn = fns.at(c.at("fn").get<std::string>());
        const auto got = fn(num<U256>(c, "a"), num<U256>(c, "b"), num<U256>(c, "x"));
        const std::string want = c.contains("out") ? c.at("out").get<std::string>()
                                                   : "error " + c.at("error").get<std::string>();
        EXPECT_EQ(outcome(got), want) << c.dump();
        ++n;
    }
    EXPECT_GT(n, 0u);
}

// The amount formulas are the pool's round-down amount deltas; check them on the EVM's results.
TEST(LiquidityFormulas, AmountsAgreeWithTheContractsRoundingDown) {
    const json fns = load_math_fixture("sqrt_price_math.json").at("functions");
    for (const auto& [name, fn] : {std::pair{"getAmount0Delta", &amount0_for_liquidity},
                                   std::pair{"getAmount1Delta", &amount1_for_liquidity}}) {
        for (const json& c : fns.at(name)) {
            if (c.at("in").at("roundUp").get<bool>() || !c.contains("out")) continue;
            U256 a(num<U160>(c.at("in"), "sqrtRatioAX96")), b(num<U160>(c.at("in"), "sqrtRatioBX96"));
            if (a > b) std::swap(a, b);
            if (a.is_zero()) continue;
            const auto got = fn(a, b, U256(num<U128>(c.at("in"), "liquidity")));
            EXPECT_EQ(outcome(got), c.at("out").begin()->get<std::string>()) << name << " " << c.dump();
        }
    }
}

TEST(LiquidityFormulas, EdgesOfThePreconditions) {
    const U256 a(get_sqrt_ratio_at_tick(I24(-60)).value()), b(get_sqrt_ratio_at_tick(I24(60)).value());
    for (auto fn : {&liquidity_for_amount0, &liquidity_for_amount1, &amount0_for_liquidity, &amount1_for_liquidity})
        EXPECT_EQ(outcome(fn(b, a, U256(1u))), "error assertion failed: sqrt_ratio_x96_a <= sqrt_ratio_x96_b");
    EXPECT_EQ(outcome(liquidity_for_amount0(a, a, U256(1u))), "error division by zero");
    EXPECT_EQ(outcome(liquidity_for_amount1(a, a, U256(1u))),
              "error Overflow in liquidity_for_amount1: division by zero");
    // A liquidity too wide for the shift by 96 bits is an overflow, not its low bits.
    EXPECT_EQ(outcome(amount0_for_liquidity(a, b, U256::ONE << 160)), "error ovewrflow");
    // Round trips lose at most what rounding down loses.
    for (const U256 x : {U256(1u), U256(999999u), U256(123456789012345678u), U256::ONE << 100}) {
        const U256 l0 = liquidity_for_amount0(a, b, x).value();
        EXPECT_LE(amount0_for_liquidity(a, b, l0).value(), x);
        const U256 l1 = liquidity_for_amount1(a, b, x).value();
        EXPECT_LE(amount1_for_liquidity(a, b, l1).value(), x);
    }
}

TEST(PriceConversions, PriceToTickAgreesWithPythonMath) {
    for (const json& c : cases("price_to_tick")) {
        const double price = std::stod(c.at("price").get<std::string>());
        const auto got = price_to_tick(price, c.at("decimals0").get<std::uint8_t>(),
                                       c.at("decimals1").get<std::uint8_t>(), I24(c.at("spacing").get<int>()));
        ASSERT_TRUE(got) << c.dump();
        EXPECT_EQ(got->as<int>(), c.at("tick").get<int>()) << c.dump();
    }
}

TEST(PriceConversions, PricesWithoutATickAndTheBottomOfTheScale) {
    // Neither NaN nor a negative price has a logarithm: refused, never tick 0.
    for (double p : {std::nan(""), -1.0, -std::numeric_limits<double>::denorm_min(), -std::numeric_limits<double>::infinity()})
        EXPECT_EQ(outcome(price_to_tick(p, 18, 18, I24(60))), "error Invalid price") << p;
    // A price of 0 (either sign) is the lowest tick, moved toward zero onto the spacing.
    for (double p : {0.0, -0.0}) {
        EXPECT_EQ(price_to_tick(p, 18, 18, I24(60))->as<int>(), -887220) << p;
        EXPECT_EQ(price_to_tick(p, 6, 18, I24(1))->as<int>(), -887272) << p;
    }
    EXPECT_EQ(price_to_tick(std::numeric_limits<double>::infinity(), 18, 18, I24(60))->as<int>(), 887220);
    EXPECT_EQ(price_to_tick(std::numeric_limits<double>::denorm_min(), 18, 18, I24(60))->as<int>(), -887220);
    EXPECT_EQ(outcome(price_to_tick(1.0, 18, 18, I24(0))), "error TICK_SPACING");

    // The same for user ranges and limits, whichever side holds the price.
    const config::Amount one{decimal("1")}, nan{Decimal::nan()}, zero{decimal("0")}, minus{decimal("-2")};
    for (const auto& [lower, upper] : {std::pair{nan, one}, {one, nan}, {minus, one}, {one, minus}}) {
        const auto ticks = ticks_from_py_ticks(PriceRange{lower, upper}, 18, 18, I24(10));
        ASSERT_FALSE(ticks);
        EXPECT_EQ(ticks.error().to_string(), "Invalid price");
    }
    for (const auto& limit : {nan, minus}) {
        const auto sqrt = swap_limit_to_sqrt_price(PriceLimit{limit}, I24(10), 18, 18);
        ASSERT_FALSE(sqrt);
        EXPECT_EQ(sqrt.error().to_string(), "Invalid price");
    }
    // 0 as the lower bound of a range and as a limit: the lowest usable tick and its price.
    const auto full = ticks_from_py_ticks(PriceRange{zero, one}, 18, 18, I24(10));
    ASSERT_TRUE(full);
    EXPECT_EQ(full->first.as<int>(), -887270);
    EXPECT_EQ(full->second.as<int>(), 0);
    const auto bottom = swap_limit_to_sqrt_price(PriceLimit{zero}, I24(10), 18, 18);
    ASSERT_TRUE(bottom && *bottom);
    EXPECT_EQ(**bottom, get_sqrt_ratio_at_tick(I24(-887270)).value());
}

TEST(PriceConversions, RangesLimitsAndSwapAmounts) {
    // Ticks pass unchanged (not aligned, ordered or bounded); prices in their order.
    const auto as_ints = [](const std::pair<I24, I24>& t) { return std::pair{t.first.as<int>(), t.second.as<int>()}; };
    EXPECT_EQ(as_ints(ticks_from_py_ticks(PrefixTick{{I24(-7)}, {I24(13)}}, 18, 18, I24(10)).value()),
              (std::pair{-7, 13}));
    EXPECT_EQ(as_ints(ticks_from_py_ticks(PriceRange{{decimal("2")}, {decimal("0.5")}}, 18, 18, I24(1)).value()),
              (std::pair{6931, -6932}));
    const double t15 = std::pow(1.0001, 15.5), tm15 = std::pow(1.0001, -14.5);
    EXPECT_EQ(as_ints(ticks_from_py_ticks(PriceRange{{Decimal::from_f64(tm15)}, {Decimal::from_f64(t15)}}, 18, 18,
                                          I24(10))
                          .value()),
              (std::pair{-10, 10}));

    // A price limit is the square-root price of its usable tick.
    EXPECT_EQ(swap_limit_to_sqrt_price(PriceLimit{{decimal("2000")}}, I24(60), 6, 18).value(),
              get_sqrt_ratio_at_tick(I24(352320)).value());
    EXPECT_EQ(swap_limit_to_sqrt_price(SqrtPriceLimitX96{{U160(12345u)}}, I24(60), 6, 18).value(), U160(12345u));
    EXPECT_EQ(swap_limit_to_sqrt_price(NoLimit{}, I24(60), 6, 18).value(), std::nullopt);

    struct Case {
        PyUniswapV3SwapAmount amount;
        std::string specified;
        bool zero_for_one;
    };
    const Case swaps[] = {
        {Amount0In{{decimal("1.5")}}, "1500000", true},
        {Amount1In{{decimal("1.5")}}, "1500000000000000000", false},
        {Amount0Out{{decimal("2")}}, "-2000000", false},
        {Amount1Out{{decimal("5")}}, "-5000000000000000000", true},
        {Amount0In{{decimal("0")}}, "0", true},
        {Amount1Out{{decimal("-5")}}, "error Negative amount", true},
        {Amount0In{{Decimal::nan()}}, "error Invalid amount", true},
    };
    for (const Case& c : swaps) {
        EXPECT_EQ(outcome(swap_amount_to_amount_specified(c.amount, 6, 18)), c.specified);
        EXPECT_EQ(swap_zero_for_one(c.amount), c.zero_for_one);
    }
}

TEST(MintConversion, DesiredAmountsAgreeWithTheModel) {
    for (const json& c : cases("mint")) {
        auto amount = [&](const char* key) { return config::Amount{decimal(c.at(key).get<std::string>())}; };
        const AmountDesired desired{amount("amount0_desired"), amount("amount1_desired"), amount("amount0_min"),
                                    amount("amount1_min")};
        const auto got = mint_amount_to_liquidity(
            desired, c.at("decimals0").get<std::uint8_t>(), c.at("decimals1").get<std::uint8_t>(),
            {I24(c.at("tick_lower").get<int>()), I24(c.at("tick_upper").get<int>())},
            CurrentPrice{I24(c.at("tick").get<int>()), num<U160>(c, "sqrt_price_x96")});
        const std::string want = c.contains("liquidity") ? c.at("liquidity").get<std::string>()
                                                         : "error " + c.at("error").get<std::string>();
        EXPECT_EQ(outcome(got), want) << c.dump();
    }
}

TEST(MintConversion, VariantsAndBounds) {
    const CurrentPrice at0{I24(0), U160(U160::ONE << 96)};
    const std::pair<I24, I24> range{I24(-600), I24(600)};
    // A liquidity in human units ignores the range and the price.
    EXPECT_EQ(outcome(mint_amount_to_liquidity(AmountForm{{decimal("1")}}, 6, 18, range, at0)), "1000000000000");
    EXPECT_EQ(outcome(mint_amount_to_liquidity(AmountForm{{decimal("1")}}, 6, 9, range, at0)),
              "error not implemented: Odd decimals is not supported yet");

    // One token's amount leaves the other unlimited: in range, the given token decides.
    const auto with0 = mint_amount_to_liquidity(Amount0Form{{decimal("1")}}, 18, 18, range, at0).value();
    const auto desired0 = mint_amount_to_liquidity(
        AmountDesired{{decimal("1")}, {decimal_max_with_scale(18)}, {decimal("0")}, {decimal("0")}}, 18, 18, range,
        at0);
    EXPECT_EQ(with0, desired0.value());
    // Above the range only token1 counts: the token0 amount is ignored.
    const CurrentPrice above{I24(600), get_sqrt_ratio_at_tick(I24(600)).value()};
    const auto a0 = mint_amount_to_liquidity(Amount0Form{{decimal("1")}}, 18, 18, range, above).value();
    const auto a0_more = mint_amount_to_liquidity(Amount0Form{{decimal("1000")}}, 18, 18, range, above).value();
    EXPECT_EQ(a0, a0_more);

    // Minimums exactly what the liquidity costs are met; one raw unit more gives 0.
    const AmountDesired desired{{decimal("1")}, {decimal("1")}, {decimal("0")}, {decimal("0")}};
    const U128 l = mint_amount_to_liquidity(desired, 0, 0, range, at0).value();
    const auto [a, b] = sorted_sqrt_ratios(range.first, range.second).value();
    const U256 cost0 = amount0_for_liquidity(U256::ONE << 96, U256(b), U256(l)).value();
    const U256 cost1 = amount1_for_liquidity(U256(a), U256::ONE << 96, U256(l)).value();
    auto with_mins = [&](const U256& m0, const U256& m1) {
        AmountDesired d = desired;
        d.amount0_min = {decimal(m0.to_string())};
        d.amount1_min = {decimal(m1.to_string())};
        return mint_amount_to_liquidity(d, 0, 0, range, at0).value();
    };
    EXPECT_EQ(with_mins(cost0, cost1), l);
    EXPECT_EQ(with_mins(cost0 + U256(1u), cost1), U128{});
    EXPECT_EQ(with_mins(cost0, cost1 + U256(1u)), U128{});

    // On the lower bound of its range the position holds no token1, so token1 puts no limit on it.
    const CurrentPrice on_lower{I24(-600), U160(a)};
    const auto only0 = mint_amount_to_liquidity(AmountDesired{{decimal("1")}, {decimal("0")}, {decimal("0")},
                                                              {decimal("0")}},
                                                0, 0, range, on_lower);
    EXPECT_EQ(only0.value(), checked_cast<U128>(liquidity_for_amount0(U256(a), U256(b), U256(1u)).value()).value());

    // An unlimited token over a one-tick range at the top of the price range needs more than 128
    // bits of liquidity: refused before its cost is computed.
    const std::pair<I24, I24> narrow{I24(887270), I24(887271)};
    const auto huge = mint_amount_to_liquidity(Amount1Form{{decimal_max_with_scale(0)}}, 0, 0, narrow, at0);
    ASSERT_FALSE(huge);
    EXPECT_NE(huge.error().to_string().find("does not fit 128 bits"), std::string::npos) << huge.error().to_string();
    // Equal ticks out of range divide by an empty span.
    EXPECT_EQ(outcome(mint_amount_to_liquidity(Amount0Form{{decimal("1")}}, 0, 0, {I24(60), I24(60)}, at0)),
              "error division by zero");
    // Zero desired amounts mint nothing.
    EXPECT_EQ(outcome(mint_amount_to_liquidity(
                  AmountDesired{{decimal("0")}, {decimal("0")}, {decimal("0")}, {decimal("0")}}, 18, 18, range, at0)),
              "0");
}

}  // namespace
}  // namespace orv::univ3
