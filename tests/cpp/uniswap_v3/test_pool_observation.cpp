// Oracle observations: writing into the ring, bringing an observation forward, and
// observing the past with the binary search over the ring.
#include <gtest/gtest.h>

#include <vector>

#include "uniswap_v3/pool/observation.hpp"

namespace orv::univ3 {
namespace {

// One second in Q128 fixed point: the seconds-per-liquidity step for one second at liquidity one.
const U256 ONE_SECOND_X128 = U256::ONE << 128;

// Holds an observation ring with its index and cardinalities between writes, the way a pool would.
struct Ring {
    ObservationArray slots;
    U16 index;
    U16 cardinality;
    U16 cardinality_next;

    Ring(uint32_t start, uint16_t grow_to) {
        // The log goes out of scope without a revert, so the first observation stays.
        sim::ChangeLog<ObservationArray> log(slots);
        auto c = initialize_observations(log.access(), U32(start));
        cardinality = c.cardinality;
        // The ring keeps the size the pool state was created with.
        cardinality_next = c.cardinality_next > U16(grow_to) ? c.cardinality_next : U16(grow_to);
    }
    // Writes the observation for the interval ending at time, using the tick and liquidity that
    // held during it, then keeps the returned index and cardinality for the next write.
    void write(uint32_t time, int tick, uint64_t liquidity) {
        sim::ChangeLog<ObservationArray> log(slots);
        auto w = write_observation(log.access(), index, U32(time), I24(tick), U128(liquidity),
                                   cardinality, cardinality_next);
        ASSERT_TRUE(w);
        index = w->index;
        cardinality = w->cardinality;
    }
    // Read-only query for seconds_ago before time; tick and liquidity are the current values used
    // to bring the newest observation forward.
    Result<ObservedCumulatives, Error> at(uint32_t time, uint32_t seconds_ago, int tick,
                                          uint64_t liquidity) const {
        return observe_single(slots, U32(time), U32(seconds_ago), I24(tick), index, U128(liquidity),
                              cardinality);
    }
};

TEST(PoolObservation, InitializeStoresFirstObservation) {
    ObservationArray slots;
    sim::ChangeLog<ObservationArray> log(slots);
    EXPECT_EQ(initialize_observations(log.access(), U32(1000u)), (ObservationCardinality{U16(1), U16(1)}));
    EXPECT_EQ(slots, (ObservationArray{{0, Observation{U32(1000u), {}, {}, true}}}));
    // Reverting the log removes the first observation again.
    std::move(log).revert();
    EXPECT_TRUE(slots.empty());
}

// Each case starts from one observation (100, 7, 9) at index and writes at 112 with tick -3 and
// zero liquidity. The 12 s give a tick cumulative of 7 - 36 and add 12 · 2^128, with zero
// liquidity counting as one. The new index is (index + 1) modulo the cardinality, which grows to
// next first when index is the last slot; 65534 + 1 modulo 65535 is 0.
TEST(PoolObservation, WriteIndexAndCardinality) {
    struct Case {
        uint16_t index, cardinality, next;
        uint16_t want_index, want_cardinality;
    };
    const Case cases[] = {
        {0, 1, 1, 0, 1},   // a ring of one slot always rewrites slot 0
        {4, 5, 10, 5, 10}, // the write passes the last slot: the ring grows
        {2, 5, 10, 3, 5},  // not at the last slot: no growth yet
        {4, 5, 5, 0, 5},   // full ring wraps
        {65534, 65535, 65535, 0, 65535},
    };
    for (const Case& c : cases) {
        ObservationArray slots{{c.index, Observation{U32(100u), I56(7), U160(9), true}}};
        sim::ChangeLog<ObservationArray> log(slots);
        auto w = write_observation(log.access(), U16(c.index), U32(112u), I24(-3), U128(0),
                                   U16(c.cardinality), U16(c.next));
        ASSERT_TRUE(w);
        EXPECT_EQ(*w, (ObservationWrite{U16(c.want_index), U16(c.want_cardinality)})) << c.index;
        EXPECT_EQ(slots.at(c.want_index),
                  (Observation{U32(112u), I56(7 - 36), U160(9) + wrapping_cast<U160>(ONE_SECOND_X128 * U256(12)),
                               true}))
            << c.index;
    }
}

// A write at the same time as the stored observation returns the index and cardinality unchanged
// and records nothing in the log.
TEST(PoolObservation, SecondWriteInSameBlockStoresNothing) {
    ObservationArray slots{{3, Observation{U32(500u), I56(1), U160(1), true}}};
    const ObservationArray before = slots;
    sim::ChangeLog<ObservationArray> log(slots);
    auto w = write_observation(log.access(), U16(3), U32(500u), I24(10), U128(1), U16(4), U16(8));
    ASSERT_TRUE(w);
    EXPECT_EQ(*w, (ObservationWrite{U16(3), U16(4)}));
    EXPECT_EQ(slots, before);
    EXPECT_EQ(log.size(), 0u);
}

// With cardinality zero the next index hits a division by zero, and the write fails before
// anything is stored.
TEST(PoolObservation, WriteOnEmptyRingIsRefused) {
    ObservationArray slots;
    sim::ChangeLog<ObservationArray> log(slots);
    auto w = write_observation(log.access(), U16(0), U32(5u), I24(0), U128(0), U16(0), U16(0));
    ASSERT_FALSE(w);
    EXPECT_EQ(w.error().to_string(), "division by zero");
    EXPECT_TRUE(slots.empty());
}

// 12 s at tick -7 take -50 to -50 - 84.
TEST(PoolObservation, TransformAccumulates) {
    const Observation last{U32(1000u), I56(-50), U160(5), true};
    // Zero liquidity counts as one.
    EXPECT_EQ(transform_observation(last, U32(1012u), I24(-7), U128(0)),
              (Observation{U32(1012u), I56(-50 - 84), U160(5) + wrapping_cast<U160>(ONE_SECOND_X128 * U256(12)), true}));
    // Rounded down per step.
    EXPECT_EQ(transform_observation(last, U32(1012u), I24(1), U128(7)).seconds_per_liquidity_cumulative_x128,
              U160(5) + wrapping_cast<U160>(ONE_SECOND_X128 * U256(12) / U256(7)));
    // Block time wrapping past 2^32 - 1 still gives the elapsed seconds.
    const Observation late{U32(4294967290u), I56(0), U160(0), true};
    // From 4294967290 to 6, the unsigned difference wraps to 12 s.
    EXPECT_EQ(transform_observation(late, U32(6u), I24(887272), U128(1)).tick_cumulative, I56(887272 * 12));
    // The tick cumulative wraps modulo 2^56.
    const Observation high{U32(0u), I56::MAX, U160(0), true};
    // One second at tick 1 takes I56::MAX past its maximum, so it wraps to I56::MIN.
    EXPECT_EQ(transform_observation(high, U32(1u), I24(1), U128(1)).tick_cumulative, I56::MIN);
}

TEST(PoolObservation, ObserveNowReadsOnly) {
    Ring ring(1000, 1);
    ring.write(1010, 5, 0);  // cumulative 0 + 5 * 10
    const ObservationArray before = ring.slots;
    // Brought forward 20 s at tick -2 gives 50 - 40, and the ring is left unchanged.
    auto now = ring.at(1030, 0, -2, 1);
    ASSERT_TRUE(now);
    EXPECT_EQ(now->tick_cumulative, I56(50 - 40));
    EXPECT_EQ(ring.slots, before);
    // At the latest observation's own time: its values as stored.
    EXPECT_EQ(ring.at(1010, 0, -2, 1)->tick_cumulative, I56(50));
}

// The ring starts with one slot, and the first write grows it to four because it is at the last
// slot. The fourth and fifth writes wrap around to slots 0 and 1.
TEST(PoolObservation, ObserveThePastOnFullRing) {
    // Slots after the writes: 0:(1040, 320) 1:(1050, 350) 2:(1020, 300) 3:(1030, 250).
    Ring ring(1000, 4);
    ring.write(1010, 10, 3);
    ring.write(1020, 20, 3);
    ring.write(1030, -5, 3);
    ring.write(1040, 7, 3);
    ring.write(1050, 3, 3);
    ASSERT_EQ(ring.index, U16(1));
    ASSERT_EQ(ring.cardinality, U16(4));

    struct Case {
        uint32_t seconds_ago;
        int64_t tick_cumulative;
    };
    // Queries at 1060 with current tick 4. For example, 15 s ago is 1045, halfway from 1040 (320)
    // to 1050 (350), which gives 335.
    const Case cases[] = {
        {0, 350 + 4 * 10},  // brought forward at the current tick 4
        {5, 350 + 4 * 5},   // after the newest observation
        {10, 350},          // exactly the newest
        {15, 335},          // between 1040 and 1050
        {25, 285},          // between 1030 and 1040: 250 + 7 * 5
        {35, 275},          // between 1020 and 1030: 300 - 5 * 5
        {40, 300},          // exactly the oldest
    };
    for (const Case& c : cases) {
        auto r = ring.at(1060, c.seconds_ago, 4, 3);
        ASSERT_TRUE(r) << c.seconds_ago << ": " << r.error().to_string();
        EXPECT_EQ(r->tick_cumulative, I56(c.tick_cumulative)) << c.seconds_ago;
    }

    // Seconds per liquidity interpolated between 1040 and 1050, rounded down.
    const U160 at1040 = ring.slots.at(0).seconds_per_liquidity_cumulative_x128;
    const U160 at1050 = ring.slots.at(1).seconds_per_liquidity_cumulative_x128;
    const U256 diff = wrapping_cast<U256>(at1050 - at1040);
    // 17 s ago is 1043, three tenths of the 10 s interval after 1040.
    EXPECT_EQ(ring.at(1060, 17, 4, 3)->seconds_per_liquidity_cumulative_x128,
              at1040 + wrapping_cast<U160>(diff * U256(3) / U256(10)));

    // 41 s ago is 1019, before the oldest observation at 1020.
    auto old = ring.at(1060, 41, 4, 3);
    ASSERT_FALSE(old);
    EXPECT_EQ(old.error().to_string(), "OLD");

}

// The cumulatives are 0, 100, 300 and 250 at 1000 to 1030. So 15 s before 1030 is 1015, between
// 100 and 300, which gives 200.
TEST(PoolObservation, ObserveThePastOnRingNotYetFull) {
    Ring ring(1000, 8);
    ring.write(1010, 10, 1);
    ring.write(1020, 20, 1);
    ring.write(1030, -5, 1);
    ASSERT_EQ(ring.cardinality, U16(8));
    // The slot after the newest was never written: the oldest is slot 0.
    EXPECT_EQ(ring.at(1030, 15, 0, 1)->tick_cumulative, I56(200));
    EXPECT_EQ(ring.at(1030, 30, 0, 1)->tick_cumulative, I56(0));
    EXPECT_EQ(ring.at(1030, 31, 0, 1).error().to_string(), "OLD");
}

// The write at 5 covers 10 s at tick 2, for a cumulative of 20. 7 s before 5 wraps to 2^32 - 2, 3
// s after the start, which gives 6.
TEST(PoolObservation, ObserveAcrossTimeWrap) {
    Ring ring(4294967291u, 2);  // 2^32 - 5
    ring.write(5, 2, 1);        // ten seconds later, past the wrap
    EXPECT_EQ(ring.at(5, 7, 2, 1)->tick_cumulative, I56(6));
    EXPECT_EQ(ring.at(5, 10, 2, 1)->tick_cumulative, I56(0));
    EXPECT_EQ(ring.at(5, 11, 2, 1).error().to_string(), "OLD");
}

// Observing with cardinality zero fails rather than reading a missing slot.
TEST(PoolObservation, ObserveOnUninitialisedRing) {
    const ObservationArray empty;
    EXPECT_EQ(observe_single(empty, U32(10u), U32(1u), I24(0), U16(0), U128(0), U16(0)).error().to_string(),
              "I");
}

// Three writes under one log wrap the two-slot ring and overwrite both slots; a single revert
// restores the state from before all three.
TEST(PoolObservation, UndoRestoresRing) {
    Ring ring(1000, 2);
    ring.write(1010, 1, 1);
    const ObservationArray before = ring.slots;
    sim::ChangeLog<ObservationArray> log(ring.slots);
    U16 index = ring.index;
    for (uint32_t t : {1020u, 1030u, 1040u}) {
        auto w = write_observation(log.access(), index, U32(t), I24(3), U128(1), U16(2), U16(2));
        ASSERT_TRUE(w);
        index = w->index;
    }
    ASSERT_NE(ring.slots, before);
    std::move(log).revert();
    EXPECT_EQ(ring.slots, before);
}

}  // namespace
}  // namespace orv::univ3
