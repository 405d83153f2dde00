// The records of the pool's metrics collector: the pool-wide record (volumes, fees, the mirror of
// the pool's price state, the price and variance record of loss versus rebalancing) and one
// record per tracked position of an owner.
//
// The maps are ordered (owners by address bytes, ranges by lower then upper tick, labels by
// text), so that sums over positions, the positions a swap reports and the written form come
// out in one order on every run.
//
// Every record has revertible fields: the collector's writes are recorded field by field inside
// the pool state's change log, so a failed request undoes them with the rest of the pool.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/arc_str.hpp"
#include "base/time/utc_time.hpp"
#include "base/token_symbol.hpp"
#include "base/uint/uint.hpp"
#include "sim/checksum/eth_addr.hpp"
#include "sim/revertible/revertible.hpp"
#include "uniswap_v3/pool/pair.hpp"
#include "uniswap_v3/pool/tick.hpp"

namespace orv::univ3 {

// One open entry of liquidity added to a position, for impermanent loss: the decimal-adjusted
// price P when it was added and the part of it not yet burned.
struct ImpermanentLossOpenPosition {
    double price = 0.0;
    U128 liquidity;

    friend bool operator==(const ImpermanentLossOpenPosition&, const ImpermanentLossOpenPosition&) = default;
};

// A position's loss versus rebalancing: the liquidity in range after the latest action (decimal
// adjusted) and the loss accrued up to that action, in decimal-adjusted units of token1.
// `last_delta` is kept for the stored form; nothing changes it after creation.
struct PositionLvr {
    double active_liquidity = 0.0;
    double last_delta = 0.0;
    double lvr = 0.0;

    friend bool operator==(const PositionLvr&, const PositionLvr&) = default;
};

// The pool's price and variance record. `current_vol_delta` is the squared relative price move
// of the latest update as a variance per block, expressed as a yearly rate of 12-second blocks
// (the move divided by 12 seconds in years, whatever time the block took); `volatility` its
// exponentially weighted estimate (factor 0.94 a block), in the same unit.
struct ProtocolLvr {
    std::uint64_t last_block = 0;
    double last_price = 0.0;
    double last_price_before = 0.0;  // P at the end of the last earlier block with an update
    double current_vol_delta = 0.0;
    double volatility = 0.0;

    friend bool operator==(const ProtocolLvr&, const ProtocolLvr&) = default;
};

// The metrics of one position of one owner. Amounts are raw token units; pairs are per token
// (token0 first) except the two range pairs, which are (lower, upper).
struct PositionMetrics {
    std::optional<ArcStr> label;
    Pair<U128> tokens_owed;  // the pool position's tokens owed at the latest update, less collects
    Pair<U128> fees_owed;    // fees earned and not collected
    Pair<U256> fee_growth_inside_last_x128;
    U128 liquidity;
    Pair<U128> tokens_collected;  // collected amounts that were not fees
    Pair<U128> fees_collected;
    std::vector<ImpermanentLossOpenPosition> il_open_positions;  // oldest first
    double abs_pl_num = 0.0;  // realised profit (+) or loss (-) against holding, in the numeraire
    Pair<double> price_range;       // decimal-adjusted prices at the lower and upper tick
    Pair<double> sqrt_price_range;  // their square roots
    double initial_sqrt_price = 0.0;
    double current_unscaled_lvr = 0.0;  // kept for the stored form; nothing changes it
    PositionLvr lvr;
    UtcTime last_lvr_update;  // the time of the block that created the record

    friend bool operator==(const PositionMetrics&, const PositionMetrics&) = default;
};

}  // namespace orv::univ3

namespace orv::univ3::position_metrics_change {
using M = PositionMetrics;
// One field of a record replaced, the owed amounts replaced together, or one entry of its
// impermanent-loss list changed.
using Change = sim::RecordChange<M, sim::FieldReplaced<&M::label>, sim::FieldReplaced<&M::tokens_owed>,
                                 sim::FieldReplaced<&M::fees_owed>, sim::FieldReplaced<&M::fee_growth_inside_last_x128>,
                                 sim::FieldReplaced<&M::liquidity>, sim::FieldReplaced<&M::tokens_collected>,
                                 sim::FieldReplaced<&M::fees_collected>, sim::FieldChanged<&M::il_open_positions>,
                                 sim::FieldReplaced<&M::abs_pl_num>, sim::FieldReplaced<&M::lvr>,
                                 // The refresh of a position that earned fees moves all three.
                                 sim::FieldsReplaced<&M::tokens_owed, &M::fees_owed, &M::fee_growth_inside_last_x128>>;
}  // namespace orv::univ3::position_metrics_change

template <>
struct orv::sim::RevertTraits<orv::univ3::PositionMetrics>
    : orv::sim::RecordRevertTraits<orv::univ3::PositionMetrics, orv::univ3::position_metrics_change::Change> {};

namespace orv::univ3 {

struct TickRangeLess {
    bool operator()(const TickRange& a, const TickRange& b) const {
        return a.lower != b.lower ? a.lower < b.lower : a.upper < b.upper;
    }
};

// The positions of one owner, by range.
struct OwnerPositionMetrics : std::map<TickRange, PositionMetrics, TickRangeLess> {
    using map::map;
};
// Owner address to the owner's positions.
struct CollectorPositions : std::map<sim::EthAddr, OwnerPositionMetrics> {
    using map::map;
};
// The labels of one owner.
struct OwnerLabels : std::map<ArcStr, TickRange> {
    using map::map;
};
struct LabeledPositions : std::map<sim::EthAddr, OwnerLabels> {
    using map::map;
};
// Net liquidity of the mirror per tick (a signed 24-bit tick held as a 32-bit key), by tick.
struct TicksLiquidityNet : std::map<std::int32_t, I128> {
    using map::map;
};

// The symbol a collector holds until its pool's tokens are put in: a collector is made empty
// only to be filled (by the pool's set-up, by reading a stored one).
const TokenSymbol& unset_token_symbol();

struct UniswapV3MetricsCollector {
    ArcStr id;
    U24 fee;  // pips
    I24 tick_spacing;
    Pair<TokenSymbol> tokens{unset_token_symbol(), unset_token_symbol()};
    Pair<std::uint8_t> token_decimals;
    // The mirror of the pool's price state, against which swap fees are computed again.
    I24 last_tick;
    U128 last_liquidity;
    U160 last_sqrt_price_x96;
    TicksLiquidityNet ticks_liquidity_net;
    Pair<double> total_volume;  // swap input net of fees, decimal-adjusted
    Pair<double> total_fee;     // swap fees, decimal-adjusted
    ProtocolLvr lvr;
    CollectorPositions positions;
    LabeledPositions labeled_positions;

    // UniswapV3MetricsCollector { id: .., .., labeled_positions: {..} }
    std::string debug() const;
    friend bool operator==(const UniswapV3MetricsCollector&, const UniswapV3MetricsCollector&) = default;
};

// The collector's change record: one field replaced, or one entry of a map changed.
namespace collector_change {
using C = UniswapV3MetricsCollector;
using Change = sim::RecordChange<C, sim::FieldReplaced<&C::last_tick>, sim::FieldReplaced<&C::last_liquidity>,
                                 sim::FieldReplaced<&C::last_sqrt_price_x96>, sim::FieldChanged<&C::ticks_liquidity_net>,
                                 sim::FieldReplaced<&C::total_volume>, sim::FieldReplaced<&C::total_fee>,
                                 sim::FieldReplaced<&C::lvr>, sim::FieldChanged<&C::positions>,
                                 sim::FieldChanged<&C::labeled_positions>,
                                 // What every swap moves, recorded once.
                                 sim::FieldsReplaced<&C::total_volume, &C::total_fee, &C::last_tick,
                                                     &C::last_liquidity, &C::last_sqrt_price_x96>>;
}  // namespace collector_change

}  // namespace orv::univ3

template <>
struct orv::sim::RevertTraits<orv::univ3::UniswapV3MetricsCollector>
    : orv::sim::RecordRevertTraits<orv::univ3::UniswapV3MetricsCollector, orv::univ3::collector_change::Change> {};
