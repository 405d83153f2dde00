// Rolling annualised metrics over regular series: a window of a fixed number of sampling periods
// slides one point at a time, and each window gives one value stamped with its last timestamp.
// The result states the given sampling; the input is not changed.
//
// Every metric but the annualised return first validates its input and checks that it states
// exactly `sampling` ("Incompatible sampling"). The window must be a whole number of sampling
// periods ("rolling window duration must be an exact number of sampling period"). A series too
// short for one window gives an empty result; a window of zero length gives one NaN per point.
// Numeric trouble (division by zero, NaN, infinite inputs) is not an error: it shows in the
// values as floating-point arithmetic gives it.
#pragma once

#include <cstdint>

#include "finance/time_series.hpp"

namespace orv::finance {

// Seconds in the year of the annualisation: 365 days.
inline constexpr double kYearSeconds = 3.1536e7;

// The number of sampling periods in a window, both counted in whole milliseconds.
TextResult<std::uint64_t> sampling_ratio(TimeDelta window, TimeDelta sampling);

// Sample standard deviation (divisor n - 1) of the window's returns over the square root of the
// sampling period in years.
TextResult<SingleTimeseries> volatility(const ReturnsView& series, TimeDelta sampling, TimeDelta window);

// The window's growth, the product of (1 + r), raised to one over the window's length in years,
// minus one. No checks of its own beyond those of the series' returns.
TextResult<SingleTimeseries> annualized_return(const ReturnsView& series, TimeDelta sampling, TimeDelta window);

// (annualised return - risk_free_rate) / annualised volatility.
TextResult<SingleTimeseries> sharpe_ratio(const ReturnsView& series, TimeDelta sampling, TimeDelta window,
                                          double risk_free_rate);

// As the Sharpe ratio, with the sample standard deviation of the window's negative returns
// only, around their own mean (NaN for fewer than two of them).
TextResult<SingleTimeseries> sortino_ratio(const ReturnsView& series, TimeDelta sampling, TimeDelta window,
                                           double risk_free_rate);

// The deepest fall from a running peak within the window of levels, as a (negative) fraction of
// that peak: 0 for a window that never falls. The first level only sets the first peak.
TextResult<SingleTimeseries> max_drawdown(const LevelsView& series, TimeDelta sampling, TimeDelta window);

// (annualised return - risk_free_rate) / -(maximum drawdown), the drawdown taken over the levels
// that close the return window's periods (its first level only opens the first period).
TextResult<SingleTimeseries> calmar_ratio(const CalmarView& series, TimeDelta sampling, TimeDelta window,
                                          double risk_free_rate);

}  // namespace orv::finance
