// Loss versus rebalancing: the pool-wide price and variance record, which follows the pool's
// decimal-adjusted price from block to block, and the accrual of each position's loss from it.
//
// Per update, with Δt the time between the block and the one before it, in years of 31,536,000
// seconds:
//   current_vol_delta = (P / P_ref − 1)² / Δt
//   volatility        = (0.06 · current_vol_delta + 0.94 · volatility) · 0.94^(k − 1)
// for an update k blocks after the previous one (kept as it is within one block). A position
// accrues, for the blocks since the previous action, √P · Σ Δt_i · v_i² · active liquidity · 0.25.
//
// Note on scale: `volatility` already estimates an annualised variance (r² / Δt), and the
// integral squares it again, so the accrued figure scales with the fourth power of the
// volatility rather than the square the textbook rate σ² · L · √P / 4 has; it is kept as the
// metric has always been defined.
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

// Σ over the blocks from the record's block up to `target` (inclusive) of Δt · v², with the
// estimate v decayed once per block after mixing in the record's latest delta.
double integrated_variance(const ProtocolLvr& record, const sim::SimulationTime& time, std::uint64_t target);

// The integrated variance of one record, computed at most once: every position of a pass (and
// every position read by one metric request) uses the same value.
class IntegratedVariance {
public:
    IntegratedVariance(const ProtocolLvr& record, const sim::SimulationTime& time, std::uint64_t target)
        : record_(record), time_(time), target_(target) {}
    double get() {
        if (!done_) {
            value_ = integrated_variance(record_, time_, target_);
            done_ = true;
        }
        return value_;
    }

private:
    const ProtocolLvr& record_;
    const sim::SimulationTime& time_;
    std::uint64_t target_;
    bool done_ = false;
    double value_ = 0.0;
};

// On the first action of a block, accrues the loss of the blocks since the record's block at
// the liquidity active during them; then takes the new active liquidity. `variance` integrates
// the record `before` (the pool's record before this action) up to the block before.
void accrue_position_lvr(PositionLvr& lvr, const ProtocolLvr& before, std::uint64_t block, double active,
                         IntegratedVariance& variance);

}  // namespace orv::univ3
