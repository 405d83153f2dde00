/*
 * Checks resampling of a series onto a regular grid that starts at its first timestamp, both in
 * one call through resample_timeseries and point by point through Resampler. Expected grids are
 * written as second offsets from at(0) with values beside them, and expect_grid compares them
 * exactly on time and within 1e-12 on value. The cases cover linear interpolation between the two
 * samples around each grid time, and offsets counted in whole seconds. They also cover empty and
 * unsampled input, the exact error texts for bad samplings and oversized grids, and unordered
 * input. The incremental Resampler must reproduce the whole-history result bit for bit after every
 * push.
 */
#include "finance/resample.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "finance/time_delta.hpp"
#include "fixture_cases.hpp"
#include "series_test_util.hpp"

namespace orv::finance {
namespace {

using namespace test_util;

// Builds a series with no stated sampling and dereferences the result unchecked, so callers must
// pass equal-length, strictly increasing timestamps.
SingleTimeseries plain(std::vector<DateTime> ts, std::vector<double> values) {
    return *SingleTimeseries::create(std::move(ts), std::move(values), std::nullopt);
}

// Expected resampled points; offsets and values must have the same length, since expect_grid
// indexes offsets by the values' count.
struct Grid {
    std::vector<std::int64_t> offsets;  // seconds after at(0)
    std::vector<double> values;
};

// The ASSERTs on length, stated sampling and validate() stop the test before the loop, so the loop
// never indexes past the result; `what` labels every failure with its case.
void expect_grid(const SingleTimeseries& got, const Grid& want, TimeDelta sampling, const char* what) {
    ASSERT_EQ(got.len(), want.values.size()) << what;
    ASSERT_TRUE(got.check_same_sampling(sampling)) << what;
    ASSERT_TRUE(got.validate()) << what;
    for (std::size_t i = 0; i < want.values.size(); ++i) {
        EXPECT_EQ(got.timestamps()[i], at(want.offsets[i])) << what << " point " << i;
        EXPECT_NEAR(got.values()[i], want.values[i], 1e-12) << what << " point " << i;
    }
}

TEST(Resample, GridFromTheFirstTimeInterpolatedBetweenTheSurroundingPoints) {
    struct Case {
        const char* what;
        SingleTimeseries input;
        TimeDelta sampling;
        Grid want;
    };
    // Forty-nine points, value h at hour h, so a grid time that falls on a whole hour must read
    // back exactly its hour count.
    std::vector<DateTime> hourly;
    std::vector<double> ramp;
    for (int h = 0; h <= 48; ++h) {
        hourly.push_back(at(h * kHour));
        ramp.push_back(h);
    }
    // Worked values: halfway between 10 and 20 gives 15; with a 30 h span a daily grid stops at 24
    // h, which is 24/30 of the way from 0 to 30, so 24; in the skipped-points case 100 +
    // (24-10)/(30-10)·(0-100) = 30; a 2 h grid over hourly 1..5 picks 1, 3, 5.
    const Case cases[] = {
        {"two days to daily", plain({at(0), at(2 * kDay)}, {10, 20}), secs(kDay),
         {{0, kDay, 2 * kDay}, {10, 15, 20}}},
        {"single point", plain({at(7)}, {3}), secs(kDay), {{7}, {3}}},
        {"span not a multiple stops before the end", plain({at(0), at(30 * kHour)}, {0, 30}), secs(kDay),
         {{0, kDay}, {0, 24}}},
        {"grid on input points", plain(hourly, ramp), secs(kDay), {{0, kDay, 2 * kDay}, {0, 24, 48}}},
        // The value at 24 h lies between the samples at 10 h and 30 h that surround it.
        {"skipped points do not hide the surrounding pair",
         plain({at(0), at(10 * kHour), at(30 * kHour)}, {0, 100, 0}), secs(kDay), {{0, kDay}, {0, 30}}},
        {"regular input to a coarser grid", regular({1, 2, 3, 4, 5}, kHour), secs(2 * kHour),
         {{0, 2 * kHour, 4 * kHour}, {1, 3, 5}}},
    };
    // Each case resamples independently; a failure prints the case name and the error text.
    for (const auto& c : cases) {
        auto r = resample_timeseries(c.input, c.sampling);
        ASSERT_TRUE(r) << c.what << ": " << r.error();
        expect_grid(*r, c.want, c.sampling, c.what);
    }
}

TEST(Resample, SubSecondOffsetsCountAsWholeSeconds) {
    // Points under a second apart: 0 / 0 between them.
    const auto close = plain({at(0), at(0, 500000000)}, {1, 2});
    EXPECT_TRUE(std::isnan(interpolate({at(0), 1}, {at(0, 500000000), 2}, at(0, 250000000))));
    // A time equal to the upper point gives its value 2, although the two points share whole
    // second 0.
    EXPECT_EQ(interpolate({at(0), 1}, {at(0, 500000000), 2}, at(0, 500000000)), 2);
    // A 0.2 s grid over a 0.5 s span gives times 0, 0.2 and 0.4 s; 0.6 s would pass the last
    // sample, so there are three points.
    auto r = resample_timeseries(close, TimeDelta{0, 200000000});
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(r->len(), 3u);
    // The first grid time is the lower point itself and takes its value.
    EXPECT_EQ(r->values()[0], 1);
    // Both later grid times fall strictly between the two points, where the whole-second fraction
    // is 0/0.
    EXPECT_TRUE(std::isnan(r->values()[1]));
    EXPECT_TRUE(std::isnan(r->values()[2]));
    // A grid time less than a second after the lower point takes its value.
    EXPECT_EQ(interpolate({at(0), 4}, {at(10), 8}, at(0, 900000000)), 4);
}

// Without a sampling the call keeps all three points and states no sampling; an empty series with
// a sampling gives an empty result that still carries that sampling.
TEST(Resample, NoSamplingAndEmptySeries) {
    const auto daily = regular({1, 2, 3});
    auto copy = resample_timeseries(daily, std::nullopt);
    ASSERT_TRUE(copy);
    EXPECT_FALSE(copy->sampling());
    EXPECT_EQ(copy->len(), 3u);

    const auto empty = plain({}, {});
    auto e = resample_timeseries(empty, secs(kDay));
    ASSERT_TRUE(e);
    EXPECT_TRUE(e->is_empty());
    EXPECT_TRUE(e->check_same_sampling(secs(kDay)));
    // Zero is refused with the same text as a negative sampling, and the empty input does not skip
    // that check.
    EXPECT_EQ(error_of(resample_timeseries(empty, secs(0))), "Invalid negative sampling");
}

TEST(Resample, SamplingsThatCannotMakeAGridFailCleanly) {
    const auto two_days = plain({at(0), at(2 * kDay)}, {0, 2});
    // One second apart over 2^31 - 1 seconds makes 2^31 grid points, one past the limit.
    const auto past_limit = plain({at(0), at(2147483647)}, {0, 1});
    struct Case {
        const SingleTimeseries* input;
        TimeDelta sampling;
        const char* want;
    } cases[] = {
        {&two_days, secs(0), "Invalid negative sampling"},
        {&two_days, secs(-kDay), "Invalid negative sampling"},
        {&two_days, TimeDelta{0, 999999}, "Sampling period shorter than one millisecond: TimeDelta { secs: 0, nanos: 999999 }"},
        {&two_days, TimeDelta{0, 1}, "Sampling period shorter than one millisecond: TimeDelta { secs: 0, nanos: 1 }"},
        {&past_limit, secs(1), "Resampling grid larger than 2147483647 points"},
    };
    // Each error text is compared exactly; the sampling's text is attached to tell the cases
    // apart.
    for (const auto& c : cases)
        EXPECT_EQ(error_of(resample_timeseries(*c.input, c.sampling)), c.want) << time_delta_text(c.sampling);
    // One millisecond is the shortest accepted period: 0 to 1000 ms inclusive over a one-second
    // span gives 1001 points, whereas 999999 ns above is refused.
    auto one_ms = resample_timeseries(plain({at(0), at(1)}, {0, 1}), TimeDelta{0, 1000000});
    ASSERT_TRUE(one_ms);
    EXPECT_EQ(one_ms->len(), 1001u);
}

TEST(Resample, SubMillisecondPartNeverWalksPastTheInput) {
    // Whole milliseconds would count 3 grid points, the last one after the last sample.
    const TimeDelta sampling{kDay, 500000};
    // Over two days the grid is 0 and 1 day + 0.5 ms; the next time, 2 days + 1 ms, lies after the
    // last sample, so only two points remain.
    auto r = resample_timeseries(plain({at(0), at(2 * kDay)}, {0, 200}), sampling);
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(r->len(), 2u);
    EXPECT_EQ(r->timestamps()[1], at(kDay, 500000));
    // In whole seconds the second grid time is day 1 of a two-day span, so the value lies halfway
    // between 0 and 200.
    EXPECT_NEAR(r->values()[1], 100, 1e-12);
    EXPECT_TRUE(r->check_same_sampling(sampling));
    EXPECT_TRUE(r->validate());
    // Ending exactly on a grid time keeps that point.
    auto exact = resample_timeseries(plain({at(0), at(2 * kDay, 1000000)}, {0, 200}), sampling);
    ASSERT_TRUE(exact);
    EXPECT_EQ(exact->len(), 3u);
    EXPECT_EQ(exact->values()[2], 200);
}

// Points pushed into a series with no sampling are not checked on push, so resampling has to
// refuse them itself.
TEST(Resample, UnvalidatedPointsAreRefusedNotWalked) {
    auto pushed = *SingleTimeseries::with_capacity(std::nullopt, 3);
    pushed.push(at(kDay), 1);
    pushed.push(at(0), 2);
    EXPECT_EQ(error_of(resample_timeseries(pushed, secs(kHour))), "Timestamps should be in increasing order");
}

// Expected timestamps count from at(0), so these cases line up with a grid that starts at the
// first time only when their first time is 0.
TEST(Resample, MatchesNumpyInterpOnIrregularSeries) {
    int checked = 0;
    for (const auto& c : oracle_cases()) {
        if (c.kind != "resample") continue;
        std::vector<DateTime> ts;
        for (auto t : c.times) ts.push_back(at(t));
        auto r = resample_timeseries(plain(ts, c.values), secs(c.sampling_secs));
        ASSERT_TRUE(r) << c.line << ": " << r.error();
        ASSERT_EQ(r->len(), c.expected.size()) << c.line;
        for (std::size_t i = 0; i < c.expected.size(); ++i) {
            EXPECT_EQ(r->timestamps()[i], at(static_cast<std::int64_t>(i) * c.sampling_secs)) << c.line;
            EXPECT_TRUE(close(r->values()[i], c.expected[i])) << c.line << " point " << i;
        }
        ++checked;
    }
    // Requires at least one resample case to have run, so an empty or mis-filtered fixture fails
    // instead of passing with nothing checked.
    EXPECT_GT(checked, 0);
}

// Pushing a growing history point by point gives, after every point, the grid that resampling
// the whole history gives.
TEST(Resampler, GrowingHistoryMatchesResamplingFromScratch) {
    // A fixed seed makes the random history the same on every run.
    std::mt19937_64 rng(7);
    // Day, hour and 7-second grids; the 7-second one puts many samples between grid times and many
    // grid times between samples.
    for (const std::int64_t step : {kDay, kHour, std::int64_t{7}}) {
        auto inc = *Resampler::create(secs(step));
        std::vector<DateTime> ts;
        std::vector<double> vs;
        std::int64_t t = 0;
        for (int i = 0; i < 300; ++i) {
            // Each gap is 1 to 2·step seconds, so timestamps strictly increase and a gap can span
            // zero, one or two grid points.
            t += 1 + static_cast<std::int64_t>(rng() % static_cast<std::uint64_t>(2 * step));
            const double v = static_cast<double>(rng() % 1000) / 7.0;
            ts.push_back(at(t));
            vs.push_back(v);
            ASSERT_TRUE(inc.push(at(t), v));
            const auto whole = *resample_timeseries(plain(ts, vs), secs(step));
            ASSERT_EQ(inc.series().len(), whole.len()) << "step " << step << " point " << i;
            // Exact equality means the incremental path must compute each grid value with the same
            // arithmetic as resampling the whole history.
            for (std::size_t j = 0; j < whole.len(); ++j) {
                ASSERT_EQ(inc.series().timestamps()[j], whole.timestamps()[j]);
                ASSERT_EQ(inc.series().values()[j], whole.values()[j]);  // identical, not close
            }
        }
    }
}

TEST(Resampler, RefusesOutOfOrderPointsAndBadSamplingsWithoutChange) {
    auto r = *Resampler::create(secs(kHour));
    // After these two pushes the hourly grid holds 0, 1, 2 and 3 h with values 1, 2, 3 and 4.
    ASSERT_TRUE(r.push(at(0), 1));
    ASSERT_TRUE(r.push(at(3 * kHour), 4));
    // A timestamp equal to the last one is refused just as an earlier one is.
    EXPECT_EQ(r.push(at(3 * kHour), 5).error(), "Timestamps should be in increasing order");
    EXPECT_EQ(r.push(at(kHour), 5).error(), "Timestamps should be in increasing order");
    // Still the four points from the accepted pushes: a refused push adds nothing.
    EXPECT_EQ(r.series().len(), 4u);
    auto ms = *Resampler::create(TimeDelta{0, 1000000});
    ASSERT_TRUE(ms.push(at(0), 0));
    // Thirty days at 1 ms is 2,592,000,001 grid points, past the 2147483647 limit, so the push is
    // refused and the series keeps its one point.
    EXPECT_EQ(ms.push(at(30 * kDay), 1).error(), "Resampling grid larger than 2147483647 points");
    EXPECT_EQ(ms.series().len(), 1u);
    // After the refusal the resampler still accepts a point: 0 to 1 s at 1 ms gives 1001 points.
    EXPECT_TRUE(ms.push(at(1), 1));  // still usable
    EXPECT_EQ(ms.series().len(), 1001u);
    // The one-shot call shares the sub-millisecond limit, even for a single point.
    EXPECT_EQ(error_of(resample_timeseries(plain({at(0)}, {1}), TimeDelta{0, 10})),
              "Sampling period shorter than one millisecond: TimeDelta { secs: 0, nanos: 10 }");
    // A negative sampling is refused already at creation.
    EXPECT_FALSE(Resampler::create(secs(-1)));
}

}  // namespace
}  // namespace orv::finance
