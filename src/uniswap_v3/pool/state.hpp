// The complete mutable state of one simulated pool, the record of its slot0, and the change
// records through which every write to it is undone.
//
// The state lives boxed in the simulator's shared state (a ProtocolState). Writes go through a
// recording access (sim::RevertibleMut<UniswapV3State>); each one files a UniswapV3StateChange
// that names the part written, down to one field of one entry, and holds what restores it.
#pragma once

#include <string>
#include <string_view>

#include "base/uint/uint.hpp"
#include "serde/writer.hpp"
#include "sim/revertible/dyn_revertible.hpp"
#include "sim/revertible/revertible.hpp"
#include "uniswap_v3/metrics/collector.hpp"
#include "uniswap_v3/pool/observation.hpp"
#include "uniswap_v3/pool/pair.hpp"
#include "uniswap_v3/pool/position.hpp"
#include "uniswap_v3/pool/tick.hpp"
#include "uniswap_v3/pool/tick_bitmap.hpp"

namespace orv::univ3 {

// The fields of the published pool's slot0.
struct Slot0 {
    U160 sqrt_price_x96;          // Q64.96 square-root price, token1 per token0
    I24 tick;                     // greatest tick whose price is at most sqrt_price_x96
    U16 observation_index;        // the most recently written observation
    U16 observation_cardinality;  // observations in use
    U16 observation_cardinality_next;
    U8 fee_protocol;              // low 4 bits: token0-in swaps, high 4 bits: token1-in swaps
    bool unlocked = true;         // the contract's lock: a pool stored locked refuses swaps

    std::string debug() const;
    friend bool operator==(const Slot0&, const Slot0&) = default;
};

}  // namespace orv::univ3

template <>
struct orv::sim::RevertTraits<orv::univ3::Slot0>
    : orv::sim::RecordRevertTraits<
          orv::univ3::Slot0,
          orv::sim::RecordChange<orv::univ3::Slot0, orv::sim::FieldReplaced<&orv::univ3::Slot0::sqrt_price_x96>,
                                 orv::sim::FieldReplaced<&orv::univ3::Slot0::tick>,
                                 orv::sim::FieldReplaced<&orv::univ3::Slot0::observation_index>,
                                 orv::sim::FieldReplaced<&orv::univ3::Slot0::observation_cardinality>,
                                 orv::sim::FieldReplaced<&orv::univ3::Slot0::observation_cardinality_next>,
                                 orv::sim::FieldReplaced<&orv::univ3::Slot0::fee_protocol>,
                                 orv::sim::FieldReplaced<&orv::univ3::Slot0::unlocked>>> {};

namespace orv::univ3 {

struct UniswapV3State {
    static constexpr std::string_view kTypeName = "UniswapV3State";

    U128 liquidity;                      // liquidity of the positions holding the current tick
    Pair<U256> fee_growth_global_x128;   // fees per unit of liquidity over the pool's life
    Pair<U128> protocol_fees;
    Positions positions;
    TicksMap ticks;
    TickBitmap tick_bitmap;
    ObservationArray observations;
    Slot0 slot0;
    UniswapV3MetricsCollector metrics_collector;

    // UniswapV3State { liquidity: .., .., metrics_collector: .. } (maps in sorted key order).
    std::string debug() const;
    friend bool operator==(const UniswapV3State&, const UniswapV3State&) = default;
};

// One record of the change log, by the part of the state it restores (in declaration order):
// the whole state; liquidity, fee growth, protocol fees (previous values); positions, ticks,
// bitmap, observations (a change of one entry, or the whole previous map); slot0 (a change of one
// field, or the whole previous record); the collector (a change of it, or the whole previous one).
using UniswapV3StateChange = sim::RecordChange<
    UniswapV3State, sim::FieldReplaced<&UniswapV3State::liquidity>,
    sim::FieldReplaced<&UniswapV3State::fee_growth_global_x128>, sim::FieldReplaced<&UniswapV3State::protocol_fees>,
    sim::FieldChanged<&UniswapV3State::positions>, sim::FieldReplaced<&UniswapV3State::positions>,
    sim::FieldChanged<&UniswapV3State::ticks>, sim::FieldReplaced<&UniswapV3State::ticks>,
    sim::FieldChanged<&UniswapV3State::tick_bitmap>, sim::FieldReplaced<&UniswapV3State::tick_bitmap>,
    sim::FieldChanged<&UniswapV3State::observations>, sim::FieldReplaced<&UniswapV3State::observations>,
    sim::FieldChanged<&UniswapV3State::slot0>, sim::FieldReplaced<&UniswapV3State::slot0>,
    sim::FieldChanged<&UniswapV3State::metrics_collector>, sim::FieldReplaced<&UniswapV3State::metrics_collector>,
    // What every swap moves, recorded once.
    sim::FieldsReplaced<&UniswapV3State::slot0, &UniswapV3State::fee_growth_global_x128, &UniswapV3State::liquidity>>;

// The state's stored form, as written under its registered name (state_serde.hpp).
serde::Status write_state_content(serde::Writer& w, const UniswapV3State& state);

inline constexpr std::string_view kStateChangeTypePath = "uniswap_v3_native::protocol::UniswapV3StateChange";

}  // namespace orv::univ3

template <>
struct orv::sim::RevertTraits<orv::univ3::UniswapV3State>
    : orv::sim::RecordRevertTraits<orv::univ3::UniswapV3State, orv::univ3::UniswapV3StateChange> {};

template <>
struct orv::sim::ChangeTypePath<orv::univ3::UniswapV3StateChange> {
    static constexpr std::string_view value = orv::univ3::kStateChangeTypePath;
};

namespace orv::univ3 {

// A recording access to a pool state.
using StateMut = sim::RevertibleMut<UniswapV3State>;

}  // namespace orv::univ3
