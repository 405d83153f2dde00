/*
 * Tests the rolling-window metrics: values checked by hand on small daily series, edge windows
 * (one period, zero length, longer than the series), error texts for bad sampling and timestamp
 * order, and agreement with the fixture table. kMetrics gives all six metrics one signature, with
 * ratios at rate 0, so each check can loop over them. Series come from regular, with point i at i
 * days.
 */
#include "finance/metrics.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "fixture_cases.hpp"
#include "series_test_util.hpp"

namespace orv::finance {
namespace {

using namespace test_util;

const TimeDelta kDaily = secs(kDay);

// Every metric with one signature: the ratios at a risk-free rate of 0.
using Metric = std::function<TextResult<SingleTimeseries>(const SingleTimeseries&, TimeDelta, TimeDelta)>;
struct Named {
    const char* name;
    Metric fn;
};
const Named kMetrics[] = {
    {"volatility", [](const auto& s, auto sa, auto w) { return volatility(s, sa, w); }},
    {"annualized_return", [](const auto& s, auto sa, auto w) { return annualized_return(s, sa, w); }},
    {"sharpe_ratio", [](const auto& s, auto sa, auto w) { return sharpe_ratio(s, sa, w, 0.0); }},
    {"sortino_ratio", [](const auto& s, auto sa, auto w) { return sortino_ratio(s, sa, w, 0.0); }},
    {"max_drawdown", [](const auto& s, auto sa, auto w) { return max_drawdown(s, sa, w); }},
    {"calmar_ratio", [](const auto& s, auto sa, auto w) { return calmar_ratio(s, sa, w, 0.0); }},
};

// Records a failure and returns NaN unless the result holds exactly one point. Later comparisons
// then fail instead of reading past the end.
double only_value(const TextResult<SingleTimeseries>& r) {
    EXPECT_TRUE(r) << (r ? "" : r.error());
    if (!r) return std::nan("");
    EXPECT_EQ(r->len(), 1u);
    return r->len() == 1 ? r->values()[0] : std::nan("");
}

TEST(Metrics, ThreeDayWindowOverFourDailyLevels) {
    const auto s = regular({100, 110, 99, 108.9});
    const TimeDelta window = secs(3 * kDay);
    // The returns are 0.1, -0.1 and 0.1, with mean 0.0333 and sample variance 0.02667 / 2 =
    // 0.01333. Their deviation of 0.11547 times sqrt(365) gives 2.2061.
    EXPECT_NEAR(only_value(volatility(s, kDaily, window)), 2.2061, 1e-4);
    EXPECT_NEAR(only_value(annualized_return(s, kDaily, window)), std::pow(1.089, 365.0 / 3) - 1, 1e-6);
    // The annualized return is 1.089^(365/3) - 1 ≈ 31992.28, and the Sharpe ratio divides it by
    // the volatility, giving about 14502.
    EXPECT_NEAR(only_value(annualized_return(s, kDaily, window)), 31992.28, 0.01);
    EXPECT_NEAR(only_value(sharpe_ratio(s, kDaily, window, 0.0)), 14502.05, 0.01);
    EXPECT_TRUE(std::isnan(only_value(sortino_ratio(s, kDaily, window, 0.0))));  // one negative return
    auto v = *volatility(s, kDaily, window);
    // The single value stands at the end of the window, day 3.
    EXPECT_EQ(v.timestamps()[0], at(3 * kDay));
    EXPECT_TRUE(v.check_same_sampling(kDaily));
    // The risk-free rate comes off the annualised return.
    const double a = only_value(annualized_return(s, kDaily, window)), vol = only_value(volatility(s, kDaily, window));
    EXPECT_DOUBLE_EQ(only_value(sharpe_ratio(s, kDaily, window, 1000.0)), (a - 1000.0) / vol);
}

TEST(Metrics, SteadyGrowthHasNoVolatilityAndAnInfiniteSharpe) {
    const auto s = regular({1, 2, 4, 8});
    // The returns 1, 1 and 1 have zero deviation, so the Sharpe ratio is a positive return divided
    // by 0, which is +inf.
    EXPECT_EQ(only_value(volatility(s, kDaily, secs(3 * kDay))), 0.0);
    EXPECT_EQ(only_value(sharpe_ratio(s, kDaily, secs(3 * kDay), 0.0)), std::numeric_limits<double>::infinity());
}

TEST(Metrics, OnePeriodWindows) {
    const auto s = regular({100, 110, 99, 108.9});
    // Volatility, Sharpe and Sortino each get one NaN per return, since a single return has no
    // sample deviation.
    for (const auto& m : {kMetrics[0], kMetrics[2], kMetrics[3]}) {
        auto r = m.fn(s, kDaily, kDaily);
        ASSERT_TRUE(r) << m.name;
        ASSERT_EQ(r->len(), 3u) << m.name;
        for (double v : r->values()) EXPECT_TRUE(std::isnan(v)) << m.name;
    }
    // The drawdown works on levels, so it gives four points, all 0 within a one-day window.
    auto dd = *max_drawdown(s, kDaily, kDaily);
    ASSERT_EQ(dd.len(), 4u);
    for (double v : dd.values()) EXPECT_EQ(v, 0.0);
    auto a = *annualized_return(s, kDaily, kDaily);
    ASSERT_EQ(a.len(), 3u);
    // The second return is 99/110 = 0.9, compounded over 365 periods.
    EXPECT_DOUBLE_EQ(a.values()[1], std::pow(0.9, 365.0) - 1);
}

TEST(Metrics, ZeroLengthWindowGivesOneNanPerPoint) {
    const auto s = regular({100, 110, 99, 108.9});
    for (const auto& m : kMetrics) {
        auto r = m.fn(s, kDaily, secs(0));
        ASSERT_TRUE(r) << m.name << ": " << r.error();
        const bool levels = std::string(m.name) == "max_drawdown";
        ASSERT_EQ(r->len(), levels ? 4u : 3u) << m.name;
        // Return-based metrics start at day 1, the first return; the drawdown starts at day 0, the
        // first level.
        EXPECT_EQ(r->timestamps()[0], levels ? at(0) : at(kDay)) << m.name;
        for (double v : r->values()) EXPECT_TRUE(std::isnan(v)) << m.name;
    }
}

TEST(Metrics, FailuresAndEmptyResults) {
    const auto daily = regular({100, 110, 99, 108.9});
    const auto plain = *SingleTimeseries::create({at(0), at(kDay), at(2 * kDay)}, {1, 2, 3}, std::nullopt);
    auto pushed = *SingleTimeseries::with_capacity(std::nullopt, 2);
    pushed.push(at(kDay), 1);
    pushed.push(at(0), 2);
    for (const auto& m : kMetrics) {
        const bool ann = std::string(m.name) == "annualized_return";
        // A 36-hour window is 1.5 daily periods, which is not a whole number.
        EXPECT_EQ(error_of(m.fn(daily, kDaily, secs(36 * kHour))),
                  "rolling window duration must be an exact number of sampling period")
            << m.name;
        // Hourly sampling against daily points is refused by every metric except the annualized
        // return, which trusts the sampling it is given.
        EXPECT_EQ(error_of(m.fn(daily, secs(kHour), secs(3 * kHour))), ann ? "ok" : "Incompatible sampling") << m.name;
        // The annualised return reads the returns only: it states the sampling it is given.
        EXPECT_EQ(error_of(m.fn(plain, kDaily, secs(2 * kDay))), ann ? "ok" : "Incompatible sampling") << m.name;
        // pushed has its timestamps in descending order, which every metric rejects.
        EXPECT_EQ(error_of(m.fn(pushed, kDaily, kDaily)), "Timestamps should be in increasing order") << m.name;
        // A sampling below one millisecond is reported as such only by the annualized return; the
        // others fail the sampling check first.
        EXPECT_EQ(error_of(m.fn(daily, TimeDelta{0, 500}, TimeDelta{0, 500})),
                  ann ? "Sampling period shorter than one millisecond: TimeDelta { secs: 0, nanos: 500 }"
                      : "Incompatible sampling")
            << m.name;
        // Too short for one window: an empty result that states the sampling.
        for (const auto& shorter : {regular({}), regular({5}), daily}) {
            auto r = m.fn(shorter, kDaily, secs(5 * kDay));
            ASSERT_TRUE(r) << m.name;
            EXPECT_TRUE(r->is_empty()) << m.name;
            EXPECT_TRUE(r->check_same_sampling(kDaily)) << m.name;
        }
    }
    // 3 days over 1 day gives 3. A divisor under one millisecond fails even when the dividend is
    // larger.
    EXPECT_EQ(sampling_ratio(secs(3 * kDay), kDaily).value(), 3u);
    EXPECT_EQ(sampling_ratio(secs(1), TimeDelta{0, 999999}).error(),
              "Sampling period shorter than one millisecond: TimeDelta { secs: 0, nanos: 999999 }");
}

TEST(Metrics, MaxDrawdownFromTheRunningPeak) {
    struct Case {
        std::vector<double> levels;
        double want;
    } cases[] = {
        {{100, 120, 90, 110}, -0.25},
        {{1, 2, 2, 3}, 0.0},
        {{-100, -120}, 0.2},  // the first level only sets the peak
        {{100, std::nan(""), 50, 100}, -0.5},
        {{100, 120, std::nan(""), 60}, -0.5},  // NaN neither raises the peak nor makes the minimum
    };
    for (const auto& c : cases) {
        const auto s = regular(c.levels);
        const TimeDelta window = secs(static_cast<std::int64_t>(c.levels.size()) * kDay);
        EXPECT_DOUBLE_EQ(only_value(max_drawdown(s, kDaily, window)), c.want) << c.levels[1];
    }
}

TEST(Metrics, CalmarUsesTheDrawdownOfTheLevelsClosingEachPeriod) {
    // The first three levels fall by 10 %, the last three never fall: the ratio divides a
    // positive annualised return by -0.0.
    const auto s = regular({100, 90, 99, 108.9});
    // The three closing levels 90, 99 and 108.9 never fall, so the drawdown is -0.0 and a positive
    // return over it gives -inf.
    EXPECT_EQ(only_value(calmar_ratio(s, kDaily, secs(3 * kDay), 0.0)), -std::numeric_limits<double>::infinity());
    const auto falling = regular({100, 110, 99, 108.9, 95});
    // There are two windows. The first closes on 110, 99 and 108.9, so its drawdown is 99/110 - 1
    // = -0.1, and the ratio is (a - 0.02) / 0.1.
    auto c = *calmar_ratio(falling, kDaily, secs(3 * kDay), 0.02);
    ASSERT_EQ(c.len(), 2u);
    const double a = std::pow(108.9 / 100, 365.0 / 3) - 1;
    EXPECT_NEAR(c.values()[0], (a - 0.02) / 0.1, 1e-6 * a);
    EXPECT_EQ(c.timestamps()[1], at(4 * kDay));
}

TEST(Metrics, MatchOracles) {
    int checked = 0;
    for (const auto& c : oracle_cases()) {
        // Resample rows belong to another test. Every other kind must name one of the six metrics,
        // or the assertion stops the test.
        if (c.kind == "resample") continue;
        const Named* metric = nullptr;
        for (const auto& m : kMetrics)
            if (c.kind == m.name) metric = &m;
        ASSERT_NE(metric, nullptr) << c.kind;
        const auto s = regular(c.values, c.sampling_secs);
        const TimeDelta sampling = secs(c.sampling_secs), window = secs(c.window_secs);
        // The ratio kinds are called directly so the row's rate is used; kMetrics fixes the rate
        // at 0.
        TextResult<SingleTimeseries> r = c.kind == "sharpe_ratio"    ? sharpe_ratio(s, sampling, window, c.rate)
                                         : c.kind == "sortino_ratio" ? sortino_ratio(s, sampling, window, c.rate)
                                         : c.kind == "calmar_ratio"  ? calmar_ratio(s, sampling, window, c.rate)
                                                                     : metric->fn(s, sampling, window);
        ASSERT_TRUE(r) << c.line << ": " << r.error();
        ASSERT_EQ(r->len(), c.expected.size()) << c.line;
        // Each value stands at the end of its window.
        const std::size_t first = s.len() - r->len();
        for (std::size_t i = 0; i < c.expected.size(); ++i) {
            EXPECT_EQ(r->timestamps()[i], s.timestamps()[first + i]) << c.line;
            EXPECT_TRUE(close(r->values()[i], c.expected[i])) << c.line << " window " << i;
        }
        ++checked;
    }
    // A missing or empty table would otherwise pass without checking anything.
    EXPECT_GT(checked, 0);
}

}  // namespace
}  // namespace orv::finance
