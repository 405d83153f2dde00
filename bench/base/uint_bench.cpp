// Cost of the fixed-width kit's core operations next to plain unsigned __int128.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "base/uint/uint.hpp"

namespace {

using orv::U256;
using orv::U512;
using u128 = unsigned __int128;

// Every benchmark cycles through N precomputed operands with i % N, so inputs vary from pass to
// pass without being generated inside the timed loop.
constexpr size_t N = 1024;

template <class T>
std::vector<T> random_values(unsigned bits, uint64_t seed) {
    // A fixed seed keeps the operands identical from run to run.
    std::mt19937_64 g(seed);
    std::vector<T> v(N);
    for (auto& x : v) {
        typename U256::Limbs l{g(), g(), g(), g()};
        // Shifting a random 256-bit value right by 256 - bits keeps its top bits, so the result
        // has at most bits significant bits; bits = 80 gives values below 2^80.
        U256 r = U256::from_limbs(l) >> (256 - bits);
        // Zero is replaced by one so that any of these values can serve as a divisor.
        if (r.is_zero()) r = U256(1);
        // The 128-bit type takes the value through as_u128; the other types are constructed from
        // the U256.
        if constexpr (std::is_same_v<T, u128>) x = r.as_u128();
        else x = T(r);
    }
    return v;
}

void BM_U128_Mul(benchmark::State& st) {
    auto a = random_values<u128>(128, 1), b = random_values<u128>(128, 2);
    size_t i = 0;
    for (auto _ : st) {
        benchmark::DoNotOptimize(a[i % N] * b[i % N]);
        ++i;
    }
}
BENCHMARK(BM_U128_Mul);

void BM_U256_Mul(benchmark::State& st) {
    auto a = random_values<U256>(256, 1), b = random_values<U256>(256, 2);
    size_t i = 0;
    for (auto _ : st) {
        benchmark::DoNotOptimize(a[i % N] * b[i % N]);
        ++i;
    }
}
BENCHMARK(BM_U256_Mul);

void BM_U256_WideningMul(benchmark::State& st) {
    auto a = random_values<U256>(256, 1), b = random_values<U256>(256, 2);
    size_t i = 0;
    for (auto _ : st) {
        benchmark::DoNotOptimize(orv::widening_mul(a[i % N], b[i % N]));
        ++i;
    }
}
BENCHMARK(BM_U256_WideningMul);

void BM_U128_Div(benchmark::State& st) {
    // A full-width 128-bit numerator over an 80-bit divisor, matching the 256-bit case below with
    // its 160-bit divisors.
    auto a = random_values<u128>(128, 3), b = random_values<u128>(80, 4);
    size_t i = 0;
    for (auto _ : st) {
        benchmark::DoNotOptimize(a[i % N] / b[i % N]);
        ++i;
    }
}
BENCHMARK(BM_U128_Div);

void BM_U256_Div(benchmark::State& st) {
    auto a = random_values<U256>(256, 3), b = random_values<U256>(160, 4);
    size_t i = 0;
    for (auto _ : st) {
        benchmark::DoNotOptimize(a[i % N] / b[i % N]);
        ++i;
    }
}
BENCHMARK(BM_U256_Div);

// A full 512-bit numerator over a 256-bit divisor whose quotient fits 256 bits.
void BM_U512_By_U256_Div(benchmark::State& st) {
    // Dividing d·m + x by d gives m plus x / d; m is limited to 255 bits, so the quotient stays
    // within 256 bits whenever x / d is below 2^255.
    auto d = random_values<U256>(256, 5), m = random_values<U256>(255, 6), x = random_values<U256>(256, 7);
    std::vector<U512> num(N);
    // widening_mul keeps the full 512-bit product, so nothing is lost before x is added.
    for (size_t k = 0; k < N; ++k) num[k] = orv::widening_mul(d[k], m[k]) + U512(x[k]);
    size_t i = 0;
    for (auto _ : st) {
        benchmark::DoNotOptimize(U512::div_rem(num[i % N], U512(d[i % N])));
        ++i;
    }
}
BENCHMARK(BM_U512_By_U256_Div);

void BM_U256_ToString(benchmark::State& st) {
    auto a = random_values<U256>(256, 8);
    size_t i = 0;
    for (auto _ : st) {
        // The random 256-bit inputs run up to 78 decimal digits, since 2^256 is about 1.16e77.
        benchmark::DoNotOptimize(a[i % N].to_string());
        ++i;
    }
}
BENCHMARK(BM_U256_ToString);

}  // namespace
