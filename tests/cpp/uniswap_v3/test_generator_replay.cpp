// End to end: a pool built from market data replays a recorded history through the historical
// generator and the pool engine. The history is a whole-pool scenario of the published contracts
// (tests/fixtures/uniswap_v3/pool_scenarios.json), its successful calls served as recorded calls
// by the in-memory market-data source; the replayed pool must end where the contract ended.
#include <gtest/gtest.h>

#include "market_pool_support.hpp"
#include "pool_scenario_fixture.hpp"
#include "pool_test_support.hpp"
#include "sim/shared_state/shared_state.hpp"
#include "uniswap_v3/generators/historical_generator.hpp"
#include "uniswap_v3/generators/replay.hpp"

namespace orv::univ3 {
namespace {

using namespace test;

const sim::EthAddr kPool = addr('9');
const IdentifierOrAddr kProtocol = SimpleIdentifier::create("replayed").value();

// The contract's call as the market data records it: the pool function's arguments by name, as
// texts. A burn names no recipient (the function has none).
sim::UniswapV3PoolCallRow recorded(const json& a, std::uint32_t trace_index) {
    const std::string kind = text(a, "action");
    serde::Object data;
    auto put = [&](const char* key, const char* from) { data.emplace(key, text(a, from)); };
    if (kind == "mint" || kind == "burn") {
        if (kind == "mint") put("recipient", "owner");
        put("amount", "amount");
        put("tickLower", "tickLower");
        put("tickUpper", "tickUpper");
    } else if (kind == "swap") {
        put("recipient", "recipient");
        put("amountSpecified", "amountSpecified");
        data.emplace("zeroForOne", a.at("zeroForOne").get<bool>());
        put("sqrtPriceLimitX96", "sqrtPriceLimitX96");
    } else {
        put("recipient", "recipient");
        put("amount0Requested", "amount0Requested");
        put("amount1Requested", "amount1Requested");
        put("tickLower", "tickLower");
        put("tickUpper", "tickUpper");
    }
    return call(std::stoull(text(a, "block")), trace_index, kind.c_str(), std::move(data));
}

// The pool parts the market data and the replay reproduce: the senders of replayed calls hold no
// wallets, so they own no positions (and collect nothing), but every tick, price, liquidity, fee
// growth and observation must agree.
Mirror without_positions(Mirror m) {
    m.positions.clear();
    return m;
}

class RecordedHistory : public ::testing::Test {
protected:
    void TearDown() override {
        sim::set_market_data_source_factory(nullptr);
        sim::MarketDataTesting::reset();
    }

    // Serves the scenario's pool (as initialised, no positions yet) and its successful calls.
    void serve(const json& sc) {
        const std::uint64_t init = std::stoull(text(sc.at("initialize"), "block"));
        // The tier in percent: pips / 10^4.
        const std::string tier =
            (Decimal::from_u64(num<U32>(sc, "fee").as<std::uint64_t>()) / Decimal::from_u64(10000)).to_string();
        add_pool(*source, kPool, description("T0", "T1", 18, 18, tier.c_str(), num<I24>(sc, "tickSpacing").as<int>()),
                 0, num<I24>(sc.at("initialState").at("slot0"), "tick").as<int>(),
                 text(sc.at("initialize"), "sqrtPriceX96").c_str());
        add_blocks(*source, init - 1, init);
        std::uint32_t trace = 0;
        std::uint64_t block = 0;
        for (const json& a : sc.at("actions")) {
            if (a.contains("revert")) continue;  // a history holds the calls that happened
            const std::uint64_t b = std::stoull(text(a, "block"));
            trace = b == block ? trace + 1 : 0;
            block = b;
            source->pool_calls[kPool].push_back(recorded(a, trace));
            last_block = b;
        }
        start_block = init;
    }

    std::shared_ptr<sim::InMemoryMarketDataSource> source = std::make_shared<sim::InMemoryMarketDataSource>();
    std::uint64_t start_block = 0, last_block = 0;
};

TEST_F(RecordedHistory, APoolBuiltFromMarketDataReplaysItsHistory) {
    register_uniswap_v3_types();
    const json doc = load_math_fixture("pool_scenarios.json");
    const sim::StateRuntime runtime = sim::StateRuntime::instance().value();
    int replayed = 0;
    for (const json& sc : doc.at("scenarios")) {
        // Histories the market data can reproduce: no owner calls, an observation ring of one.
        bool owner_calls = false;
        for (const json& a : sc.at("actions")) owner_calls |= text(a, "action") == "setFeeProtocol";
        if (owner_calls || text(sc.at("initialize"), "observationCardinalityNext") != "1") continue;
        const std::string sid = text(sc, "id");
        SCOPED_TRACE(sid);
        source = std::make_shared<sim::InMemoryMarketDataSource>();
        serve(sc);

        const sim::SimulationTime time{start_block, last_block, sim::SimulationBlockProvider{}};
        auto pool = uniswap_v3_from_data_source(kProtocol, EthAddress::create(kPool.to_lower_hex()).value(), time,
                                                MarketDataAccess{source, runtime});
        ASSERT_TRUE(pool) << pool.error().to_string();
        EXPECT_TRUE(without_positions(mirror_of(pool->initial_pool_state())) ==
                    without_positions(initial_mirror(sc.at("initialState"))));
        sim::SharedState shared(runtime, source, nullptr,
                                sim::SpotOracle::build({sym("T1"), sim::ExecutionMode::Simulation, {}, {}}).value());
        std::vector<sim::BoxedProtocol> ps;
        ps.push_back(std::make_unique<UniswapV3>(std::move(*pool)));
        ASSERT_TRUE(sim::add_protocols(shared, std::move(ps)));

        auto generator = build_historical_generator(kProtocol, kPool, time, runtime, source);
        ASSERT_TRUE(generator) << generator.error().to_string();
        std::size_t executed = 0;
        // The run loop's walk: from block to the next block the generator names.
        for (std::uint64_t block = start_block; block <= last_block;) {
            auto step = generator->step(time.stop_block, block, runtime);
            ASSERT_TRUE(step) << step.error().to_string();
            for (auto& request : step->requests) {
                auto done = sim::execute_transaction(shared, std::move(request), sim::SimulationClock(time, block));
                EXPECT_TRUE(done) << "block " << block << ": " << (done ? "" : done.error().message());
                ++executed;
            }
            ASSERT_TRUE(step->next_block);
            block = *step->next_block > block ? *step->next_block : block + 1;
        }
        EXPECT_EQ(executed, source->pool_calls[kPool].size());
        const auto& state = *shared.protocol_states.at(kProtocol)->as<UniswapV3State>();
        EXPECT_TRUE(without_positions(mirror_of(state)) == without_positions(initial_mirror(sc.at("finalState"))))
            << "final state";
        ++replayed;
    }
    EXPECT_GT(replayed, 3);
}

// A burn from the unknown sender of a range nobody holds fails with the pool's own error and
// changes nothing; the replay goes on.
TEST_F(RecordedHistory, ImpossibleCallsRevertCleanly) {
    register_uniswap_v3_types();
    const sim::StateRuntime runtime = sim::StateRuntime::instance().value();
    add_pool(*source, kPool, description("T0", "T1", 18, 18, "0.3", 60), 0, 0, "79228162514264337593543950336");
    add_blocks(*source, 0, 10);
    serde::Object burn{{"amount", "1000"}, {"tickLower", "-60"}, {"tickUpper", "60"}};
    serde::Object swap{{"recipient", addr('7').to_lower_hex()},
                       {"amountSpecified", "1000"},
                       {"zeroForOne", true},
                       {"sqrtPriceLimitX96", "4295128740"}};
    source->pool_calls[kPool] = {call(5, 0, "burn", burn), call(5, 1, "swap", swap)};
    const sim::SimulationTime time{1, 10, sim::SimulationBlockProvider{}};
    auto pool = uniswap_v3_from_data_source(kProtocol, EthAddress::create(kPool.to_lower_hex()).value(), time,
                                            MarketDataAccess{source, runtime});
    ASSERT_TRUE(pool);
    sim::SharedState shared(runtime, source, nullptr,
                            sim::SpotOracle::build({sym("T1"), sim::ExecutionMode::Simulation, {}, {}}).value());
    std::vector<sim::BoxedProtocol> ps;
    ps.push_back(std::make_unique<UniswapV3>(std::move(*pool)));
    ASSERT_TRUE(sim::add_protocols(shared, std::move(ps)));
    auto generator = build_historical_generator(kProtocol, kPool, time, runtime, source).value();
    const UniswapV3State before = *shared.protocol_states.at(kProtocol)->as<UniswapV3State>();

    auto step = generator.step(10, 5, runtime).value();
    ASSERT_EQ(step.requests.size(), 2u);
    EXPECT_EQ(step.requests[0].sender, unknown_sender());
    auto burned = sim::execute_transaction(shared, std::move(step.requests[0]), sim::SimulationClock(time, 5));
    ASSERT_FALSE(burned);
    const sim::ContextError* cause = &burned.error();
    while (cause->cause()) cause = cause->cause();
    EXPECT_EQ(cause->message(), "LS");
    EXPECT_TRUE(mirror_of(*shared.protocol_states.at(kProtocol)->as<UniswapV3State>()) == mirror_of(before));
    // The swap after it runs (no liquidity: the price moves to its limit).
    EXPECT_TRUE(sim::execute_transaction(shared, std::move(step.requests[1]), sim::SimulationClock(time, 5)));
    EXPECT_EQ(shared.protocol_states.at(kProtocol)->as<UniswapV3State>()->slot0.sqrt_price_x96, U160(4295128740u));
}

}  // namespace
}  // namespace orv::univ3
