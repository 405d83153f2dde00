// Initialising conditions and agents, the core observable's operations, and adding the built-in
// protocol definitions.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "fields/builtin_parsers.hpp"
#include "lang/agents.hpp"
#include "lang/builtin_protocols.hpp"
#include "lang/core_observable.hpp"
#include "lang_support.hpp"

namespace orv::lang {
namespace {

using testing::field_of;
using testing::json_of;
using testing::sample_parameters;
using testing::sample_sealed;

// The condition is stored uninitialised with its raw text; passing nullopt leaves the action with
// no condition at all.
AgentAction action(const char* name, std::optional<const char*> condition) {
    AgentAction a;
    a.name = ArcStr(name);
    if (condition) a.condition = ConditionState::uninit(ArcStr(*condition));
    return a;
}

AgentEvent event(const char* name, std::vector<AgentAction> actions) {
    AgentEvent e;
    e.name = ArcStr(name);
    e.actions = std::move(actions);
    return e;
}

// Turns fields into their text and sorts them, so comparisons do not depend on the order in which
// fields were gathered.
std::vector<std::string> texts(const SealedParameters& p, const std::vector<SimulationField>& fields) {
    std::vector<std::string> out;
    for (const auto& f : fields) out.push_back(*p.metric_to_str(f));
    std::sort(out.begin(), out.end());
    return out;
}

TEST(Conditions, InitCondition) {
    const SealedParameters params = sample_sealed();
    // Reads alice.all.pnl both directly and inside a one-day mean, which must merge into a single
    // series requirement.
    ConditionState state = ConditionState::uninit(ArcStr("alice.all.pnl > 1 AND mean of alice.all.pnl between t=t-days(1) and t > 0"));
    ASSERT_TRUE(init_condition(state, params));
    const InitializedCondition* init = state.initialized();
    ASSERT_NE(init, nullptr);
    EXPECT_EQ(init->condition.parameter_signature, params.signature());
    // Read directly and through an aggregation: one entry, a series.
    ASSERT_EQ(init->fields.size(), 1u);
    EXPECT_EQ(init->fields[0].kind, RequiredMetric::Kind::Timeseries);
    // A state can be initialised once; a second call errors instead of parsing again.
    EXPECT_EQ(init_condition(state, params).error().to_string(), "Condition is already initialized");

    // Failures leave the raw text as it was written.
    const char* faulty[][2] = {
        {"x >", "error at 1:4: expected one of \"(\", composed identifier, expression, float, identifier"},
        {"bob.all.pnl > 1", "Unknown agent bob in 'bob.all.pnl' starting at position 0"},
    };
    // Each failing text gives its exact error, and the state is still Uninit with the text
    // unchanged, as its JSON form shows.
    for (const auto& [text, error] : faulty) {
        ConditionState s = ConditionState::uninit(ArcStr(text));
        EXPECT_EQ(init_condition(s, params).error().to_string(), error);
        ASSERT_NE(s.raw(), nullptr);
        EXPECT_EQ(json_of(s), "{\"Uninit\":\"" + std::string(text) + "\"}");
    }
}

TEST(Conditions, InitAgentConditions) {
    const SealedParameters params = sample_sealed();
    const SimulationField spot = field_of(params, "common.market_spot:{pair=\"ETH/USDC\"}");
    Agent agent;
    agent.name = ArcStr("alice");
    // Event a reads pnl and current_time in one condition and pnl and the ETH/USDC spot in
    // another, with one action that has no condition.
    agent.events.push_back(event("a", {action("one", "alice.all.pnl > 1 AND current_time > 0"), action("none", std::nullopt),
                                       action("two", "alice.all.pnl < 5 OR common.market_spot:{pair=\"ETH/USDC\"} > 2")}));
    agent.events.push_back(event("b", {action("none", std::nullopt)}));
    agent.events[1].expected_data.push_back(spot);  // stale: replaced by nothing
    agent.events.push_back(event("c", {action("bad", "x >")}));
    agent.events[2].expected_data.push_back(spot);  // kept: this event fails

    // The call as a whole fails with event c's parse error, but events a and b were already
    // updated before c was reached.
    auto r = init_agent_conditions(agent, params);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string().substr(0, 9), "error at ");
    // Event a's expected data is the union of its conditions' fields: pnl once and the spot, but
    // not current_time.
    EXPECT_EQ(texts(params, agent.events[0].expected_data),
              (std::vector<std::string>{"alice.all.pnl", "common.market_spot:{pair=\"ETH/USDC\"}"}));
    EXPECT_TRUE(agent.events[1].expected_data.empty());
    // The failing event keeps its previous expected data untouched.
    EXPECT_EQ(agent.events[2].expected_data.size(), 1u);
    // The first action's condition is initialised in place, and the conditionless action stays
    // without one.
    EXPECT_NE(agent.events[0].actions[0].condition->initialized(), nullptr);
    EXPECT_FALSE(agent.events[0].actions[1].condition);

    // A second initialisation of the same agent fails at its first condition.
    Agent good;
    good.events.push_back(event("a", {action("one", "alice.all.pnl > 1")}));
    ASSERT_TRUE(init_agent_conditions(good, params));
    // Running it again hits the already initialised condition and fails there.
    EXPECT_EQ(init_agent_conditions(good, params).error().to_string(), "Condition is already initialized");
}

// Spot prices from a table; the numeraire USDC.
class TableSpot final : public fields::SpotSource {
public:
    // Only ETH/USDC has a price; any other pair gives a value error that names the pair, which the
    // tests use to follow a failure through the call.
    Result<double, fields::FieldError> spot(const TokenSymbol& base, const TokenSymbol& quote) const override {
        if (base.as_str() == "ETH" && quote.as_str() == "USDC") return 2000.5;
        return fields::FieldError::value_error("no price for " + base.to_string() + "/" + quote.to_string());
    }
    const TokenSymbol& numeraire() const override { return usdc_; }

private:
    // TokenSymbol::create is unwrapped with value(), so the literal must be an accepted symbol.
    TokenSymbol usdc_ = TokenSymbol::create("USDC").value();
};

TEST(CoreObservable, RegistersAgentsAndDescribesItself) {
    Parameters params = sample_parameters();  // alice is registered already
    CoreObservables core({Agent{}, Agent{}});
    core.agents_mut()[0].name = ArcStr("bob");
    core.agents_mut()[1].name = ArcStr("bob");
    // Both agents are named bob: the first registers, the second is refused as a duplicate.
    EXPECT_EQ(register_core_agents(core, params).error().to_string(), "Agent already exists bob");
    // The first bob stays registered after the failure; registration is not rolled back.
    EXPECT_TRUE(params.registry.has_agent("bob"));
    core.agents_mut()[1].name = ArcStr("9lives");
    // A single agent with this name is refused.
    EXPECT_FALSE(register_core_agents(CoreObservables({core.agents()[1]}), params));

    auto ids = core_protocol_ids();
    ASSERT_TRUE(ids);
    std::vector<std::string> names;
    for (const auto& id : *ids) names.push_back(id.to_string());
    // The core protocol ids come in this order: all, common, variables.
    EXPECT_EQ(names, (std::vector<std::string>{"all", "common", "variables"}));
}

using Values = std::unordered_map<SimulationField, Decimal>;
using Fields = std::unordered_set<SimulationField>;

TEST(CoreObservable, Observe) {
    const SealedParameters params = sample_sealed();
    const sim::AddressBook wallets;
    const TableSpot spot;
    const std::vector<TokenSymbol> tokens{TokenSymbol::create("ETH").value(), TokenSymbol::create("USDC").value(),
                                          TokenSymbol::create("DAI").value()};
    const CoreObservationInputs inputs{wallets, spot, tokens};
    const SimulationField market = field_of(params, "common.market_spot:{pair=\"ETH/USDC\"}");
    const SimulationField reverse = field_of(params, "common.market_spot:{pair=\"USDC/ETH\"}");
    const SimulationField net = field_of(params, "alice.all.net_position");
    const SimulationField fees = field_of(params, "alice.all.total_fees");

    // Requested fields: those the core computes; total fees are another observable's.
    const std::unordered_set<SimulationField> requested{market, net, fees};
    // Only the fields the core computes get values, so total fees are absent and the map has two
    // entries.
    auto values = observe_core_fields<Values>(params, &requested, inputs);
    ASSERT_TRUE(values) << values.error().to_string();
    EXPECT_EQ(values->size(), 2u);
    // The spot value is the table's 2000.5 for ETH/USDC.
    EXPECT_EQ(values->at(market), Decimal::from_f64(2000.5));
    EXPECT_EQ(values->at(net), Decimal::zero());  // alice has no wallet
    // The first failing value fails the whole call.
    const std::unordered_set<SimulationField> failing{reverse};
    // USDC/ETH is not in the table, so the source's error text becomes the call's error.
    EXPECT_EQ(observe_core_fields<Values>(params, &failing, inputs).error().to_string(), "no price for USDC/ETH");
    // No request: every agent's fields and the common spots over the whitelisted listed tokens.
    auto all = observe_core_fields<Values, Fields>(params, nullptr, inputs);
    ASSERT_TRUE(all) << all.error().to_string();
    std::vector<SimulationField> keys;
    for (const auto& [k, v] : *all) keys.push_back(k);
    // In a fixed order: agents, then the common spots; tokens in whitelist order.
    const auto whitelists = fields::core_whitelists(params.registry());
    // DAI is among the input tokens but yields no field, so only whitelisted tokens count.
    const auto every = every_core_field(params.registry(), *whitelists, inputs);
    std::vector<std::string> order;
    for (const auto& f : every) order.push_back(*params.metric_to_str(f));
    EXPECT_EQ(order, (std::vector<std::string>{"alice.all.wallet_holdings:{token=\"ETH\"}",
                                               "alice.all.wallet_holdings:{token=\"USDC\"}", "alice.all.net_position",
                                               "common.market_spot:{pair=\"ETH/USDC\"}"}));
    // alice has no wallet: her holdings have no value.
    EXPECT_EQ(texts(params, keys), (std::vector<std::string>{"alice.all.net_position",
                                                             "common.market_spot:{pair=\"ETH/USDC\"}"}));
    // Parameters without the built-in parsers: the "all" parser is missed first.
    Parameters bare = sample_parameters();
    // A registry holding only the global parser lacks the built-in ones the core needs.
    bare.registry = fields::SimulatorRegistry(std::make_unique<fields::GlobalFieldParser>());
    const SealedParameters bare_sealed = seal(std::move(bare));
    const std::unordered_set<SimulationField> nothing;
    // Even an empty request fails, so the missing parser is found before any field is looked at.
    EXPECT_EQ(observe_core_fields<Values>(bare_sealed, &nothing, inputs).error().to_string(),
              "AgentAnyProtocolField can only exist if AgentAnyProtocolFieldParser exists");
}

TEST(CoreObservable, InitialisesEveryAgentUntilOneFails) {
    const SealedParameters params = sample_sealed();
    // Three agents whose middle one reads an unknown protocol.
    CoreObservables core({Agent{}, Agent{}, Agent{}});
    core.agents_mut()[0].events.push_back(event("a", {action("x", "alice.all.pnl > 1")}));
    core.agents_mut()[1].events.push_back(event("a", {action("x", "nope.x > 1")}));
    core.agents_mut()[2].events.push_back(event("a", {action("x", "alice.all.pnl > 1")}));
    EXPECT_EQ(init_core_conditions(core, params).error().to_string(), "Unknown protocol nope in 'nope.x' starting at position 0");
    // The first agent was initialised and recorded one expected field before the failure.
    EXPECT_EQ(core.agents()[0].events[0].expected_data.size(), 1u);
    // The third agent is never reached: its condition still holds raw text.
    EXPECT_NE(core.agents()[2].events[0].actions[0].condition->raw(), nullptr);
}

TEST(BuiltinProtocols, AddedToParameters) {
    Parameters p = sample_parameters();
    // Adds a UniswapV3 protocol named pool over WETH and USDT; it is then found in the registry
    // and, once sealed, its fields parse.
    ASSERT_TRUE(add_builtin_uniswap_v3_protocol(p, "pool", "WETH", "USDT"));
    const auto* entry = p.registry.find_protocol("pool");
    ASSERT_NE(entry, nullptr);
    const SealedParameters sealed = seal(p);
    // The whitelist is [token0, token1]: both name the pool's fields, a third does not.
    EXPECT_TRUE(sealed.str_to_metric("pool.liquidity"));
    // all is a reserved word and cannot name a protocol.
    EXPECT_EQ(add_builtin_uniswap_v3_protocol(p, "all", "A", "B").error().to_string(),
              "Cannot add UniswapV3 protocol with reserved word 'all'");
    // A second protocol with an existing name is refused.
    EXPECT_EQ(add_builtin_uniswap_v3_protocol(p, "pool", "A", "B").error().to_string(), "Protocol already exists pool");
    // The CompoundV2 protocol takes the fixed name compound_v2, so a second add fails whatever its
    // token list.
    ASSERT_TRUE(add_builtin_compound_v2_protocol(p, {}));
    EXPECT_NE(p.registry.find_protocol("compound_v2"), nullptr);
    EXPECT_EQ(add_builtin_compound_v2_protocol(p, {"DAI"}).error().to_string(), "Protocol already exists compound_v2");
}

}  // namespace
}  // namespace orv::lang
