// Helpers for tests that give a hand-made pool state a metrics collector that agrees with it.
#pragma once

#include "uniswap_v3/metrics/collector.hpp"
#include "uniswap_v3/metrics/position_metrics.hpp"
#include "uniswap_v3/pool/state.hpp"

namespace orv::univ3::test {

// A collector made from the state as the pool's set-up would make it at `block`.
inline UniswapV3MetricsCollector collector_for(const UniswapV3State& s, const Pair<TokenSymbol>& tokens,
                                               Pair<std::uint8_t> decimals, std::uint32_t fee, const I24& spacing,
                                               std::uint64_t block) {
    return create_metrics_collector(CollectorSetup{ArcStr("pool"), tokens, decimals, fee, spacing, s.slot0.tick,
                                                   s.liquidity, s.slot0.sqrt_price_x96, &s.ticks, block});
}

// Brings the collector's record of a position in line with the pool's record after the pool's
// position was put in from elsewhere: the same liquidity, fee snapshot and tokens owed, held as
// one entry at the current price.
inline void adopt_pool_position(UniswapV3State& s, const sim::EthAddr& owner, const TickRange& range,
                                const UtcTime& now) {
    const Position* pool = find_position(s.positions, owner, range);
    if (!pool) return;
    UniswapV3MetricsCollector& c = s.metrics_collector;
    const Decimals d(c.token_decimals);
    auto& records = c.positions[owner];
    auto found = records.find(range);
    PositionMetrics m =
        found != records.end() ? found->second : new_position_metrics(now, c.last_sqrt_price_x96, range, d);
    m.liquidity = pool->liquidity;
    m.fee_growth_inside_last_x128 = pool->fee_growth_inside_last_x128;
    m.tokens_owed = pool->tokens_owed;
    m.il_open_positions.clear();
    if (!m.liquidity.is_zero()) m.il_open_positions.push_back({d.price(c.last_sqrt_price_x96), m.liquidity});
    records.insert_or_assign(range, std::move(m));
}

}  // namespace orv::univ3::test
