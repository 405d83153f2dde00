// Configured agents becoming run-time agents: wallets in the address book, requests of their
// actions, events placed for the start block, and the failures that end the set-up.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../sim/agent_fixtures.hpp"
#include "config/agent_setup.hpp"
#include "config/document.hpp"
#include "sim/request/payload_decode.hpp"

namespace orv::config {
namespace {

using sim::agent_test::TestCondition;
using sim::agent_test::TestField;

// Builds a symbol the tests know is valid.
TokenSymbol sym(const char* s) { return TokenSymbol::create(s).value(); }

// A protocol that builds its own requests (order 1, the action's arguments as its payload).
class OwnRequests final : public sim::Protocol {
public:
    std::unique_ptr<sim::Protocol> clone() const override { return std::make_unique<OwnRequests>(*this); }
    std::string debug() const override { return "OwnRequests"; }
    IdentifierOrAddr id() const override { return IdentifierOrAddr::from_str("pool").value(); }
    sim::BoxedProtocolState initial_state() const override { return nullptr; }
    Result<sim::TxRequest, sim::ContextError> build_tx_payload(const sim::SharedState&, ArcStr source,
                                                               const sim::EthAddr& sender, serde::Value args) const override {
        sim::GenericPayload::Args a{{SimpleIdentifier::create("given").value(), std::move(args)}};
        return sim::TxRequest(id(), std::move(source), sender, 1.0,
                              std::make_unique<sim::GenericPayload>(SimpleIdentifier::create("own").value(), std::move(a)));
    }
    Result<void, sim::ContextError> execute_tx(sim::SimulationClock, sim::RevertibleSharedState&,
                                               sim::TxRequest) const override {
        // Set-up never executes requests, so doing nothing here is enough.
        return {};
    }
    std::string_view type_name() const override { return "OwnRequests"; }
};

class AgentSetup : public ::testing::Test {
protected:
    // Shared state with USDC as the numeraire in simulation mode. "pool" is registered, so actions
    // on "pool" build their requests through OwnRequests, while actions on other ids do not reach
    // it.
    AgentSetup()
        : state(sim::StateRuntime::instance().value(), nullptr, nullptr,
                sim::SpotOracle::build({sym("USDC"), sim::ExecutionMode::Simulation, {}, {}}).value()) {
        state.protocols.emplace(IdentifierOrAddr::from_str("pool").value(), std::make_unique<OwnRequests>());
    }

    // Wraps the agents' JSON in the smallest whole document the reader accepts. If reading fails,
    // the failure is recorded and an empty list is returned, so the test reports it and goes on.
    static std::vector<Agent> read_agents(const std::string& agents) {
        auto file = read_config_json(R"({"version": "1.0.0", "common": {"block_number_start": 1, "block_number_end": 2, "numeraire": "USDC"},
            "agents": )" + agents + R"(, "simulation_environment": {}})");
        EXPECT_TRUE(file.has_value()) << (file ? "" : file.error().to_string());
        return file ? file->body.agents : std::vector<Agent>{};
    }

    auto set_up(const std::string& agents, std::uint64_t start) {
        // The start block must be set before the agents are built, since events are placed
        // relative to it.
        time.start_block = start;
        return agents_from_config<TestField, TestCondition>(read_agents(agents), state, time);
    }

    sim::SimulationTime time{0, std::nullopt, sim::SimulationBlockProvider{}};
    sim::SharedState state;
};

// One line per event, "name@block", then the source of each action; for example "later@200
// alice.later.burn".
std::vector<std::string> listing(const sim::Agent<TestField, TestCondition>& agent) {
    std::vector<std::string> out;
    for (const auto& e : agent.events) {
        std::string line(e.name.str());
        line.append("@").append(std::to_string(e.execute_at));
        for (const auto& a : e.actions) line.append(" ").append(a.request.source.str());
        out.push_back(line);
    }
    return out;
}

TEST_F(AgentSetup, WalletsRequestsAndEventsPlacedForTheStart) {
    // Block 200 of the synthetic clock is current from 2400 seconds after its genesis time.
    const std::string at_200 = std::to_string(sim::kGenesisTime.secs + 2400 + 5);
    auto agents = set_up(R"([{"name": "alice", "wallet": {"WETH": 2, "USDC": "1.5"},
        "strategy": {
          "timed_events": [
            {"name": "start", "block_number": 5, "actions": [{"action_name": "mint", "protocol_id": "other", "name": "mint", "args": {}}]},
            {"name": "later", "timestamp": )" + at_200 + R"(, "actions": [{"action_name": "burn", "protocol_id": "pool"}]}],
          "continuous_events": [
            {"name": "rebalance", "block_number": 100, "frequency": 30,
             "actions": [{"action_name": "swap", "protocol_id": "pool", "condition": "x > 1", "amount": 3}]}]}},
        {"name": "bob"}])",
                         171);
    ASSERT_TRUE(agents.has_value()) << agents.error().alternate();
    ASSERT_EQ(agents->size(), 2u);
    const auto& alice = (*agents)[0];
    EXPECT_EQ(alice.name, "alice");
    EXPECT_EQ(alice.wallet, sim::address_from_name("alice"));
    EXPECT_EQ(alice.tokens, (std::vector<TokenSymbol>{sym("WETH"), sym("USDC")}));
    // The one-time event before the start is gone; the repeating one moved from 100 to 190.
    EXPECT_EQ(listing(alice), (std::vector<std::string>{"later@200 alice.later.burn", "rebalance@190 alice.rebalance.swap"}));
    const auto& swap = alice.events[1].actions[0];
    EXPECT_EQ(swap.name, "swap");
    // The condition text is kept unevaluated, as an uninitialised condition.
    EXPECT_EQ(swap.condition, TestCondition::uninit(ArcStr("x > 1")));
    EXPECT_EQ(swap.request.order, 1.0);
    EXPECT_EQ(swap.request.sender, alice.wallet);
    // The action's extra key "amount" arrives as the protocol's arguments.
    EXPECT_EQ(sim::compact_json_text(swap.request.payload->json_value()), R"({"args":{"given":{"amount":3}},"name":"own"})");
    EXPECT_EQ(alice.events[1].repeat, 30u);
    // Continuous events carry their frequency as `repeat`; timed events have none.
    EXPECT_FALSE(alice.events[0].repeat);

    // Whole tokens turned into the smallest unit with the defaults' decimals.
    const sim::Wallet* wallet = state.address_book.wallet_of(alice.wallet);
    ASSERT_NE(wallet, nullptr);
    // WETH's defaults give 18 decimals, so 2 tokens is 2 × 10^18. USDC has 6, so 1.5 tokens is
    // 1500000.
    EXPECT_EQ(wallet->get_balance_of(sym("WETH")), *Decimal::parse("2000000000000000000"));
    EXPECT_EQ(wallet->get_balance_of(sym("USDC")), *Decimal::parse("1500000"));
    EXPECT_TRUE((*agents)[1].events.empty());
    // bob has no wallet entries and no strategy, yet still gets a wallet, which makes two.
    EXPECT_EQ(state.address_book.wallets.size(), 2u);
}

// Mended: with start block 0, an event at block 0 is kept and runs.
TEST_F(AgentSetup, StartBlockZeroKeepsEventsAtBlockZero) {
    auto agents = set_up(R"([{"name": "a", "strategy": {"timed_events": [
        {"name": "now", "block_number": 0, "actions": [{"action_name": "x", "protocol_id": "pool"}]}]}}])",
                         0);
    ASSERT_TRUE(agents.has_value());
    EXPECT_EQ(listing((*agents)[0]), (std::vector<std::string>{"now@0 a.now.x"}));
}

TEST_F(AgentSetup, FirstFailureEndsTheSetUp) {
    const struct {
        const char* what;
        std::string agents;
        std::string error;
    } cases[] = {
        {"a token neither the market data nor the defaults know", R"([{"name": "a", "wallet": {"FOO": 1}}])",
         "Unknown token symbol FOO"},
        {"further keys that are no generic payload, for an unregistered protocol",
         R"([{"name": "a", "strategy": {"timed_events": [{"name": "t", "block_number": 1,
              "actions": [{"action_name": "x", "protocol_id": "other", "amount": 1}]}]}}])",
         "Generic request payload could not be parsed: missing field `name`"},
        {"a repeat every 0 blocks (the configuration check refuses it first)",
         R"([{"name": "a", "strategy": {"continuous_events": [{"name": "c", "block_number": 1, "frequency": 0, "actions": []}]}}])",
         "Event c of agent a repeats every 0 blocks"},
    };
    for (const auto& c : cases) {
        // Each configuration must fail, and the message from alternate() must match exactly.
        auto agents = set_up(c.agents, 0);
        ASSERT_FALSE(agents.has_value()) << c.what;
        EXPECT_EQ(agents.error().alternate(), c.error) << c.what;
    }
}

}  // namespace
}  // namespace orv::config
