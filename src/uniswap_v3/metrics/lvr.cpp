#include "uniswap_v3/metrics/lvr.hpp"

#include <cmath>

#include "base/saturating.hpp"
#include "uniswap_v3/metrics/units.hpp"

namespace orv::univ3 {
namespace {

std::uint64_t block_before(std::uint64_t block) { return block == 0 ? 0 : block - 1; }

// Whole seconds of a block's timestamp (the nanoseconds play no part in durations).
std::int64_t seconds_at(const sim::SimulationTime& time, std::uint64_t block) {
    return time.timestamp_at_block(block).secs;
}

double years_of(std::int64_t a, std::int64_t b) {
    const __int128 d = static_cast<__int128>(a) - b;
    return static_cast<double>(d < 0 ? -d : d) / kSecondsPerYear;
}

}  // namespace

double years_between(const sim::SimulationTime& time, std::uint64_t a, std::uint64_t b) {
    return years_of(seconds_at(time, a), seconds_at(time, b));
}

ProtocolLvr new_protocol_lvr(std::uint64_t block, double price) {
    return ProtocolLvr{block, price, price, 0.0, 0.0};
}

void update_protocol_lvr(ProtocolLvr& r, const sim::SimulationTime& time, std::uint64_t block, double price) {
    const double dt = years_between(time, block, block_before(block));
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
    // No time passed: the move says nothing about variance per unit of time, and dividing by
    // zero would leave the estimate infinite or NaN for the rest of the run.
    if (dt == 0.0) return;
    r.volatility = v;
    const double move = price / reference - 1.0;
    r.current_vol_delta = move * move / dt;
}

double integrated_variance(const ProtocolLvr& r, const sim::SimulationTime& time, std::uint64_t target) {
    const std::uint64_t n = target > r.last_block ? target - r.last_block : r.last_block - target;
    double v = r.volatility;
    std::int64_t t_prev = seconds_at(time, r.last_block);
    double sum = 0.0;
    for (std::uint64_t i = 0;; ++i) {
        v = kLvrLambda * v + (i == 0 ? kLvrLambdaComplement * r.current_vol_delta : -0.0);
        const std::int64_t t = seconds_at(time, saturating_add(saturating_add(r.last_block, i), 1));
        sum += years_of(t, t_prev) * (v * v);
        t_prev = t;
        if (i == n) break;
        // Every later term is 0 once the decayed estimate squares to 0, and once the sum is NaN
        // it stays NaN: stopping there gives the same sum without walking an idle stretch of
        // blocks one by one.
        if (v * v == 0.0 || std::isnan(sum) || std::isinf(v)) break;
    }
    return sum;
}

void accrue_position_lvr(PositionLvr& p, const ProtocolLvr& before, std::uint64_t block, double active,
                         IntegratedVariance& variance) {
    if (block != before.last_block) {
        p.lvr += std::sqrt(before.last_price) * variance.get() * p.active_liquidity * kLvrFactor;
    }
    p.active_liquidity = active;
}

}  // namespace orv::univ3
