// Loss versus rebalancing: the pool-wide price and variance record, which follows the pool's
// decimal-adjusted price from block to block, and the accrual of each position's loss from it.
//
// The variance is estimated per block and kept as a yearly rate of 12-second blocks: a block
// counts 12 / 31,536,000 years, whatever time the clock gives it. Per update:
//   current_vol_delta = (P / P_ref − 1)² / (12 s in years)
//   volatility        = (0.06 · current_vol_delta + 0.94 · volatility) · 0.94^(k − 1)
// for an update k blocks after the previous one (kept as it is within one block). In the blocks
// after an update the estimate v decays by 0.94 a block, after mixing in the update's delta; a
// position accrues, for the blocks since the previous action, √P · Σ (12 s in years) · v ·
// active liquidity · 0.25. Summed over all later blocks, each weighted by the same 12 seconds its
// delta was divided by, the 0.06 share of a delta gives back exactly the squared return it was
// measured from: every price move adds ¼ · L · √P · r² once, however long the blocks around it
// lasted. On a clock of 12-second blocks that is the textbook rate σ² · L · √P / 4 a year.
//
// Fetched block times vary (missed slots, whole seconds): dividing a move by the duration of
// its own block and weighting the blocks after it by theirs would count it as often as those
// durations differ, up to several times. A move in a block that takes no time (block 0, or
// blocks that a fetched clock maps to one time) counts once like any other.
#pragma once

#include <cstdint>

#include "uniswap_v3/metrics/records.hpp"

namespace orv::univ3 {

inline constexpr double kLvrLambda = 0.94;
inline constexpr double kLvrLambdaComplement = 0.06000000000000005;  // 1 − 0.94 in doubles
inline constexpr double kSecondsPerYear = 3.1536e7;
// The block the variance is estimated per: 12 seconds, in years.
inline constexpr double kLvrBlockYears = 12.0 / kSecondsPerYear;
inline constexpr double kLvrFactor = 0.25;

// The record at the pool's set-up: price P, no variance.
ProtocolLvr new_protocol_lvr(std::uint64_t block, double price);

// Takes the price P of the pool at `block` into the record.
void update_protocol_lvr(ProtocolLvr& record, std::uint64_t block, double price);

// Σ (12 s in years) · v over the blocks after the record's block up to `to` (0 when `to` is not
// later): the estimate v decayed once per block after mixing in the record's latest delta. Nothing
// past `to` counts, so a reading at a block and the accrual of an action at that block see the
// same sum. A geometric series: the same cost for any distance.
double integrated_variance(const ProtocolLvr& record, std::uint64_t to);

// On the first action of a block, accrues the loss of the blocks since the record's block at
// the liquidity active during them; then takes the new active liquidity. `variance` is the
// record `before` (the pool's record before this action) integrated up to the action's block.
void accrue_position_lvr(PositionLvr& lvr, const ProtocolLvr& before, std::uint64_t block, double active,
                         double variance);

}  // namespace orv::univ3
