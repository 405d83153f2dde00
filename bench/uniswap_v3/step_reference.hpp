// The reference of the engine benchmarks: one step of the pool arithmetic, a small swap within the
// first spacing of a deep pool, timed in the same process as the figures set beside it.
#pragma once

#include "uniswap_v3/math/swap_math.hpp"

namespace orv::univ3 {

SwapStep reference_swap_step();

// Nanoseconds of one reference step: the fastest of several timed rounds, measured anew at each
// call, so that a figure is set beside a step timed just before it under the same load.
double swap_step_ns();

}  // namespace orv::univ3
