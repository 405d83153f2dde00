// Rolling metrics and resampling over daily series, and the daily view of a growing history
// (a block every 12 seconds) kept up to date point by point against one rebuilt per evaluation.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "finance/metrics.hpp"
#include "finance/resample.hpp"

namespace {

using namespace orv;
using namespace orv::finance;

// Seconds per day; sampling intervals and windows below are multiples of it.
constexpr std::int64_t kDay = 86400;
// Every generated series, daily or per block, starts at this same instant.
const DateTime kStart = UtcTime::from_civil(2024, 1, 1, 0, 0, 0);

std::vector<double> walk(std::size_t n) {
    // The fixed seed makes every call with the same n return the same path, so daily(n) and
    // blocks(n) carry identical values on different time grids.
    std::mt19937_64 rng(42);
    // Log-returns are normal with mean 0.0003 and standard deviation 0.02 per step; multiplying by
    // exp of them keeps the level positive.
    std::normal_distribution<double> step(0.0003, 0.02);
    std::vector<double> v;
    double x = 1000;
    for (std::size_t i = 0; i < n; ++i) {
        v.push_back(x);
        x *= std::exp(step(rng));
    }
    return v;
}

SingleTimeseries daily(std::size_t n) {
    std::vector<DateTime> ts;
    // Timestamps are exactly one day apart from kStart, matching the sampling interval passed to
    // create.
    for (std::size_t i = 0; i < n; ++i) ts.push_back(UtcTime{kStart.secs + static_cast<std::int64_t>(i) * kDay, 0});
    return *SingleTimeseries::create(std::move(ts), walk(n), TimeDelta{kDay, 0});
}

template <class F>
void rolling(benchmark::State& state, F metric) {
    const auto s = daily(static_cast<std::size_t>(state.range(0)));
    // A 30-day window over daily sampling spans 30 steps of the series.
    const TimeDelta sampling{kDay, 0}, window{30 * kDay, 0};
    for (auto _ : state) benchmark::DoNotOptimize(metric(s, sampling, window));
    // Items are input points, so the reported rate is points per second and compares across the
    // 1000 and 10000 lengths.
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_Volatility30d(benchmark::State& st) { rolling(st, [](auto& s, auto a, auto w) { return volatility(s, a, w); }); }
void BM_Sharpe30d(benchmark::State& st) { rolling(st, [](auto& s, auto a, auto w) { return sharpe_ratio(s, a, w, 0.0); }); }
void BM_Sortino30d(benchmark::State& st) { rolling(st, [](auto& s, auto a, auto w) { return sortino_ratio(s, a, w, 0.0); }); }
void BM_MaxDrawdown30d(benchmark::State& st) { rolling(st, [](auto& s, auto a, auto w) { return max_drawdown(s, a, w); }); }
void BM_Calmar30d(benchmark::State& st) { rolling(st, [](auto& s, auto a, auto w) { return calmar_ratio(s, a, w, 0.0); }); }
BENCHMARK(BM_Volatility30d)->Arg(1000)->Arg(10000);
BENCHMARK(BM_Sharpe30d)->Arg(1000)->Arg(10000);
BENCHMARK(BM_Sortino30d)->Arg(1000)->Arg(10000);
BENCHMARK(BM_MaxDrawdown30d)->Arg(1000)->Arg(10000);
BENCHMARK(BM_Calmar30d)->Arg(1000)->Arg(10000);

// History of n blocks, 12 seconds apart.
SingleTimeseries blocks(std::size_t n) {
    std::vector<DateTime> ts;
    for (std::size_t i = 0; i < n; ++i) ts.push_back(UtcTime{kStart.secs + static_cast<std::int64_t>(i) * 12, 0});
    // No sampling interval is given, since these points are 12 seconds apart rather than on the
    // daily grid.
    return *SingleTimeseries::create(std::move(ts), walk(n), std::nullopt);
}

void BM_ResampleBlocksToDaily(benchmark::State& state) {
    const auto s = blocks(static_cast<std::size_t>(state.range(0)));
    // 100000 blocks of 12 seconds span about 13.9 days and 1000000 about 139 days, so the output
    // has a few to a few hundred daily points.
    for (auto _ : state) benchmark::DoNotOptimize(resample_timeseries(s, TimeDelta{kDay, 0}));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ResampleBlocksToDaily)->Arg(100000)->Arg(1000000);

// The volatility of the last 28 days of a daily view of the history.
double last_28_days(const SingleTimeseries& grid) {
    // 29 points span 28 days; with fewer than 29 points m shrinks to n, and the window below of m
    // - 1 days still covers exactly the points kept.
    const std::size_t n = grid.len(), m = std::min<std::size_t>(n, 29);
    const auto ts = grid.timestamps().subspan(n - m);
    const auto vs = grid.values().subspan(n - m);
    // The tail is copied into its own series so the metric sees only those points.
    auto cut = *SingleTimeseries::from_slices(ts, vs, TimeDelta{kDay, 0});
    auto r = volatility(cut, TimeDelta{kDay, 0}, TimeDelta{static_cast<std::int64_t>(m - 1) * kDay, 0});
    // The window equals the cut's whole span, so a single value is expected; an error or any other
    // length yields NaN.
    return r && r->len() == 1 ? r->values()[0] : std::nan("");
}

// Per evaluation with the whole history rebuilt and resampled, as a stateless evaluation does.
void BM_EvaluationFromScratch(benchmark::State& state) {
    const auto history = blocks(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        // Rebuilding the series from the slices stands for a stateless evaluation re-reading its
        // history, so this cost is timed along with the resampling.
        auto copy = *SingleTimeseries::from_slices(history.timestamps(), history.values(), std::nullopt);
        benchmark::DoNotOptimize(last_28_days(*resample_timeseries(copy, TimeDelta{kDay, 0})));
    }
}
BENCHMARK(BM_EvaluationFromScratch)->Arg(1000)->Arg(10000)->Arg(100000);

// Per evaluation with the daily view kept between evaluations: one new block pushed.
void BM_EvaluationIncremental(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    const auto history = blocks(n);
    // The resampler is fed the whole history point by point before the timed loop, so that warm-up
    // is not measured.
    auto r = *Resampler::create(TimeDelta{kDay, 0});
    for (std::size_t i = 0; i < n; ++i) (void)r.push(history.timestamps()[i], history.values()[i]);
    // New blocks continue the 12-second grid right after the history: block next sits at kStart +
    // 12 · next seconds.
    std::int64_t next = static_cast<std::int64_t>(n);
    double level = history.values().back();
    for (auto _ : state) {
        // The level alternates up 0.1% and down 0.05%, a fixed pattern that draws no random
        // numbers inside the timed loop.
        level *= next % 2 == 0 ? 1.001 : 0.9995;
        (void)r.push(UtcTime{kStart.secs + next * 12, 0}, level);
        ++next;
        // series() is the daily view kept up to date by push; last_28_days cuts and measures it
        // exactly as in the scratch benchmark.
        benchmark::DoNotOptimize(last_28_days(r.series()));
    }
}
BENCHMARK(BM_EvaluationIncremental)->Arg(1000)->Arg(10000)->Arg(100000);

}  // namespace
