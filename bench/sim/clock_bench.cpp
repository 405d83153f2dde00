// Conversions on a fetched block list are binary searches.
#include <benchmark/benchmark.h>

#include "sim/clock/simulation_time.hpp"

using namespace orv;
using namespace orv::sim;

namespace {

// Builds a cache of n blocks numbered from 1000, spaced 12 s apart plus b % 3 extra seconds.
// Timestamps therefore strictly increase: blocks 1000 to 1003 sit at 0, 13, 26 and 36 s.
SimulationTime fetched(std::int64_t n) {
    LedraBlockProvider p;
    p.cache.reserve(static_cast<std::size_t>(n));
    const UtcTime t0 = UtcTime::from_civil(2023, 1, 1, 0, 0, 0);
    for (std::int64_t b = 0; b < n; ++b)
        p.cache.push_back({static_cast<std::uint64_t>(b + 1000), t0.plus_seconds(12 * b + (b % 3))});
    // The simulation time starts at block 1000, the first cached block.
    return SimulationTime{1000, std::nullopt, std::move(p)};
}

void clock_fetched_block_at_timestamp(benchmark::State& state) {
    const auto time = fetched(state.range(0));
    const UtcTime t0 = UtcTime::from_civil(2023, 1, 1, 0, 0, 0);
    std::int64_t k = 0;
    for (auto _ : state) {
        // A stride of 7919 taken modulo 12n spreads the queried timestamps over the cached span,
        // so successive searches do not land in the same place. For n = 16, the span is 192 s.
        benchmark::DoNotOptimize(time.try_block_at_timestamp(t0.plus_seconds((k * 7919) % (12 * state.range(0)))));
        ++k;
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(clock_fetched_block_at_timestamp)->RangeMultiplier(16)->Range(16, 1 << 20)->Complexity(benchmark::oLogN);

void clock_fetched_timestamp_at_block(benchmark::State& state) {
    const auto time = fetched(state.range(0));
    std::uint64_t k = 0;
    for (auto _ : state) {
        // Queried blocks run from 1000 to 1000 + n − 1, so every one is in the cache.
        benchmark::DoNotOptimize(time.timestamp_at_block(1000 + (k * 7919) % static_cast<std::uint64_t>(state.range(0))));
        ++k;
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(clock_fetched_timestamp_at_block)->RangeMultiplier(16)->Range(16, 1 << 20)->Complexity(benchmark::oLogN);

void clock_synthetic_round_trip(benchmark::State& state) {
    // The synthetic provider has no cache. Each iteration converts a new block to a timestamp and
    // that timestamp back to a block.
    const SimulationTime time{0, std::nullopt, SimulationBlockProvider{}};
    std::uint64_t b = 0;
    for (auto _ : state) benchmark::DoNotOptimize(time.try_block_at_timestamp(time.timestamp_at_block(b++)));
}
BENCHMARK(clock_synthetic_round_trip);

}  // namespace
