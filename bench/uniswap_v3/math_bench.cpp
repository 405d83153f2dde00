// Per-call cost of the pool arithmetic on realistic operands, 10,000 inputs per function.
//
// Set ORV_UNIV3_BENCH_DUMP=<directory> to also write each benchmark's inputs with our results
// there (one case a line, decimal numbers); bench/uniswap_v3/pool_math_python.py runs this binary
// that way, times a plain Python transcription of the same formulas on the same inputs, checks
// that it gives the same results and prints the ratio.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "uniswap_v3/math/math.hpp"

namespace {

using namespace orv;
using namespace orv::univ3;

constexpr size_t N = 10000;

// Writes one line per case to <dump dir>/<name>.txt when a dump directory is set.
template <class Line>
void dump(const char* name, size_t count, Line line) {
    const char* dir = std::getenv("ORV_UNIV3_BENCH_DUMP");
    if (!dir) return;
    std::ofstream out(std::string(dir) + "/" + name + ".txt");
    for (size_t k = 0; k < count; ++k) out << line(k) << '\n';
}

std::vector<I24> random_ticks(uint64_t seed) {
    std::mt19937_64 g(seed);
    std::vector<I24> v(N);
    for (auto& t : v) t = I24(int32_t(g() % (2 * MAX_TICK + 1)) - MAX_TICK);
    return v;
}

void BM_GetSqrtRatioAtTick(benchmark::State& st) {
    auto ticks = random_ticks(1);
    dump("sqrt_ratio_at_tick", N, [&](size_t k) {
        return ticks[k].to_string() + " " + get_sqrt_ratio_at_tick(ticks[k]).value().to_string();
    });
    size_t i = 0;
    for (auto _ : st) {
        benchmark::DoNotOptimize(get_sqrt_ratio_at_tick(ticks[i]));
        if (++i == N) i = 0;
    }
}
BENCHMARK(BM_GetSqrtRatioAtTick);

void BM_GetTickAtSqrtRatio(benchmark::State& st) {
    auto ticks = random_ticks(2);
    std::vector<U160> prices(N);
    for (size_t k = 0; k < N; ++k) prices[k] = get_sqrt_ratio_at_tick(ticks[k]).value() + U160(7);
    dump("tick_at_sqrt_ratio", N, [&](size_t k) {
        return prices[k].to_string() + " " + get_tick_at_sqrt_ratio(prices[k]).value().to_string();
    });
    size_t i = 0;
    for (auto _ : st) {
        benchmark::DoNotOptimize(get_tick_at_sqrt_ratio(prices[i]));
        if (++i == N) i = 0;
    }
}
BENCHMARK(BM_GetTickAtSqrtRatio);

// Prices anywhere between two ticks' prices, as a swap step that stops short of its target
// leaves them (the case above, a few units over a tick's price, is the rare one in a swap).
void BM_GetTickAtSqrtRatioWithinTick(benchmark::State& st) {
    auto ticks = random_ticks(6);
    std::mt19937_64 g(7);
    std::vector<U160> prices(N);
    for (size_t k = 0; k < N; ++k) {
        const int32_t t = std::min(ticks[k].as<int32_t>(), MAX_TICK - 1);
        const U160 low = get_sqrt_ratio_at_tick(I24(t)).value();
        const U160 width = get_sqrt_ratio_at_tick(I24(t + 1)).value() - low;
        prices[k] = low + U160::from_limbs({g(), g(), g() >> 32}) % width;
    }
    size_t i = 0;
    for (auto _ : st) {
        benchmark::DoNotOptimize(get_tick_at_sqrt_ratio(prices[i]));
        if (++i == N) i = 0;
    }
}
BENCHMARK(BM_GetTickAtSqrtRatioWithinTick);

// mulDiv with a product below 2^256 (the common case: liquidity times a price difference)
// and with a full 512-bit product over a full-width denominator.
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
    dump(wide ? "mul_div_wide" : "mul_div_narrow", N, [&](size_t k) {
        return a[k].to_string() + " " + b[k].to_string() + " " + d[k].to_string() + " " +
               mul_div_u256(a[k], b[k], d[k]).value().to_string();
    });
    size_t i = 0;
    for (auto _ : st) {
        benchmark::DoNotOptimize(mul_div_u256(a[i], b[i], d[i]));
        if (++i == N) i = 0;
    }
}
BENCHMARK(BM_MulDiv)->Arg(0)->Arg(1)->ArgName("wide_product");

void BM_MulDivRoundingUp(benchmark::State& st) {
    std::mt19937_64 g(4);
    std::vector<U256> a(N), b(N), d(N);
    for (size_t k = 0; k < N; ++k) {
        a[k] = U256(U128::from_limbs({g(), g() >> 1})) << 96;
        b[k] = U256(U160::from_limbs({g(), g(), g() >> 34}));
    }
    for (size_t k = 0; k < N; ++k) d[k] = b[(k + 1) % N] + U256(1);
    size_t i = 0;
    for (auto _ : st) {
        benchmark::DoNotOptimize(mul_div_rounding_up(a[i], b[i], d[i]));
        if (++i == N) i = 0;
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
    constexpr uint32_t FEE = 3000;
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
    dump("compute_swap_step", N, [&](size_t k) {
        const In& x = in[k];
        const SwapStep s = compute_swap_step(x.current, x.target, x.liquidity, x.amount, FEE).value();
        return x.current.to_string() + " " + x.target.to_string() + " " + x.liquidity.to_string() + " " +
               x.amount.to_string() + " " + std::to_string(FEE) + " " + s.sqrt_ratio_next_x96.to_string() +
               " " + s.amount_in.to_string() + " " + s.amount_out.to_string() + " " +
               s.fee_amount.to_string();
    });
    size_t i = 0;
    for (auto _ : st) {
        const In& x = in[i];
        benchmark::DoNotOptimize(compute_swap_step(x.current, x.target, x.liquidity, x.amount, FEE));
        if (++i == N) i = 0;
    }
}
BENCHMARK(BM_ComputeSwapStep);

}  // namespace
