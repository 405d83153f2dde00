// Internal to evaluation and its cache: a series seen in place, its cut to a window and the
// reduction over that window, and the per-point conversions both build series with.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "base/decimal.hpp"
#include "base/result.hpp"
#include "base/time/utc_time.hpp"
#include "lang/errors.hpp"
#include "lang/functions.hpp"
#include "sim/clock/simulation_time.hpp"

namespace orv::lang::detail {

// Running reductions over windows that start at a fixed point: a window that only grew since the
// last evaluation is extended by its new points. Each reduction folds the points left to right
// exactly as a reduction from scratch does, so the results are the same bit for bit.
class WindowFolds {
public:
    // min, max, sum or mean of values[lo, hi).
    double reduce(MetricFunction f, std::span<const double> values, std::size_t lo, std::size_t hi);
    void clear() { folds_.clear(); }

private:
    struct Fold {
        std::size_t lo = 0;
        std::size_t hi = 0;
        double sum = 0.0;
        double min;
        double max;
        std::uint64_t used = 0;
    };
    static constexpr std::size_t kKept = 4;
    std::vector<Fold> folds_;
    std::uint64_t clock_ = 0;
};

// A series seen in place: its timestamps (strictly increasing), values and stated sampling.
struct SeriesSlice {
    std::span<const UtcTime> times;
    std::span<const double> values;
    std::optional<TimeDelta> sampling;
    WindowFolds* folds = nullptr;  // none: every reduction runs from scratch
};

// The function over the points whose time t satisfies begin <= t <= end (none when begin lies
// after end). Functions that read more than values see the cut as a new series with the slice's
// sampling, built with the series checks.
Result<double, LangError> reduce_window(MetricFunction f, const SeriesSlice& s, UtcTime begin, UtcTime end);

// The time of a recorded block on the clock: no fallback, a block the clock cannot date is the
// clock's error.
Result<UtcTime, LangError> block_time(const sim::SimulationTime& time, std::uint64_t block);

// A scalar function applied to one value of a series: the float as a decimal (NaN when not
// finite), the function, the result back as a float.
double map_value(const ScalarFunctionEntry& f, double v);

inline constexpr TimeDelta kDailySampling{86400, 0};

}  // namespace orv::lang::detail
