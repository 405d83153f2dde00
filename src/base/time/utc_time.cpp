#include "base/time/utc_time.hpp"

#include <fmt/format.h>

#include <limits>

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

UtcTime UtcTime::plus_seconds(__int128 s) const { return plus(TimeDelta::from_nanos(s * kNs)); }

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

std::string UtcTime::to_rfc3339() const {
    __int128 rem = 0;
    const std::int64_t days = floor_div(secs, 86400, rem);
    const auto sod = static_cast<unsigned>(rem);
    std::int64_t y = 0;
    unsigned m = 0, d = 0;
    civil_from_days(days, y, m, d);
    std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", y, m, d, sod / 3600,
                                  sod / 60 % 60, sod % 60);
    if (nanos != 0) {
        if (nanos % 1000000 == 0) out += fmt::format(".{:03}", nanos / 1000000);
        else if (nanos % 1000 == 0) out += fmt::format(".{:06}", nanos / 1000);
        else out += fmt::format(".{:09}", nanos);
    }
    out += 'Z';
    return out;
}

}  // namespace orv
