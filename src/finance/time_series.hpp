// Time series of the metrics: UTC timestamps that strictly increase, one float per timestamp and
// an optional sampling period that the series states. Every series is checked when it is built,
// so a stated sampling is the one its timestamps show.
#pragma once

#include <algorithm>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "base/time/utc_time.hpp"

namespace orv::finance {

using DateTime = UtcTime;

// Failures of the series, resampling and metrics are one message text.
template <class T>
using TextResult = Result<T, std::string>;
using TextStatus = Result<void, std::string>;

class SingleTimeseries;

// What every metric sees of a series.
class SeriesView {
public:
    virtual ~SeriesView() = default;
    virtual std::size_t len() const = 0;
    bool is_empty() const { return len() == 0; }
    virtual std::span<const DateTime> timestamps() const = 0;
    virtual TextStatus validate() const = 0;
    // Succeeds only when the series states exactly `sampling`; else "Incompatible sampling".
    virtual TextStatus check_same_sampling(TimeDelta sampling) const = 0;
};

// A return series handed out by a view (defined below the series).
class ReturnsRef;

// A series seen as simple returns.
class ReturnsView : public virtual SeriesView {
public:
    virtual TextResult<ReturnsRef> returns() const = 0;
};

// A series seen as levels (prices, balances).
class LevelsView : public virtual SeriesView {
public:
    virtual SingleTimeseries levels() const = 0;
};

// Both: the Calmar ratio reads returns and drawdowns of one series.
class CalmarView : public ReturnsView, public LevelsView {
public:
    virtual const ReturnsView& as_returns_view() const = 0;
    virtual const LevelsView& as_levels_view() const = 0;
};

class SingleTimeseries final : public CalmarView {
public:
    // Each constructor first refuses a stated sampling that is not positive ("Invalid negative
    // sampling"), then, except with_capacity, validates the series.
    static TextResult<SingleTimeseries> create(std::vector<DateTime> timestamps, std::vector<double> values,
                                               std::optional<TimeDelta> sampling);
    static TextResult<SingleTimeseries> from_slices(std::span<const DateTime> timestamps,
                                                    std::span<const double> values,
                                                    std::optional<TimeDelta> sampling);
    static TextResult<SingleTimeseries> from_timestamp_slice(std::span<const DateTime> timestamps,
                                                             std::vector<double> values,
                                                             std::optional<TimeDelta> sampling);
    // Empty, with room for `capacity` points.
    static TextResult<SingleTimeseries> with_capacity(std::optional<TimeDelta> sampling, std::size_t capacity);

    SingleTimeseries(const SingleTimeseries&) = default;
    SingleTimeseries(SingleTimeseries&&) noexcept = default;
    SingleTimeseries& operator=(const SingleTimeseries&) = default;
    SingleTimeseries& operator=(SingleTimeseries&&) noexcept = default;

    const std::optional<TimeDelta>& sampling() const { return sampling_; }
    std::span<const double> values() const { return values_; }

    // SeriesView
    std::size_t len() const override { return values_.size(); }
    std::span<const DateTime> timestamps() const override { return timestamps_; }
    // In this order: equal lengths ("Length integrity failed, values: V, timestamps: T"),
    // strictly increasing timestamps ("Timestamps should be in increasing order"), and a stated
    // sampling that the timestamps show ("Cheating sampling in timeseries; described as ... but
    // computed as ...").
    TextStatus validate() const override;
    // The first two of those checks: the ones every walk over the points relies on.
    TextStatus validate_points() const;
    TextStatus check_same_sampling(TimeDelta sampling) const override;

    // The gap that every pair of neighbours shows; none for fewer than two points or irregular ones.
    std::optional<TimeDelta> computed_sampling() const;

    // Appends a point. With a stated sampling the caller passes the last timestamp plus it;
    // nothing is checked here.
    void push(DateTime timestamp, double value);
    void reserve(std::size_t points) {
        timestamps_.reserve(points);
        values_.reserve(points);
    }

    // The (timestamp, value) pairs: as many as the shorter of the two sequences.
    std::size_t point_count() const { return std::min(timestamps_.size(), values_.size()); }
    std::pair<DateTime, double> point(std::size_t i) const { return {timestamps_[i], values_[i]}; }

    struct Window {
        std::span<const DateTime> timestamps;
        std::span<const double> values;
    };
    // The windows of `size` (> 0) consecutive points, starting at every index from 0.
    std::vector<Window> rolling_window(std::size_t size) const;

    // Simple returns v[i] / v[i-1] - 1, each stamped with the later timestamp, stating the same
    // sampling; the series is validated first.
    TextResult<SingleTimeseries> simple_returns() const;

    // ReturnsView, LevelsView, CalmarView
    TextResult<ReturnsRef> returns() const override;
    SingleTimeseries levels() const override { return *this; }
    const ReturnsView& as_returns_view() const override { return *this; }
    const LevelsView& as_levels_view() const override { return *this; }

private:
    SingleTimeseries(std::vector<DateTime> timestamps, std::vector<double> values, std::optional<TimeDelta> sampling)
        : sampling_(sampling), timestamps_(std::move(timestamps)), values_(std::move(values)) {}

    std::optional<TimeDelta> sampling_;
    std::vector<DateTime> timestamps_;
    std::vector<double> values_;
};

// A return series handed out by a view: the view's own series (borrowed) or a new one (owned).
class ReturnsRef {
public:
    explicit ReturnsRef(const SingleTimeseries& borrowed) : borrowed_(&borrowed) {}
    explicit ReturnsRef(SingleTimeseries&& owned) : owned_(std::move(owned)) {}
    const SingleTimeseries& get() const { return owned_ ? *owned_ : *borrowed_; }
    bool is_borrowed() const { return !owned_; }

private:
    std::optional<SingleTimeseries> owned_;
    const SingleTimeseries* borrowed_ = nullptr;
};

// A series that already holds returns: its returns are itself, borrowed and unchecked.
class ReturnSeries final : public ReturnsView {
public:
    explicit ReturnSeries(const SingleTimeseries& returns) : series_(&returns) {}
    std::size_t len() const override { return series_->len(); }
    std::span<const DateTime> timestamps() const override { return series_->timestamps(); }
    TextStatus validate() const override { return series_->validate(); }
    TextStatus check_same_sampling(TimeDelta s) const override { return series_->check_same_sampling(s); }
    TextResult<ReturnsRef> returns() const override { return ReturnsRef(*series_); }

private:
    const SingleTimeseries* series_;
};

// The last `expected_len` elements of `items` (which holds at least that many).
template <class T>
std::span<const T> fit_to_end(std::span<const T> items, std::size_t expected_len) {
    return items.subspan(items.size() - std::min(expected_len, items.size()));
}

}  // namespace orv::finance
