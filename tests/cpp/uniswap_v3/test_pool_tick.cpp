// Tick records: the liquidity limit per tick against the published contract, tick updates and
// crossings with their failures and their undo, and the fee growth inside a range.
#include <gtest/gtest.h>

#include "test_math_fixture.hpp"
#include "uniswap_v3/pool/tick.hpp"

namespace orv::univ3 {
namespace {

using json = nlohmann::json;
using test::num;

// Fixed accumulators passed by every update() call; a tick first initialised at or below the
// current tick copies them as its outside values.
const Pair<U256> GLOBAL{U256(1000), U256(2000)};
const U160 SPL(777);
const I56 TICK_CUMULATIVE(-4242);
const U32 TIME(1700000000u);

// update_tick with the fixed accumulators above.
Result<bool, Error> update(const sim::RevertibleMut<TicksMap>& ticks, int tick, int current,
                           const I128& delta, bool upper, const U128& max = U128::MAX) {
    // The default max of U128::MAX means the liquidity limit only applies in cases that pass a
    // smaller one.
    return update_tick(ticks, I24(tick), I24(current), delta, GLOBAL, SPL, TICK_CUMULATIVE, TIME,
                       upper, max);
}

// Compares tick_spacing_to_max_liquidity with every tickSpacingToMaxLiquidityPerTick case of the
// fixture.
TEST(PoolTick, MaxLiquidityPerTickGolden) {
    const json doc = test::load_math_fixture("liquidity_math.json");
    test::check_cases(doc, "tickSpacingToMaxLiquidityPerTick", {"maxLiquidityPerTick"},
                      [](const json& in) {
                          return test::outcome(tick_spacing_to_max_liquidity(num<I24>(in, "tickSpacing")));
                      });
    // A zero spacing is returned as a "division by zero" error, not a crash.
    auto zero = tick_spacing_to_max_liquidity(I24(0));
    ASSERT_FALSE(zero);
    EXPECT_EQ(zero.error().to_string(), "division by zero");
}

// update_tick returns true when the tick goes from uninitialised to initialised.
TEST(PoolTick, FirstUpdateInitialisesOutsideBelowCurrentOnly) {
    TicksMap ticks;
    sim::ChangeLog<TicksMap> log(ticks);
    // At or below the current tick: all growth so far counts as below the tick.
    ASSERT_TRUE(*update(log.access(), -60, 0, I128(100), false));
    ASSERT_TRUE(*update(log.access(), 0, 0, I128(100), false));
    // Above: nothing happened there yet.
    ASSERT_TRUE(*update(log.access(), 60, 0, I128(100), true));

    const Tick below{U128(100), I128(100), GLOBAL, TICK_CUMULATIVE, SPL, TIME, true};
    EXPECT_EQ(ticks.at(-60), below);
    EXPECT_EQ(ticks.at(0), below);
    // A tick above the current one starts with zero outside values and zero seconds.
    EXPECT_EQ(ticks.at(60), (Tick{U128(100), I128(-100), {}, {}, {}, {}, true}));

    // A later update does not touch the outside values.
    ASSERT_FALSE(*update_tick(log.access(), I24(-60), I24(0), I128(5), Pair<U256>{U256(9), U256(9)},
                              U160(9), I56(9), U32(9u), false, U128::MAX));
    EXPECT_EQ(ticks.at(-60).fee_growth_outside_x128, GLOBAL);
    // Gross adds the delta: 100 + 5 = 105.
    EXPECT_EQ(ticks.at(-60).liquidity_gross, U128(105));
}

TEST(PoolTick, AddThenRemoveFlipsBothTimes) {
    TicksMap ticks;
    sim::ChangeLog<TicksMap> log(ticks);
    for (bool upper : {false, true}) {
        // Gross goes 0 → 500: a flip; then 501 and back to 500: no flip; then 500 → 0: a flip
        // again.
        ASSERT_TRUE(*update(log.access(), 120, 0, I128(500), upper));
        ASSERT_FALSE(*update(log.access(), 120, 0, I128(1), upper));
        ASSERT_FALSE(*update(log.access(), 120, 0, I128(-1), upper));
        ASSERT_TRUE(*update(log.access(), 120, 0, I128(-500), upper));
        // Removing all of it leaves gross and net at zero, so the upper-bound round starts from an
        // empty tick and flips the same way.
        EXPECT_TRUE(ticks.at(120).liquidity_gross.is_zero());
        EXPECT_TRUE(ticks.at(120).liquidity_net.is_zero());
    }
}

TEST(PoolTick, FailuresChangeNothing) {
    const I128 big = I128::MAX;  // 2^127 - 1
    struct Case {
        const char* name;
        I128 first;  // applied (as a lower bound) before the failing update, when not zero
        I128 delta;
        U128 max;
        const char* text;
    };
    // Case outcomes: gross 0 - 1 and 10 - 11 fail with LS, 10 + 91 = 101 above the limit of 100
    // fails with LO, and net I128::MAX + 1 fails with the last text.
    const Case cases[] = {
        {"remove from nothing", I128(0), I128(-1), U128::MAX, "LS"},
        {"remove more than held", I128(10), I128(-11), U128::MAX, "LS"},
        {"above the limit", I128(10), I128(91), U128(100), "LO"},
        {"net beyond 128 bits", big, I128(1), U128::MAX, "ovewrflow"},
    };
    for (const Case& c : cases) {
        TicksMap ticks;
        // The failing update is applied on its own, after the setup is done.
        if (!c.first.is_zero()) {
            sim::ChangeLog<TicksMap> setup(ticks);
            ASSERT_TRUE(update(setup.access(), 10, 0, c.first, false));
        }
        const TicksMap before = ticks;
        sim::ChangeLog<TicksMap> log(ticks);
        auto r = update(log.access(), 10, 0, c.delta, false, c.max);
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error().to_string(), c.text) << c.name;
        // A failed update writes nothing: the map is unchanged and no change is recorded in the
        // log.
        EXPECT_EQ(ticks, before) << c.name;
        EXPECT_EQ(log.size(), 0u) << c.name;
    }
}

TEST(PoolTick, GrossOverflowIsLiquidityError) {
    TicksMap ticks;
    sim::ChangeLog<TicksMap> log(ticks);
    ASSERT_TRUE(update(log.access(), 10, 0, I128::MAX, false));
    // As a lower bound the first call adds net +MAX and as an upper bound this one adds -MAX, so
    // net is 0 while gross reaches 2 × (2^127 - 1) = 2^128 - 2.
    ASSERT_TRUE(update(log.access(), 10, 0, I128::MAX, true));  // gross 2^128 - 2, net 0
    // Gross would be 2^128, one past U128::MAX, so the failure is LA, not the limit error LO.
    auto r = update(log.access(), 10, 0, I128(2), false);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "LA");
}

TEST(PoolTick, CrossTwiceRestoresOutside) {
    TicksMap ticks;
    sim::ChangeLog<TicksMap> log(ticks);
    ASSERT_TRUE(update(log.access(), -60, 0, I128(300), false));
    const Tick initial = ticks.at(-60);

    // The globals differ from the stored outside values, and token1's 5 is below the stored 2000,
    // so the subtraction wraps.
    const Pair<U256> global{U256::MAX, U256(5)};  // smaller than outside in one token: wraps
    const U160 spl(3);
    const I56 cumulative(-900000);
    const U32 time(1700000500u);
    // Crossing sets each outside value to global minus outside and returns the tick's net
    // liquidity, here 300.
    EXPECT_EQ(cross_tick(log.access(), I24(-60), global, spl, cumulative, time), I128(300));
    const Tick crossed = ticks.at(-60);
    EXPECT_EQ(crossed.fee_growth_outside_x128.first, U256::MAX - GLOBAL.first);
    // 5 - 2000 wraps modulo 2^256, as U256 arithmetic does.
    EXPECT_EQ(crossed.fee_growth_outside_x128.second, U256(5) - U256(2000));
    EXPECT_EQ(crossed.seconds_per_liquidity_outside_x128, U160(3) - SPL);
    EXPECT_EQ(crossed.tick_cumulative_outside, cumulative - TICK_CUMULATIVE);
    // 1700000500 - 1700000000 = 500 seconds.
    EXPECT_EQ(crossed.seconds_outside, U32(500u));

    // Crossing again computes global - (global - initial) = initial, so the record is restored
    // exactly.
    EXPECT_EQ(cross_tick(log.access(), I24(-60), global, spl, cumulative, time), I128(300));
    EXPECT_EQ(ticks.at(-60), initial);
}

TEST(PoolTick, CrossOfMissingTickStoresUninitialisedRecord) {
    TicksMap ticks;
    sim::ChangeLog<TicksMap> log(ticks);
    // A missing tick has net liquidity 0.
    EXPECT_EQ(cross_tick(log.access(), I24(60), GLOBAL, SPL, TICK_CUMULATIVE, TIME), I128(0));
    // Global minus zero outside is global, so the new record holds the accumulators themselves but
    // is not marked initialised.
    EXPECT_EQ(ticks.at(60), (Tick{{}, {}, GLOBAL, TICK_CUMULATIVE, SPL, TIME, false}));
    // Reverting removes the inserted record instead of leaving a zeroed one.
    std::move(log).revert();
    EXPECT_TRUE(ticks.empty());
}

TEST(PoolTick, FeeGrowthInside) {
    TicksMap ticks;
    // operator[] creates the ticks with all other fields zero; only the outside fee growth matters
    // here.
    ticks[-60].fee_growth_outside_x128 = {U256(100), U256(7)};
    ticks[60].fee_growth_outside_x128 = {U256(30), U256(9)};
    const Pair<U256> global{U256(1000), U256(50)};
    struct Case {
        int current;
        Pair<U256> inside;
    };
    const Case cases[] = {
        // Current tick inside: global - below(lower) - above(upper).
        {0, {U256(1000 - 100 - 30), U256(50) - U256(7) - U256(9)}},
        // Range entirely above the current tick: outside(lower) - outside(upper).
        {-120, {U256(100 - 30), U256(7) - U256(9)}},
        // Range entirely below: outside(upper) - outside(lower).
        {60, {U256(30) - U256(100), U256(9 - 7)}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(get_fee_growth_inside(ticks, I24(-60), I24(60), I24(c.current), global), c.inside)
            << c.current;
    }
    // Missing ticks count as zero outside.
    EXPECT_EQ(get_fee_growth_inside(ticks, I24(-10), I24(10), I24(0), global), global);
}

TEST(PoolTick, UndoRestoresExactState) {
    TicksMap ticks;
    {
        sim::ChangeLog<TicksMap> setup(ticks);
        ASSERT_TRUE(update(setup.access(), -60, 0, I128(1000), false));
        ASSERT_TRUE(update(setup.access(), 60, 0, I128(1000), true));
        // Committing keeps the setup's changes, so the snapshot below includes both ticks.
        std::move(setup).commit();
    }
    const TicksMap before = ticks;
    sim::ChangeLog<TicksMap> log(ticks);
    // Gross stays 600, so the existing record is overwritten, not removed.
    ASSERT_TRUE(update(log.access(), -60, 0, I128(-400), false));     // overwrite
    ASSERT_TRUE(update(log.access(), 120, 0, I128(400), true));       // insert
    // Crosses an existing tick, then a missing one, which inserts a record.
    cross_tick(log.access(), I24(60), GLOBAL, SPL, TICK_CUMULATIVE, TIME);
    cross_tick(log.access(), I24(-600), GLOBAL, SPL, TICK_CUMULATIVE, TIME);  // insert
    ASSERT_NE(ticks, before);
    // Undoes the log newest first: the overwrite, the inserts and both crossings.
    std::move(log).revert();
    EXPECT_EQ(ticks, before);
}

TEST(PoolTick, FieldChangeThroughEntryIsUndone) {
    TicksMap ticks{{60, Tick{U128(5), I128(-5), GLOBAL, TICK_CUMULATIVE, SPL, TIME, true}}};
    const TicksMap before = ticks;
    sim::ChangeLog<TicksMap> log(ticks);
    // A mutable handle to an existing entry; each set through it is recorded separately in the
    // log.
    auto entry = log.access().entry_mut(60);
    ASSERT_TRUE(entry);
    entry->set_field<&Tick::liquidity_gross>(U128(9));
    entry->set_field<&Tick::initialized>(false);
    entry->set(Tick{});
    // Two field sets and one whole-record set give three log entries.
    EXPECT_EQ(log.size(), 3u);
    std::move(log).revert();
    EXPECT_EQ(ticks, before);
}

TEST(PoolTick, RangeContains) {
    const TickRange r{I24(-60), I24(60)};
    // The range is half-open: the lower bound belongs to it, the upper bound does not.
    EXPECT_TRUE(tick_range_contains(r, I24(-60)));
    EXPECT_TRUE(tick_range_contains(r, I24(59)));
    EXPECT_FALSE(tick_range_contains(r, I24(60)));
    EXPECT_FALSE(tick_range_contains(r, I24(-61)));
}

}  // namespace
}  // namespace orv::univ3
