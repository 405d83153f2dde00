// The collector's search for the next tick of its mirror against the pool's bitmap search over
// the same ticks, and the fee re-run's answers without any step.
#include <gtest/gtest.h>

#include "uniswap_v3/metrics/fee_simulation.hpp"
#include "uniswap_v3/pool/tick_bitmap.hpp"

namespace orv::univ3 {
namespace {

// For every start tick and direction, the key search answers as the bitmap of those ticks does.
TEST(MetricsFeeSimulation, NextTickAgreesWithThePoolsBitmap) {
    struct Case {
        int spacing;
        std::vector<int> ticks;
    };
    const Case cases[] = {
        {60, {-15360, -120, 0, 180, 15360}},
        {1, {-887272, -256, -1, 0, 255, 256, 887272}},
        {10, {}},
        {200, {-887200, 887200}},
        {8388607, {}},  // products beyond 24 bits wrap alike
    };
    for (const Case& c : cases) {
        TicksLiquidityNet keys;
        TickBitmap bitmap;
        {
            sim::ChangeLog<TickBitmap> log(bitmap);
            for (int t : c.ticks) {
                keys.emplace(t, I128(1));
                ASSERT_TRUE(flip_tick(log.access(), I24(t), I24(c.spacing)));
            }
        }
        for (int start = -40000; start <= 40000; start += 37) {
            for (const bool lte : {true, false}) {
                const auto want = next_initialized_tick_within_one_word(bitmap, I24(start), I24(c.spacing), lte).value();
                const MirrorTick got = next_mirror_tick(I24(start), keys, I24(c.spacing), lte);
                ASSERT_EQ(got.next, want.next) << c.spacing << " " << start << " " << lte;
                ASSERT_EQ(got.initialized, want.initialized) << c.spacing << " " << start << " " << lte;
            }
        }
    }
}

TEST(MetricsFeeSimulation, NoAmountTakesNoStep) {
    // A mirror no step could run on (no price): only an amount of 0 gets an answer.
    const TicksLiquidityNet none;
    const SwapMirror broken{3000, I24(60), I24(0), U128(1), U160{}, none};
    EXPECT_EQ(simulate_swap_fees(broken, I256{}, U160(1), true).value(), U256{});
    EXPECT_FALSE(simulate_swap_fees(broken, I256(5), U160(1), true));
}

}  // namespace
}  // namespace orv::univ3
