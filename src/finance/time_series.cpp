/*
 * Builds and checks series. Every factory refuses a stated sampling that is not positive; all but
 * with_capacity then validate lengths, timestamp order and the stated sampling against the gaps
 * the timestamps show. with_capacity gives an empty series for push to fill unchecked. The same
 * checks back the metrics' sampling test, and the window and return helpers derive views or new
 * series from the stored vectors.
 */
#include "finance/time_series.hpp"

#include <fmt/format.h>

#include "finance/time_delta.hpp"

namespace orv::finance {
namespace {

constexpr const char* kInvalidNegativeSampling = "Invalid negative sampling";

// An absent sampling passes, and a present one must be strictly above zero, so zero also fails
// with the 'negative' message.
TextStatus check_sampling(const std::optional<TimeDelta>& sampling) {
    if (sampling && !is_positive(*sampling)) return Unexpected(std::string(kInvalidNegativeSampling));
    return {};
}

}  // namespace

TextResult<SingleTimeseries> SingleTimeseries::create(std::vector<DateTime> timestamps, std::vector<double> values,
                                                      std::optional<TimeDelta> sampling) {
    ORV_TRY_VOID(check_sampling(sampling));
    SingleTimeseries s(std::move(timestamps), std::move(values), sampling);
    ORV_TRY_VOID(s.validate());
    return s;
}

TextResult<SingleTimeseries> SingleTimeseries::from_slices(std::span<const DateTime> timestamps,
                                                           std::span<const double> values,
                                                           std::optional<TimeDelta> sampling) {
    return create({timestamps.begin(), timestamps.end()}, {values.begin(), values.end()}, sampling);
}

TextResult<SingleTimeseries> SingleTimeseries::from_timestamp_slice(std::span<const DateTime> timestamps,
                                                                    std::vector<double> values,
                                                                    std::optional<TimeDelta> sampling) {
    return create({timestamps.begin(), timestamps.end()}, std::move(values), sampling);
}

TextResult<SingleTimeseries> SingleTimeseries::with_capacity(std::optional<TimeDelta> sampling, std::size_t capacity) {
    ORV_TRY_VOID(check_sampling(sampling));
    SingleTimeseries s({}, {}, sampling);
    s.reserve(capacity);
    return s;
}

TextStatus SingleTimeseries::validate_points() const {
    if (values_.size() != timestamps_.size())
        return Unexpected(fmt::format("Length integrity failed, values: {}, timestamps: {}", values_.size(),
                                      timestamps_.size()));
    for (std::size_t i = 1; i < timestamps_.size(); ++i)
        if (!(timestamps_[i - 1] < timestamps_[i]))
            return Unexpected(std::string("Timestamps should be in increasing order"));
    return {};
}

TextStatus SingleTimeseries::validate() const {
    ORV_TRY_VOID(validate_points());
    if (!sampling_) return {};
    const std::optional<TimeDelta> computed = computed_sampling();
    // Fewer than two points show no gap, and so contradict nothing.
    if (!computed && timestamps_.size() < 2) return {};
    // Gaps are compared by total nanoseconds, so a stated 86400 s equals 86399 s plus 1e9 ns.
    if (computed && same_duration(*computed, *sampling_)) return {};
    // Reached with two or more irregular points, which reads as None, or with a regular gap that
    // differs from the stated one.
    return Unexpected("Cheating sampling in timeseries; described as " + optional_time_delta_text(sampling_) +
                      " but computed as " + optional_time_delta_text(computed));
}

TextStatus SingleTimeseries::check_same_sampling(TimeDelta sampling) const {
    // A series that states no sampling never matches, even when its timestamps are regular.
    if (sampling_ && same_duration(*sampling_, sampling)) return {};
    return Unexpected(std::string("Incompatible sampling"));
}

std::optional<TimeDelta> SingleTimeseries::computed_sampling() const {
    if (timestamps_.size() < 2) return std::nullopt;
    // The first gap is the reference, and each later gap must equal it exactly, so one uneven gap
    // anywhere gives no sampling.
    const TimeDelta first = timestamps_[1] - timestamps_[0];
    for (std::size_t i = 2; i < timestamps_.size(); ++i)
        if (!same_duration(timestamps_[i] - timestamps_[i - 1], first)) return std::nullopt;
    return first;
}

void SingleTimeseries::push(DateTime timestamp, double value) {
    timestamps_.push_back(timestamp);
    values_.push_back(value);
}

std::vector<SingleTimeseries::Window> SingleTimeseries::rolling_window(std::size_t size) const {
    std::vector<Window> out;
    if (size == 0) return out;  // no caller asks for empty windows
    // Windows are cut to the shorter sequence's length: with n = 5 and size 3 they start at 0, 1
    // and 2.
    const std::size_t n = point_count();
    if (n < size) return out;
    out.reserve(n - size + 1);
    for (std::size_t j = 0; j + size <= n; ++j)
        out.push_back({std::span(timestamps_).subspan(j, size), std::span(values_).subspan(j, size)});
    return out;
}

TextResult<SingleTimeseries> SingleTimeseries::simple_returns() const {
    ORV_TRY_VOID(validate());
    const std::size_t n = values_.size();
    std::vector<double> r;
    if (n >= 2) {
        r.reserve(n - 1);
        // Levels 100, 110, 99 give 0.1 and -0.1, and a zero level gives an infinite or NaN return
        // without error.
        for (std::size_t i = 1; i < n; ++i) r.push_back(values_[i] / values_[i - 1] - 1.0);
    }
    // Returns start at the second point, so the last r.size() timestamps are theirs, and the new
    // series is validated again with the same sampling.
    const auto stamps = fit_to_end(std::span<const DateTime>(timestamps_), r.size());
    return from_timestamp_slice(stamps, std::move(r), sampling_);
}

TextResult<ReturnsRef> SingleTimeseries::returns() const {
    // The return series is newly built, so it is handed out as owned rather than borrowed.
    return ReturnsRef(ORV_TRY(simple_returns()));
}

}  // namespace orv::finance
