// Loss versus rebalancing: the pool-wide price and variance record, which follows the pool's
// decimal-adjusted price from block to block, and the accrual of each position's loss from it.
//
// Per update, with Δt the time between the block and the one before it, in years of 31,536,000
// seconds:
//   current_vol_delta = (P / P_ref − 1)² / Δt
//   volatility        = (0.06 · current_vol_delta + 0.94 · volatility) · 0.94^(k − 1)
// for an update k blocks after the previous one (kept as it is within one block). The estimate
// v is a variance rate (squared return per year); in the blocks after an update it decays by 0.94
// a block, after mixing in the update's delta. A position accrues, for the blocks since the
// previous action, √P · Σ Δt_i · v_i · active liquidity · 0.25: the rate σ² · L · √P / 4 of the
// textbook loss of a range that holds the price. Integrated over all later blocks, the 0.06
// share of a delta adds up to exactly the squared return it was measured from, so the accrual
// follows the realised variance.
//
// A time step of zero (block 0, or blocks that a fetched clock maps to one time) carries no
// information about variance: such an update moves the prices and the block but leaves the
// variance estimates as they were, instead of dividing by zero.
#pragma once

#include <cstdint>

#include "sim/clock/simulation_time.hpp"
#include "uniswap_v3/metrics/records.hpp"

namespace orv::univ3 {

inline constexpr double kLvrLambda = 0.94;
inline constexpr double kLvrLambdaComplement = 0.06000000000000005;  // 1 − 0.94 in doubles
inline constexpr double kSecondsPerYear = 3.1536e7;
inline constexpr double kLvrFactor = 0.25;

// Whole seconds between the timestamps of two blocks, in years (absolute value).
double years_between(const sim::SimulationTime& time, std::uint64_t a, std::uint64_t b);

// The record at the pool's set-up: price P, no variance.
ProtocolLvr new_protocol_lvr(std::uint64_t block, double price);

// Takes the price P of the pool at `block` into the record.
void update_protocol_lvr(ProtocolLvr& record, const sim::SimulationTime& time, std::uint64_t block, double price);

// Σ Δt · v over the blocks after the record's block up to `to` (0 when `to` is not later): the
// estimate v decayed once per block after mixing in the record's latest delta, Δt the time from
// the block before. Nothing past `to` counts, so a reading at a block and the accrual of an
// action at that block see the same sum.
//
// On the generated clock (12 seconds a block) the sum is a geometric series and costs the same
// for any distance; with block times from market data the blocks are walked, until the rest of
// the stretch can no longer change the sum.
double integrated_variance(const ProtocolLvr& record, const sim::SimulationTime& time, std::uint64_t to);

// The integrated variance of one record, computed at most once: every position of a pass (and
// every position read by one metric request) uses the same value.
class IntegratedVariance {
public:
    IntegratedVariance(const ProtocolLvr& record, const sim::SimulationTime& time, std::uint64_t to)
        : record_(record), time_(time), to_(to) {}
    double get() {
        if (!done_) {
            value_ = integrated_variance(record_, time_, to_);
            done_ = true;
        }
        return value_;
    }

private:
    const ProtocolLvr& record_;
    const sim::SimulationTime& time_;
    std::uint64_t to_;
    bool done_ = false;
    double value_ = 0.0;
};

// On the first action of a block, accrues the loss of the blocks since the record's block at
// the liquidity active during them; then takes the new active liquidity. `variance` integrates
// the record `before` (the pool's record before this action) up to the action's block.
void accrue_position_lvr(PositionLvr& lvr, const ProtocolLvr& before, std::uint64_t block, double active,
                         IntegratedVariance& variance);

}  // namespace orv::univ3
