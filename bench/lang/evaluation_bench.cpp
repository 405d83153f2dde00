// Evaluating a condition that holds an aggregation once per block, as a run does: each iteration
// records the next block's value and evaluates at the block after it. The history starts at N
// blocks (1k, 10k, 100k). "scratch" rebuilds the series from the whole history at every
// evaluation; "cached" keeps an AggregationCache for the run, as the simulator does.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "lang/aggregation_cache.hpp"
#include "lang/check.hpp"
#include "lang/evaluation.hpp"
#include "lang/register.hpp"

namespace {

using namespace orv;
using namespace orv::lang;

const char* const kConditions[] = {
    // Daily resampling over four weeks.
    "volatility of alice.all.pnl between t=t-weeks(4) and t > 0.5",
    // A window over the whole history, growing with it.
    "sum of alice.all.pnl between t=0 and t > 0",
    // A sliding window of one hour (300 blocks).
    "mean of alice.all.pnl between t=t-hours(1) and t > 100",
};

SealedParameters parameters() {
    register_lang_types();
    Parameters p = parameters_new(UtcTime::from_civil(2024, 1, 1, 0, 0, 0));
    (void)p.registry.add_agent("alice");
    return seal(std::move(p));
}

Decimal value_at(std::uint64_t block) {
    // A slow random-looking walk around 100.
    const std::uint64_t h = (block * 2654435761u) % 1000;
    return Decimal::from_mantissa(100000 + h + (block % 5000), 3, false);
}

void run(benchmark::State& state, bool cached) {
    const SealedParameters params = parameters();
    const SimulationField pnl = *params.str_to_metric("alice.all.pnl");
    const Condition condition = *parse_and_check_condition(kConditions[state.range(1)], params);
    const sim::SimulationTime time{0, std::nullopt, sim::SimulationBlockProvider{}};
    FieldHistories histories;
    const auto n = static_cast<std::uint64_t>(state.range(0));
    for (std::uint64_t b = 0; b < n; ++b) histories.record(pnl, b, value_at(b));
    AggregationCache cache;
    std::uint64_t block = n;
    // The run so far: the cache has seen the history once before the timed evaluations.
    if (cached) {
        LocalVariables locals;
        (void)evaluate_bool_expression(condition.tree, params, EvaluationContext{time, block, params, histories, &cache},
                                       locals);
    }
    for (auto _ : state) {
        histories.record(pnl, block, value_at(block));
        ++block;
        const EvaluationContext ctx{time, block, params, histories, cached ? &cache : nullptr};
        LocalVariables locals;
        auto r = evaluate_bool_expression(condition.tree, params, ctx, locals);
        if (!r) state.SkipWithError(r.error().to_string().c_str());
        benchmark::DoNotOptimize(r);
    }
    state.SetLabel(kConditions[state.range(1)]);
}

void BM_EvaluateScratch(benchmark::State& state) { run(state, false); }
void BM_EvaluateCached(benchmark::State& state) { run(state, true); }

void sizes(benchmark::internal::Benchmark* b) {
    for (int c = 0; c < 3; ++c)
        for (int n : {1000, 10000, 100000}) b->Args({n, c});
    b->Iterations(300)->Unit(benchmark::kMicrosecond);
}

BENCHMARK(BM_EvaluateScratch)->Apply(sizes);
BENCHMARK(BM_EvaluateCached)->Apply(sizes);

}  // namespace
