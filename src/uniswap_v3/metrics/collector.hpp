// The pool's metrics collector as the engine sees it: the record the pool state carries and the
// three points at which the engine reports to it (after a swap, after a change of a position's
// liquidity, after a collect).
//
// The collector's own bookkeeping (volumes, fees, position metrics, impermanent loss, LVR) is
// built on these points; until then the record holds nothing and the reports change nothing,
// so the engine's results do not depend on it.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "base/token_symbol.hpp"
#include "base/uint/uint.hpp"
#include "sim/checksum/eth_addr.hpp"
#include "sim/clock/simulation_time.hpp"
#include "sim/revertible/revertible.hpp"
#include "uniswap_v3/math/error.hpp"
#include "uniswap_v3/pool/pair.hpp"
#include "uniswap_v3/pool/position.hpp"
#include "uniswap_v3/pool/tick.hpp"

namespace orv::sim {
class RevertibleSharedState;
}

namespace orv::univ3 {

struct UniswapV3MetricsCollector {
    std::string debug() const { return "UniswapV3MetricsCollector"; }
    friend bool operator==(const UniswapV3MetricsCollector&, const UniswapV3MetricsCollector&) = default;
};

// What the pool hands the collector when it is set up.
struct CollectorSetup {
    std::string id;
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

// Where a report stands: the shared state of the request and its block.
struct CollectorContext {
    const sim::RevertibleSharedState& shared;
    sim::SimulationClock clock;
};

struct SwapRequest {
    I256 amount_specified;
    U160 sqrt_price_limit_x96;
    bool zero_for_one = false;
};
struct SwapOutcome {
    I256 amount0;
    I256 amount1;
    U160 sqrt_price_x96;
    U128 liquidity;
    I24 tick;
};

// A tracked position whose range a swap crossed: the engine refreshes it after the swap.
struct TrackedPosition {
    sim::EthAddr owner;
    TickRange range;
};

enum class LiquidityChange { Mint, Burn };

Result<std::vector<TrackedPosition>, Error> record_swap(const CollectorMut& collector, const SwapRequest& request,
                                                        const SwapOutcome& outcome, const CollectorContext& at);

Result<void, Error> record_liquidity_change(const CollectorMut& collector, LiquidityChange kind,
                                            const TickRange& range, const U128& amount,
                                            const std::optional<sim::EthAddr>& owner, const Position* position,
                                            const std::optional<std::string>& label, const CollectorContext& at);

void record_collect(const CollectorMut& collector, const sim::EthAddr& owner, const TickRange& range,
                    const U128& amount0, const U128& amount1);

}  // namespace orv::univ3
