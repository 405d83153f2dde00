#include "uniswap_v3/metrics/lvr.hpp"

#include <cmath>
#include <variant>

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

constexpr double kBlockYears = static_cast<double>(sim::kBlockTimeSecs) / kSecondsPerYear;

// Whether each block from `from` to `to` comes 12 seconds after the one before. A clock without
// fetched rows steps 12 seconds a block, less only where it saturates at the end of its time
// range: a stretch that spans 12 seconds per block stepped 12 seconds at every block. Fetched
// block times vary, and are walked.
bool regular_blocks(const sim::SimulationTime& time, std::uint64_t from, std::uint64_t to) {
    const auto* fetched = std::get_if<sim::LedraBlockProvider>(&time.block_provider);
    if (fetched && !fetched->cache.empty()) return false;
    const __int128 span = static_cast<__int128>(seconds_at(time, to)) - seconds_at(time, from);
    return span == static_cast<__int128>(to - from) * sim::kBlockTimeSecs;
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

double integrated_variance(const ProtocolLvr& r, const sim::SimulationTime& time, std::uint64_t to) {
    if (to <= r.last_block) return 0.0;
    const std::uint64_t n = to - r.last_block;
    // The estimate in the first block after the record's: the latest delta mixed in.
    const double first = kLvrLambda * r.volatility + kLvrLambdaComplement * r.current_vol_delta;
    if (regular_blocks(time, r.last_block, to)) {
        // Σ_{i<n} Δt · first · 0.94^i, with the same Δt in every block.
        const double decayed = std::pow(kLvrLambda, static_cast<double>(n));
        return kBlockYears * first * ((1.0 - decayed) / kLvrLambdaComplement);
    }
    // Block times from market data: block by block. The estimate only decreases, so the rest of
    // the stretch adds at most the next estimate times the time still to come; once even that
    // leaves the sum as it is, so does every remaining term (NaN and infinity stay as they are).
    const std::int64_t t_end = seconds_at(time, to);
    double v = first;
    std::int64_t t_prev = seconds_at(time, r.last_block);
    double sum = 0.0;
    for (std::uint64_t block = r.last_block + 1;; ++block) {
        const std::int64_t t = seconds_at(time, block);
        sum += years_of(t, t_prev) * v;
        t_prev = t;
        if (block == to) break;
        v *= kLvrLambda;
        if (!std::isfinite(sum) || sum + v * years_of(t_end, t) == sum) break;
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
