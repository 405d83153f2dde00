// One process advance is constant time and allocates nothing.
#include <benchmark/benchmark.h>


#include "alloc_counter.hpp"
#include "sim/random/process.hpp"

using namespace orv;
using namespace orv::sim;


namespace {

// Both symbols are taken with value(), so they are assumed valid.
orv::TokenSymbolPair eth_usdc() {
    return {orv::TokenSymbol::create("ETH").value(), orv::TokenSymbol::create("USDC").value()};
}

void random_pcg64_next(benchmark::State& state) {
    // The fixed seed makes the drawn sequence the same on every run.
    Pcg64 g = Pcg64::seed_from_u64(42);
    for (auto _ : state) benchmark::DoNotOptimize(g.next_u64());
}
BENCHMARK(random_pcg64_next);

void random_standard_normal(benchmark::State& state) {
    Pcg64 g = Pcg64::seed_from_u64(42);
    for (auto _ : state) benchmark::DoNotOptimize(standard_normal(g));
}
BENCHMARK(random_standard_normal);

template <class P>
void random_advance(benchmark::State& state, P proc) {
    const SimulationTime time{0, std::nullopt, SimulationBlockProvider{}};
    // The concrete process is moved into a RandomProcess. A separately seeded NormalProcess
    // supplies the noise for each advance.
    RandomProcess p = std::move(proc);
    NormalProcess noise = NormalProcess::seeded(42);
    // Each advance gets a clock one block later than the last, starting at block 1 of a time whose
    // start block is 0.
    std::uint64_t block = 1;
    const auto before = bench_allocation_count();
    for (auto _ : state) benchmark::DoNotOptimize(advance(p, noise, SimulationClock(time, block++)));
    // The allocations made by this thread over the whole loop are divided by the iteration count.
    // A zero result shows that advance allocated nothing.
    state.counters["allocs_per_advance"] =
        static_cast<double>(bench_allocation_count() - before) / static_cast<double>(state.iterations());
}
BENCHMARK_CAPTURE(random_advance, gbm, GBMProcess{Pcg64::seed_from_u64(0), {eth_usdc(), 100.0, 0.05, 0.6}, kGenesisTime.secs});
BENCHMARK_CAPTURE(random_advance, ou, OUProcess{{eth_usdc(), 1.0, 1.0, 0.2}, kGenesisTime.secs});
BENCHMARK_CAPTURE(random_advance, wgn, WGNProcess{Pcg64::seed_from_u64(0), {eth_usdc(), 1.0, 1.0, 0.1}, kGenesisTime.secs});

}  // namespace
