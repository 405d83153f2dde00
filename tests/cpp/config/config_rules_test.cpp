// Rule checks of whole configurations: documents that read without error but break a rule of the
// agents section or of another section, each reported once at its place, in checking order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/config_rules.hpp"

namespace orv::config {
namespace {

const std::string kCommon = R"({"timestamp_start": 1700000000, "timestamp_end": 1700086400, "numeraire": "USDC"})";

std::string with_agents(const std::string& agents, const std::string& extra = "") {
    return R"({"version": "1.0.0", "common": )" + kCommon + R"(, "agents": )" + agents + extra +
           R"(, "simulation_environment": {}})";
}

// A stand-in for the expression parser: an unbalanced parenthesis is a syntax error.
std::optional<std::string> paren_check(std::string_view text) {
    int depth = 0;
    for (char c : text) depth += c == '(' ? 1 : c == ')' ? -1 : 0;
    if (depth != 0) return std::string("Syntax Error: unbalanced");
    return std::nullopt;
}

// The JSON texts below are also YAML flow documents: both readers must give the same report.
std::string report_of(const std::string& doc, bool yaml = false) {
    auto file = yaml ? read_config_yaml(doc) : read_config_json(doc);
    EXPECT_TRUE(file.has_value()) << doc << "\n" << (file ? "" : file.error().to_string());
    if (!file) return "<unread>";
    return validate_config_file(*file, paren_check).to_string();
}

const std::string kIdent = "does not match pattern /^[a-zA-Z_][a-zA-Z0-9_]*$/";

TEST(ConfigRules, AgentsSection) {
    struct Case {
        std::string agents;
        std::string report;
    };
    const std::string action_ok = R"({"action_name": "swap", "protocol_id": "pool"})";
    const std::vector<Case> cases = {
        {"[]", ""},
        // Benchmarks, event names, times and variable values never fail.
        {R"([{"name": "a", "wallet": {"USDC": 0, "WETH": "nan", "DAI": "-0", "WBTC": 0.0},
             "strategy": {"timed_events": [{"name": "t t", "block_number": 5, "actions": [)" + action_ok + R"(]}],
                          "custom_variables": [{"name": "x", "value": [1]}]},
             "benchmarks": [{"strategy_name": "hodl"}]}])",
         ""},
        // Custom variable names are only checked here, in the strategy and in an action.
        {R"([{"name": "a", "strategy": {"custom_variables": [{"name": "ok", "value": 1}, {"name": "1x", "value": 1}]}}])",
         "[0].agents[0].strategy.custom_variables[1].name: " + kIdent + "\n"},
        {R"([{"name": "a", "strategy": {"timed_events": [{"name": "t", "block_number": 1, "actions": [)" + action_ok +
             R"(, {"action_name": "mint", "protocol_id": "p", "custom_variables": [{"name": "a b", "value": 1}]}]}]}}])",
         "[0].agents[0].strategy.timed_events[0].Event.actions[1].custom_variables[0].name: " + kIdent + "\n"},
        // Negative balances fold into one entry of the wallet, one line per token.
        {R"([{"name": "a", "wallet": {"USDC": -1, "DAI": 2, "WETH": "-0.5"}}])",
         "[0].agents[0].wallet: USDC[0]: lower than 0\nWETH[0]: lower than 0\n\n"},
        // Mended: a number the decimal type cannot hold is refused, not let through as NaN.
        {R"([{"name": "a", "wallet": {"USDC": 1e29, "DAI": -1e40, "WETH": 100000000000000000000000000000, "WBTC": 7e28}}])",
         "[0].agents[0].wallet: USDC[0]: greater than 79228162514264337593543950335\n"
         "DAI[0]: lower than 0\nWETH[0]: greater than 79228162514264337593543950335\n\n"},
        // Conditions go through the syntax check; an action without one passes.
        {R"([{"name": "a", "strategy": {"continuous_events": [{"name": "c", "block_number": 1, "frequency": 2,
             "actions": [{"action_name": "swap", "protocol_id": "p", "condition": "(a > 1"}]}]}}])",
         "[0].agents[0].strategy.continuous_events[0].Event.actions[0].condition: Syntax Error: unbalanced\n"},
        // A repeat every 0 blocks would never let the run move on.
        {R"([{"name": "a", "strategy": {"continuous_events": [{"name": "c", "block_number": 1, "frequency": 0, "actions": []}]}}])",
         "[0].agents[0].strategy.continuous_events[0].Event.frequency: lower than 1\n"},
        // Every agent is checked, in list order; within one: name, strategy, wallet.
        {R"([{"name": "a", "wallet": {"X": -1}, "strategy": {"custom_variables": [{"name": "9", "value": 1}]}},
            {"name": "b", "wallet": {"Y": -2}}])",
         "[0].agents[0].strategy.custom_variables[0].name: " + kIdent + "\n"
         "[0].agents[0].wallet: X[0]: lower than 0\n\n"
         "[0].agents[1].wallet: Y[0]: lower than 0\n\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(report_of(with_agents(c.agents)), c.report) << c.agents;
        EXPECT_EQ(report_of(with_agents(c.agents), true), c.report) << "yaml: " << c.agents;
    }
}

// The other sections follow the agents: common, the environment, then the spot section.
TEST(ConfigRules, SectionOrder) {
    const std::string spot = R"(, "spot": {"spot_list": [{"name": "ETH/USDC", "gbm": {"s0": -1, "mu": 0, "vol": 1}}]})";
    for (bool yaml : {false, true})
        EXPECT_EQ(report_of(with_agents(R"([{"name": "a", "wallet": {"X": -1}}])", spot), yaml),
                  "[0].agents[0].wallet: X[0]: lower than 0\n\n"
                  "[0].spot.spot_list[0].gbm.s0: lower than 0\n")
            << yaml;
}

// Without a syntax check (no expression parser at hand) conditions are left alone.
TEST(ConfigRules, ConditionOnlyWithACheck) {
    Action a;
    a.condition = ArcStr("((");
    ValidationReport unchecked;
    validate_strategy_action(a, ValidationPath{}.key("act"), unchecked, {});
    EXPECT_TRUE(unchecked.empty());
    ValidationReport checked;
    validate_strategy_action(a, ValidationPath{}.key("act"), checked, paren_check);
    EXPECT_EQ(checked.to_string(), "act.condition: Syntax Error: unbalanced\n");
}

}  // namespace
}  // namespace orv::config
