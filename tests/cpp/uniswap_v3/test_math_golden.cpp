// The pool arithmetic against the results of the published contracts run in an EVM: every case
// of every vector file, reverts included.
#include <gtest/gtest.h>

#include "test_math_fixture.hpp"
#include "uniswap_v3/math/math.hpp"

namespace orv::univ3 {
namespace {

using test::check_cases;
using test::load_math_fixture;
using test::num;
using test::outcome;
using json = nlohmann::json;

// Each test loads one vector file and gives check_cases the name of the function whose cases to
// run, the names of its output fields, and a lambda. The lambda reads the case's inputs with num
// at the width the function takes and wraps the result with outcome.
TEST(MathGolden, FullMath) {
    const json doc = load_math_fixture("full_math.json");
    // a, b and denominator are all read as 256-bit values. The rounding-up variant is checked
    // against its own cases, not derived from mulDiv's results.
    check_cases(doc, "mulDiv", {"result"}, [](const json& in) {
        return outcome(mul_div_u256(num<U256>(in, "a"), num<U256>(in, "b"), num<U256>(in, "denominator")));
    });
    check_cases(doc, "mulDivRoundingUp", {"result"}, [](const json& in) {
        return outcome(
            mul_div_rounding_up(num<U256>(in, "a"), num<U256>(in, "b"), num<U256>(in, "denominator")));
    });
}

TEST(MathGolden, BitMath) {
    const json doc = load_math_fixture("bit_math.json");
    // Both bit functions take the same 256-bit x and report their answer under the single field r.
    check_cases(doc, "mostSignificantBit", {"r"},
                [](const json& in) { return outcome(most_significant_bit(num<U256>(in, "x"))); });
    check_cases(doc, "leastSignificantBit", {"r"},
                [](const json& in) { return outcome(least_significant_bit(num<U256>(in, "x"))); });
}

TEST(MathGolden, LiquidityMath) {
    const json doc = load_math_fixture("liquidity_math.json");
    // x is read as unsigned 128-bit liquidity and y as a signed 128-bit delta. The one output
    // field is z.
    check_cases(doc, "addDelta", {"z"},
                [](const json& in) { return outcome(add_delta(num<U128>(in, "x"), num<I128>(in, "y"))); });
}

TEST(MathGolden, TickMath) {
    const json doc = load_math_fixture("tick_math.json");
    // The two directions have separate case sets: the tick is read into a signed 24-bit value and
    // the price into 160 bits.
    check_cases(doc, "getSqrtRatioAtTick", {"sqrtPriceX96"},
                [](const json& in) { return outcome(get_sqrt_ratio_at_tick(num<I24>(in, "tick"))); });
    check_cases(doc, "getTickAtSqrtRatio", {"tick"}, [](const json& in) {
        return outcome(get_tick_at_sqrt_ratio(num<U160>(in, "sqrtPriceX96")));
    });
}

TEST(MathGolden, SqrtPriceMathAmounts) {
    const json doc = load_math_fixture("sqrt_price_math.json");
    check_cases(doc, "getAmount0Delta", {"amount0"}, [](const json& in) {
        // roundUp is read with at, so a case without it throws instead of quietly defaulting.
        return outcome(get_amount0_delta(num<U160>(in, "sqrtRatioAX96"), num<U160>(in, "sqrtRatioBX96"),
                                         num<U128>(in, "liquidity"), in.at("roundUp").get<bool>()));
    });
    check_cases(doc, "getAmount1Delta", {"amount1"}, [](const json& in) {
        return outcome(get_amount1_delta(num<U160>(in, "sqrtRatioAX96"), num<U160>(in, "sqrtRatioBX96"),
                                         num<U128>(in, "liquidity"), in.at("roundUp").get<bool>()));
    });
    // The signed variants take liquidity as I128 and no rounding flag, so the sign of the
    // liquidity alone selects the direction.
    check_cases(doc, "getAmount0DeltaSigned", {"amount0"}, [](const json& in) {
        return outcome(get_amount0_delta_signed(num<U160>(in, "sqrtRatioAX96"),
                                                num<U160>(in, "sqrtRatioBX96"), num<I128>(in, "liquidity")));
    });
    check_cases(doc, "getAmount1DeltaSigned", {"amount1"}, [](const json& in) {
        return outcome(get_amount1_delta_signed(num<U160>(in, "sqrtRatioAX96"),
                                                num<U160>(in, "sqrtRatioBX96"), num<I128>(in, "liquidity")));
    });
}

TEST(MathGolden, SqrtPriceMathNextPrice) {
    // Loads the same sqrt_price_math.json as the amount test but runs only its next-price
    // sections.
    const json doc = load_math_fixture("sqrt_price_math.json");
    check_cases(doc, "getNextSqrtPriceFromInput", {"sqrtQX96"}, [](const json& in) {
        return outcome(get_next_sqrt_price_from_input(num<U160>(in, "sqrtPX96"), num<U128>(in, "liquidity"),
                                                      num<U256>(in, "amountIn"), in.at("zeroForOne").get<bool>()));
    });
    check_cases(doc, "getNextSqrtPriceFromOutput", {"sqrtQX96"}, [](const json& in) {
        return outcome(get_next_sqrt_price_from_output(num<U160>(in, "sqrtPX96"), num<U128>(in, "liquidity"),
                                                       num<U256>(in, "amountOut"),
                                                       in.at("zeroForOne").get<bool>()));
    });
    // Here the direction flag is add rather than zeroForOne, and the amount is the raw 256-bit
    // amount.
    check_cases(doc, "getNextSqrtPriceFromAmount0RoundingUp", {"sqrtQX96"}, [](const json& in) {
        return outcome(get_next_sqrt_price_from_amount0_rounding_up(
            num<U160>(in, "sqrtPX96"), num<U128>(in, "liquidity"), num<U256>(in, "amount"),
            in.at("add").get<bool>()));
    });
    check_cases(doc, "getNextSqrtPriceFromAmount1RoundingDown", {"sqrtQX96"}, [](const json& in) {
        return outcome(get_next_sqrt_price_from_amount1_rounding_down(
            num<U160>(in, "sqrtPX96"), num<U128>(in, "liquidity"), num<U256>(in, "amount"),
            in.at("add").get<bool>()));
    });
}

TEST(MathGolden, SwapStep) {
    const json doc = load_math_fixture("swap_math.json");
    // computeSwapStep yields four values, so this lambda builds its own text instead of using
    // outcome: "ok" followed by the next price, amount in, amount out and fee, in the order of the
    // field list.
    check_cases(doc, "computeSwapStep", {"sqrtRatioNextX96", "amountIn", "amountOut", "feeAmount"},
                [](const json& in) -> std::string {
                    // feePips arrives as a string and is parsed to U32 before narrowing to
                    // uint32_t. An unparsable fee yields "bad fee" without running the step.
                    auto fee = U32::parse(in.at("feePips").get<std::string>());
                    if (!fee) return "bad fee";
                    auto r = compute_swap_step(num<U160>(in, "sqrtRatioCurrentX96"),
                                               num<U160>(in, "sqrtRatioTargetX96"), num<U128>(in, "liquidity"),
                                               num<I256>(in, "amountRemaining"), fee->as<uint32_t>());
                    // A failed step becomes its revert text through revert_of, to compare with the
                    // reverting cases.
                    if (!r) return test::revert_of(r.error());
                    return "ok " + r->sqrt_ratio_next_x96.to_string() + " " + r->amount_in.to_string() + " " +
                           r->amount_out.to_string() + " " + r->fee_amount.to_string();
                });
}

}  // namespace
}  // namespace orv::univ3
