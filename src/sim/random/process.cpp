#include "sim/random/process.hpp"

#include <cmath>

#include "base/random/xoshiro.hpp"

namespace orv::sim {

SpotProcessSeeds spot_process_seeds(std::uint64_t run_seed, std::uint64_t position) {
    // Both mixes are bijections that keep 0, so the key is 0 only for (0, 0), the positions of
    // one run get distinct keys, and so do the runs at one position.
    const std::uint64_t key = splitmix64_mix(run_seed ^ splitmix64_mix(position));
    const SpotProcessSeeds base;
    return {base.process ^ key, base.noise ^ key};
}

double process_value(const RandomProcess& p) {
    return std::visit([](const auto& v) { return v.config.s0; }, p);
}

const TokenSymbolPair& process_pair(const RandomProcess& p) {
    return std::visit([](const auto& v) -> const TokenSymbolPair& { return v.config.pair; }, p);
}

std::int64_t process_timestamp(const RandomProcess& p) {
    return std::visit([](const auto& v) { return v.current_timestamp; }, p);
}

double advance_to(RandomProcess& p, NormalProcess& noise, std::int64_t t) {
    return std::visit(
        [&](auto& proc) {
            // Elapsed years of 365 days; a block earlier than the last one gives a negative
            // span, whose square root is NaN and so poisons the value visibly.
            const double dt = static_cast<double>(t - proc.current_timestamp) / kSecondsPerYear;
            const double z = noise.sample();
            auto& c = proc.config;
            using P = std::decay_t<decltype(proc)>;
            double next;
            if constexpr (std::is_same_v<P, WGNProcess>) {
                next = c.mean * (1.0 + c.vol * z);
            } else if constexpr (std::is_same_v<P, GBMProcess>) {
                next = c.s0 * std::exp(z * c.vol * std::sqrt(dt) + (c.mean - c.vol * c.vol / 2.0) * dt);
            } else {
                next = c.s0 + c.mean * (c.mean - c.s0) * dt + c.vol * std::sqrt(dt) * z;
            }
            c.s0 = next;
            proc.current_timestamp = t;
            return next;
        },
        p);
}

double advance(RandomProcess& p, NormalProcess& noise, const SimulationClock& clock) {
    return advance_to(p, noise, clock.timestamp().secs);
}

std::string ProcessError::to_string() const {
    switch (kind) {
        case Kind::InitializationError: return "InitializationError: " + text;
        case Kind::CalibrationError: return "CalibrationError: " + text;
        case Kind::NotInitialized: return "Not initialized";
        case Kind::InvalidParameters: return "Invalid parameters";
        case Kind::WeightedError: return "WeightedError: " + text;
        case Kind::WrongType: return "Wrong type requested for the process";
        case Kind::MetricsError: return "MetricsError: " + text;
    }
    return {};
}

DailySeries daily_series(std::int64_t start, const std::vector<double>& values) {
    DailySeries s;
    s.timestamps.reserve(values.size());
    for (std::size_t i = 0; i < values.size(); ++i)
        s.timestamps.push_back(start + static_cast<std::int64_t>(i) * 86400);
    s.values = values;
    if (values.size() >= 2) s.period_secs = 86400;
    return s;
}

}  // namespace orv::sim
