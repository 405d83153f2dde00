#include "finance/metrics.hpp"

#include <cmath>
#include <limits>
#include <span>
#include <vector>

#include "finance/time_delta.hpp"

namespace orv::finance {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The windows of a rolling metric over the series S: either the metric's result is already
// known (no window fits: an empty series, or one NaN a point for a zero-length window), or
// `windows` windows of `size` points start at 0, 1, ... and `result` has room for their values.
struct RollingPlan {
    SingleTimeseries result;
    std::size_t size = 0;
    std::size_t windows = 0;
};

TextResult<RollingPlan> rolling_setup(const SingleTimeseries& s, TimeDelta sampling, TimeDelta window) {
    const std::uint64_t m = ORV_TRY(sampling_ratio(window, sampling));
    const std::size_t n = s.len();
    if (n < m) {
        if (!is_positive(sampling)) return Unexpected(std::string("Invalid negative sampling"));
        return RollingPlan{ORV_TRY(SingleTimeseries::with_capacity(sampling, 0))};
    }
    if (m == 0)
        return RollingPlan{
            ORV_TRY(SingleTimeseries::from_timestamp_slice(s.timestamps(), std::vector<double>(n, kNaN), sampling))};
    const std::size_t windows = n - m + 1;
    return RollingPlan{ORV_TRY(SingleTimeseries::with_capacity(sampling, windows)), static_cast<std::size_t>(m),
                       windows};
}

// Runs `value(j, window_values)` for each window of the plan over `s` and stamps it.
template <class F>
SingleTimeseries roll(RollingPlan plan, const SingleTimeseries& s, F&& value) {
    const auto ts = s.timestamps();
    const auto vs = s.values();
    for (std::size_t j = 0; j < plan.windows; ++j)
        plan.result.push(ts[j + plan.size - 1], value(j, vs.subspan(j, plan.size)));
    return std::move(plan.result);
}

TextStatus common_checks(const SeriesView& series, TimeDelta sampling) {
    ORV_TRY_VOID(series.validate());
    return series.check_same_sampling(sampling);
}

// Sample standard deviation: NaN below two values; the mean first, then the squared
// deviations, each summed left to right.
double sample_std(std::span<const double> x) {
    const std::size_t k = x.size();
    if (k < 2) return kNaN;
    double sum = 0.0;
    for (double v : x) sum += v;
    const double mean = sum / static_cast<double>(k);
    double q = 0.0;
    for (double v : x) q += (v - mean) * (v - mean);
    return std::sqrt(q / static_cast<double>(k - 1));
}

// The square root of the sampling period in years.
double annualisation_factor(TimeDelta sampling) {
    return std::sqrt(static_cast<double>(whole_seconds(sampling)) / kYearSeconds);
}

TextResult<SingleTimeseries> annualized_of_returns(const SingleTimeseries& r, TimeDelta sampling, TimeDelta window) {
    auto plan = ORV_TRY(rolling_setup(r, sampling, window));
    const double e = 1.0 / (static_cast<double>(whole_seconds(window)) / kYearSeconds);
    return roll(std::move(plan), r, [&](std::size_t, std::span<const double> w) {
        double g = 1.0;
        for (double x : w) g = (x + 1.0) * g;
        return std::pow(g, e) + -1.0;
    });
}

// Sharpe and Sortino: (A_j - rate) / (deviation(window j) / f) over the return windows, A the
// annualised returns of the same windows.
template <class Deviation>
TextResult<SingleTimeseries> excess_return_ratio(const ReturnsView& series, TimeDelta sampling, TimeDelta window,
                                                 double rate, Deviation&& deviation) {
    ORV_TRY_VOID(common_checks(series, sampling));
    const ReturnsRef returns = ORV_TRY(series.returns());
    const SingleTimeseries& r = returns.get();
    auto plan = ORV_TRY(rolling_setup(r, sampling, window));
    if (plan.windows == 0) return std::move(plan.result);
    const SingleTimeseries annual = ORV_TRY(annualized_of_returns(r, sampling, window));
    plan.windows = std::min(plan.windows, annual.len());
    const double f = annualisation_factor(sampling);
    const auto a = annual.values();
    return roll(std::move(plan), r, [&](std::size_t j, std::span<const double> w) {
        return (a[j] - rate) / (deviation(w) / f);
    });
}

}  // namespace

TextResult<std::uint64_t> sampling_ratio(TimeDelta window, TimeDelta sampling) {
    // Negative counts are taken as the unsigned numbers of the same bits.
    const auto w = static_cast<std::uint64_t>(whole_milliseconds(window));
    const auto s = static_cast<std::uint64_t>(whole_milliseconds(sampling));
    if (s == 0) return Unexpected(sub_millisecond_sampling_message(sampling));
    if (w % s != 0) return Unexpected(std::string("rolling window duration must be an exact number of sampling period"));
    return w / s;
}

TextResult<SingleTimeseries> volatility(const ReturnsView& series, TimeDelta sampling, TimeDelta window) {
    ORV_TRY_VOID(common_checks(series, sampling));
    const ReturnsRef returns = ORV_TRY(series.returns());
    const SingleTimeseries& r = returns.get();
    auto plan = ORV_TRY(rolling_setup(r, sampling, window));
    const double f = annualisation_factor(sampling);
    return roll(std::move(plan), r, [&](std::size_t, std::span<const double> w) { return sample_std(w) / f; });
}

TextResult<SingleTimeseries> annualized_return(const ReturnsView& series, TimeDelta sampling, TimeDelta window) {
    const ReturnsRef returns = ORV_TRY(series.returns());
    return annualized_of_returns(returns.get(), sampling, window);
}

TextResult<SingleTimeseries> sharpe_ratio(const ReturnsView& series, TimeDelta sampling, TimeDelta window,
                                          double risk_free_rate) {
    return excess_return_ratio(series, sampling, window, risk_free_rate, sample_std);
}

TextResult<SingleTimeseries> sortino_ratio(const ReturnsView& series, TimeDelta sampling, TimeDelta window,
                                           double risk_free_rate) {
    std::vector<double> negative;
    return excess_return_ratio(series, sampling, window, risk_free_rate, [&](std::span<const double> w) {
        negative.clear();
        for (double x : w)
            if (x < 0.0) negative.push_back(x);  // NaN is never below 0
        return sample_std(negative);
    });
}

TextResult<SingleTimeseries> max_drawdown(const LevelsView& series, TimeDelta sampling, TimeDelta window) {
    ORV_TRY_VOID(common_checks(series, sampling));
    const SingleTimeseries levels = series.levels();
    auto plan = ORV_TRY(rolling_setup(levels, sampling, window));
    return roll(std::move(plan), levels, [](std::size_t, std::span<const double> v) {
        if (v.size() == 1) return 0.0;
        // fmax and fmin skip a NaN operand, as the running peak and the minimum must.
        double peak = std::fmax(v[0], v[1]);
        double d = (v[1] - peak) / peak;
        for (std::size_t i = 2; i < v.size(); ++i) {
            peak = std::fmax(peak, v[i]);
            d = std::fmin(d, (v[i] - peak) / peak);
        }
        return d;
    });
}

TextResult<SingleTimeseries> calmar_ratio(const CalmarView& series, TimeDelta sampling, TimeDelta window,
                                          double risk_free_rate) {
    ORV_TRY_VOID(common_checks(series, sampling));
    // The return series is made once and serves the annualised return as well: the errors come
    // in the same order (returns, their windows, drawdowns).
    const ReturnsRef returns = ORV_TRY(series.as_returns_view().returns());
    const SingleTimeseries& r = returns.get();
    const SingleTimeseries annual = ORV_TRY(annualized_of_returns(r, sampling, window));
    const SingleTimeseries drawdown = ORV_TRY(max_drawdown(series.as_levels_view(), sampling, window));
    auto plan = ORV_TRY(rolling_setup(r, sampling, window));
    if (plan.windows == 0) return std::move(plan.result);
    // A return window over levels i .. i + m ends where the drawdown window over levels
    // i + 1 .. i + m does: drawdown i + 1.
    const auto a = annual.values();
    const auto dd = drawdown.values();
    const auto stamps = annual.timestamps();
    for (std::size_t i = 0; i < a.size() && i + 1 < dd.size(); ++i)
        plan.result.push(stamps[i], (a[i] - risk_free_rate) / -dd[i + 1]);
    return std::move(plan.result);
}

}  // namespace orv::finance
