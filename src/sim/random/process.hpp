// Random spot processes: white Gaussian noise, geometric Brownian motion and
// Ornstein-Uhlenbeck, each advanced once per block by one normal noise value.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/result.hpp"
#include "sim/clock/simulation_time.hpp"
#include "sim/random/normal.hpp"
#include "sim/random/process_config.hpp"

namespace orv::sim {

inline constexpr double kSecondsPerYear = 31536000.0;

struct WGNProcess {
    Pcg64 rng;  // stored with the process; the advance draws from the source's NormalProcess
    WGNProcessConfigCalibrated config;
    std::int64_t current_timestamp = 0;
    friend bool operator==(const WGNProcess&, const WGNProcess&) = default;
};

struct GBMProcess {
    Pcg64 rng;
    GBMProcessConfigCalibrated config;
    std::int64_t current_timestamp = 0;
    friend bool operator==(const GBMProcess&, const GBMProcess&) = default;
};

struct OUProcess {
    OUProcessConfig config;
    std::int64_t current_timestamp = 0;
    friend bool operator==(const OUProcess&, const OUProcess&) = default;
};

// Serialized tags "Wgn", "Gbm", "OU".
using RandomProcess = std::variant<WGNProcess, GBMProcess, OUProcess>;

// The seeds of the random spot process at `position` of the spot list, in a run seeded with
// `run_seed`: its own generator's and its noise's. Run seed 0 at position 0 gives 0 and 42, the
// seeds every run had before runs took a seed, so the paths stored then still hold; any other
// run seed or position gives streams of their own, so runs with different seeds draw
// independent paths and two processes of one run independent noise.
struct SpotProcessSeeds {
    std::uint64_t process = 0;
    std::uint64_t noise = 42;
    friend bool operator==(const SpotProcessSeeds&, const SpotProcessSeeds&) = default;
};
SpotProcessSeeds spot_process_seeds(std::uint64_t run_seed, std::uint64_t position);

// The current value (the configuration's s0, overwritten by every advance).
double process_value(const RandomProcess& p);
// The pair the process prices (base in quote), as configured.
const TokenSymbolPair& process_pair(const RandomProcess& p);
std::int64_t process_timestamp(const RandomProcess& p);

// Moves the process to Unix second t with one noise draw and returns the new value.
double advance_to(RandomProcess& p, NormalProcess& noise, std::int64_t t);
// Same, at the timestamp of the view's current block (fraction of a second dropped).
double advance(RandomProcess& p, NormalProcess& noise, const SimulationClock& clock);

struct ProcessError {
    enum class Kind {
        InitializationError,
        CalibrationError,
        NotInitialized,
        InvalidParameters,
        WeightedError,
        WrongType,
        MetricsError
    };
    Kind kind;
    std::string text;  // payload of the variants that carry one

    std::string to_string() const;
    friend bool operator==(const ProcessError&, const ProcessError&) = default;
};

// A series of n points one day apart starting at `start` (Unix seconds), with its sampling
// period (one day) recorded when it has at least two points.
struct DailySeries {
    std::vector<std::int64_t> timestamps;
    std::vector<double> values;
    std::optional<std::int64_t> period_secs;
};
DailySeries daily_series(std::int64_t start, const std::vector<double>& values);

}  // namespace orv::sim
