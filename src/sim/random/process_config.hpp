// Parameters of the random spot processes.
#pragma once

#include "base/token_symbol.hpp"

namespace orv::sim {

// The parameters every spot process takes: its pair, a start value and two coefficients.
// s0 holds the initial value and, after every advance, the current one.
struct SpotProcessParams {
    TokenSymbolPair pair;
    double s0 = 0.0;
    double mean = 0.0;
    double vol = 0.0;
    friend bool operator==(const SpotProcessParams&, const SpotProcessParams&) = default;
};

using WGNProcessConfigCalibrated = SpotProcessParams;
using GBMProcessConfigCalibrated = SpotProcessParams;
// The reversion rate and the long-run level are both `mean`.
using OUProcessConfig = SpotProcessParams;

}  // namespace orv::sim
