// Parameters of the random spot processes.
#pragma once

#include "base/token_symbol.hpp"

namespace orv::sim {

// s0 holds the initial value and, after every advance, the current one.
struct WGNProcessConfigCalibrated {
    TokenSymbolPair pair;
    double s0 = 0.0;
    double mean = 0.0;
    double vol = 0.0;
    friend bool operator==(const WGNProcessConfigCalibrated&, const WGNProcessConfigCalibrated&) = default;
};

struct GBMProcessConfigCalibrated {
    TokenSymbolPair pair;
    double s0 = 0.0;
    double mean = 0.0;
    double vol = 0.0;
    friend bool operator==(const GBMProcessConfigCalibrated&, const GBMProcessConfigCalibrated&) = default;
};

// The reversion rate and the long-run level are both `mean`.
struct OUProcessConfig {
    TokenSymbolPair pair;
    double s0 = 0.0;
    double mean = 0.0;
    double vol = 0.0;
    friend bool operator==(const OUProcessConfig&, const OUProcessConfig&) = default;
};

}  // namespace orv::sim
