/*
 * Reduces a series over a time window without copying it. reduce_window turns the window into an
 * index range by binary search on the timestamps, then reduces the values directly, extends a
 * cached running fold through WindowFolds, or builds a cut series for functions that read more
 * than values. block_time dates a block through the clock, and map_value passes one float through
 * a decimal scalar function.
 */
#include "lang/series_window.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "finance/time_series.hpp"
#include "sim/clock/clock.hpp"

namespace orv::lang::detail {

namespace {
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
}  // namespace

double WindowFolds::reduce(MetricFunction f, std::span<const double> values, std::size_t lo, std::size_t hi) {
    ++clock_;
    Fold* fold = nullptr;
    // The last fold with the same start that reaches no further than hi is reused. A fold already
    // past hi cannot shrink, so it is no match.
    for (Fold& k : folds_)
        if (k.lo == lo && k.hi <= hi) fold = &k;
    if (!fold) {
        // Up to kKept (4) folds are kept; a fifth start evicts the fold with the smallest use
        // stamp, the least recently used.
        if (folds_.size() < kKept) {
            fold = &folds_.emplace_back();
        } else {
            fold = &*std::min_element(folds_.begin(), folds_.end(),
                                      [](const Fold& a, const Fold& b) { return a.used < b.used; });
        }
        *fold = Fold{lo, lo, 0.0, kNaN, kNaN, 0};
    }
    // Stamping with the call counter orders folds by last use. The loop adds only the points past
    // the fold's end: a fold over [10, 15) asked for [10, 20) adds values 15 to 19, and asked for
    // [10, 15) again it adds none.
    fold->used = clock_;
    // The same steps, in the same order, as reduce_values over values[lo, hi).
    for (std::size_t i = fold->hi; i < hi; ++i) {
        const double x = values[i];
        // NaN enters the sum, so one NaN point makes sum and mean NaN, while min and max skip it.
        fold->sum += x;
        if (std::isnan(x)) continue;
        if (std::isnan(fold->min) || x < fold->min) fold->min = x;
        if (std::isnan(fold->max) || x > fold->max) fold->max = x;
    }
    fold->hi = hi;
    switch (f) {
        case MetricFunction::Min: return fold->min;
        case MetricFunction::Max: return fold->max;
        case MetricFunction::Sum: return fold->sum;
        // An empty window gives NaN; a sum of 12 over hi - lo = 4 points gives 3.
        case MetricFunction::Mean: return hi == lo ? kNaN : fold->sum / static_cast<double>(hi - lo);
        default: return reduce_values(f, values.subspan(lo, hi - lo));
    }
}

Result<double, LangError> reduce_window(MetricFunction f, const SeriesSlice& s, UtcTime begin, UtcTime end) {
    const auto first = std::lower_bound(s.times.begin(), s.times.end(), begin);
    const auto last = std::upper_bound(first, s.times.end(), end);
    const auto lo = static_cast<std::size_t>(first - s.times.begin());
    // Both bounds are inclusive: times 1, 2, 3, 4 with begin 2 and end 3 give lo 1 and hi 3, that
    // is values[1] and values[2]. hi is kept at least lo so hi - lo never wraps.
    const auto hi = std::max(lo, static_cast<std::size_t>(last - s.times.begin()));
    if (reads_values_only(f)) {
        const bool foldable = f == MetricFunction::Min || f == MetricFunction::Max || f == MetricFunction::Sum ||
                              f == MetricFunction::Mean;
        if (s.folds && foldable) return s.folds->reduce(f, s.values, lo, hi);
        return reduce_values(f, s.values.subspan(lo, hi - lo));
    }
    auto cut = finance::SingleTimeseries::from_slices(s.times.subspan(lo, hi - lo), s.values.subspan(lo, hi - lo),
                                                      s.sampling);
    if (!cut) return LangError(std::move(cut).error());
    return apply_metric_function(f, *cut);
}

Result<UtcTime, LangError> block_time(const sim::SimulationTime& time, std::uint64_t block) {
    auto t = sim::timestamp_at(time, block);
    if (!t) return LangError(t.error().to_string());
    return *t;
}

double map_value(const ScalarFunctionEntry& f, double v) {
    const Decimal d = Decimal::from_f64(v);
    return decimal_to_f64(call_scalar_function(f, std::span<const Decimal>(&d, 1)));
}

}  // namespace orv::lang::detail
