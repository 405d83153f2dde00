/*
 * Builds one fixed swap step, from price 2^96, a target at tick -30, a large liquidity and an
 * amount with fee 3000, and times it. The inputs are static, so they are computed on the first
 * call only and each timed call measures just compute_swap_step.
 */
#include "step_reference.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>

#include "uniswap_v3/math/tick_math.hpp"

namespace orv::univ3 {

SwapStep reference_swap_step() {
    static const U160 price = U160::ONE << 96;
    static const U160 target = *get_sqrt_ratio_at_tick(I24(-30));
    static const U128 liquidity = *U128::parse("100000000000000000000000");
    static const I256 amount = *I256::parse("1000000000000000");
    return *compute_swap_step(price, target, liquidity, amount, 3000);
}

double swap_step_ns() {
    constexpr int kRounds = 5, kSteps = 50000;
    double best = 1e300;
    for (int r = 0; r < kRounds; ++r) {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < kSteps; ++i) {
            auto step = reference_swap_step();
            benchmark::DoNotOptimize(step);
        }
        const std::chrono::duration<double, std::nano> spent = std::chrono::steady_clock::now() - start;
        // Taking the minimum over rounds drops rounds slowed by other load, and dividing by kSteps
        // gives nanoseconds per step, e.g. 1,000,000 ns spent over 50000 steps is 20 ns.
        best = std::min(best, spent.count() / kSteps);
    }
    return best;
}

}  // namespace orv::univ3
