// UTC date-time with nanosecond resolution and signed durations, as the clock needs them.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace orv {

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm); usable in
// constant expressions for fixed date bounds.
constexpr std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// A signed span of time: seconds plus nanoseconds, the nanoseconds carrying the sign of the
// whole (|nanos| < 1e9), so that truncation toward zero reads straight off the fields.
struct TimeDelta {
    std::int64_t secs = 0;
    std::int32_t nanos = 0;

    static TimeDelta from_nanos(__int128 total);
    __int128 total_nanos() const { return static_cast<__int128>(secs) * 1000000000 + nanos; }
    // Whole milliseconds, truncated toward zero, saturating at the 64-bit range.
    std::int64_t num_milliseconds() const;

    friend bool operator==(const TimeDelta&, const TimeDelta&) = default;
};

// The calendar fields of an instant in UTC (proleptic Gregorian).
struct CivilDateTime {
    std::int64_t year = 1970;
    unsigned month = 1, day = 1, hour = 0, minute = 0, second = 0;
    std::uint32_t nanos = 0;
};

// Seconds since the Unix epoch (floor) plus the fraction in [0, 1e9) nanoseconds. Ordering by
// (secs, nanos) is ordering by calendar date, then seconds of the day, then fraction.
struct UtcTime {
    std::int64_t secs = 0;
    std::uint32_t nanos = 0;

    // Proleptic Gregorian civil date-time in UTC.
    static UtcTime from_civil(std::int64_t year, unsigned month, unsigned day, unsigned hour,
                              unsigned minute, unsigned second, std::uint32_t nanos = 0);

    // Saturates at the representable range instead of wrapping.
    UtcTime plus_seconds(__int128 secs) const;
    UtcTime plus(TimeDelta d) const;

    CivilDateTime civil() const;

    // RFC 3339 in UTC ending in "Z"; a fraction only when present, with 3, 6 or 9 digits. A year
    // outside 0..9999 gets its sign and at least four digits (+10000, -0001).
    std::string to_rfc3339() const;

    friend auto operator<=>(const UtcTime&, const UtcTime&) = default;
    friend bool operator==(const UtcTime&, const UtcTime&) = default;
};

// Lenient RFC 3339: year-month-day, one of "T", "t" or a space, hour:minute:second with an
// optional fraction (digits past the ninth are dropped), optional whitespace, then "Z", "z",
// "UTC" in any case, or a sign with two-digit hours and minutes (between them a colon, several,
// whitespace or nothing) within +-86399 seconds; only whitespace may follow. Whitespace may also
// stand before each number and before each "-" and ":" of the date and time. The year has 1 to
// 4 digits, or a sign and any number of them; the other fields 1 or 2. Second 60 (a leap
// second) is taken as the start of the next second, since these seconds count no leap seconds.
// The instant is converted to UTC and the offset dropped. Failures carry one of the texts
// "input contains invalid characters", "premature end of input", "trailing input",
// "input is out of range" (a field, the offset, or an instant beyond the 64-bit seconds) and
// "no possible date and time matching input" (a day the month does not have).
Result<UtcTime, std::string> parse_rfc3339(std::string_view text);

inline TimeDelta operator-(const UtcTime& a, const UtcTime& b) {
    return TimeDelta::from_nanos((static_cast<__int128>(a.secs) - b.secs) * 1000000000 +
                                 (static_cast<__int128>(a.nanos) - b.nanos));
}

}  // namespace orv
