#include "uniswap_v3/metrics/lvr.hpp"

#include <cmath>

#include "uniswap_v3/metrics/units.hpp"

namespace orv::univ3 {

ProtocolLvr new_protocol_lvr(std::uint64_t block, double price) {
    return ProtocolLvr{block, price, price, 0.0, 0.0};
}

void update_protocol_lvr(ProtocolLvr& r, std::uint64_t block, double price) {
    double reference = r.last_price_before;
    double v = r.volatility;
    if (block != r.last_block) {
        reference = r.last_price;
        r.last_price_before = r.last_price;
        const std::uint64_t k64 = block > r.last_block ? block - r.last_block : r.last_block - block;
        // The block distance taken as a 32-bit count, as the estimate has always decayed.
        const auto k = static_cast<std::int32_t>(static_cast<std::uint32_t>(k64));
        v = (kLvrLambdaComplement * r.current_vol_delta + kLvrLambda * r.volatility) *
            powi(kLvrLambda, std::int64_t{k} - 1);
    }
    r.last_price = price;
    r.last_block = block;
    r.volatility = v;
    // Per block, not per second of the block: the integral weights every block by the same 12
    // seconds, so the move comes back once, whatever time its block took (none at all included).
    const double move = price / reference - 1.0;
    r.current_vol_delta = move * move / kLvrBlockYears;
}

double integrated_variance(const ProtocolLvr& r, std::uint64_t to) {
    if (to <= r.last_block) return 0.0;
    const std::uint64_t n = to - r.last_block;
    // The estimate in the first block after the record's: the latest delta mixed in; then
    // Σ_{i<n} (12 s) · first · 0.94^i.
    const double first = kLvrLambda * r.volatility + kLvrLambdaComplement * r.current_vol_delta;
    const double decayed = std::pow(kLvrLambda, static_cast<double>(n));
    return kLvrBlockYears * first * ((1.0 - decayed) / kLvrLambdaComplement);
}

void accrue_position_lvr(PositionLvr& p, const ProtocolLvr& before, std::uint64_t block, double active,
                         double variance) {
    if (block != before.last_block) {
        p.lvr += std::sqrt(before.last_price) * variance * p.active_liquidity * kLvrFactor;
    }
    p.active_liquidity = active;
}

}  // namespace orv::univ3
