// Resampling onto a regular grid: from the first timestamp, one point every sampling period up
// to the last timestamp, each the linear interpolation (in whole seconds) between the two input
// points around it.
#pragma once

#include <cstddef>
#include <optional>
#include <utility>

#include "finance/time_series.hpp"

namespace orv::finance {

// The regular series of `series` on the grid of `sampling`. An empty series gives an empty one
// stating `sampling`; no sampling gives a plain copy stating none. A sampling that is not
// positive fails with "Invalid negative sampling", one under a millisecond and a grid of more
// than 2,147,483,647 points fail with their own messages. The grid never passes the last input
// timestamp.
TextResult<SingleTimeseries> resample_timeseries(const SingleTimeseries& series, std::optional<TimeDelta> sampling);

// The value at `date` on the line through `lower` and `upper` (lower's time < date <= upper's
// time): upper's value at upper's time, otherwise (upper - lower) * (a / b) + lower with a and b
// the whole seconds from lower's time to `date` and to upper's time.
double interpolate(std::pair<DateTime, double> lower, std::pair<DateTime, double> upper, DateTime date);

// The same resampling for a series that grows a point at a time, such as a metric's history as
// a run goes on: after each push the grid is the one resample_timeseries gives for the points
// pushed so far. A grid point depends only on the two input points around it, so points once
// made never change and each push costs only the grid points it adds.
class Resampler {
public:
    // Fails as resample_timeseries does for the sampling.
    static TextResult<Resampler> create(TimeDelta sampling);

    // The next input point, after every earlier one ("Timestamps should be in increasing order"
    // otherwise). A grid that would outgrow its limit fails and leaves everything unchanged.
    TextStatus push(DateTime timestamp, double value);

    const SingleTimeseries& series() const { return grid_; }
    SingleTimeseries take() && { return std::move(grid_); }

private:
    friend TextResult<SingleTimeseries> resample_timeseries(const SingleTimeseries&, std::optional<TimeDelta>);
    Resampler(TimeDelta sampling, SingleTimeseries grid) : sampling_(sampling), grid_(std::move(grid)) {}

    TimeDelta sampling_;
    SingleTimeseries grid_;
    std::optional<std::pair<DateTime, double>> last_;  // the latest input point
    DateTime next_grid_time_;                           // the first grid time after it
};

}  // namespace orv::finance
