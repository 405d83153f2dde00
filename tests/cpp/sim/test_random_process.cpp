// The random processes against their closed forms and the draws that drive them.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "sim/random/process.hpp"

using namespace orv;
using namespace orv::sim;

namespace {

// Every process in these tests uses this pair; value() presumes both symbols are accepted by
// create.
orv::TokenSymbolPair pair() {
    return {orv::TokenSymbol::create("ETH").value(), orv::TokenSymbol::create("USDC").value()};
}

const SimulationTime kSynthetic{0, std::nullopt, SimulationBlockProvider{}};
// dt in years for one 12-second block; 50 blocks make 600 seconds, as checked after the
// closed-form loop.
constexpr double kBlockYears = 12.0 / kSecondsPerYear;

// GBM and WGN get their own generator seeded with 1, but the tests drive them with a separate
// NormalProcess passed to advance; every process starts at kGenesisTime.secs.
RandomProcess gbm(double s0, double mean, double vol) {
    return GBMProcess{Pcg64::seed_from_u64(1), {pair(), s0, mean, vol}, kGenesisTime.secs};
}
RandomProcess ou(double s0, double mean, double vol) {
    return OUProcess{{pair(), s0, mean, vol}, kGenesisTime.secs};
}
RandomProcess wgn(double s0, double mean, double vol) {
    return WGNProcess{Pcg64::seed_from_u64(1), {pair(), s0, mean, vol}, kGenesisTime.secs};
}

}  // namespace

// With zero volatility GBM grows by exp(mean·dt) each block, OU started at its mean stays there,
// and WGN returns its mean.
TEST(RandomProcess, ZeroVolatilityClosedForms) {
    auto noise = NormalProcess::seeded(42);
    auto g = gbm(100.0, 0.3, 0.0);
    auto o = ou(2.5, 2.5, 0.0);
    auto w = wgn(123.0, 7.0, 0.0);
    double expect_gbm = 100.0;
    for (std::uint64_t b = 1; b <= 50; ++b) {
        SimulationClock clock(kSynthetic, b);
        expect_gbm *= std::exp(0.3 * kBlockYears);
        // The product of 50 exponentials is compared with a relative tolerance of 1e-12 rather
        // than exactly.
        EXPECT_NEAR(advance(g, noise, clock), expect_gbm, 1e-12 * expect_gbm);
        EXPECT_EQ(advance(o, noise, clock), 2.5);
        EXPECT_EQ(advance(w, noise, clock), 7.0);
    }
    // Block 50 lies 50 × 12 = 600 seconds after genesis, and the process records the time of the
    // last block it advanced to.
    EXPECT_EQ(process_timestamp(g), kGenesisTime.secs + 600);
}

// Each process consumes exactly one noise value per advance, in the formula the model fixes.
TEST(RandomProcess, AdvanceUsesOneNoiseValueInTheModelsFormula) {
    auto noise = NormalProcess::seeded(42);
    auto mirror = NormalProcess::seeded(42);
    auto g = gbm(100.0, 0.05, 0.8);
    auto o = ou(1.0, 2.0, 0.5);
    auto w = wgn(0.0, 3.0, 0.1);
    double gv = 100.0, ov = 1.0;
    for (std::uint64_t b = 1; b <= 20; ++b) {
        SimulationClock clock(kSynthetic, b);
        const double dt = kBlockYears;
        // The mirror draws noise in the same order as the three advances, one value each, so each
        // formula sees the very z its process used.
        double z = mirror.sample();
        // A log-normal step whose drift is mean minus half the variance: with vol 0.8 that is 0.05
        // - 0.32 = -0.27 per year.
        gv = gv * std::exp(z * 0.8 * std::sqrt(dt) + (0.05 - 0.8 * 0.8 / 2.0) * dt);
        EXPECT_DOUBLE_EQ(advance(g, noise, clock), gv);
        z = mirror.sample();
        // The drift term pulls ov toward the mean 2.0 in proportion to the gap, and the noise is
        // scaled by 0.5·sqrt(dt).
        ov = ov + 2.0 * (2.0 - ov) * dt + 0.5 * std::sqrt(dt) * z;
        EXPECT_DOUBLE_EQ(advance(o, noise, clock), ov);
        z = mirror.sample();
        // WGN does not depend on its previous value: each block gives the mean times 1 plus vol·z.
        EXPECT_DOUBLE_EQ(advance(w, noise, clock), 3.0 * (1.0 + 0.1 * z));
    }
    // Equal noise generators at the end confirm that exactly three draws were taken per block.
    EXPECT_EQ(noise, mirror);
}

TEST(RandomProcess, SameBlockTwiceKeepsValueButMovesGenerator) {
    auto noise = NormalProcess::seeded(9);
    auto g = gbm(50.0, 0.1, 0.9);
    auto o = ou(50.0, 1.0, 0.9);
    SimulationClock clock(kSynthetic, 10);
    const double gv = advance(g, noise, clock);
    const double ov = advance(o, noise, clock);
    const auto before = noise.rng;
    // Advancing to the same block again spans zero time, so the value stays unchanged even though
    // a noise value is still drawn.
    EXPECT_EQ(advance(g, noise, clock), gv);
    EXPECT_EQ(advance(o, noise, clock), ov);
    EXPECT_FALSE(noise.rng == before);
}

TEST(RandomProcess, EqualSeedsGiveEqualPaths) {
    auto n1 = NormalProcess::seeded(42), n2 = NormalProcess::seeded(42);
    auto a = gbm(10.0, 0.0, 1.0), b = gbm(10.0, 0.0, 1.0);
    for (std::uint64_t blk = 1; blk < 100; ++blk) {
        SimulationClock clock(kSynthetic, blk);
        EXPECT_EQ(advance(a, n1, clock), advance(b, n2, clock));
    }
    // Equal seeds give equal values block by block, and the final stored values are equal too.
    EXPECT_EQ(process_value(a), process_value(b));
}

// A process read back from a snapshot may stand at any 64-bit time: the span to the next block
// is no integer difference that could overflow (the sanitizer build checks), only a long one.
TEST(RandomProcess, ATimestampAtEitherEndOfTheRangeAdvances) {
    auto noise = NormalProcess::seeded(3);
    RandomProcess early = OUProcess{{pair(), 1.0, 0.0, 0.0}, std::numeric_limits<std::int64_t>::min()};
    // From the smallest time, block 1 is still reached: the value stays 1.0 and the timestamp
    // becomes genesis plus one 12-second block.
    EXPECT_EQ(advance(early, noise, SimulationClock(kSynthetic, 1)), 1.0);
    EXPECT_EQ(process_timestamp(early), kGenesisTime.secs + 12);
    // A last time after the block: a negative span, which poisons the value.
    RandomProcess late = GBMProcess{Pcg64::seed_from_u64(1), {pair(), 1.0, 0.0, 0.5}, std::numeric_limits<std::int64_t>::max()};
    EXPECT_TRUE(std::isnan(advance(late, noise, SimulationClock(kSynthetic, 1))));
}

TEST(ProcessError, DisplayTexts) {
    using K = ProcessError::Kind;
    // Kinds that carry a detail print the kind name, a colon and the detail, while the others
    // print a fixed sentence and ignore the text.
    EXPECT_EQ((ProcessError{K::InitializationError, "x"}).to_string(), "InitializationError: x");
    EXPECT_EQ((ProcessError{K::CalibrationError, "y"}).to_string(), "CalibrationError: y");
    EXPECT_EQ((ProcessError{K::NotInitialized, ""}).to_string(), "Not initialized");
    EXPECT_EQ((ProcessError{K::InvalidParameters, ""}).to_string(), "Invalid parameters");
    EXPECT_EQ((ProcessError{K::WrongType, ""}).to_string(), "Wrong type requested for the process");
    EXPECT_EQ((ProcessError{K::MetricsError, "m"}).to_string(), "MetricsError: m");
}

TEST(DailySeries, PointsOneDayApart) {
    auto s = daily_series(1000, {1.0, 2.0, 3.0});
    // Each point is 86400 seconds after the one before: 1000, 1000 + 86400 = 87400, then 173800.
    EXPECT_EQ(s.timestamps, (std::vector<std::int64_t>{1000, 87400, 173800}));
    EXPECT_EQ(s.period_secs, 86400);
    // A single point has no spacing, so period_secs is empty.
    EXPECT_FALSE(daily_series(0, {1.0}).period_secs);
}
