#include "sim/random/normal.hpp"

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

namespace orv::sim {
namespace {

#include "sim/random/ziggurat_tables.inc"

constexpr double kTailStart = kZigX[1];

// Uniform in [-1, 1) from the top 52 bits: mantissa under the exponent of 2.0, minus 3.
inline double symmetric_uniform(std::uint64_t u) {
    return std::bit_cast<double>((u >> 12) | 0x4000000000000000ULL) - 3.0;
}

// Uniform in (0, 1]: mantissa under the exponent of 1.0, minus (1 - 2^-53).
inline double open01(std::uint64_t u) {
    return std::bit_cast<double>((u >> 12) | 0x3FF0000000000000ULL) - 0.9999999999999999;
}

inline double unit_uniform(std::uint64_t u) {
    return static_cast<double>(u >> 11) * (1.0 / 9007199254740992.0);
}

}  // namespace

double standard_normal(Pcg64& rng) {
    for (;;) {
        const std::uint64_t u = rng.next_u64();
        const unsigned i = static_cast<unsigned>(u & 0xFF);
        const double v = symmetric_uniform(u);
        const double x = v * kZigX[i];
        if (std::fabs(x) < kZigX[i + 1]) return x;
        if (i == 0) {
            double a, b;
            do {
                a = std::log(open01(rng.next_u64())) / kTailStart;
                b = std::log(open01(rng.next_u64()));
            } while (!(a * a <= -2.0 * b));
            return v >= 0.0 ? kTailStart - a : a - kTailStart;
        }
        const double w = unit_uniform(rng.next_u64());
        if (kZigF[i + 1] + (kZigF[i] - kZigF[i + 1]) * w < std::exp(-x * x / 2.0)) return x;
    }
}

double NormalProcess::sample() {
    // The draw is taken first, so that every sample moves the generator the same way.
    const double draw = standard_normal(rng);
    if (!std::isfinite(config.std)) return std::numeric_limits<double>::quiet_NaN();
    double d = config.std * draw;
    if (use_antithetic_variates) d = -d;
    return config.mean + d;
}

}  // namespace orv::sim
