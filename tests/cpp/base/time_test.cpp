// RFC 3339 reading and writing of UTC instants, and their arithmetic.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "base/time/utc_time.hpp"

namespace orv {
namespace {

// One reading the parser must give. Before 1970 `secs` is negative and `nanos` still counts
// forward from it: "1969-12-31T23:59:59.5Z" is secs -1 plus 500000000 ns, half a second before the
// epoch.
struct Instant {
    const char* text;
    std::int64_t secs;  // seconds since the epoch, checked with Python's datetime
    // Fraction of the second, 0 to 999999999 in every case shown.
    std::uint32_t nanos;
};

// Offsets are taken off the local time to reach UTC. "2021-05-05T14:00:00+02:00" is 12:00 UTC, so
// 1620172800 + 43200 = 1620216000. A negative offset adds: "9999-12-31T23:59:59-23:59" is
// 253402300799 + 86340 = 253402387139.
TEST(Rfc3339, ReadsInstants) {
    const Instant cases[] = {
        {"2024-01-01T00:00:00Z", 1704067200, 0},
        {"2021-05-05T14:00:00+02:00", 1620216000, 0},
        {"2024-01-02 03:04:05+02:00", 1704157445, 0},
        {"2000-02-29T12:30:00-05:30", 951847200, 0},
        {"1969-12-31T23:59:59.5Z", -1, 500000000},
        {"0001-01-01T00:00:00Z", -62135596800, 0},
        {"9999-12-31T23:59:59-23:59", 253402387139, 0},
        // Fractions of any length; digits past the ninth are dropped, not rounded.
        {"2024-01-01T00:00:00.1Z", 1704067200, 100000000},
        {"2024-01-01T00:00:00.000000001Z", 1704067200, 1},
        {"2024-01-01T00:00:00.1234567899999Z", 1704067200, 123456789},
        // A leap second is the start of the next second.
        {"2016-12-31T23:59:60Z", 1483228800, 0},
        {"2016-12-31T23:59:60.25Z", 1483228800, 250000000},
        // Signed years beyond four digits, as the writer gives them.
        {"+10000-01-01T00:00:00Z", 253402300800, 0},
        {"-0001-12-31T23:59:59Z", -62167219201, 0},
        {"0000-12-31T23:59:59Z", -62135596801, 0},
    };
    for (const auto& c : cases) {
        auto t = parse_rfc3339(c.text);
        // ASSERT rather than EXPECT, because the next line dereferences `t` and a refused text
        // holds only an error.
        ASSERT_TRUE(t) << c.text << ": " << t.error();
        EXPECT_EQ(*t, (UtcTime{c.secs, c.nanos})) << c.text;
    }
}

// Every form names 2024-01-01T00:00:00Z. The parser ignores case in T, Z and UTC, accepts a space
// for T and offsets without a colon or with a space, skips trailing whitespace and spaces around
// separators, and takes one-digit fields. "-01:30" on 22:30 adds 1:30 and reaches midnight of the
// next day.
TEST(Rfc3339, LenientFormsReadTheSameInstant) {
    const UtcTime want{1704067200, 0};  // 2024-01-01T00:00:00Z
    const char* forms[] = {
        "2024-01-01T00:00:00Z",      "2024-01-01t00:00:00z",       "2024-01-01 00:00:00Z",
        "2024-01-01T00:00:00 UTC",   "2024-01-01T00:00:00utc",     "2024-01-01T00:00:00uTc",
        "2024-01-01t02:00:00+02:00", "2023-12-31T22:30:00-01:30",  "2024-01-01T02:00:00+0200",
        "2024-01-01T02:00:00+02 00", "2024-01-01T00:00:00Z \t\n",  "2024-01-01T00:00:00.000Z",
        "2024-1-1T0:0:0Z",           " 2024 - 01 - 01T 00 : 00 : 00 Z",
        "2024-01-01T00:00:00+00:00", "2024-01-01T00:00:00-00:00",
    };
    for (const char* f : forms) {
        auto t = parse_rfc3339(f);
        ASSERT_TRUE(t) << f << ": " << t.error();
        EXPECT_EQ(*t, want) << f;
    }
}

// The exact message is part of the contract. Fields outside their own bounds are "out of range",
// and only a day that fits its bounds but not the calendar gives "no possible date". So month 13
// is out of range, but 2024-02-30 and 1900-02-29 are impossible dates; 1900 is not a leap year.
TEST(Rfc3339, Refusals) {
    struct Case {
        const char* text;
        const char* message;
    };
    const Case cases[] = {
        {"", "premature end of input"},
        {"2021-05-05", "premature end of input"},
        {"2024-01-02T03:04:05", "premature end of input"},
        {"2024-01-02T03:04", "premature end of input"},
        {"2024-01-02T", "premature end of input"},
        {"2024-01-02T03:04:05.", "premature end of input"},
        {"2024-01-02T03:04:05+02", "premature end of input"},
        {"2024-01-02T03:04:05+02:0", "premature end of input"},
        {"2024-01-02T03:04:05+", "premature end of input"},
        {"2024-01-02_03:04:05Z", "input contains invalid characters"},
        {"2024-01-02T03:04Z", "input contains invalid characters"},
        {"2024/01/02T03:04:05Z", "input contains invalid characters"},
        {"20240-01-02T03:04:05Z", "input contains invalid characters"},
        {"abc", "input contains invalid characters"},
        {"2024-01-02T03:04:05.xZ", "input contains invalid characters"},
        {"2024-01-02T03:04:05 GMT", "input contains invalid characters"},
        {"2024-01-02T03:04:05+0a:00", "input contains invalid characters"},
        {"2024-01-02T03:04:05+02:x0", "input contains invalid characters"},
        {"2024-01-01T00:00:00Zx", "trailing input"},
        {"2024-01-01T00:00:00Z Z", "trailing input"},
        {"2024-01-01T00:00:00+02:00:00", "trailing input"},
        {"2024-01-01T00:00:00UTC+1", "trailing input"},
        {"2024-13-01T00:00:00Z", "input is out of range"},
        {"2024-00-01T00:00:00Z", "input is out of range"},
        {"2024-01-32T00:00:00Z", "input is out of range"},
        {"2024-01-01T25:00:00Z", "input is out of range"},
        {"2024-01-01T00:60:00Z", "input is out of range"},
        {"2024-01-01T00:00:61Z", "input is out of range"},
        {"2024-01-01T00:00:00+24:00", "input is out of range"},
        {"2024-01-01T00:00:00-24:00", "input is out of range"},
        {"2024-01-01T00:00:00+02:60", "input is out of range"},
        {"+999999999999-01-01T00:00:00Z", "input is out of range"},
        {"+99999999999999999999-01-01T00:00:00Z", "input is out of range"},
        {"+292277026596-12-04T15:30:08Z", "input is out of range"},  // one past the last second
        {"2023-02-29T00:00:00Z", "no possible date and time matching input"},
        {"2024-02-30T00:00:00Z", "no possible date and time matching input"},
        {"2024-04-31T00:00:00Z", "no possible date and time matching input"},
        {"1900-02-29T00:00:00Z", "no possible date and time matching input"},
    };
    for (const auto& c : cases) {
        auto t = parse_rfc3339(c.text);
        // gtest evaluates the streamed message only when the assertion fails, so `t->to_rfc3339()`
        // runs only in the case where `t` wrongly holds a value.
        ASSERT_FALSE(t) << c.text << " read as " << t->to_rfc3339();
        EXPECT_EQ(t.error(), c.message) << c.text;
    }
    // The offset bound is +-86399 seconds: 23:59 either way is inside it.
    EXPECT_TRUE(parse_rfc3339("2024-01-01T00:00:00+23:59"));
    // Together with the ±24:00 refusals above, this pins the bound exactly at one minute short of
    // a day on each side.
    EXPECT_TRUE(parse_rfc3339("2024-01-01T00:00:00-23:59"));
}

// The writer must give exactly this text, and reading that text must give the instant back. The
// fraction is written with the fewest of 3, 6 or 9 digits that keep it exact: .120, .000120,
// .999999999. Years past 9999 take a '+', years before year 0 a '-', and year 0 has four digits
// and no sign. The int64 extremes round-trip too.
TEST(Rfc3339, WrittenTextReadsBack) {
    constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    const struct {
        UtcTime t;
        const char* text;
    } cases[] = {
        {{0, 0}, "1970-01-01T00:00:00Z"},
        {{1704067200, 120000000}, "2024-01-01T00:00:00.120Z"},
        {{1704067200, 120000}, "2024-01-01T00:00:00.000120Z"},
        {{-1, 999999999}, "1969-12-31T23:59:59.999999999Z"},
        {{253402300800, 0}, "+10000-01-01T00:00:00Z"},
        {{-62167219201, 0}, "-0001-12-31T23:59:59Z"},
        {{-62135596801, 0}, "0000-12-31T23:59:59Z"},
        {{-62167219200, 0}, "0000-01-01T00:00:00Z"},
        {{kMax, 999999999}, "+292277026596-12-04T15:30:07.999999999Z"},
        {{kMin, 0}, "-292277022657-01-27T08:29:52Z"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.t.to_rfc3339(), c.text);
        auto back = parse_rfc3339(c.text);
        ASSERT_TRUE(back) << c.text << ": " << back.error();
        EXPECT_EQ(*back, c.t) << c.text;
    }
}

// plus_seconds answers whole-second steps without the nanosecond arithmetic of plus(); it must
// agree with plus() of the same span everywhere, saturation at both ends of the range included.
TEST(UtcTime, PlusSecondsAgreesWithPlusAtTheBounds) {
    // __int128 lets the steps go beyond int64 (kMin - 1, kMax + 1, 2^70) and lets step * kNs be
    // formed without overflow. 2^70 s is about 2^100 ns, well inside 128 bits.
    constexpr __int128 kMin = std::numeric_limits<std::int64_t>::min();
    constexpr __int128 kMax = std::numeric_limits<std::int64_t>::max();
    constexpr __int128 kNs = 1000000000;
    constexpr std::int64_t kLowest = std::numeric_limits<std::int64_t>::min();
    constexpr std::int64_t kHighest = std::numeric_limits<std::int64_t>::max();
    // Both ends of the seconds range and their neighbours, so saturation is reached from either
    // side.
    const std::int64_t secs[] = {kLowest, kLowest + 1, -1, 0, 1, 1438269973, kHighest - 1, kHighest};
    // The last is no valid fraction; plus() carries it into the seconds, and so must plus_seconds.
    const std::uint32_t nanos[] = {0, 1, 999999999, 1500000000};
    const __int128 steps[] = {0, 1, -1, 12, -12, kMax, -kMax, kMax - 1, -kMax + 1, kMin, kMin - 1, kMax + 1,
                              kMax - 1438269973, kMin + 1438269973, __int128{1} << 70, -(__int128{1} << 70)};
    for (const std::int64_t s : secs) {
        for (const std::uint32_t n : nanos) {
            for (const __int128 step : steps) {
                const UtcTime t{s, n};
                // The reference result: plus() with the same span given in nanoseconds.
                const UtcTime general = t.plus(TimeDelta::from_nanos(step * kNs));
                // The step is cast to double only for the failure message, since standard streams
                // have no operator<< for __int128.
                EXPECT_EQ(t.plus_seconds(step), general)
                    << s << " " << n << " " << static_cast<double>(step);
            }
        }
    }
    // Past the top the result saturates to the last representable instant, so the fraction becomes
    // 999999999 rather than staying 5.
    EXPECT_EQ((UtcTime{kHighest, 5}).plus_seconds(1), (UtcTime{kHighest, 999999999}));
    // One second below the top, the step still fits and the fraction is kept.
    EXPECT_EQ((UtcTime{kHighest - 1, 5}).plus_seconds(1), (UtcTime{kHighest, 5}));
    // At the bottom, saturation gives the first instant, with a zero fraction.
    EXPECT_EQ((UtcTime{kLowest, 5}).plus_seconds(-1), (UtcTime{kLowest, 0}));
    // A span below -INT64_MAX seconds is clamped to it before it is added.
    EXPECT_EQ((UtcTime{0, 5}).plus_seconds(kMin), (UtcTime{kLowest + 1, 5}));
    // -kMax is the clamp value itself, so it lands on the same instant as kMin: 0 - (2^63 - 1) =
    // kLowest + 1.
    EXPECT_EQ((UtcTime{0, 5}).plus_seconds(-kMax), (UtcTime{kLowest + 1, 5}));
    // An ordinary step: 1438269973 + 1200 = 1438271173.
    EXPECT_EQ((UtcTime{1438269973, 0}).plus_seconds(12 * 100), (UtcTime{1438271173, 0}));
}

}  // namespace
}  // namespace orv
