// The duration rules of the series and metrics: whole-unit counts, comparisons by value and the
// record text that messages show.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/time/utc_time.hpp"

namespace orv::finance {

// Whole seconds and whole milliseconds of a duration, both truncated toward zero.
inline std::int64_t whole_seconds(TimeDelta d) { return static_cast<std::int64_t>(d.total_nanos() / 1000000000); }
inline std::int64_t whole_milliseconds(TimeDelta d) { return d.num_milliseconds(); }

// Durations are compared by value, whatever split of seconds and nanoseconds they were given in.
inline bool same_duration(TimeDelta a, TimeDelta b) { return a.total_nanos() == b.total_nanos(); }
inline bool is_positive(TimeDelta d) { return d.total_nanos() > 0; }

// d * k, saturating at the range of a duration (the window of k sampling periods).
inline TimeDelta times(TimeDelta d, std::int32_t k) { return TimeDelta::from_nanos(d.total_nanos() * k); }

// "TimeDelta { secs: 86400, nanos: 0 }": seconds rounded down and nanoseconds 0..999,999,999, so
// minus one and a half seconds reads secs: -2, nanos: 500000000.
std::string time_delta_text(TimeDelta d);
// "None", or "Some(" + the duration's text + ")".
std::string optional_time_delta_text(const std::optional<TimeDelta>& d);

// The message for a period too short to count in whole milliseconds, where a grid step or a
// window size could not be computed.
std::string sub_millisecond_sampling_message(TimeDelta sampling);

}  // namespace orv::finance
