// Loss versus rebalancing: the pool's price and variance record, the integrated variance and a
// position's accrual, against values worked out by hand (the variance is kept per 12-second block:
// 12 / 31,536,000 years), the loss a pool accrues under a random price against the textbook rate,
// and against the squared returns of the price path on clocks whose block times vary.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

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
        update_protocol_lvr(r, s.block, s.price);
        EXPECT_EQ(r, s.after) << "block " << s.block << " price " << s.price;
    }
}

// The loss a position reads at a block, in decimal-adjusted units of token1.
double read_lvr(test::PoolWorld& w, std::string_view agent, std::uint64_t at) {
    const MetricContext context{w.time(), at, w.shared().address_book, w.shared().spot_oracle};
    PoolMetricEvaluator e(w.state().metrics_collector, context);
    return e.evaluate(ArcStr(agent), FieldAgentUniswapV3(FieldAgentUniswapV3::Variant::LossVersusRebalancing))
        .value();
}

// Block 0 of the generated clock takes no time (it has no block before it), as do blocks that a
// fetched clock maps to one time. A move in such a block is a move like any other: the same swap
// accrues the same loss at block 0 as at block 100, and the record stays finite.
TEST(MetricsLvr, MoveInABlockOfNoTimeCountsOnce) {
    using namespace test;
    const Decimal rich = dec("1000000000000000000000000000");
    double read[2];
    for (std::uint64_t block : {0u, 100u}) {
        PoolWorld w;
        const sim::EthAddr lp = w.wallet("lp", rich, rich);
        const sim::EthAddr trader = w.wallet("trader", rich, rich);
        ASSERT_EQ(w.run(mint(-600, 600, "1000000000000000000"), lp, block), std::nullopt);
        ASSERT_EQ(w.run(swap(true, "10000000000000000"), trader, block), std::nullopt);
        const ProtocolLvr& r = w.state().metrics_collector.lvr;
        EXPECT_TRUE(std::isfinite(r.current_vol_delta) && std::isfinite(r.volatility)) << r.current_vol_delta;
        EXPECT_GT(r.current_vol_delta, 0.0);
        read[block == 0 ? 0 : 1] = read_lvr(w, "lp", block + 400);
    }
    EXPECT_GT(read[0], 0.0);
    EXPECT_DOUBLE_EQ(read[0], read[1]);
}

TEST(MetricsLvr, IntegratedVarianceAndAccrual) {
    const ProtocolLvr r{10, 4.0, 4.0, 2.0, 0.5};
    // Blocks 11 and 12: v = 0.94 · 0.5 + 0.06 · 2 = 0.59, then decayed; each block adds 12 s of v.
    const double dt = 12.0 / 31'536'000.0;
    EXPECT_DOUBLE_EQ(integrated_variance(r, 12), dt * 0.59 * (1.0 + 0.94));
    // Nothing is integrated past the block asked for: at or before the record's block, nothing.
    EXPECT_EQ(integrated_variance(r, 10), 0.0);
    EXPECT_EQ(integrated_variance(r, 3), 0.0);

    // The first action of block 12 accrues the blocks up to 12 at the liquidity active before it.
    PositionLvr p{3.0, 0.0, 0.1};
    const double iv = integrated_variance(r, 12);
    accrue_position_lvr(p, r, 12, 7.0, iv);
    EXPECT_EQ(p.active_liquidity, 7.0);
    EXPECT_DOUBLE_EQ(p.lvr, 0.1 + 2.0 * (dt * 0.59 * 1.94) * 3.0 * 0.25);
    // A later action of the record's own block only takes the new liquidity.
    PositionLvr same{3.0, 0.0, 0.1};
    accrue_position_lvr(same, ProtocolLvr{12, 4.0, 4.0, 2.0, 0.5}, 12, 7.0, iv);
    EXPECT_EQ(same, (PositionLvr{7.0, 0.0, 0.1}));
}

// A long idle stretch costs no more than a short one: the sum of every later block tends to
// 12 s · v / 0.06; NaN stays NaN.
TEST(MetricsLvr, IntegratedVarianceOverLongIdleStretches) {
    const ProtocolLvr r{10, 4.0, 4.0, 2.0, 0.5};
    const double whole = 12.0 / 31'536'000.0 * 0.59 / 0.06000000000000005;
    for (std::uint64_t to : {std::uint64_t{1'000'000'000}, std::numeric_limits<std::uint64_t>::max()})
        EXPECT_NEAR(integrated_variance(r, to), whole, 1e-12 * whole) << to;
    const ProtocolLvr broken{10, 4.0, 4.0, std::nan(""), 0.5};
    EXPECT_TRUE(std::isnan(integrated_variance(broken, std::numeric_limits<std::uint64_t>::max())));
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
    auto read = [&](std::uint64_t at) { return read_lvr(w, "lp", at); };

    double price = 1.0;
    double textbook = 0.0;
    for (std::uint64_t k = 0; k < updates; ++k) {
        textbook += sigma * sigma / 4.0 * std::sqrt(pool_price()) * step_years;
        block += spacing;
        price *= std::exp(-sigma * sigma / 2.0 * step_years + sigma * std::sqrt(step_years) * normal(rng));
        const U160 target = U160::from_f64(std::sqrt(price) * 0x1p96).value();
        const bool down = target < w.state().slot0.sqrt_price_x96;
        // A reading at a block and the accrual of the block's first action agree.
        const double before = k % 97 == 0 ? read(block) : 0.0;
        EXPECT_EQ(w.run(swap(down, "1000000000000000000000000", limit(target)), trader, block), std::nullopt);
        if (k % 97 == 0) {
            EXPECT_DOUBLE_EQ(read(block), before) << block;
        }
    }
    block += spacing;
    textbook += sigma * sigma / 4.0 * std::sqrt(pool_price()) * step_years;
    return read(block) / textbook;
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

// The loss a position accrues from the pool's price record, on clocks whose blocks last 12 seconds
// or vary as fetched block times do: each price move counts its own squared return once, whatever
// the durations of the blocks around it, so the loss accrued over a run equals ¼ · L · Σ √P · r²
// along the pool's price path. The price follows a geometric Brownian motion in real time, block
// by block; the pool takes it at each update, in the order of the collector (the positions accrue
// against the record as it was, then the record takes the price).
enum class BlockTimes { Generated, MissedSlots, Uniform6To30, Exponential13 };

const char* name(BlockTimes c) {
    switch (c) {
        case BlockTimes::Generated: return "generated 12 s";
        case BlockTimes::MissedSlots: return "12 s, 1 % at 24 s";
        case BlockTimes::Uniform6To30: return "uniform 6-30 s";
        case BlockTimes::Exponential13: return "exponential 13 s";
    }
    return "";
}

// Blocks `first` to `last` of a clock, fetched ones as a block list in whole seconds.
sim::SimulationTime clock_of(BlockTimes c, std::uint64_t first, std::uint64_t last, std::mt19937_64& rng) {
    if (c == BlockTimes::Generated) return kGenerated;
    std::uniform_real_distribution<double> unit;
    std::exponential_distribution<double> exponential(1.0 / 13.0);
    orv::MappedVector<sim::BlockInfo> rows;
    std::int64_t t = 1'700'000'000;
    for (std::uint64_t b = first; b <= last; ++b) {
        rows.push_back(sim::BlockInfo{b, UtcTime{t, 0}});
        switch (c) {
            case BlockTimes::MissedSlots: t += unit(rng) < 0.01 ? 24 : 12; break;
            case BlockTimes::Uniform6To30: t += 6 + static_cast<std::int64_t>(unit(rng) * 25.0); break;
            // Rounded to whole seconds, a few blocks share their time with the one before.
            default: t += std::llround(exponential(rng)); break;
        }
    }
    return sim::SimulationTime{first, std::nullopt, sim::LedraBlockProvider{std::move(rows)}};
}

// Updates every `every` blocks, or at random gaps of 1 to 100 blocks when `every` is 0.
double accrued_over_realised(BlockTimes times, double sigma, std::uint64_t every, std::uint64_t seed) {
    constexpr std::uint64_t kFirst = 1'000;
    constexpr std::uint64_t kBlocks = 6'000;
    // Read after a quiet stretch, when the smoothing has taken up every move.
    constexpr std::uint64_t kQuiet = 600;
    constexpr double kLiquidity = 3.0;
    constexpr double kYear = 31'536'000.0;
    std::mt19937_64 rng(seed);
    const sim::SimulationTime time = clock_of(times, kFirst, kFirst + kBlocks + kQuiet, rng);
    std::normal_distribution<double> normal;
    std::uniform_int_distribution<std::uint64_t> gap(1, 100);
    auto next_gap = [&] { return every != 0 ? every : gap(rng); };

    double price = 4.0;
    ProtocolLvr record = new_protocol_lvr(kFirst, price);
    PositionLvr position{kLiquidity, 0.0, 0.0};
    double pool_price = price;
    double realised = 0.0;
    std::uint64_t update = kFirst + next_gap();
    for (std::uint64_t block = kFirst + 1; block <= kFirst + kBlocks; ++block) {
        const double dt =
            static_cast<double>(time.timestamp_at_block(block).secs - time.timestamp_at_block(block - 1).secs) / kYear;
        price *= std::exp(-sigma * sigma / 2.0 * dt + sigma * std::sqrt(dt) * normal(rng));
        if (block != update) continue;
        update += next_gap();
        const double r = price / pool_price - 1.0;
        realised += std::sqrt(price) * r * r;
        pool_price = price;

        accrue_position_lvr(position, record, block, kLiquidity, integrated_variance(record, block));
        update_protocol_lvr(record, block, price);
    }
    const std::uint64_t read = kFirst + kBlocks + kQuiet;
    const double accrued =
        std::sqrt(record.last_price) * integrated_variance(record, read) * position.active_liquidity * 0.25 +
        position.lvr;
    return accrued / (0.25 * kLiquidity * realised);
}

TEST(MetricsLvr, EachMoveCountsOnceWhateverTheBlockTimes) {
    std::uint64_t seed = 11;
    for (BlockTimes times :
         {BlockTimes::Generated, BlockTimes::MissedSlots, BlockTimes::Uniform6To30, BlockTimes::Exponential13}) {
        for (double sigma : {0.2, 1.0}) {
            for (std::uint64_t every : {1u, 10u, 50u, 0u}) {
                const double ratio = accrued_over_realised(times, sigma, every, seed++);
                EXPECT_NEAR(ratio, 1.0, 0.03) << name(times) << ", sigma " << sigma << ", updates "
                                              << (every != 0 ? "every " + std::to_string(every) + " blocks"
                                                             : std::string("at random gaps of 1-100 blocks"));
            }
        }
    }
}

}  // namespace
}  // namespace orv::univ3
