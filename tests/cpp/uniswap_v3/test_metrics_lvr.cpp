// Loss versus rebalancing: the pool's price and variance record, the integrated variance and a
// position's accrual, against values worked out by hand (12-second blocks: a step of 12 / 31,536,000
// years), and the loss a pool accrues under a random price against the textbook rate.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

#include "pool_payloads.hpp"
#include "pool_test_support.hpp"
#include "uniswap_v3/metrics/lvr.hpp"
#include "uniswap_v3/metrics/values.hpp"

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
    // Blocks 11 and 12: v = 0.94 · 0.5 + 0.06 · 2 = 0.59, then decayed; each block adds 12 s of v.
    const double dt = 12.0 / 31'536'000.0;
    EXPECT_DOUBLE_EQ(integrated_variance(r, kGenerated, 12), dt * 0.59 * (1.0 + 0.94));
    // Nothing is integrated past the block asked for: at or before the record's block, nothing.
    EXPECT_EQ(integrated_variance(r, kGenerated, 10), 0.0);
    EXPECT_EQ(integrated_variance(r, kGenerated, 3), 0.0);

    // The first action of block 12 accrues the blocks up to 12 at the liquidity active before it.
    PositionLvr p{3.0, 0.0, 0.1};
    IntegratedVariance iv(r, kGenerated, 12);
    accrue_position_lvr(p, r, 12, 7.0, iv);
    EXPECT_EQ(p.active_liquidity, 7.0);
    EXPECT_DOUBLE_EQ(p.lvr, 0.1 + 2.0 * (dt * 0.59 * 1.94) * 3.0 * 0.25);
    // A later action of the record's own block only takes the new liquidity.
    PositionLvr same{3.0, 0.0, 0.1};
    accrue_position_lvr(same, ProtocolLvr{12, 4.0, 4.0, 2.0, 0.5}, 12, 7.0, iv);
    EXPECT_EQ(same, (PositionLvr{7.0, 0.0, 0.1}));
}

// Block times from market data are summed block by block, each block weighted by its own time
// step; rows 12 seconds apart give the sum of the generated clock.
TEST(MetricsLvr, IntegratedVarianceOverFetchedBlockTimes) {
    auto fetched = [](std::initializer_list<std::int64_t> offsets) {
        std::vector<sim::BlockInfo> rows;
        std::uint64_t number = 100;
        for (std::int64_t o : offsets) rows.push_back(sim::BlockInfo{number++, UtcTime{1'700'000'000 + o, 0}});
        return sim::SimulationTime{0, std::nullopt, sim::LedraBlockProvider{std::move(rows)}};
    };
    const ProtocolLvr r{100, 4.0, 4.0, 2.0, 0.5};
    const double year = 31'536'000.0;
    // A missed slot: block 102 comes 24 seconds after 101.
    const sim::SimulationTime irregular = fetched({0, 12, 36, 48});
    EXPECT_DOUBLE_EQ(integrated_variance(r, irregular, 103), 0.59 * (12.0 + 0.94 * 24.0 + 0.94 * 0.94 * 12.0) / year);
    // Past the last row the clock goes on at 12 seconds a block.
    EXPECT_DOUBLE_EQ(integrated_variance(r, irregular, 104),
                     0.59 * (12.0 + 0.94 * 24.0 + 0.94 * 0.94 * 12.0 + 0.94 * 0.94 * 0.94 * 12.0) / year);

    const sim::SimulationTime regular = fetched({0, 12, 24, 36, 48});
    const ProtocolLvr generated_record{100, 4.0, 4.0, 2.0, 0.5};
    for (std::uint64_t to : {101u, 104u, 150u, 5'000u})
        EXPECT_NEAR(integrated_variance(r, regular, to), integrated_variance(generated_record, kGenerated, to),
                    1e-13 * integrated_variance(generated_record, kGenerated, to))
            << to;
}

// A long idle stretch costs no more than a short one: the sum of every later block tends to
// 12 s · v / 0.06, on either clock; NaN stays NaN.
TEST(MetricsLvr, IntegratedVarianceOverLongIdleStretches) {
    const ProtocolLvr r{10, 4.0, 4.0, 2.0, 0.5};
    const double whole = 12.0 / 31'536'000.0 * 0.59 / 0.06000000000000005;
    const sim::SimulationTime fetched{
        0, std::nullopt, sim::LedraBlockProvider{{sim::BlockInfo{10, UtcTime{1'700'000'000, 0}},
                                                  sim::BlockInfo{11, UtcTime{1'700'000'012, 0}}}}};
    for (const sim::SimulationTime* time : {&kGenerated, &fetched}) {
        // The generated clock saturates at the end of its time range: that stretch is walked.
        for (std::uint64_t to : {std::uint64_t{1'000'000'000}, std::numeric_limits<std::uint64_t>::max()})
            EXPECT_NEAR(integrated_variance(r, *time, to), whole, 1e-12 * whole) << to;
    }
    const ProtocolLvr broken{10, 4.0, 4.0, std::nan(""), 0.5};
    EXPECT_TRUE(std::isnan(integrated_variance(broken, kGenerated, std::numeric_limits<std::uint64_t>::max())));
    EXPECT_TRUE(std::isnan(integrated_variance(broken, fetched, std::numeric_limits<std::uint64_t>::max())));
}

// The pool follows a geometric Brownian price of volatility σ, moved by a swap every `spacing`
// blocks, and holds one full-range position of one unit of decimal-adjusted liquidity. The loss
// read at the end matches the textbook rate σ² / 4 · L · √P integrated along the same path, for
// any spacing of the updates.
double lvr_over_textbook(double sigma, std::uint64_t spacing, std::uint64_t updates, std::uint64_t seed) {
    using namespace test;
    const Decimal rich = dec("1000000000000000000000000000");
    PoolWorld w;
    const sim::EthAddr lp = w.wallet("lp", rich, rich);
    const sim::EthAddr trader = w.wallet("trader", rich, rich);
    std::uint64_t block = 100;
    EXPECT_EQ(w.run(mint(-887220, 887220, "1000000000000000000"), lp, block), std::nullopt);

    const double year = 31'536'000.0;
    const double step_years = static_cast<double>(spacing) * 12.0 / year;
    std::mt19937_64 rng(seed);
    std::normal_distribution<double> normal;
    auto pool_price = [&] {
        const double s = w.state().slot0.sqrt_price_x96.to_f64() / 0x1p96;
        return s * s;
    };
    auto read_lvr = [&](std::uint64_t at) {
        const MetricContext context{w.time(), at, w.shared().address_book, w.shared().spot_oracle};
        PoolMetricEvaluator e(w.state().metrics_collector, context);
        return e.evaluate(ArcStr("lp"), FieldAgentUniswapV3(FieldAgentUniswapV3::Variant::LossVersusRebalancing))
            .value();
    };

    double price = 1.0;
    double textbook = 0.0;
    for (std::uint64_t k = 0; k < updates; ++k) {
        textbook += sigma * sigma / 4.0 * std::sqrt(pool_price()) * step_years;
        block += spacing;
        price *= std::exp(-sigma * sigma / 2.0 * step_years + sigma * std::sqrt(step_years) * normal(rng));
        const U160 target = U160::from_f64(std::sqrt(price) * 0x1p96).value();
        const bool down = target < w.state().slot0.sqrt_price_x96;
        // A reading at a block and the accrual of the block's first action agree.
        const double before = k % 97 == 0 ? read_lvr(block) : 0.0;
        EXPECT_EQ(w.run(swap(down, "1000000000000000000000000", limit(target)), trader, block), std::nullopt);
        if (k % 97 == 0) {
            EXPECT_DOUBLE_EQ(read_lvr(block), before) << block;
        }
    }
    block += spacing;
    textbook += sigma * sigma / 4.0 * std::sqrt(pool_price()) * step_years;
    return read_lvr(block) / textbook;
}

TEST(MetricsLvr, AccruedLossMatchesTheTextbookRateUnderARandomPrice) {
    std::uint64_t seed = 7;
    for (double sigma : {0.2, 0.6, 1.0}) {
        double low = std::numeric_limits<double>::infinity();
        double high = 0.0;
        for (std::uint64_t spacing : {1u, 10u, 50u}) {
            const double ratio = lvr_over_textbook(sigma, spacing, 3000, seed++);
            EXPECT_NEAR(ratio, 1.0, 0.1) << "sigma " << sigma << " every " << spacing << " blocks";
            low = std::min(low, ratio);
            high = std::max(high, ratio);
        }
        EXPECT_LT(high / low, 1.1) << "sigma " << sigma;
    }
}

}  // namespace
}  // namespace orv::univ3
