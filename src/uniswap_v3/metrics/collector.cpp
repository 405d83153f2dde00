#include "uniswap_v3/metrics/collector.hpp"

namespace orv::univ3 {

UniswapV3MetricsCollector create_metrics_collector(const CollectorSetup&) { return {}; }

Result<std::vector<TrackedPosition>, Error> record_swap(const CollectorMut&, const SwapRequest&, const SwapOutcome&,
                                                        const CollectorContext&) {
    return std::vector<TrackedPosition>{};
}

Result<void, Error> record_liquidity_change(const CollectorMut&, LiquidityChange, const TickRange&, const U128&,
                                            const std::optional<sim::EthAddr>&, const Position*,
                                            const std::optional<std::string>&, const CollectorContext&) {
    return {};
}

void record_collect(const CollectorMut&, const sim::EthAddr&, const TickRange&, const U128&, const U128&) {}

}  // namespace orv::univ3
