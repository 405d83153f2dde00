// Small builders shared by the finance tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "finance/time_series.hpp"

namespace orv::finance::test_util {

inline constexpr std::int64_t kDay = 86400;
inline constexpr std::int64_t kHour = 3600;

// 2024-01-01T00:00:00Z plus the given seconds (and nanoseconds).
inline DateTime at(std::int64_t secs, std::uint32_t nanos = 0) {
    return UtcTime{UtcTime::from_civil(2024, 1, 1, 0, 0, 0).secs + secs, nanos};
}
inline TimeDelta secs(std::int64_t s, std::int32_t nanos = 0) { return TimeDelta{s, nanos}; }

// Points at 0, step, 2 step, ... stating `step` as the sampling.
inline SingleTimeseries regular(const std::vector<double>& values, std::int64_t step = kDay) {
    std::vector<DateTime> ts;
    for (std::size_t i = 0; i < values.size(); ++i) ts.push_back(at(static_cast<std::int64_t>(i) * step));
    auto s = SingleTimeseries::create(std::move(ts), values, secs(step));
    EXPECT_TRUE(s) << s.error();
    return std::move(s).value();
}

inline std::string error_of(const TextResult<SingleTimeseries>& r) { return r ? "ok" : r.error(); }

}  // namespace orv::finance::test_util
