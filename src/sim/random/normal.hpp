// Standard normal draws (256-layer ziggurat) and the noise source of stochastic spot sources.
#pragma once

#include "base/random/pcg64.hpp"

namespace orv::sim {

// One standard normal draw; usually consumes one 64-bit output.
double standard_normal(Pcg64& rng);

struct NormalProcessConfig {
    double mean = 0.0;
    double std = 1.0;
    friend bool operator==(const NormalProcessConfig&, const NormalProcessConfig&) = default;
};

struct NormalProcess {
    Pcg64 rng;
    NormalProcessConfig config;
    bool use_antithetic_variates = false;

    // The noise source of a stochastic spot source: N(0, 1) with antithetic draws.
    static NormalProcess seeded(std::uint64_t seed) {
        return NormalProcess{Pcg64::seed_from_u64(seed), NormalProcessConfig{0.0, 1.0}, true};
    }

    // mean + std * draw (the draw negated when antithetic). A non-finite std (only reachable
    // through an edited snapshot) yields NaN rather than an arbitrary number; the draw is
    // consumed either way.
    double sample();

    friend bool operator==(const NormalProcess&, const NormalProcess&) = default;
};

}  // namespace orv::sim
