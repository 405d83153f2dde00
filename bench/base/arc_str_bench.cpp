// ArcStr copies: one atomic add for counted blocks, no write at all for permanent ones;
// std::string copies of the same text for comparison.
#include <benchmark/benchmark.h>

#include <string>

#include "base/arc_str.hpp"

namespace {

// Each pass copy-constructs from the same counted block, and the copy is destroyed at the end of
// the loop body, so the timing covers both the copy and its destruction.
void BM_ArcStrCopyCounted(benchmark::State& state) {
    const orv::ArcStr s("uniswap_v3_pool_0x1234567890abcdef");
    for (auto _ : state) {
        orv::ArcStr copy = s;
        benchmark::DoNotOptimize(copy);
    }
}
BENCHMARK(BM_ArcStrCopyCounted);

void BM_ArcStrCopyCountedThreads(benchmark::State& state) {
    // Being static, this one block is copied by all four threads at once, so every copy touches
    // the same shared count instead of one per thread.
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
    // b is copied from a, so both sides refer to the same block; this times equality when the two
    // operands share storage.
    const orv::ArcStr a("some fairly long token symbol text"), b = a;
    for (auto _ : state) benchmark::DoNotOptimize(a == b);
}
BENCHMARK(BM_ArcStrEqualSameBlock);

}  // namespace
