// Per-call cost of the pool arithmetic on realistic operands.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "uniswap_v3/math/math.hpp"

namespace {

using namespace orv;
using namespace orv::univ3;

constexpr size_t N = 1024;

std::vector<I24> random_ticks(uint64_t seed) {
    std::mt19937_64 g(seed);
    std::vector<I24> v(N);
    for (auto& t : v) t = I24(int32_t(g() % (2 * MAX_TICK + 1)) - MAX_TICK);
    return v;
}

void BM_GetSqrtRatioAtTick(benchmark::State& st) {
    auto ticks = random_ticks(1);
    size_t i = 0;
    for (auto _ : st) {
        benchmark::DoNotOptimize(get_sqrt_ratio_at_tick(ticks[i % N]));
        ++i;
    }
}
BENCHMARK(BM_GetSqrtRatioAtTick);

void BM_GetTickAtSqrtRatio(benchmark::State& st) {
    auto ticks = random_ticks(2);
    std::vector<U160> prices(N);
    for (size_t k = 0; k < N; ++k) prices[k] = get_sqrt_ratio_at_tick(ticks[k]).value() + U160(7);
    size_t i = 0;
    for (auto _ : st) {
        benchmark::DoNotOptimize(get_tick_at_sqrt_ratio(prices[i % N]));
        ++i;
    }
}
BENCHMARK(BM_GetTickAtSqrtRatio);

// mulDiv with a product below 2^256 (the common case: liquidity times a price difference)
// and with a full 512-bit product.
void BM_MulDiv(benchmark::State& st) {
    std::mt19937_64 g(3);
    const bool wide = st.range(0) != 0;
    std::vector<U256> a(N), b(N), d(N);
    for (size_t k = 0; k < N; ++k) {
        a[k] = wide ? U256::from_limbs({g(), g(), g(), g() >> 1}) : U256(U128::from_limbs({g(), g() >> 1}));
        b[k] = U256(U160::from_limbs({g(), g(), g() >> 34}));
        d[k] = wide ? U256::from_limbs({g(), g(), g(), g() | (uint64_t{1} << 63)})
                    : U256(U160::from_limbs({g(), g(), (g() >> 32) | 1}));
    }
    size_t i = 0;
    for (auto _ : st) {
        benchmark::DoNotOptimize(mul_div_u256(a[i % N], b[i % N], d[i % N]));
        ++i;
    }
}
BENCHMARK(BM_MulDiv)->Arg(0)->Arg(1)->ArgName("wide_product");

void BM_MulDivRoundingUp(benchmark::State& st) {
    std::mt19937_64 g(4);
    std::vector<U256> a(N), b(N);
    for (size_t k = 0; k < N; ++k) {
        a[k] = U256(U128::from_limbs({g(), g() >> 1})) << 96;
        b[k] = U256(U160::from_limbs({g(), g(), g() >> 34}));
    }
    size_t i = 0;
    for (auto _ : st) {
        benchmark::DoNotOptimize(mul_div_rounding_up(a[i % N], b[i % N], b[(i + 1) % N] + U256(1)));
        ++i;
    }
}
BENCHMARK(BM_MulDivRoundingUp);

// One swap step within a range, exact input and exact output, both directions.
void BM_ComputeSwapStep(benchmark::State& st) {
    std::mt19937_64 g(5);
    struct In {
        U160 current, target;
        U128 liquidity;
        I256 amount;
    };
    std::vector<In> in(N);
    for (auto& x : in) {
        const int32_t t = int32_t(g() % 200000) - 100000;
        const int32_t dt = int32_t(g() % 2000) - 1000;
        x.current = get_sqrt_ratio_at_tick(I24(t)).value();
        x.target = get_sqrt_ratio_at_tick(I24(t + dt)).value();
        x.liquidity = U128(g() >> 4) * U128(uint64_t{1000});
        const int64_t amt = int64_t(g() >> 8);
        x.amount = I256((g() & 1) ? amt : -amt);
    }
    size_t i = 0;
    for (auto _ : st) {
        const In& x = in[i % N];
        benchmark::DoNotOptimize(compute_swap_step(x.current, x.target, x.liquidity, x.amount, 3000));
        ++i;
    }
}
BENCHMARK(BM_ComputeSwapStep);

}  // namespace
