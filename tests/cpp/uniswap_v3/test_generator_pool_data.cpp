// The set-up data of a pool built from market data: the liquidity of positions, the tick map and
// the active liquidity rebuilt from them with checked arithmetic, and the loading order and
// failures of the queries behind it.
#include <gtest/gtest.h>

#include "market_pool_support.hpp"
#include "pool_test_support.hpp"
#include "uniswap_v3/generators/pool_data.hpp"

namespace orv::univ3 {
namespace {

using namespace test;

std::string outcome(const Result<U128, ScaledIntegerError>& r) {
    if (r) return r->to_string();
    return r.error() == ScaledIntegerError::Negative ? "negative" : "too large";
}

TEST(PoolSetupData, LiquidityOfAPosition) {
    EXPECT_EQ(liquidity_scale_exponent(6, 18), 12u);
    EXPECT_EQ(liquidity_scale_exponent(6, 17), 11u);  // an odd sum is halved downward
    const std::string max128 = U128::MAX.to_string();
    struct Case {
        std::string lp_amount;
        std::uint32_t exponent;
        std::string result;
    };
    const Case cases[] = {
        {"1.9", 0, "1"},
        {"0.4", 0, "0"},
        {"0.0000000005", 12, "500"},
        {"1.5", 12, "1500000000000"},
        {"1e5", 0, "100000"},  // a negative scale
        {"0", 255, "0"},
        {"0.00", 0, "0"},
        {max128, 0, max128},
        {"3.40282366920938463463374607431768211455e38", 0, max128},
        {"340282366920938463463374607431768211456", 0, "too large"},
        {"1", 39, "too large"},
        {"123456789012345678901234567890123456789012345", 0, "too large"},
        {"1e-400", 12, "0"},
        {"-0.4", 0, "negative"},
        {"-1", 12, "negative"},
    };
    for (const Case& c : cases) EXPECT_EQ(outcome(scaled_integer(big(c.lp_amount), c.exponent)), c.result) << c.lp_amount;
}

std::string ticks_text(const std::vector<InitialTick>& ticks) {
    std::string out;
    for (const auto& t : ticks)
        out += std::to_string(t.tick) + " {" + t.liquidity_gross.to_string() + ", " + t.liquidity_net.to_string() + "} ";
    return out;
}

TEST(PoolSetupData, TickMapFromPositions) {
    struct Case {
        std::vector<sim::UniswapV3PositionRow> rows;
        std::string ticks;
    };
    const Case cases[] = {
        {{}, ""},
        {{position(-60, 60, "5"), position(0, 60, "3")}, "-60 {5, 5} 0 {3, 3} 60 {8, -8} "},
        // Equal bounds: one entry, twice the liquidity gross and no net.
        {{position(60, 60, "4")}, "60 {8, 0} "},
        // A position without liquidity still names its ticks.
        {{position(-120, 120, "0.4")}, "-120 {0, 0} 120 {0, 0} "},
        // Bounds in either order are taken as they come.
        {{position(120, -120, "1")}, "-120 {1, -1} 120 {1, 1} "},
    };
    for (const Case& c : cases) {
        auto ticks = ticks_from_liquidity_positions(c.rows, 0, 60);
        ASSERT_TRUE(ticks) << ticks.error().to_string();
        EXPECT_EQ(ticks_text(*ticks), c.ticks);
        for (const auto& t : *ticks) EXPECT_EQ(t.fee_growth_outside_x128, Pair<U256>{});
    }

    const std::vector<sim::UniswapV3PositionRow> rows{position(-60, 60, "5"), position(0, 60, "3")};
    EXPECT_EQ(active_liquidity_at_tick(-60, rows, 0).value(), U128(5u));  // the lower bound is in
    EXPECT_EQ(active_liquidity_at_tick(0, rows, 0).value(), U128(8u));
    EXPECT_EQ(active_liquidity_at_tick(59, rows, 0).value(), U128(8u));
    EXPECT_EQ(active_liquidity_at_tick(60, rows, 0).value(), U128{});  // the upper bound is out
    EXPECT_EQ(active_liquidity_at_tick(0, {}, 0).value(), U128{});
}

// What would wrap in 128-bit arithmetic (or hand the engine a tick it cannot hold) is an error
// naming the position or the tick.
TEST(PoolSetupData, TickMapArithmeticIsChecked) {
    const std::string half = (U128::ONE << 127).to_string(), below_half = ((U128::ONE << 127) - U128::ONE).to_string();
    const std::string quarter = (U128::ONE << 126).to_string();
    struct Case {
        std::vector<sim::UniswapV3PositionRow> rows;
        std::string error;  // empty: accepted
    };
    const Case cases[] = {
        {{position(-60, 60, "-1.5", 7)}, "liquidity position 7 [-60, 60): liquidity -1.5 × 10^0 is negative"},
        {{position(-60, 60, "-0.4")}, "liquidity position [-60, 60): liquidity -0.4 × 10^0 is negative"},
        {{position(-60, 60, "340282366920938463463374607431768211456")},
         "liquidity position [-60, 60): liquidity 340282366920938463463374607431768211456 × 10^0 does not fit 128 bits"},
        {{position(-887280, 60, "1")}, "liquidity position [-887280, 60): tick -887280 is outside -887272 … 887272"},
        {{position(-60, 887340, "1")}, "liquidity position [-60, 887340): tick 887340 is outside -887272 … 887272"},
        {{position(-60, 70, "1", 3)}, "liquidity position 3 [-60, 70): tick 70 is not a multiple of the tick spacing 60"},
        // A net liquidity of 2^127 has no signed 128-bit negation.
        {{position(-60, 60, half.c_str())}, "liquidity_net of tick -60 is " + half + ", beyond 127 bits of magnitude"},
        {{position(-60, 60, below_half.c_str())}, ""},
        {{position(-60, 60, quarter.c_str()), position(-60, 120, quarter.c_str())},
         "liquidity_net of tick -60 is " + half + ", beyond 127 bits of magnitude"},
        // Gross liquidity beyond 128 bits at a tick shared by several positions.
        {{position(-60, 60, below_half.c_str()), position(-120, 60, below_half.c_str()),
          position(-180, 60, below_half.c_str())},
         "liquidity_gross of tick 60 is " + (U256(U128::ONE << 127) * U256(3u) - U256(3u)).to_string() +
             ", beyond 128 bits"},
    };
    for (const Case& c : cases) {
        const auto ticks = ticks_from_liquidity_positions(c.rows, 0, 60);
        if (c.error.empty()) {
            EXPECT_TRUE(ticks) << ticks.error().to_string();
        } else {
            ASSERT_FALSE(ticks) << c.error;
            EXPECT_EQ(ticks.error().to_string(), "Generic error: " + c.error);
        }
    }
    // The active liquidity is summed without wrapping too.
    const std::vector<sim::UniswapV3PositionRow> wide{position(-60, 60, below_half.c_str()),
                                                      position(-120, 60, below_half.c_str()),
                                                      position(-180, 60, below_half.c_str())};
    EXPECT_EQ(active_liquidity_at_tick(0, wide, 0).error().to_string(),
              "Generic error: the liquidity active at tick 0 is " +
                  (U256(U128::ONE << 127) * U256(3u) - U256(3u)).to_string() + ", beyond 128 bits");
}

class PoolSetupLoading : public ::testing::Test {
protected:
    void SetUp() override {
        add_pool(*source, kPool, description("T6", "T18", 6, 18), 9, 0, "79228162514264337593543950336",
                 {position(-20, 20, "0.0000000005"), position(-10, 20, "0")});
        add_blocks(*source, 5, 9);
    }
    std::string error_of(std::uint64_t block = 9, std::optional<sim::EthAddr> other = std::nullopt) const {
        const sim::EthAddr pool = other.value_or(kPool);
        auto d = load_pool_data(*source, block, pool);
        return d ? "loaded" : d.error().to_string();
    }

    std::vector<std::string> queries() const {
        std::vector<std::string> out;
        for (const auto& c : source->calls()) out.push_back(c.query);
        return out;
    }

    const sim::EthAddr kPool = addr('c');
    std::shared_ptr<sim::InMemoryMarketDataSource> source = std::make_shared<sim::InMemoryMarketDataSource>();
};

TEST_F(PoolSetupLoading, LoadsInOrder) {
    const PoolSetupData d = load_pool_data(*source, 9, kPool).value();
    EXPECT_EQ(d.pool_info, description("T6", "T18", 6, 18));
    EXPECT_EQ(d.sqrt_price_x96, big_uint("79228162514264337593543950336"));
    EXPECT_EQ(d.tick, 0);
    EXPECT_EQ(d.active_liquidity, U128(500u));
    EXPECT_EQ(ticks_text(d.ticks), "-20 {500, 500} -10 {0, 0} 20 {500, -500} ");
    const auto calls = source->calls();
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[1], (sim::InMemoryMarketDataSource::Call{"uniswap_v3_slot0", kPool.to_lower_hex(), "9"}));
    // The positions are asked at the block's time.
    EXPECT_EQ(calls[3].last, sim::kGenesisTime.plus_seconds(108).to_rfc3339());
}

TEST_F(PoolSetupLoading, Failures) {
    // No description: nothing else is asked.
    EXPECT_EQ(error_of(9, addr('e')), "Pool not found: Asset { address: " + addr('e').to_lower_hex() + " }");
    EXPECT_EQ(queries(), (std::vector<std::string>{"uniswap_v3_pool_description"}));
    // No slot0 at the block: the block list is not asked.
    EXPECT_EQ(error_of(8), "Ledra error: No slot0 data found for block_number 8");
    EXPECT_EQ(queries().back(), "uniswap_v3_slot0");
    EXPECT_EQ(error_of(20), "Ledra error: No block for this BlockNumber");
    EXPECT_EQ(queries().back(), "blocks_from_interval");
    // A position the engine could not hold fails the load.
    source->positions[kPool].push_back(position(-20, 25, "1", 42));
    EXPECT_EQ(error_of(),
              "Generic error: liquidity position 42 [-20, 25): tick 25 is not a multiple of the tick spacing 10");
    source->fail_with = sim::make_generic_error("query failed");
    EXPECT_EQ(error_of(), "Generic error: query failed");
}

}  // namespace
}  // namespace orv::univ3
