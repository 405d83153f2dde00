// Tick records of a pool and the published Tick library operations on them.
//
//   TicksMap ticks;
//   sim::ChangeLog<TicksMap> log(ticks);
//   auto flipped = update_tick(log.access(), tick, current, delta, fee_growth_global, ...);
//   I128 net = cross_tick(log.access(), tick, fee_growth_global, ...);
//
// Every write stores the whole record under its tick, so each change is recorded as a key-set
// change holding the previous record (or its absence) and is undone by the change log.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>

#include "base/result.hpp"
#include "base/uint/uint.hpp"
#include "sim/revertible/revertible.hpp"
#include "uniswap_v3/math/error.hpp"
#include "uniswap_v3/pool/pair.hpp"

namespace orv::univ3 {

// One initialised tick. A tick absent from the map reads as the zero record.
struct Tick {
    U128 liquidity_gross;
    I128 liquidity_net;
    Pair<U256> fee_growth_outside_x128;
    I56 tick_cumulative_outside;
    U160 seconds_per_liquidity_outside_x128;
    U32 seconds_outside;
    bool initialized = false;

    friend bool operator==(const Tick&, const Tick&) = default;
};

}  // namespace orv::univ3

// Tick records have revertible fields: whole record or one field, with the previous value.
template <>
struct orv::sim::RevertTraits<orv::univ3::Tick>
    : orv::sim::RecordRevertTraits<
          orv::univ3::Tick,
          orv::sim::RecordChange<
              orv::univ3::Tick, orv::sim::FieldReplaced<&orv::univ3::Tick::liquidity_gross>,
              orv::sim::FieldReplaced<&orv::univ3::Tick::liquidity_net>,
              orv::sim::FieldReplaced<&orv::univ3::Tick::fee_growth_outside_x128>,
              orv::sim::FieldReplaced<&orv::univ3::Tick::tick_cumulative_outside>,
              orv::sim::FieldReplaced<&orv::univ3::Tick::seconds_per_liquidity_outside_x128>,
              orv::sim::FieldReplaced<&orv::univ3::Tick::seconds_outside>,
              orv::sim::FieldReplaced<&orv::univ3::Tick::initialized>>> {};

namespace orv::univ3 {

// Tick (a signed 24-bit value held as a signed 32-bit key) to its record.
struct TicksMap : std::unordered_map<int32_t, Tick> {
    using unordered_map::unordered_map;
};

// The position key within its owner: lower and upper tick.
struct TickRange {
    I24 lower;
    I24 upper;

    friend bool operator==(const TickRange&, const TickRange&) = default;
};

// TickRange { lower: -60, upper: 60 }
std::string tick_range_debug(const TickRange& range);

// A position is active while the current tick lies in [lower, upper).
inline bool tick_range_contains(const TickRange& range, const I24& tick) {
    return range.lower <= tick && tick < range.upper;
}

// The record at a tick, or the zero record when the tick is absent.
Tick tick_or_zero(const TicksMap& ticks, const I24& tick);

// Largest liquidity_gross a tick may hold for a spacing: (2^128 - 1) / number of usable ticks.
// A spacing of 0 has no usable ticks and fails with DivisionByZero instead of stopping.
Result<U128, Error> tick_spacing_to_max_liquidity(const I24& tick_spacing);

// Adds liquidity_delta to a tick bound; returns whether the tick flipped between initialised and
// uninitialised. Fails with "LS"/"LA" (gross liquidity), "LO" (above max_liquidity) or
// "ovewrflow" (liquidity_net beyond 128 bits), changing nothing.
Result<bool, Error> update_tick(const sim::RevertibleMut<TicksMap>& ticks, const I24& tick,
                                const I24& tick_current, const I128& liquidity_delta,
                                const Pair<U256>& fee_growth_global_x128,
                                const U160& seconds_per_liquidity_cumulative_x128,
                                const I56& tick_cumulative, const U32& time, bool upper,
                                const U128& max_liquidity);

// Flips the outside accumulators of a tick that the price crosses; returns its liquidity_net.
I128 cross_tick(const sim::RevertibleMut<TicksMap>& ticks, const I24& tick,
                const Pair<U256>& fee_growth_global_x128,
                const U160& seconds_per_liquidity_cumulative_x128, const I56& tick_cumulative,
                const U32& time);

// Fee growth per unit of liquidity inside [tick_lower, tick_upper), modulo 2^256.
Pair<U256> get_fee_growth_inside(const TicksMap& ticks, const I24& tick_lower,
                                 const I24& tick_upper, const I24& tick_current,
                                 const Pair<U256>& fee_growth_global_x128);

}  // namespace orv::univ3

template <>
struct std::hash<orv::univ3::TickRange> {
    std::size_t operator()(const orv::univ3::TickRange& r) const noexcept {
        const uint64_t lo = uint32_t(r.lower.as<int32_t>());
        const uint64_t hi = uint32_t(r.upper.as<int32_t>());
        return std::hash<uint64_t>{}((hi << 32) | lo);
    }
};

