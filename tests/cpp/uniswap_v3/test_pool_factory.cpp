// Building pools: custom pools from a spot price and an amount, pools copied from market data,
// and the factory that checks, reads and builds a configuration section.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "market_pool_support.hpp"
#include "pool_test_support.hpp"
#include "sim/market_data/in_memory_source.hpp"
#include "uniswap_v3/pool/factory.hpp"

namespace orv::univ3 {
namespace {

using namespace test;

// Fixture shared by the tests below: it fills an in-memory market data source with four tokens and
// points the global data source factory at it, so every build reads only what a test stores there.
class PoolBuilding : public ::testing::Test {
protected:
    void SetUp() override {
        source = std::make_shared<sim::InMemoryMarketDataSource>();
        // T18 and U18 have 18 decimals and T6 and T9 have 6 and 9, so pairs of them exercise the
        // decimal scaling; every token gets the same placeholder address.
        for (auto [symbol, decimals] : {std::pair{"T18", 18}, {"U18", 18}, {"T6", 6}, {"T9", 9}})
            source->tokens[symbol] = sim::TokenInfoRow{"0x" + std::string(40, '1'), std::nullopt, symbol,
                                                        static_cast<std::uint8_t>(decimals), true};
        // Global market data state is cleared before the factory is installed, so a source left by
        // an earlier test is not reused.
        sim::MarketDataTesting::reset();
        std::shared_ptr<const sim::MarketDataSource> s = source;
        // The factory ignores the configuration path and always returns this fixture's source, so
        // the file name passed next need not exist.
        sim::set_market_data_source_factory(
            [s](const std::string&) -> Result<sim::SharedDataSource, sim::CoreError> { return sim::SharedDataSource(s); });
        ASSERT_TRUE(sim::data_source_with_config("unused.toml"));
        // The simulation runs from block 10 to block 20; FromMarketData relies on the start at 10
        // to read pool state at block 9.
        ctx.time = sim::SimulationTime{10, 20, sim::SimulationBlockProvider{}};
        ctx.ledra_client = source;
    }
    void TearDown() override {
        // Both the factory and the global state are cleared so later tests do not see this source.
        sim::set_market_data_source_factory(nullptr);
        sim::MarketDataTesting::reset();
    }

    // The spot price of every custom pool: `price` of token0 in token1.
    void price(double p, const char* token0 = "T18", const char* token1 = "U18") {
        const TokenSymbolPair pair = TokenSymbolPair::from_str(std::string(token0) + "/" + token1).value();
        // The oracle is built each time the factory calls this closure; a failed build comes back
        // as the error text "no oracle".
        ctx.spot_oracle = [pair, p]() -> Result<sim::SpotOracle, Error> {
            sim::SpotOracleBuilder b{pair.quote(), sim::ExecutionMode::Simulation, {}, {}};
            // Two points at the same price keep the spot price constant over the whole span the
            // oracle covers.
            b.processes.push_back(sim::CustomSpotOracle{pair, {{0, p}, {4000000000, p}}});
            auto oracle = sim::SpotOracle::build(std::move(b));
            if (!oracle) return Error("no oracle");
            return std::move(*oracle);
        };
    }

    // Builds an unchecked custom-pool configuration from strings. The fee tier is a fraction
    // (0.003 is 0.3 %), and the initial balance is counted in token0 unless in_token1 is set.
    static config::Pool<config::UniswapV3CustomState> custom(const char* t0, const char* t1, const char* tier,
                                                              const char* amount, bool in_token1 = false) {
        config::Pool<config::UniswapV3CustomState> p;
        p.pool_name = SimpleIdentifier::create("custom").value();
        p.data.symbol_token0 = sym(t0);
        p.data.symbol_token1 = sym(t1);
        p.data.fee_tier = config::Amount{dec(tier)};
        p.data.initial_balance = {config::Amount{dec(amount)}, in_token1 ? config::BalanceUnit::Token1 : config::BalanceUnit::Token0};
        return p;
    }

    // Kept as the concrete type so tests can add rows and read the recorded calls; ctx holds the
    // same object through a shared pointer.
    std::shared_ptr<sim::InMemoryMarketDataSource> source;
    FactoryContext ctx;
};

// In these cases the fee is the tier in millionths (0.003 gives 3000). The tick is the floor of
// log base 1.0001 of the price in raw units. Liquidity is the raw amount times the square root of
// that raw price for a token0 balance, or the raw amount divided by it for a token1 balance.
TEST_F(PoolBuilding, CustomPoolFormulas) {
    struct Case {
        const char *t0, *t1, *tier, *amount;
        bool in_token1;
        double price;
        std::uint32_t fee;
        int tick;
        double liquidity;  // before rounding
    };
    // Price 4 gives log(4)/log(1.0001) ≈ 13863.6, so tick 13863. 2e18 raw token0 times √4 gives
    // 4e18, and 2e18 raw token1 over √4 gives 1e18. T6 in U18 at price 1 is 1e12 raw, giving tick
    // 276324 and liquidity 1e6 · 1e6. T6 in T9 is 1e3 raw, giving tick 69081 and liquidity 3e6 ·
    // 10^1.5.
    const Case cases[] = {
        {"T18", "U18", "0.003", "1", false, 1.0, 3000, 0, 1e18},
        {"T18", "U18", "0.0005", "1", false, 1.0, 500, 0, 1e18},
        {"T18", "U18", "0.01", "2", false, 4.0, 10000, 13863, 4e18},
        {"T18", "U18", "0.01", "2", true, 4.0, 10000, 13863, 1e18},
        {"T6", "U18", "0.003", "1", false, 1.0, 3000, 276324, 1e12},
        {"T6", "T9", "0.003", "3", false, 1.0, 3000, 69081, 3 * std::pow(10.0, 7.5)},
    };
    for (const Case& c : cases) {
        // Each case installs its own oracle because the pair and the price change from case to
        // case.
        price(c.price, c.t0, c.t1);
        auto pool = custom_pool_state(custom(c.t0, c.t1, c.tier, c.amount, c.in_token1), ctx);
        ASSERT_TRUE(pool) << c.t0 << c.t1 << ": " << pool.error().to_string();
        const UniswapV3State& s = pool->initial_pool_state();
        EXPECT_EQ(pool->fee(), c.fee) << c.tier;
        EXPECT_EQ(s.slot0.tick, I24(c.tick)) << c.t0 << c.t1 << c.price;
        // The stored square-root price is the exact price of the floored tick, while liquidity
        // follows the oracle price itself; at price 4 that is 4e18, not the value at 1.0001^13863.
        EXPECT_EQ(s.slot0.sqrt_price_x96, *get_sqrt_ratio_at_tick(I24(c.tick)));
        // The expected liquidity is rounded to the nearest integer before conversion.
        EXPECT_EQ(s.liquidity, *U128::from_f64(std::floor(c.liquidity + 0.5))) << c.t0 << c.t1;
        EXPECT_EQ(pool->tick_spacing(), I24(1));
        // One full-range position, not entered in the positions.
        ASSERT_EQ(s.ticks.size(), 2u);
        // A full-range position adds its liquidity at MIN_TICK and removes it at MAX_TICK.
        EXPECT_EQ(s.ticks.at(MIN_TICK).liquidity_net, s.liquidity.as_signed());
        EXPECT_EQ(s.ticks.at(MAX_TICK).liquidity_net, -s.liquidity.as_signed());
        EXPECT_TRUE(s.positions.empty());
        // Both ends have their bitmap bit set. A search down from MIN_TICK, which includes the
        // start, finds an initialized tick, and so does a search up from just below MAX_TICK.
        EXPECT_EQ(next_initialized_tick_within_one_word(s.tick_bitmap, I24(MIN_TICK), I24(1), true)->initialized, true);
        EXPECT_EQ(next_initialized_tick_within_one_word(s.tick_bitmap, I24(MAX_TICK - 1), I24(1), false)->initialized, true);
    }
}

// Each case must fail with exactly this text. A missing token on either side, a fee tier or amount
// out of range, or an unusable spot price stops the build.
TEST_F(PoolBuilding, CustomPoolRefusals) {
    struct Case {
        const char *t0, *t1, *tier, *amount;
        double price;
        std::string error;
    };
    // A zero or an infinite price fails in a 24-bit conversion with the helper's text. In the
    // overflow case, 1e21 tokens are 1e39 raw; times √1e6 = 1e3 that is about 1e42, beyond the
    // 128-bit limit of about 3.4e38.
    const Case cases[] = {
        {"T18", "XX", "0.003", "1", 1.0, "Token XX not found"},
        {"XX", "U18", "0.003", "1", 1.0, "Token XX not found"},
        {"T18", "U18", "nan", "1", 1.0, "fee tier NaN is not a fraction from 0 up to 1"},
        {"T18", "U18", "-0.01", "1", 1.0, "fee tier -0.01 is not a fraction from 0 up to 1"},
        {"T18", "U18", "1", "1", 1.0, "fee tier 1 is not a fraction from 0 up to 1"},
        {"T18", "U18", "0.003", "nan", 1.0, "initial balance amount NaN is not a non-negative number"},
        {"T18", "U18", "0.003", "-1", 1.0, "initial balance amount -1 is not a non-negative number"},
        {"T18", "U18", "0.003", "1", std::nan(""), "spot price NaN of T18 in U18 is not a non-negative number"},
        {"T18", "U18", "0.003", "1", -2.0, "spot price -2 of T18 in U18 is not a non-negative number"},
        {"T18", "U18", "0.003", "1", 0.0, uint_conversion_error_text(24, true)},
        {"T18", "U18", "0.003", "1", INFINITY, uint_conversion_error_text(24, true)},
        {"T18", "U18", "0.003", "1", 1e300, "T"},
        {"T18", "U18", "0.003", "1000000000000000000000", 1e6, "liquidity overflow"},
    };
    for (const Case& c : cases) {
        price(c.price, c.t0, c.t1);
        // The balance here is always counted in token0.
        auto pool = custom_pool_state(custom(c.t0, c.t1, c.tier, c.amount), ctx);
        ASSERT_FALSE(pool) << c.error;
        EXPECT_EQ(pool.error().to_string(), c.error);
    }
}

// Tokens T6 and T18 (6 and 18 decimals, so one human unit of liquidity is 10^12), a 0.05 % fee,
// spacing 10, price 1 (tick 0) and two positions: 500 over [-20, 20) and none over [-10, 20).
PoolSetupData pool_data() {
    PoolSetupData d;
    d.pool_info = description("T6", "T18", 6, 18);
    // 2^96 is the square-root price of 1 in Q64.96, so the pool starts at tick 0; FromMarketData
    // checks it as U160::ONE << 96.
    d.sqrt_price_x96 = big_uint("79228162514264337593543950336");
    d.active_liquidity = U128(500u);
    // Each row is fee growth outside, liquidity gross, liquidity net and the tick. The row at -10
    // has no liquidity, so the tests can check that such a tick is kept but gets no bitmap bit.
    d.ticks = {{Pair<U256>{}, U128(500u), I128(500), -20},
               {Pair<U256>{}, U128{}, I128{}, -10},
               {Pair<U256>{}, U128(500u), I128(-500), 20}};
    return d;
}

// Stores the pool of pool_data as market rows. 0.0000000005 human units of liquidity at 10^12 raw
// per unit is the 500 of pool_data, and the second position is empty.
void add_market_pool(sim::InMemoryMarketDataSource& s, const sim::EthAddr& address) {
    add_pool(s, address, description("T6", "T18", 6, 18), 9, 0, "79228162514264337593543950336",
             {position(-20, 20, "0.0000000005"), position(-10, 20, "0")});
}

// Forty 'c' characters, the address FromMarketData stores its pool under with addr('c').
const EthAddress kPoolAddress = EthAddress::create("0x" + std::string(40, 'c')).value();

// Pool state is read at block 9, the block before the start at 10, whose expected time is 108 s
// after genesis. The first observation is stamped 120 s after genesis, the start block's time.
TEST_F(PoolBuilding, FromMarketData) {
    const IdentifierOrAddr id = SimpleIdentifier::create("copy").value();
    add_market_pool(*source, addr('c'));
    add_blocks(*source, 0, 9);
    const MarketDataAccess access{source, sim::StateRuntime::instance().value()};
    auto pool = uniswap_v3_from_data_source(id, kPoolAddress, ctx.time, access);
    ASSERT_TRUE(pool) << pool.error().to_string();
    // Description, then slot0 and the block's time at the block before the start (asked
    // together, so in either order), then the positions open at that time.
    const std::string a = addr('c').to_lower_hex();
    const std::string t9 = sim::kGenesisTime.plus_seconds(108).to_rfc3339();
    auto calls = source->calls();
    ASSERT_EQ(calls.size(), 4u);
    // The two middle queries run together and may be recorded in either order, so they are sorted
    // before the comparison.
    std::sort(calls.begin() + 1, calls.begin() + 3, [](const auto& x, const auto& y) { return x.query < y.query; });
    EXPECT_EQ(calls, (std::vector<sim::InMemoryMarketDataSource::Call>{
                         {"uniswap_v3_pool_description", a, ""},
                         {"blocks_from_interval", "9", "9"},
                         {"uniswap_v3_slot0", a, "9"},
                         {"uniswap_v3_liquidity_positions", a, t9}}));
    EXPECT_EQ(pool->fee(), 500u);
    EXPECT_EQ(pool->token().first, sym("T6"));
    EXPECT_EQ(pool->token_decimals(), (Pair<std::uint8_t>{6, 18}));
    const UniswapV3State& s = pool->initial_pool_state();
    EXPECT_EQ(s.liquidity, U128(500u));
    // The empty tick at -10 is kept in the tick map.
    EXPECT_EQ(s.ticks.size(), 3u);  // the tick without liquidity too
    EXPECT_EQ(s.ticks.at(-20).fee_growth_outside_x128, Pair<U256>{});
    EXPECT_EQ(s.ticks.at(20).liquidity_net, I128(-500));
    EXPECT_TRUE(s.ticks.at(-20).initialized);
    // ... but only ticks with liquidity have their bit.
    EXPECT_EQ(next_initialized_tick_within_one_word(s.tick_bitmap, I24(-11), I24(10), true)->next, I24(-20));
    const U32 start_time(static_cast<std::uint32_t>(sim::kGenesisTime.secs + 120));
    EXPECT_EQ(s.observations.at(0), (Observation{start_time, I56{}, U160{}, true}));
    EXPECT_EQ(s.slot0, (Slot0{U160::ONE << 96, I24(0), U16(0), U16(1), U16(1), U8(0), true}));
    EXPECT_EQ(s.fee_growth_global_x128, Pair<U256>{});
    EXPECT_TRUE(s.positions.empty());

    // A start at block 0 loads block 0.
    source->slot0[addr('c')].front().block_number = 0;
    sim::SimulationTime at_zero{0, std::nullopt, sim::SimulationBlockProvider{}};
    ASSERT_TRUE(uniswap_v3_from_data_source(id, kPoolAddress, at_zero, access));
    // Calls 4 to 7 belong to this second build. Both of its unsorted middle queries end in "0", so
    // either recording order passes.
    EXPECT_EQ(source->calls()[5].last, "0");
    // Without a client there is nothing to load from.
    EXPECT_EQ(uniswap_v3_from_data_source(id, kPoolAddress, ctx.time, MarketDataAccess{nullptr, access.runtime})
                  .error()
                  .to_string(),
              "Ledra client is unavailable");
}

// Each case changes one field of pool_data and expects either success (an empty text) or exactly
// this error. Fee tiers here are percentages, not the fractions used by custom pools.
TEST_F(PoolBuilding, MarketDataThatDoesNotMakeAPool) {
    const IdentifierOrAddr id = SimpleIdentifier::create("copy").value();
    struct Case {
        std::function<void(PoolSetupData&)> change;
        std::string error;
    };
    // Fees are in pips, millionths. 100 % is 1000000 pips and is refused. 2000 % is 20000000 pips,
    // beyond the 24-bit 16777215, and a negative tier does not fit either. Tick spacing 8388608 is
    // one past the largest signed 24-bit value, and tick -25 is not a multiple of the spacing 10.
    const Case cases[] = {
        {[](auto& d) { d.pool_info.fee_tier = big("0.3"); }, ""},
        {[](auto& d) { d.pool_info.fee_tier = big("1"); }, ""},
        {[](auto& d) { d.pool_info.token0_symbol.reset(); }, "Protocol copy info has no token0 symbol"},
        {[](auto& d) { d.pool_info.token1_symbol.reset(); }, "Protocol copy info has no token1 symbol"},
        {[](auto& d) { d.pool_info.token1_symbol = "a/b"; }, TokenSymbol::create("a/b").error().to_string()},
        {[](auto& d) { d.sqrt_price_x96 = big_uint(MIN_SQRT_RATIO.to_string()); }, ""},
        {[](auto& d) { d.sqrt_price_x96 = big_uint(MAX_SQRT_RATIO.to_string()); }, "R"},
        {[](auto& d) { d.sqrt_price_x96 = big_uint("1461501637330902918203684832716283019655932542976"); },
         "square-root price 1461501637330902918203684832716283019655932542976 does not fit 160 bits"},
        {[](auto& d) { d.pool_info.tick_spacing = 0; }, "tick spacing 0 is not positive"},
        {[](auto& d) { d.pool_info.tick_spacing = 1 << 23; }, "tick spacing 8388608 does not fit 24 bits"},
        {[](auto& d) { d.ticks[0].tick = -(1 << 24); }, "tick -16777216 does not fit 24 bits"},
        {[](auto& d) { d.ticks[0].tick = -25; }, "Condition failed: `tick % tick_spacing == Signed::ZERO`"},
        {[](auto& d) { d.pool_info.fee_tier = big("100"); }, "fee of 1000000 pips is 100 % or more"},
        {[](auto& d) { d.pool_info.fee_tier = big("2000"); }, "fee tier 2000 % does not fit 24 bits of pips"},
        {[](auto& d) { d.pool_info.fee_tier = big("-0.3"); }, "fee tier -0.3 % does not fit 24 bits of pips"},
    };
    for (const Case& c : cases) {
        PoolSetupData d = pool_data();
        c.change(d);
        auto pool = uniswap_v3_from_pool_data(id, d, ctx.time);
        if (c.error.empty()) {
            EXPECT_TRUE(pool) << pool.error().to_string();
        } else {
            ASSERT_FALSE(pool) << c.error;
            EXPECT_EQ(pool.error().to_string(), c.error);
        }
    }
    PoolSetupData d = pool_data();
    d.pool_info.fee_tier = big("0.3");
    // 0.3 % is 3000 pips and 1 % is 10000 pips.
    EXPECT_EQ(uniswap_v3_from_pool_data(id, d, ctx.time)->fee(), 3000u);
    d.pool_info.fee_tier = big("1");
    EXPECT_EQ(uniswap_v3_from_pool_data(id, d, ctx.time)->fee(), 10000u);
    d.pool_info.fee_tier = big("0.00009");  // below a pip: no fee
    EXPECT_EQ(uniswap_v3_from_pool_data(id, d, ctx.time)->fee(), 0u);
    d.sqrt_price_x96 = big_uint(MIN_SQRT_RATIO.to_string());
    // The lowest allowed square-root price maps to exactly MIN_TICK.
    EXPECT_EQ(uniswap_v3_from_pool_data(id, d, ctx.time)->initial_pool_state().slot0.tick, I24(MIN_TICK));
}

// Common section shared by the factory tests: blocks 10 to 20, with U18 as the numeraire.
constexpr const char* kCommon = R"({"block_number_start": 10, "block_number_end": 20, "numeraire": "U18"})";

// False as the third argument makes build read the initial_state form of custom pools;
// FactoryBacktest passes true with a list of pools.
TEST_F(PoolBuilding, FactorySections) {
    const UniswapV3Factory factory;
    EXPECT_EQ(factory.debug(), "UniswapV3Factory { id: \"uniswap_v3\" }");
    price(2.0);
    const serde::Value common = json_value(kCommon);

    // An empty initial_state is accepted and yields no pools.
    auto empty = factory.build(ctx, common, false, json_value(R"({"initial_state": {}})"));
    ASSERT_TRUE(empty) << empty.error().to_string();
    EXPECT_TRUE(empty->protocols.empty());

    // A missing initial_state is refused. The top error is generic, and the last entry of the
    // chain names the required field.
    auto refused = factory.build(ctx, common, false, json_value("{}"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().to_string(), "Protocol provided an invalid config for uniswap_v3");
    EXPECT_EQ(refused.error().chain().back().rfind("> error required ", 0), 0u) << refused.error().chain().back();

    // Missing block numbers in the common section also give the generic error.
    auto bad_common = factory.build(ctx, json_value(R"({"numeraire": "U18"})"), false, json_value(R"({"initial_state": {}})"));
    ASSERT_FALSE(bad_common);
    EXPECT_EQ(bad_common.error().to_string(), "Protocol provided an invalid config for uniswap_v3");

    // A configuration that reads and checks cleanly also builds: a NaN gas fee is refused by the
    // common section's schema, never let through to fail later.
    auto nan_fee = factory.build(
        ctx, json_value(R"({"block_number_start": 10, "block_number_end": 20, "numeraire": "U18", "gas_fee": "nan"})"),
        false, json_value(R"({"initial_state": {}})"));
    ASSERT_FALSE(nan_fee);
    // Calling the parse step alone shows its own text for a 1e40 gas fee.
    EXPECT_EQ(factory.parse_uniswap_v3_protocol_config(
                         ctx, json_value(R"({"block_number_start": 10, "block_number_end": 20, "numeraire": "U18", "gas_fee": 1e40})"),
                         false, json_value(R"({"initial_state": {}})"))
                  .error()
                  .to_string(),
              "gas_fee: not a number\n");

    const std::string custom_pool = R"({"pool_name": "p1", "symbol_token0": "T18", "symbol_token1": "U18", "fee_tier": 0.003, "initial_balance": {"amount": 1, "unit": "token0"}})";
    // This T18/U18 pool takes its spot price from the oracle set by price(2.0).
    auto built = factory.build(ctx, common, false, json_value(R"({"initial_state": {"custom_state": {"pools": [)" + custom_pool + "]}}}"));
    ASSERT_TRUE(built) << built.error().to_string();
    ASSERT_EQ(built->protocols.size(), 1u);
    EXPECT_EQ(built->protocols[0]->id().as_str(), "p1");
    // The random generation settings change nothing in the pools.
    auto with_params = factory.build(
        ctx, common, false,
        json_value(R"({"initial_state": {"custom_state": {"pools": [)" + custom_pool +
                   R"(]}}, "random_generation_params": {"pools": [{"pool_name": "p1", "swap": {"frequency": {"poisson": {"nb_of_users_to_simulate": 3}}, "values": {}}}]}})"));
    ASSERT_TRUE(with_params) << with_params.error().to_string();
    // Equal initial states show that the random generation settings leave the pool unchanged.
    EXPECT_EQ(static_cast<const UniswapV3&>(*with_params->protocols[0]).initial_pool_state(),
              static_cast<const UniswapV3&>(*built->protocols[0]).initial_pool_state());
    // ... and the build says so, as it says which keys of a pool entry it read past.
    EXPECT_TRUE(built->notes.empty());
    EXPECT_EQ(with_params->notes.to_string(), "random_generation_params: read but has no effect\n");
    auto with_extras = factory.build(
        ctx, common, false,
        json_value(R"({"initial_state": {"custom_state": {"pools": [{"pool_name": "p1", "symbol_token0": "T18", "symbol_token1": "U18", "fee_tier": 0.003, "fee": 0.01, "initial_balance": {"amount": 1, "unit": "token0", "units": 2}}], "note": 1}}})"));
    ASSERT_TRUE(with_extras) << with_extras.error().to_string();
    // Each unknown key is reported with its path and the keys known at that level, and the build
    // still succeeds.
    EXPECT_EQ(with_extras->notes.to_string(),
              "initial_state.custom_state: unknown key \"note\" ignored (known: pools)\n"
              "initial_state.custom_state.pools[0]: unknown key \"fee\" ignored (known: pool_name, symbol_token0, "
              "symbol_token1, fee_tier, initial_balance)\n"
              "initial_state.custom_state.pools[0].initial_balance: unknown key \"units\" ignored (known: amount, unit)\n");

    // Read but refused by the section's rule check.
    auto unreadable = factory.build(ctx, common, false,
                                    json_value(R"({"initial_state": {"custom_state": {"pools": [{"pool_name": "p1", "symbol_token0": "T18", "symbol_token1": "U18", "fee_tier": 0.003, "initial_balance": {"amount": -1, "unit": "token0"}}]}}})"));
    // -1 reads as a number, so the refusal comes from the rule check that runs after reading.
    ASSERT_FALSE(unreadable);
}

// True as the third argument makes the section a list of pools to replay from market data; both
// pools here come from the same stored rows under different addresses.
TEST_F(PoolBuilding, FactoryBacktest) {
    const UniswapV3Factory factory;
    const std::string a = "0x" + std::string(40, 'a'), b = "0x" + std::string(40, 'b');
    add_market_pool(*source, addr('a'));
    add_market_pool(*source, addr('b'));
    add_blocks(*source, 0, 9);
    const serde::Value common = json_value(kCommon);
    auto built = factory.build(ctx, common, true,
                               json_value(R"({"pools": [{"pool_name": "first", "address": ")" + a +
                                          R"("}, {"pool_name": "second", "address": ")" + b + R"("}]})"));
    ASSERT_TRUE(built) << built.error().to_string();
    ASSERT_EQ(built->protocols.size(), 2u);
    EXPECT_EQ(built->protocols[0]->id().as_str(), "first");
    EXPECT_EQ(built->protocols[1]->id().as_str(), "second");
    // Protocols and replayed entries keep the order of the configuration.
    ASSERT_EQ(built->replayed.size(), 2u);
    EXPECT_EQ(built->replayed[1].address.as_str(), b);
    auto noted = factory.build(ctx, common, true,
                               json_value(R"({"pools": [{"pool_name": "first", "address": ")" + a + R"(", "adress": 1}]})"));
    ASSERT_TRUE(noted) << noted.error().to_string();
    // An unknown key inside a pool entry is only a note. The misspelt top-level key below is an
    // error because the required pools list is then missing.
    EXPECT_EQ(noted->notes.to_string(), "pools[0]: unknown key \"adress\" ignored (known: pool_name, address)\n");

    // A misspelt key is refused, not read as a backtest without pools.
    auto misspelt = factory.build(ctx, common, true, json_value(R"({"pool": [{"pool_name": "first", "address": ")" + a + R"("}]})"));
    ASSERT_FALSE(misspelt);
    EXPECT_EQ(misspelt.error().to_string(), "Protocol provided an invalid config for uniswap_v3");

    // A pool named by its address is replayed under that name.
    auto named_by_address = factory.build(ctx, common, true,
                                          json_value(R"({"pools": [{"pool_name": ")" + a + R"(", "address": ")" + a + R"("}]})"));
    ASSERT_TRUE(named_by_address) << named_by_address.error().to_string();
    // A pool_name that is an address is kept as an address, not as a simple identifier.
    EXPECT_TRUE(named_by_address->replayed[0].name.is_address());

    // Without a client no pool can be loaded, so the backtest build fails.
    ctx.ledra_client = nullptr;
    EXPECT_EQ(factory.build(ctx, common, true, json_value(R"({"pools": [{"pool_name": "first", "address": ")" + a + R"("}]})"))
                  .error()
                  .to_string(),
              "Ledra client is unavailable");
}

}  // namespace
}  // namespace orv::univ3
