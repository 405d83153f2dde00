// ArcStr copies: one atomic add for counted blocks, no write at all for permanent ones;
// std::string copies of the same text for comparison.
#include <benchmark/benchmark.h>

#include <string>

#include "base/arc_str.hpp"
#include "base/decimal.hpp"

namespace {

void BM_ArcStrCopyCounted(benchmark::State& state) {
    const orv::ArcStr s("uniswap_v3_pool_0x1234567890abcdef");
    for (auto _ : state) {
        orv::ArcStr copy = s;
        benchmark::DoNotOptimize(copy);
    }
}
BENCHMARK(BM_ArcStrCopyCounted);

void BM_ArcStrCopyCountedThreads(benchmark::State& state) {
    static const orv::ArcStr s("shared between threads");
    for (auto _ : state) {
        orv::ArcStr copy = s;
        benchmark::DoNotOptimize(copy);
    }
}
BENCHMARK(BM_ArcStrCopyCountedThreads)->Threads(4);

void BM_ArcStrCopyPermanent(benchmark::State& state) {
    const orv::ArcStr s = ORV_ARCSTR_LITERAL("uniswap_v3");
    for (auto _ : state) {
        orv::ArcStr copy = s;
        benchmark::DoNotOptimize(copy);
    }
}
BENCHMARK(BM_ArcStrCopyPermanent);

void BM_StdStringCopy(benchmark::State& state) {
    const std::string s("uniswap_v3_pool_0x1234567890abcdef");
    for (auto _ : state) {
        std::string copy = s;
        benchmark::DoNotOptimize(copy);
    }
}
BENCHMARK(BM_StdStringCopy);

void BM_ArcStrEqualSameBlock(benchmark::State& state) {
    const orv::ArcStr a("some fairly long token symbol text"), b = a;
    for (auto _ : state) benchmark::DoNotOptimize(a == b);
}
BENCHMARK(BM_ArcStrEqualSameBlock);

void BM_DecimalParse(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(orv::Decimal::parse("1234567.891011"));
}
BENCHMARK(BM_DecimalParse);

void BM_DecimalAddSameScale(benchmark::State& state) {
    const orv::Decimal a = *orv::Decimal::parse("1500000000000000000"), b = *orv::Decimal::parse("42");
    for (auto _ : state) benchmark::DoNotOptimize(a + b);
}
BENCHMARK(BM_DecimalAddSameScale);

void BM_DecimalDiv(benchmark::State& state) {
    const orv::Decimal a = *orv::Decimal::parse("1500000000000000000"), b = *orv::Decimal::parse("3");
    for (auto _ : state) benchmark::DoNotOptimize(a / b);
}
BENCHMARK(BM_DecimalDiv);

void BM_DecimalMulWide(benchmark::State& state) {
    const orv::Decimal a = *orv::Decimal::parse("2.7182818284590452353602874714"),
                       b = *orv::Decimal::parse("3.1415926535897932384626433833");
    for (auto _ : state) benchmark::DoNotOptimize(a * b);
}
BENCHMARK(BM_DecimalMulWide);

void BM_DecimalToF64(benchmark::State& state) {
    const orv::Decimal a = *orv::Decimal::parse("1234.5678");
    for (auto _ : state) benchmark::DoNotOptimize(orv::decimal_to_f64(a));
}
BENCHMARK(BM_DecimalToF64);

void BM_UnscaledToF64(benchmark::State& state) {
    const orv::Decimal a = *orv::Decimal::parse("1500000000000000000");
    for (auto _ : state) benchmark::DoNotOptimize(orv::unscaled_to_f64(a, 18));
}
BENCHMARK(BM_UnscaledToF64);

}  // namespace
