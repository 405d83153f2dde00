// Clock conversions on the synthetic and the fetched provider.
#include <gtest/gtest.h>

#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>

#include "sim/clock/simulation_time.hpp"
#include "sim/errors/fault.hpp"

using namespace orv;
using namespace orv::sim;

namespace {

// Builds a clock over the synthetic block provider, starting at block `start` and, unless `stop`
// is given, with no stop block.
SimulationTime synthetic(std::uint64_t start = 0, std::optional<std::uint64_t> stop = {}) {
    return SimulationTime{start, stop, SimulationBlockProvider{}};
}

}  // namespace

// Reads its cases from a JSON fixture; each timestamp case checks both the RFC 3339 text and the
// block it maps to, and each block case checks that the block's timestamp maps back to the same
// block, so the conversions round-trip for the listed blocks.
TEST(SyntheticClock, ConversionsMatchDatetimeBothWays) {
    std::ifstream in(ORV_FIXTURES_DIR "/sim/clock_cases.json");
    const auto doc = nlohmann::json::parse(in);
    const auto clock = synthetic();
    for (const auto& c : doc["timestamps"]) {
        const UtcTime t{c["secs"].get<std::int64_t>(), c["nanos"].get<std::uint32_t>()};
        SCOPED_TRACE(c["text"].get<std::string>());
        EXPECT_EQ(t.to_rfc3339(), c["text"].get<std::string>());
        EXPECT_EQ(clock.try_block_at_timestamp(t), c["block"].get<std::uint64_t>());
        EXPECT_EQ(clock.first_block(t), c["block"].get<std::uint64_t>());
    }
    for (const auto& c : doc["blocks"]) {
        const auto b = c["block"].get<std::uint64_t>();
        const UtcTime want{c["secs"].get<std::int64_t>(), c["nanos"].get<std::uint32_t>()};
        EXPECT_EQ(clock.timestamp_at_block(b), want) << b;
        EXPECT_EQ(clock.timestamp_at_block(b).to_rfc3339(), c["text"].get<std::string>());
        EXPECT_EQ(clock.try_block_at_timestamp(want), b);
    }
}

TEST(SyntheticClock, GenesisAndFirstTime) {
    EXPECT_EQ(kGenesisTime, UtcTime::from_civil(2015, 7, 30, 15, 26, 13));
    EXPECT_EQ(synthetic().first_time(), kGenesisTime);
    // Far blocks are outside the supported range; they saturate rather than wrap.
    const auto far = synthetic().timestamp_at_block(std::numeric_limits<std::uint64_t>::max());
    EXPECT_GT(far, kGenesisTime);
}

// 1'999'999 ns is 1.999999 ms, which truncates to 1 and, negated, to -1 rather than -2; 100 s
// minus 101.5 s is -1.5 s, or -1500 ms. The RFC 3339 text carries a fraction only when the
// nanoseconds are nonzero, printed as three digits.
TEST(UtcTime, MillisecondsTruncateTowardZero) {
    const UtcTime a{100, 0};
    EXPECT_EQ((UtcTime{100, 1'999'999} - a).num_milliseconds(), 1);
    EXPECT_EQ((a - UtcTime{100, 1'999'999}).num_milliseconds(), -1);
    EXPECT_EQ((a - UtcTime{101, 500'000'000}).num_milliseconds(), -1500);
    EXPECT_EQ((UtcTime{5, 0}).to_rfc3339(), "1970-01-01T00:00:05Z");
    EXPECT_EQ((UtcTime{5, 120'000'000}).to_rfc3339(), "1970-01-01T00:00:05.120Z");
}

// Two fetched rows: block 10 at `t` and block 11 at `t` + 13 s; the clock starts at block 10 with
// no stop block.
class FetchedClock : public ::testing::Test {
protected:
    const UtcTime t = UtcTime::from_civil(2023, 5, 1, 0, 0, 0);
    SimulationTime clock{10, std::nullopt,
                         LedraBlockProvider{{{10, t}, {11, t.plus_seconds(13)}}}};
};

TEST_F(FetchedClock, BlockAtTimestamp) {
    struct Case {
        std::int64_t offset_secs;
        std::optional<std::uint64_t> block;
    };
    // Past the last row each block counts 12 s: block 12 falls at 25 s and block 13 at 37 s, so 37
    // s gives 13, 36 s gives 12 and 24 s still gives 11. A second before the first row gives no
    // block.
    for (const Case& c : {Case{0, 10}, Case{5, 10}, Case{13, 11}, Case{13 + 24, 13}, Case{13 + 23, 12}, Case{13 + 11, 11},
                          Case{-1, std::nullopt}}) {
        EXPECT_EQ(clock.try_block_at_timestamp(t.plus_seconds(c.offset_secs)), c.block) << c.offset_secs;
    }
    // Under range: first_block falls back to the first fetched block.
    EXPECT_EQ(clock.first_block(t.plus_seconds(-100)), 10u);
}

TEST_F(FetchedClock, TimestampAtBlock) {
    EXPECT_EQ(clock.try_timestamp_at(10), t);
    EXPECT_EQ(clock.try_timestamp_at(11), t.plus_seconds(13));
    // Block 12 is extrapolated from row 11 (13 s + 12 s); block 9 lies before the first row, so
    // try_timestamp_at has no value while timestamp_at_block falls back to the first row's time.
    EXPECT_EQ(clock.try_timestamp_at(12), t.plus_seconds(25));
    EXPECT_EQ(clock.try_timestamp_at(9), std::nullopt);
    EXPECT_EQ(clock.timestamp_at_block(9), t);
    EXPECT_EQ(clock.first_time(), t);
}

// Elapsed time is measured from the start block's time: block 12 at 25 s against block 10 at 0 s
// gives 25 s.
TEST_F(FetchedClock, ElapsedTime) {
    EXPECT_EQ(SimulationClock(clock, 10).elapsed_time(), TimeDelta{});
    EXPECT_EQ(SimulationClock(clock, 12).elapsed_time(), (TimeDelta{25, 0}));
    // A current block before the first row reads as the first row's time.
    SimulationTime late_start{11, std::nullopt, clock.block_provider};
    // Starting at block 11 (13 s), current block 3 reads as the first row's time `t`, so 13 s have
    // run backwards.
    EXPECT_EQ(SimulationClock(late_start, 3).elapsed_time(), (TimeDelta{-13, 0}));
}

// A fetched provider with no rows answers every conversion as the synthetic one does, offsets
// before genesis included.
TEST(FetchedClockEmpty, BehavesLikeSynthetic) {
    SimulationTime empty{0, std::nullopt, LedraBlockProvider{}};
    const auto syn = synthetic();
    for (std::int64_t off : {-5000, 0, 11, 12, 1'000'000}) {
        const auto ts = kGenesisTime.plus_seconds(off);
        EXPECT_EQ(empty.try_block_at_timestamp(ts), syn.try_block_at_timestamp(ts));
    }
    for (std::uint64_t b : {0u, 1u, 777u}) EXPECT_EQ(empty.try_timestamp_at(b), syn.try_timestamp_at(b));
    EXPECT_EQ(empty.first_time(), kGenesisTime);
}

// A clock is finished only once its current block has passed the stop block; with no stop block,
// only the largest block number counts as finished.
TEST(ClockView, IsFinished) {
    const auto with_stop = synthetic(0, 100);
    EXPECT_FALSE(SimulationClock(with_stop, 100).is_finished());
    EXPECT_TRUE(SimulationClock(with_stop, 101).is_finished());
    const auto open = synthetic();
    constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
    EXPECT_FALSE(SimulationClock(open, kMax - 1).is_finished());
    EXPECT_TRUE(SimulationClock(open, kMax).is_finished());
}
