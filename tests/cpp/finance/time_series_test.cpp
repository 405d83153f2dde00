/*
 * Checks the TimeDelta helpers and the construction, validation, returns and windows of
 * SingleTimeseries. TimeDelta values are built from raw nanosecond counts and checked for
 * truncating whole-unit conversions and for their text, whose seconds round down while the
 * nanoseconds stay non-negative. The three factories must give the same outcome, and error text,
 * for each construction case, while pushed points are checked only when validate or a computation
 * asks. Further cases cover the stated versus computed sampling, simple returns with their owned
 * or borrowed views, and rolling windows with fit_to_end.
 */
#include "finance/time_series.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "finance/time_delta.hpp"
#include "series_test_util.hpp"

namespace orv::finance {
namespace {

using namespace test_util;

// Whole units truncate toward zero: -1.5e9 ns is -1 s and -1500 ms, and -2.5e6 ns is 0 s and -2
// ms. The text floors the seconds: -1.5 s prints as secs -2 with nanos 500000000, and -1 ns as
// secs -1 with nanos 999999999.
TEST(TimeDeltaRules, WholeUnitsTruncateTowardZeroAndTextRoundsSecondsDown) {
    struct Case {
        __int128 nanos;
        std::int64_t whole_secs, whole_ms;
        const char* text;
    } cases[] = {
        {86400LL * 1000000000, 86400, 86400000, "TimeDelta { secs: 86400, nanos: 0 }"},
        {1500000000, 1, 1500, "TimeDelta { secs: 1, nanos: 500000000 }"},
        {-1500000000, -1, -1500, "TimeDelta { secs: -2, nanos: 500000000 }"},
        {-1, 0, 0, "TimeDelta { secs: -1, nanos: 999999999 }"},
        {999999, 0, 0, "TimeDelta { secs: 0, nanos: 999999 }"},
        {-2500000, 0, -2, "TimeDelta { secs: -1, nanos: 997500000 }"},
    };
    for (const auto& c : cases) {
        const TimeDelta d = TimeDelta::from_nanos(c.nanos);
        EXPECT_EQ(whole_seconds(d), c.whole_secs) << c.text;
        EXPECT_EQ(whole_milliseconds(d), c.whole_ms) << c.text;
        EXPECT_EQ(time_delta_text(d), c.text);
    }
    EXPECT_EQ(optional_time_delta_text(std::nullopt), "None");
    EXPECT_EQ(optional_time_delta_text(secs(kDay)), "Some(TimeDelta { secs: 86400, nanos: 0 })");
    // Durations compare by total length: 1 s minus 0.5 s equals 0.5 s, whatever the split.
    EXPECT_TRUE(same_duration(TimeDelta{1, -500000000}, TimeDelta{0, 500000000}));
    // times scales a delta: three days count 259200 whole seconds.
    EXPECT_EQ(whole_seconds(times(secs(kDay), 3)), 3 * kDay);
}

TEST(SingleTimeseriesConstruction, ChecksInOrderWithExactTexts) {
    const std::vector<DateTime> four_days = {at(0), at(kDay), at(2 * kDay), at(3 * kDay)};
    struct Case {
        std::vector<DateTime> ts;
        std::vector<double> values;
        std::optional<TimeDelta> sampling;
        const char* want;
    } cases[] = {
        {four_days, {1, 2, 3, 4}, secs(kDay), "ok"},
        {four_days, {1, 2, 3, 4}, std::nullopt, "ok"},
        {{}, {}, secs(kDay), "ok"},
        {{at(0)}, {1}, secs(5), "ok"},  // one point contradicts no sampling
        {{at(0)}, {1}, secs(0), "Invalid negative sampling"},
        {{at(0)}, {1}, secs(-1), "Invalid negative sampling"},
        {{}, {}, TimeDelta{0, -1}, "Invalid negative sampling"},
        {{at(0), at(0)}, {1, 2}, std::nullopt, "Timestamps should be in increasing order"},
        {{at(kDay), at(0)}, {1, 2}, std::nullopt, "Timestamps should be in increasing order"},
        // The length check comes first, even with timestamps out of order.
        {{at(3), at(2), at(1), at(0)}, {1, 2, 3}, std::nullopt, "Length integrity failed, values: 3, timestamps: 4"},
        {{at(0), at(kDay)}, {1, 2}, secs(kHour),
         "Cheating sampling in timeseries; described as Some(TimeDelta { secs: 3600, nanos: 0 }) but computed as "
         "Some(TimeDelta { secs: 86400, nanos: 0 })"},
        {{at(0), at(kDay), at(3 * kDay)}, {1, 2, 3}, secs(kDay),
         "Cheating sampling in timeseries; described as Some(TimeDelta { secs: 86400, nanos: 0 }) but computed as None"},
        {{at(0), at(kDay), at(3 * kDay)}, {1, 2, 3}, std::nullopt, "ok"},
        // Gaps are compared exactly, nanoseconds included.
        {{at(0), at(1, 1), at(2, 2)}, {1, 2, 3}, secs(1, 1), "ok"},
        {{at(0), at(1, 1), at(2, 1)}, {1, 2, 3}, secs(1, 1),
         "Cheating sampling in timeseries; described as Some(TimeDelta { secs: 1, nanos: 1 }) but computed as None"},
    };
    for (const auto& c : cases) {
        // All three factories must agree text for text on every case.
        EXPECT_EQ(error_of(SingleTimeseries::create(c.ts, c.values, c.sampling)), c.want);
        EXPECT_EQ(error_of(SingleTimeseries::from_slices(c.ts, c.values, c.sampling)), c.want);
        EXPECT_EQ(error_of(SingleTimeseries::from_timestamp_slice(c.ts, c.values, c.sampling)), c.want);
    }
    // with_capacity checks the stated sampling too, although it takes no points.
    EXPECT_EQ(error_of(SingleTimeseries::with_capacity(secs(0), 4)), "Invalid negative sampling");
    EXPECT_EQ(error_of(SingleTimeseries::with_capacity(std::nullopt, 4)), "ok");
}

TEST(SingleTimeseriesConstruction, PushedPointsAreValidatedOnlyWhenAsked) {
    auto s = *SingleTimeseries::with_capacity(std::nullopt, 2);
    s.push(at(kDay), 1);
    s.push(at(0), 2);  // no sampling: nothing is checked here
    EXPECT_EQ(s.validate().error(), "Timestamps should be in increasing order");
    // simple_returns validates first, so it reports the order fault rather than computing from
    // unordered points.
    EXPECT_EQ(error_of(s.simple_returns()), "Timestamps should be in increasing order");
}

TEST(SingleTimeseriesSampling, CheckSameSamplingNeedsAStatedOne) {
    const auto stated = regular({1, 2, 3});
    EXPECT_TRUE(stated.check_same_sampling(secs(kDay)));
    EXPECT_TRUE(stated.check_same_sampling(TimeDelta{kDay - 1, 1000000000}));  // same length, other split
    EXPECT_EQ(stated.check_same_sampling(secs(kHour)).error(), "Incompatible sampling");
    const auto plain = *SingleTimeseries::create({at(0), at(kDay), at(2 * kDay)}, {1, 2, 3}, std::nullopt);
    // A series with no stated sampling fails this check even though its computed gap is exactly
    // one day.
    EXPECT_EQ(plain.check_same_sampling(secs(kDay)).error(), "Incompatible sampling");
    ASSERT_TRUE(plain.computed_sampling());
    EXPECT_EQ(whole_seconds(*plain.computed_sampling()), kDay);
}

TEST(SingleTimeseriesReturns, SimpleReturnsAtTheLaterTimestamp) {
    const auto levels = regular({100, 110, 99});
    // 100 to 110 gives 0.1 and 110 to 99 gives -0.1; each return is stamped at the later of its
    // two points and keeps the day sampling.
    const auto r = *levels.simple_returns();
    ASSERT_EQ(r.len(), 2u);
    EXPECT_NEAR(r.values()[0], 0.1, 1e-15);
    EXPECT_NEAR(r.values()[1], -0.1, 1e-15);
    EXPECT_EQ(r.timestamps()[0], at(kDay));
    EXPECT_EQ(r.timestamps()[1], at(2 * kDay));
    EXPECT_TRUE(r.check_same_sampling(secs(kDay)));

    // Fewer than two levels give no returns, but the result still states the sampling.
    for (const auto& one : {regular({5}), regular({})}) {
        const auto none = *one.simple_returns();
        EXPECT_TRUE(none.is_empty());
        EXPECT_TRUE(none.timestamps().empty());
        EXPECT_TRUE(none.check_same_sampling(secs(kDay)));
    }
    // A zero level gives an infinite or NaN return, kept in the result.
    const auto zero = *regular({0, 1, 0, 0}).simple_returns();
    // 1/0 - 1 is infinite, 0/1 - 1 is -1, and 0/0 - 1 is NaN; none of them is dropped.
    EXPECT_TRUE(std::isinf(zero.values()[0]));
    EXPECT_EQ(zero.values()[1], -1.0);
    EXPECT_TRUE(std::isnan(zero.values()[2]));

    // The views: a level series computes its returns, a return series hands itself back.
    const auto owned = *levels.returns();
    EXPECT_FALSE(owned.is_borrowed());
    const ReturnSeries wrapped(r);
    const auto borrowed = *wrapped.returns();
    EXPECT_TRUE(borrowed.is_borrowed());
    EXPECT_EQ(&borrowed.get(), &r);
}

TEST(SingleTimeseriesWindows, RollingWindowCountsAndContents) {
    const auto s = regular({1, 2, 3, 4, 5});
    // Five points with size 3 give windows starting at 1, 2 and 3; the last runs from value 3 to
    // day 4.
    const auto w = s.rolling_window(3);
    ASSERT_EQ(w.size(), 3u);
    EXPECT_EQ(w[2].values[0], 3);
    EXPECT_EQ(w[2].timestamps[2], at(4 * kDay));
    // Fewer points than the size give no window, equal give one, and size 0 gives none.
    EXPECT_TRUE(regular({1, 2}).rolling_window(3).empty());
    EXPECT_EQ(s.rolling_window(5).size(), 1u);
    EXPECT_TRUE(s.rolling_window(0).empty());

    const std::vector<int> items = {1, 2, 3, 4};
    // fit_to_end keeps the last n items: {3, 4} from {1, 2, 3, 4}.
    const auto tail = fit_to_end(std::span<const int>(items), 2);
    ASSERT_EQ(tail.size(), 2u);
    EXPECT_EQ(tail[0], 3);
    EXPECT_TRUE(fit_to_end(std::span<const int>(items), 0).empty());
}

}  // namespace
}  // namespace orv::finance
