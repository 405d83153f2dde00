// The pool's metrics collector as the engine drives it: the record the pool state carries and
// the three points at which the engine reports to it, inside the request being executed.
//
//   swap:    record_swap after the pool's swap; it hands back the tracked positions whose range
//            the swap passed, and the engine refreshes each of them (a burn of 0, then
//            record_liquidity_change with that owner) once the tokens have moved;
//   mint, burn: record_liquidity_change after the pool's change, with the pool's position;
//   collect: record_collect with the amounts the pool paid out.
//
// Every write goes through the collector's recording access, so a request that fails later is
// undone, collector included. An error of an update fails the request.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "base/arc_str.hpp"
#include "base/result.hpp"
#include "base/token_symbol.hpp"
#include "base/uint/uint.hpp"
#include "sim/checksum/eth_addr.hpp"
#include "sim/clock/simulation_time.hpp"
#include "sim/revertible/revertible.hpp"
#include "uniswap_v3/math/error.hpp"
#include "uniswap_v3/metrics/records.hpp"
#include "uniswap_v3/pool/pair.hpp"
#include "uniswap_v3/pool/position.hpp"
#include "uniswap_v3/pool/tick.hpp"

namespace orv::sim {
class SpotOracle;
}

namespace orv::univ3 {

// What the pool hands the collector when it is set up.
struct CollectorSetup {
    // The mirror takes the ticks that hold liquidity (those the pool's swap stops at).
    ArcStr id;
    Pair<TokenSymbol> tokens;
    Pair<std::uint8_t> token_decimals;
    std::uint32_t fee = 0;
    I24 tick_spacing;
    I24 tick;
    U128 liquidity;
    U160 sqrt_price_x96;
    const TicksMap* ticks = nullptr;  // every tick of the set-up, liquidity_gross 0 included
    std::uint64_t block = 0;
};

UniswapV3MetricsCollector create_metrics_collector(const CollectorSetup& setup);

using CollectorMut = sim::RevertibleMut<UniswapV3MetricsCollector>;

// Where a report stands: the request's block and clock, and the spot oracle that prices token1
// in the numeraire for the positions' impermanent loss.
struct CollectorContext {
    sim::SimulationClock clock;
    const sim::SpotOracle& spot_oracle;

    std::uint64_t block() const { return clock.current_block; }
    const sim::SimulationTime& time() const { return *clock.time; }
};

struct SwapRequest {
    I256 amount_specified;
    U160 sqrt_price_limit_x96;  // the limit the pool's swap used
    bool zero_for_one = false;
};
struct SwapOutcome {
    I256 amount0;  // positive into the pool
    I256 amount1;
    U160 sqrt_price_x96;  // the pool's after the swap
    U128 liquidity;
    I24 tick;
};

// A tracked position whose range a swap passed: the engine refreshes it after the swap.
struct TrackedPosition {
    sim::EthAddr owner;
    TickRange range;
    friend bool operator==(const TrackedPosition&, const TrackedPosition&) = default;
};

enum class LiquidityChange { Mint, Burn };

// Fee, volume and fee totals, the mirror, the positions' LVR and the pool's price record.
// `mirrored_fee` is the swap's fee where the pool's steps were the mirror's own (see
// MirrorFollower); without it the fee is computed again on the mirror. The positions with
// liquidity whose range meets the ticks between the pool's tick before and after the swap (both
// ends included) go, in owner then range order, into `passed`, emptied first, so that its
// storage serves swap after swap. Fails with the fee re-run's error, or "Initial amount must be
// positive".
Result<void, Error> record_swap(const CollectorMut& collector, const SwapRequest& request, const SwapOutcome& outcome,
                                const CollectorContext& at, const std::optional<U256>& mirrored_fee,
                                std::vector<TrackedPosition>& passed);

// The mirror's tick nets and active liquidity ("LA"/"LS"), then, for an owner with a pool
// position, that position's metrics, then every position's LVR and the pool's price record,
// and last the label (a mint's token id) of the owner's position.
//
// `pool_ticks` are the pool's ticks after the change: a bound tick that no position uses any
// more (the pool dropped it) leaves the mirror too, so that the mirror stops a swap exactly where
// the pool does and computes the same fee.
Result<void, Error> record_liquidity_change(const CollectorMut& collector, LiquidityChange kind,
                                            const TickRange& range, const U128& amount,
                                            const std::optional<sim::EthAddr>& owner, const Position* position,
                                            const std::optional<ArcStr>& label, const TicksMap& pool_ticks,
                                            const CollectorContext& at);

// The refresh of a position a swap passed, once the pool has settled its fees (a burn of 0 by
// `owner`; `before` and `after` are the pool's position around it): what record_liquidity_change
// records for that burn, with the fees the pool found taken over where the record starts from
// the same snapshot and liquidity. A position whose range earned nothing since its last update
// writes nothing.
Result<void, Error> record_position_refresh(const CollectorMut& collector, const sim::EthAddr& owner,
                                            const TickRange& range, const Position& before, const Position& after,
                                            const TicksMap& pool_ticks, const CollectorContext& at);

// Amounts paid out by a collect: taken from the non-fee part of the tokens owed first, then
// from the fees. Nothing for a position the collector does not track.
void record_collect(const CollectorMut& collector, const sim::EthAddr& owner, const TickRange& range,
                    const U128& amount0, const U128& amount1);

}  // namespace orv::univ3
