// Texts of the arithmetic's failure values, the tick round trip over the whole range, and the
// inputs outside the published model that must give an error instead of stopping.
#include <gtest/gtest.h>

#include "uniswap_v3/math/math.hpp"

namespace orv::univ3 {
namespace {

TEST(MathErrors, DisplayTexts) {
    struct Case {
        UniswapV3MathError e;
        const char* display;
        const char* debug;
    };
    const Case cases[] = {
        {UniswapV3MathError::division_by_zero(), "division by zero", "DivisionByZero"},
        {UniswapV3MathError::zero(), "zero", "Zero"},
        {UniswapV3MathError::overflow(), "ovewrflow", "Overflow"},
        {UniswapV3MathError::custom("liquidity > Uint::ZERO"), "failed condition: liquidity > Uint::ZERO",
         "Custom(\"liquidity > Uint::ZERO\")"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.e.to_string(), c.display);
        EXPECT_EQ(c.e.debug_text(), c.debug);
        EXPECT_EQ(Error(c.e).to_string(), c.display);
    }
    const LiquidityMathError la(LiquidityMathError::Kind::LiquidityOverflow);
    const LiquidityMathError ls(LiquidityMathError::Kind::LiquidityUnderflow);
    EXPECT_EQ(la.to_string(), "LA");
    EXPECT_EQ(ls.to_string(), "LS");
    EXPECT_EQ(la.debug_text(), "LiquidityOverflow");
    EXPECT_EQ(ls.debug_text(), "LiquidityUnderflow");
    EXPECT_EQ(add_delta(U128(0), I128(-1)).error(), ls);
}

TEST(MathErrors, ContextSitsAboveTheCause) {
    Error e = Error(UniswapV3MathError::overflow()).context("mint").context("request 7");
    EXPECT_EQ(e.to_string(), "request 7");
    EXPECT_EQ(e.cause_text(), "ovewrflow");
    EXPECT_EQ(e.chain(), (std::vector<std::string>{"request 7", "mint", "ovewrflow"}));
    EXPECT_EQ(e.math_error(), UniswapV3MathError::overflow());
    EXPECT_EQ(Error("T").to_string(), "T");
}

TEST(MathErrors, TickRoundTripAcrossTheRange) {
    int mismatches = 0;
    // Every tick near the two ends and every 13th tick between them: a tenth of the time of
    // all 1.77 million ticks.
    for (int32_t t = MIN_TICK; t < MAX_TICK; t += (t < MIN_TICK + 300 || t > MAX_TICK - 300) ? 1 : 13) {
        auto p = get_sqrt_ratio_at_tick(I24(t));
        ASSERT_TRUE(p.has_value());
        auto back = get_tick_at_sqrt_ratio(*p);
        ASSERT_TRUE(back.has_value());
        if (back->as<int32_t>() != t && ++mismatches < 5) ADD_FAILURE() << "tick " << t;
        // One below the tick's price belongs to the tick below.
        if (t > MIN_TICK) {
            auto below = get_tick_at_sqrt_ratio(*p - U160(1));
            ASSERT_TRUE(below.has_value());
            if (below->as<int32_t>() != t - 1 && ++mismatches < 5) ADD_FAILURE() << "below tick " << t;
        }
    }
    EXPECT_EQ(mismatches, 0);
    EXPECT_EQ(get_sqrt_ratio_at_tick(I24(MAX_TICK)).value(), MAX_SQRT_RATIO);
    EXPECT_EQ(get_sqrt_ratio_at_tick(I24(MIN_TICK)).value(), MIN_SQRT_RATIO);
}

TEST(MathErrors, FeeAboveOneMillionPipsIsAnErrorNotAStop) {
    const U160 current = get_sqrt_ratio_at_tick(I24(0)).value();
    const U160 target = get_sqrt_ratio_at_tick(I24(-60)).value();
    // Both directions and both kinds of amount: an exact-output step used to succeed with a fee
    // of 1 once 1,000,000 - fee_pips had wrapped.
    for (uint32_t fee : {1000001u, 2000000u, 0xffffffffu}) {
        for (int64_t amount : {int64_t{1}, int64_t{1000000000000000}, int64_t{-1000000000000000}}) {
            for (bool zero_for_one : {true, false}) {
                auto r = compute_swap_step(zero_for_one ? current : target, zero_for_one ? target : current,
                                           U128(uint64_t{1000000000000000000}), I256(amount), fee);
                ASSERT_FALSE(r.has_value()) << fee << " " << amount;
                EXPECT_EQ(r.error().math_error(), UniswapV3MathError::overflow()) << fee << " " << amount;
            }
        }
    }
    // 100 % is still inside the model: the whole input is fee.
    auto all_fee = compute_swap_step(current, target, U128(uint64_t{1000000000000000000}),
                                     I256(int64_t{1000}), 1000000u);
    ASSERT_TRUE(all_fee.has_value());
    EXPECT_EQ(all_fee->amount_in, U256(0));
    EXPECT_EQ(all_fee->fee_amount, U256(1000));
}

// Steps the recorded contract cases never reach: a zero current or target price, where the
// operation met first decides the error, and a zero amount, where the fee invariant fails.
TEST(MathErrors, SwapStepOutsideTheRecordedCases) {
    const U160 p0 = get_sqrt_ratio_at_tick(I24(0)).value();
    const uint64_t l18 = 1000000000000000000;
    struct Case {
        const char* name;
        U160 current, target;
        uint64_t liquidity;
        int64_t amount;
        uint32_t fee;
        const char* outcome;  // the error text, or "ok next in out fee"
    };
    const Case cases[] = {
        // Upwards from price 0: amount1 is computable, the next price is not.
        {"exact in from price 0", U160(0), p0, l18, 1000, 3000, "failed condition: sqrt_px96 > Uint::ZERO"},
        // Exact output asks token0 first, whose lower price is 0.
        {"exact out from price 0", U160(0), p0, l18, -1000, 3000,
         "failed condition: sqrt_ratio_ax96 > U160::ZERO"},
        {"exact in down to price 0", p0, U160(0), l18, 1000, 3000,
         "failed condition: sqrt_ratio_ax96 > U160::ZERO"},
        // Stops short of price 0, so token0 is only asked between two non-zero prices.
        {"exact out down to price 0", p0, U160(0), l18, -1000, 3000, "ok 79228162514264258365381436071 1001 1000 4"},
        // Zero liquidity reaches the target at once, but token0 out is still asked from price 0.
        {"zero liquidity from price 0", U160(0), p0, 0, 1000, 3000,
         "failed condition: sqrt_ratio_ax96 > U160::ZERO"},
        // A zero amount with a fee breaks the fee invariant; reported as an error value.
        {"zero amount with a fee", p0, U160(1) << 95, l18, 0, 3000,
         "assertion failed: amount_remaining_less_fee < amount_remaining ||\n"
         "    (fee_pips == Uint::ZERO && amount_remaining_less_fee == amount_remaining)"},
        {"zero amount without fee", p0, U160(1) << 95, l18, 0, 0, "ok 79228162514264337593543950336 0 0 0"},
    };
    for (const Case& c : cases) {
        auto r = compute_swap_step(c.current, c.target, U128(c.liquidity), I256(c.amount), c.fee);
        const std::string got = r ? "ok " + r->sqrt_ratio_next_x96.to_string() + " " + r->amount_in.to_string() +
                                        " " + r->amount_out.to_string() + " " + r->fee_amount.to_string()
                                  : r.error().to_string();
        EXPECT_EQ(got, c.outcome) << c.name;
    }
}

TEST(MathErrors, NextPriceBeyond160BitsIsAnErrorValue) {
    // Removing token0 at the top price: liquidity 2^64 and price 2^159 leave 2^160.
    auto r = get_next_sqrt_price_from_amount0_rounding_up(U160::ONE << 159, U128(U128::ONE << 64), U256(1),
                                                          false);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().to_string(), "Uint conversion error: value does not fit in Uint<160>");
}

}  // namespace
}  // namespace orv::univ3
