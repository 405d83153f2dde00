// Loss versus rebalancing: the pool's price and variance record, the integrated variance and a
// position's accrual, against values worked out by hand (12-second blocks: a step of 12 / 31,536,000
// years).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "uniswap_v3/metrics/lvr.hpp"

namespace orv::univ3 {
namespace {

const sim::SimulationTime kGenerated{0, std::nullopt, sim::SimulationBlockProvider{}};

TEST(MetricsLvr, PoolRecordFollowsThePriceBlockByBlock) {
    ProtocolLvr r = new_protocol_lvr(10, 1.0);
    EXPECT_EQ(r, (ProtocolLvr{10, 1.0, 1.0, 0.0, 0.0}));

    struct Step {
        std::uint64_t block;
        double price;
        ProtocolLvr after;
    };
    const Step steps[] = {
        // Next block: measured against the last price, which becomes the price before.
        {11, 1.01, {11, 1.01, 1.0, 262.80000000000047, 0.0}},
        // Same block again: measured against the price before the block; the estimate stays.
        {11, 1.02, {11, 1.02, 1.0, 1051.2000000000019, 0.0}},
        // Three blocks later: the latest delta mixed in, then decayed twice.
        {14, 1.0, {14, 1.0, 1.02, 1010.3806228373745, 55.73041920000014}},
    };
    for (const Step& s : steps) {
        update_protocol_lvr(r, kGenerated, s.block, s.price);
        EXPECT_EQ(r, s.after) << "block " << s.block << " price " << s.price;
    }
}

// A step of no time (block 0 of the generated clock, or blocks before a fetched list, which all
// take the list's first time) leaves the variance as it was instead of making it infinite or NaN.
TEST(MetricsLvr, ZeroTimeStepSkipsTheVarianceUpdate) {
    const sim::SimulationTime fetched{
        0, std::nullopt, sim::LedraBlockProvider{{sim::BlockInfo{100, UtcTime{1'700'000'000, 0}},
                                                  sim::BlockInfo{101, UtcTime{1'700'000'012, 0}}}}};
    struct Case {
        const sim::SimulationTime* time;
        std::uint64_t first, second;
    };
    for (const Case& c : {Case{&kGenerated, 0, 0}, Case{&fetched, 50, 51}}) {
        ProtocolLvr r{c.first, 1.0, 1.0, 3.0, 5.0};
        update_protocol_lvr(r, *c.time, c.first, 2.0);
        EXPECT_EQ(r, (ProtocolLvr{c.first, 2.0, 1.0, 3.0, 5.0}));
        update_protocol_lvr(r, *c.time, c.second, 4.0);
        EXPECT_TRUE(std::isfinite(r.volatility) && std::isfinite(r.current_vol_delta)) << r.volatility;
        EXPECT_EQ(r.last_price, 4.0);
        EXPECT_TRUE(std::isfinite(integrated_variance(r, *c.time, c.second + 5)));
    }
    // With time passing again the estimate takes up the moves.
    ProtocolLvr r{0, 1.0, 1.0, 0.0, 0.0};
    update_protocol_lvr(r, kGenerated, 0, 2.0);
    update_protocol_lvr(r, kGenerated, 1, 2.2);
    EXPECT_GT(r.current_vol_delta, 0.0);
    EXPECT_TRUE(std::isfinite(r.current_vol_delta));
}

TEST(MetricsLvr, IntegratedVarianceAndAccrual) {
    const ProtocolLvr r{10, 4.0, 4.0, 2.0, 0.5};
    // Blocks 10 to 12: v = 0.94 v + 0.06 delta, then decayed; each block adds 12 s of v².
    EXPECT_EQ(integrated_variance(r, kGenerated, 12), 3.5291471574429225e-07);

    // The first action of block 13 accrues the blocks up to 12 at the liquidity active before it.
    PositionLvr p{3.0, 0.0, 0.1};
    IntegratedVariance iv(r, kGenerated, 12);
    accrue_position_lvr(p, r, 13, 7.0, iv);
    EXPECT_EQ(p, (PositionLvr{7.0, 0.0, 0.10000052937207363}));
    // A later action of the record's own block only takes the new liquidity.
    PositionLvr same{3.0, 0.0, 0.1};
    accrue_position_lvr(same, ProtocolLvr{13, 4.0, 4.0, 2.0, 0.5}, 13, 7.0, iv);
    EXPECT_EQ(same, (PositionLvr{7.0, 0.0, 0.1}));
}

// Stopping once the decayed estimate squares to 0 gives the sum of every block of a long idle
// stretch, and a NaN estimate ends at once.
TEST(MetricsLvr, IntegratedVarianceOverLongIdleStretches) {
    const ProtocolLvr r{10, 4.0, 4.0, 2.0, 0.5};
    EXPECT_EQ(integrated_variance(r, kGenerated, 1'000'000'000), integrated_variance(r, kGenerated, 40'000));
    EXPECT_EQ(integrated_variance(r, kGenerated, std::numeric_limits<std::uint64_t>::max()),
              integrated_variance(r, kGenerated, 40'000));
    const ProtocolLvr broken{10, 4.0, 4.0, std::nan(""), 0.5};
    EXPECT_TRUE(std::isnan(integrated_variance(broken, kGenerated, std::numeric_limits<std::uint64_t>::max())));
}

}  // namespace
}  // namespace orv::univ3
