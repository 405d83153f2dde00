#include "base/time/utc_time.hpp"

#include <fmt/format.h>

#include <limits>
#include <string_view>

namespace orv {
namespace {

constexpr __int128 kNs = 1000000000;

void civil_from_days(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<std::int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y += m <= 2;
}

std::int64_t floor_div(__int128 a, __int128 b, __int128& rem) {
    __int128 q = a / b;
    rem = a % b;
    if (rem < 0) {
        rem += b;
        --q;
    }
    return static_cast<std::int64_t>(q);
}

}  // namespace

TimeDelta TimeDelta::from_nanos(__int128 total) {
    constexpr __int128 kMax = static_cast<__int128>(std::numeric_limits<std::int64_t>::max()) * kNs;
    if (total > kMax) total = kMax;
    if (total < -kMax) total = -kMax;
    return TimeDelta{static_cast<std::int64_t>(total / kNs), static_cast<std::int32_t>(total % kNs)};
}

std::int64_t TimeDelta::num_milliseconds() const {
    const __int128 ms = total_nanos() / 1000000;  // truncates toward zero
    if (ms > std::numeric_limits<std::int64_t>::max()) return std::numeric_limits<std::int64_t>::max();
    if (ms < std::numeric_limits<std::int64_t>::min()) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(ms);
}

UtcTime UtcTime::from_civil(std::int64_t year, unsigned month, unsigned day, unsigned hour,
                            unsigned minute, unsigned second, std::uint32_t nanos) {
    return UtcTime{days_from_civil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second,
                   nanos};
}

UtcTime UtcTime::plus_seconds(__int128 s) const {
    // Whole seconds leave the fraction alone. With |s| <= INT64_MAX the span s * 1e9 is not
    // clamped (from_nanos clamps at INT64_MAX * 1e9), so plus() computes
    // (secs + s) * 1e9 + nanos; when secs + s fits 64 bits and nanos < 1e9, that total lies
    // within plus()'s clamping bounds and its floor division gives back {secs + s, nanos}. Both
    // conditions hold for every block time, and this answer costs no 128-bit division.
    constexpr __int128 kMaxSecs = std::numeric_limits<std::int64_t>::max();
    std::int64_t sum = 0;
    if (nanos < kNs && s >= -kMaxSecs && s <= kMaxSecs &&
        !__builtin_add_overflow(secs, static_cast<std::int64_t>(s), &sum)) {
        return UtcTime{sum, nanos};
    }
    return plus(TimeDelta::from_nanos(s * kNs));
}

UtcTime UtcTime::plus(TimeDelta d) const {
    __int128 total = static_cast<__int128>(secs) * kNs + nanos + d.total_nanos();
    constexpr __int128 kMax =
        static_cast<__int128>(std::numeric_limits<std::int64_t>::max()) * kNs + (kNs - 1);
    constexpr __int128 kMin = static_cast<__int128>(std::numeric_limits<std::int64_t>::min()) * kNs;
    if (total > kMax) total = kMax;
    if (total < kMin) total = kMin;
    __int128 rem = 0;
    const std::int64_t s = floor_div(total, kNs, rem);
    return UtcTime{s, static_cast<std::uint32_t>(rem)};
}

CivilDateTime UtcTime::civil() const {
    __int128 rem = 0;
    const std::int64_t days = floor_div(secs, 86400, rem);
    const auto sod = static_cast<unsigned>(rem);
    CivilDateTime c;
    civil_from_days(days, c.year, c.month, c.day);
    c.hour = sod / 3600;
    c.minute = sod / 60 % 60;
    c.second = sod % 60;
    c.nanos = nanos;
    return c;
}

std::string UtcTime::to_rfc3339() const {
    const CivilDateTime c = civil();
    // Four digits cover 0..9999; other years carry their sign so the text reads back.
    std::string out = c.year >= 0 && c.year <= 9999 ? fmt::format("{:04}", c.year) : fmt::format("{:+05}", c.year);
    out += fmt::format("-{:02}-{:02}T{:02}:{:02}:{:02}", c.month, c.day, c.hour, c.minute, c.second);
    if (nanos != 0) {
        if (nanos % 1000000 == 0) out += fmt::format(".{:03}", nanos / 1000000);
        else if (nanos % 1000 == 0) out += fmt::format(".{:06}", nanos / 1000);
        else out += fmt::format(".{:09}", nanos);
    }
    out += 'Z';
    return out;
}

namespace {

constexpr std::string_view kInvalid = "input contains invalid characters";
constexpr std::string_view kTooShort = "premature end of input";
constexpr std::string_view kTooLong = "trailing input";
constexpr std::string_view kOutOfRange = "input is out of range";
constexpr std::string_view kImpossible = "no possible date and time matching input";

// Far enough for every instant the 64-bit seconds hold (about 2.9e11 years); the exact bound is
// checked on the instant itself.
constexpr std::int64_t kMaxAbsYear = 300'000'000'000;

bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool is_leap(std::int64_t y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); }
unsigned days_in_month(std::int64_t y, unsigned m) {
    static constexpr unsigned kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && is_leap(y) ? 29 : kDays[m - 1];
}

class Rfc3339Parser {
public:
    explicit Rfc3339Parser(std::string_view s) : s_(s) {}

    Result<UtcTime, std::string> parse() {
        const auto year = year_field();
        if (!year) return fail(year.error());
        if (auto e = literal('-')) return fail(e);
        std::int64_t month = 0, day = 0, hour = 0, minute = 0, second = 0;
        if (auto e = field(month, 1, 12)) return fail(e);
        if (auto e = literal('-')) return fail(e);
        if (auto e = field(day, 1, 31)) return fail(e);
        if (at_end()) return fail(kTooShort);
        if (peek() != 'T' && peek() != 't' && peek() != ' ') return fail(kInvalid);
        ++pos_;
        if (auto e = field(hour, 0, 23)) return fail(e);
        if (auto e = literal(':')) return fail(e);
        if (auto e = field(minute, 0, 59)) return fail(e);
        if (auto e = literal(':')) return fail(e);
        // 60 is a leap second; as the seconds here count no leap seconds, it becomes the start
        // of the next second (fraction kept), which is where the instant lies on this scale.
        if (auto e = field(second, 0, 60)) return fail(e);
        std::uint32_t nanos = 0;
        if (!at_end() && peek() == '.') {
            ++pos_;
            if (auto e = fraction(nanos)) return fail(e);
        }
        skip_space();
        std::int64_t offset = 0;
        if (auto e = zone(offset)) return fail(e);
        skip_space();
        if (!at_end()) return fail(kTooLong);

        const std::int64_t y = *year;
        if (static_cast<unsigned>(day) > days_in_month(y, static_cast<unsigned>(month))) return fail(kImpossible);
        if (offset < -86399 || offset > 86399) return fail(kOutOfRange);
        const __int128 secs = static_cast<__int128>(days_from_civil(y, static_cast<unsigned>(month),
                                                                    static_cast<unsigned>(day))) * 86400 +
                              hour * 3600 + minute * 60 + second - offset;
        if (secs < std::numeric_limits<std::int64_t>::min() || secs > std::numeric_limits<std::int64_t>::max())
            return fail(kOutOfRange);
        return UtcTime{static_cast<std::int64_t>(secs), nanos};
    }

private:
    using Fault = const char*;  // null: no fault

    static Result<UtcTime, std::string> fail(std::string_view why) { return Unexpected(std::string(why)); }
    static Result<UtcTime, std::string> fail(Fault why) { return fail(std::string_view(why)); }

    bool at_end() const { return pos_ >= s_.size(); }
    char peek() const { return s_[pos_]; }
    void skip_space() {
        while (!at_end() && is_space(peek())) ++pos_;
    }

    // Whitespace, then `c`.
    Fault literal(char c) {
        skip_space();
        if (at_end()) return kTooShort.data();
        if (peek() != c) return kInvalid.data();
        ++pos_;
        return nullptr;
    }

    // At least one and at most `max_digits` decimal digits; a longer run is left for the next
    // step to refuse.
    Fault digits(std::size_t max_digits, std::int64_t& out) {
        if (at_end()) return kTooShort.data();
        if (!is_digit(peek())) return kInvalid.data();
        out = 0;
        for (std::size_t n = 0; n < max_digits && !at_end() && is_digit(peek()); ++n, ++pos_) {
            if (out > (std::numeric_limits<std::int64_t>::max() - 9) / 10) return kOutOfRange.data();
            out = out * 10 + (peek() - '0');
        }
        return nullptr;
    }

    // Whitespace, then a field of one or two digits within [lo, hi].
    Fault field(std::int64_t& out, std::int64_t lo, std::int64_t hi) {
        skip_space();
        if (auto e = digits(2, out)) return e;
        return out < lo || out > hi ? kOutOfRange.data() : nullptr;
    }

    // Up to four digits, or a sign and any number of them.
    Result<std::int64_t, Fault> year_field() {
        skip_space();
        std::int64_t v = 0;
        bool negative = false;
        std::size_t max_digits = 4;
        if (!at_end() && (peek() == '+' || peek() == '-')) {
            negative = peek() == '-';
            ++pos_;
            max_digits = std::numeric_limits<std::size_t>::max();
        }
        if (auto e = digits(max_digits, v)) return Unexpected(e);
        if (v > kMaxAbsYear) return Unexpected(kOutOfRange.data());
        return negative ? -v : v;
    }

    // The digits after the point: the first nine give the nanoseconds, the rest are dropped.
    Fault fraction(std::uint32_t& nanos) {
        std::int64_t v = 0;
        const std::size_t start = pos_;
        if (auto e = digits(9, v)) return e;
        for (std::size_t n = pos_ - start; n < 9; ++n) v *= 10;
        nanos = static_cast<std::uint32_t>(v);
        while (!at_end() && is_digit(peek())) ++pos_;
        return nullptr;
    }

    // "UTC" in any case, "Z", "z", or a sign, two hour digits, an optional run of colons and
    // whitespace, and two minute digits (00..59).
    Fault zone(std::int64_t& offset) {
        const std::string_view rest = s_.substr(pos_);
        if (rest.size() >= 3 && lower(rest[0]) == 'u' && lower(rest[1]) == 't' && lower(rest[2]) == 'c') {
            pos_ += 3;
            offset = 0;
            return nullptr;
        }
        if (at_end()) return kTooShort.data();
        if (peek() == 'Z' || peek() == 'z') {
            ++pos_;
            offset = 0;
            return nullptr;
        }
        if (peek() != '+' && peek() != '-') return kInvalid.data();
        const bool negative = peek() == '-';
        ++pos_;
        if (s_.size() - pos_ < 2) return kTooShort.data();
        if (!is_digit(s_[pos_]) || !is_digit(s_[pos_ + 1])) return kInvalid.data();
        const int hours = (s_[pos_] - '0') * 10 + (s_[pos_ + 1] - '0');
        pos_ += 2;
        while (!at_end() && (peek() == ':' || is_space(peek()))) ++pos_;
        if (s_.size() - pos_ < 2) return kTooShort.data();
        const char m1 = s_[pos_], m2 = s_[pos_ + 1];
        if (!is_digit(m1) || !is_digit(m2)) return kInvalid.data();
        if (m1 > '5') return kOutOfRange.data();
        pos_ += 2;
        const std::int64_t secs = hours * 3600 + ((m1 - '0') * 10 + (m2 - '0')) * 60;
        offset = negative ? -secs : secs;
        return nullptr;
    }

    std::string_view s_;
    std::size_t pos_ = 0;
};

}  // namespace

Result<UtcTime, std::string> parse_rfc3339(std::string_view text) { return Rfc3339Parser(text).parse(); }

}  // namespace orv
