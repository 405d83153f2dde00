// Oracle observations of a pool: the accumulated tick and seconds per unit of liquidity at the
// block times in which the price or the active liquidity changed, kept in a ring of up to 65535
// slots (the published Oracle library).
//
// The ring is a map from slot index to observation: only written slots are present and a missing
// slot reads as the zero observation (initialized false). Which slot is the latest and how many
// are in use are the caller's (the pool's slot0 fields).
#pragma once

#include <cstdint>
#include <span>
#include <unordered_map>
#include <vector>

#include "base/result.hpp"
#include "base/uint/uint.hpp"
#include "sim/revertible/revertible.hpp"
#include "uniswap_v3/math/error.hpp"

namespace orv::univ3 {

struct Observation {
    U32 block_timestamp;
    I56 tick_cumulative;
    U160 seconds_per_liquidity_cumulative_x128;
    bool initialized = false;

    friend bool operator==(const Observation&, const Observation&) = default;
};

}  // namespace orv::univ3

template <>
struct orv::sim::RevertTraits<orv::univ3::Observation>
    : orv::sim::RecordRevertTraits<
          orv::univ3::Observation,
          orv::sim::RecordChange<
              orv::univ3::Observation,
              orv::sim::FieldReplaced<&orv::univ3::Observation::block_timestamp>,
              orv::sim::FieldReplaced<&orv::univ3::Observation::tick_cumulative>,
              orv::sim::FieldReplaced<
                  &orv::univ3::Observation::seconds_per_liquidity_cumulative_x128>,
              orv::sim::FieldReplaced<&orv::univ3::Observation::initialized>>> {};

namespace orv::univ3 {

// Slot index to observation.
struct ObservationArray : std::unordered_map<uint16_t, Observation> {
    using unordered_map::unordered_map;
};

// The observation in a slot, or the zero observation when the slot was never written.
Observation observation_at(const ObservationArray& observations, const U16& index);

struct ObservationCardinality {
    U16 cardinality;
    U16 cardinality_next;

    friend bool operator==(const ObservationCardinality&, const ObservationCardinality&) = default;
};

// Stores the first observation at slot 0; the ring then holds one slot: (1, 1).
ObservationCardinality initialize_observations(const sim::RevertibleMut<ObservationArray>& observations,
                                               const U32& time);

struct ObservationWrite {
    U16 index;
    U16 cardinality;

    friend bool operator==(const ObservationWrite&, const ObservationWrite&) = default;
};

// Writes the observation for block_timestamp after the one at index, at most one per block time
// (a second write at the same time returns (index, cardinality) and stores nothing). The ring
// grows to cardinality_next when the write passes its last slot. A cardinality that stays zero
// fails with DivisionByZero and changes nothing.
Result<ObservationWrite, Error> write_observation(
    const sim::RevertibleMut<ObservationArray>& observations, const U16& index,
    const U32& block_timestamp, const I24& tick, const U128& liquidity, const U16& cardinality,
    const U16& cardinality_next);

// The observation at block_timestamp brought forward from last at the given tick and liquidity.
Observation transform_observation(const Observation& last, const U32& block_timestamp,
                                  const I24& tick, const U128& liquidity);

struct ObservedCumulatives {
    I56 tick_cumulative;
    U160 seconds_per_liquidity_cumulative_x128;

    friend bool operator==(const ObservedCumulatives&, const ObservedCumulatives&) = default;
};

// The accumulators seconds_ago before time. With 0 the latest observation is brought forward to
// time without storing anything; otherwise the ring is searched and the accumulators are
// interpolated between the two surrounding observations. Fails with "OLD" for a target older
// than the oldest observation, and with "I" for a past target on an uninitialised ring.
Result<ObservedCumulatives, Error> observe_single(const ObservationArray& observations,
                                                  const U32& time, const U32& seconds_ago,
                                                  const I24& tick, const U16& index,
                                                  const U128& liquidity, const U16& cardinality);

}  // namespace orv::univ3
