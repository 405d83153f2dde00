#include "finance/resample.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "finance/time_delta.hpp"

namespace orv::finance {
namespace {

constexpr __int128 kMaxGridPoints = std::numeric_limits<std::int32_t>::max();

// Grid points from `first` up to `until` (inclusive). Counted on the exact durations, so a
// sampling with a fraction of a millisecond never puts a point past `until`; for whole
// milliseconds it is the count of whole milliseconds.
__int128 grid_points(DateTime first, DateTime until, TimeDelta sampling) {
    return (until - first).total_nanos() / sampling.total_nanos() + 1;
}

TextStatus check_grid_size(__int128 points) {
    if (points > kMaxGridPoints)
        return Unexpected(std::string("Resampling grid larger than 2147483647 points"));
    return {};
}

}  // namespace

double interpolate(std::pair<DateTime, double> lower, std::pair<DateTime, double> upper, DateTime date) {
    if (date == upper.first) return upper.second;
    const auto a = static_cast<double>(whole_seconds(date - lower.first));
    const auto b = static_cast<double>(whole_seconds(upper.first - lower.first));
    return (upper.second - lower.second) * (a / b) + lower.second;
}

TextResult<Resampler> Resampler::create(TimeDelta sampling) {
    auto grid = ORV_TRY(SingleTimeseries::with_capacity(sampling, 0));
    if (whole_milliseconds(sampling) == 0) return Unexpected(sub_millisecond_sampling_message(sampling));
    return Resampler(sampling, std::move(grid));
}

TextStatus Resampler::push(DateTime timestamp, double value) {
    if (!last_) {
        grid_.push(timestamp, value);
        last_.emplace(timestamp, value);
        next_grid_time_ = timestamp.plus(sampling_);
        return {};
    }
    if (!(last_->first < timestamp)) return Unexpected(std::string("Timestamps should be in increasing order"));
    const std::pair<DateTime, double> upper{timestamp, value};
    // Most input points (blocks within a day) add no grid point.
    if (timestamp < next_grid_time_) {
        last_ = upper;
        return {};
    }
    const DateTime first = grid_.timestamps().front();
    const __int128 points = grid_points(first, timestamp, sampling_);
    ORV_TRY_VOID(check_grid_size(points));
    auto grid_time = [&](__int128 j) { return first.plus(TimeDelta::from_nanos(sampling_.total_nanos() * j)); };
    for (auto j = static_cast<__int128>(grid_.len()); j < points; ++j) {
        const DateTime t = grid_time(j);
        grid_.push(t, interpolate(*last_, upper, t));
    }
    next_grid_time_ = grid_time(points);
    last_ = upper;
    return {};
}

TextResult<SingleTimeseries> resample_timeseries(const SingleTimeseries& series, std::optional<TimeDelta> sampling) {
    if (series.is_empty()) return SingleTimeseries::from_slices(series.timestamps(), {}, sampling);
    if (!sampling) return SingleTimeseries::from_slices(series.timestamps(), series.values(), std::nullopt);
    ORV_TRY_VOID(series.validate_points());
    auto r = ORV_TRY(Resampler::create(*sampling));
    const auto ts = series.timestamps();
    const __int128 points = grid_points(ts.front(), ts.back(), *sampling);
    ORV_TRY_VOID(check_grid_size(points));
    r.grid_.reserve(static_cast<std::size_t>(points));
    const auto vs = series.values();
    const std::size_t n = ts.size();
    ORV_TRY_VOID(r.push(ts[0], vs[0]));
    // Points before the next grid time only move the lower point: jump to the last of them.
    for (std::size_t i = 1; i < n;) {
        const auto k = static_cast<std::size_t>(std::lower_bound(ts.begin() + i, ts.end(), r.next_grid_time_) - ts.begin());
        if (k > i) ORV_TRY_VOID(r.push(ts[k - 1], vs[k - 1]));
        if (k < n) ORV_TRY_VOID(r.push(ts[k], vs[k]));
        i = k + 1;
    }
    return std::move(r).take();
}

}  // namespace orv::finance
