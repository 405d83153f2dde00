// UTC date-time with nanosecond resolution and signed durations, as the clock needs them.
#pragma once

#include <compare>
#include <cstdint>
#include <string>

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

    // RFC 3339 in UTC ending in "Z"; a fraction only when present, with 3, 6 or 9 digits.
    std::string to_rfc3339() const;

    friend auto operator<=>(const UtcTime&, const UtcTime&) = default;
    friend bool operator==(const UtcTime&, const UtcTime&) = default;
};

inline TimeDelta operator-(const UtcTime& a, const UtcTime& b) {
    return TimeDelta::from_nanos((static_cast<__int128>(a.secs) - b.secs) * 1000000000 +
                                 (static_cast<__int128>(a.nanos) - b.nanos));
}

}  // namespace orv
