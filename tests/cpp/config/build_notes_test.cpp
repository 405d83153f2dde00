// What a build tells the user about a configuration it accepts: settings without effect, keys
// read past, events that never run and actions on protocols the run does not simulate, each at
// its place in the document.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "config/build_notes.hpp"

namespace orv::config {
namespace {

// A protocol whose actions are {"name", "args": {"amount"}}: it reports the other keys.
class ReadsAmount final : public sim::Protocol {
public:
    std::unique_ptr<sim::Protocol> clone() const override { return std::make_unique<ReadsAmount>(*this); }
    std::string debug() const override { return "ReadsAmount"; }
    IdentifierOrAddr id() const override { return IdentifierOrAddr::from_str("pool").value(); }
    sim::BoxedProtocolState initial_state() const override { return nullptr; }
    Result<sim::TxRequest, sim::ContextError> build_tx_payload(const sim::SharedState&, ArcStr, const sim::EthAddr&,
                                                               serde::Value) const override {
        // Notes never build requests, so this only refuses.
        return Unexpected(sim::ContextError("not built here"));
    }
    // Reports the generic payload's own unread keys, then every key under "args" other than
    // "amount", at path "args" with "amount" as the only known key. It reads "args" as an object
    // without checking, so the actions given to it must carry one.
    std::vector<sim::UnreadArgument> unread_arguments(const serde::Value& args) const override {
        std::vector<sim::UnreadArgument> out = sim::generic_payload_unread_arguments(args);
        for (const auto& [key, value] : *args.get<serde::Object>()->at("args").get<serde::Object>())
            if (key != "amount") out.push_back({"args", key, {"amount"}});
        return out;
    }
    Result<void, sim::ContextError> execute_tx(sim::SimulationClock, sim::RevertibleSharedState&,
                                               sim::TxRequest) const override {
        return {};
    }
    std::string_view type_name() const override { return "ReadsAmount"; }
};

std::vector<std::string> lines(const ValidationReport& report) {
    std::vector<std::string> out;
    // Each entry becomes "path: message" in report order, so the tests check order as well as
    // content.
    for (const auto& e : report.entries()) out.push_back(e.path.to_string() + ": " + e.message);
    return out;
}

ConfigVersion read(const std::string& text) {
    auto file = read_config_json(text);
    EXPECT_TRUE(file.has_value()) << (file ? "" : file.error().to_string());
    // When reading fails, the failure is recorded and a default body is returned, so the test
    // continues and reports.
    return file ? file->body : ConfigVersion{};
}

// The expected list is asserted whole and in order. "early" (block 50) comes before start 100 and
// "late" (201) after end 200. "in_time" at 200 draws no timing note, so the end block is inside
// the run. "moves_on" starts at 10 but repeats, so it draws no note. "never" is first due at 300.
// plot_output false and spot_list[1] draw nothing.
TEST(BuildNotes, EveryCaseAtItsPlace) {
    const ConfigVersion body = read(R"({"version": "1.0.0",
        "common": {"block_number_start": 100, "block_number_end": 200, "numeraire": "USDC", "use_arbitrageur": true,
                   "arbitrage_block_frequency": 5, "plot_output": false, "save_metrics": true},
        "agents": [{"name": "a", "strategy": {
            "timed_events": [
                {"name": "early", "block_number": 50, "actions": [{"action_name": "x", "protocol_id": "pool", "name": "swap",
                    "args": {"amount": 1, "amout": 2}, "condtion": "a.all.net_position > 1"}]},
                {"name": "late", "block_number": 201, "actions": []},
                {"name": "in_time", "block_number": 200, "actions": [{"action_name": "y", "protocol_id": "weth_usdt",
                    "name": "n", "args": {}, "extra": 1, "custom_variables": [{"name": "v", "value": 1, "note": 2}]}]}],
            "continuous_events": [{"name": "never", "block_number": 300, "frequency": 10, "actions": []},
                                  {"name": "moves_on", "block_number": 10, "frequency": 10, "actions": []}],
            "custom_variables": [{"name": "w", "value": 1, "typo": 3}]},
          "benchmarks": [{"strategy_name": "hodl"}]}],
        "spot": {"spot_list": [{"name": "A/B", "gbm": {}, "ou": {}}, {"name": "C/D"}], "correlation": [[1]], "extra": 1},
        "simulation_environment": {}})");
    sim::Protocols protocols;
    // Only "pool" is simulated, so the action on "weth_usdt" draws a note.
    protocols.emplace(IdentifierOrAddr::from_str("pool").value(), std::make_unique<ReadsAmount>());
    const sim::SimulationTime time{100, 200, sim::SimulationBlockProvider{}};
    // The known-key list for actions, shared by both unknown-key notes on actions.
    const std::string action = "(known: action_name, condition, protocol_id, custom_variables, name, args)";
    EXPECT_EQ(lines(configuration_notes(body, time, protocols)), (std::vector<std::string>{
        "common.use_arbitrageur: read but has no effect",
        "common.arbitrage_block_frequency: read but has no effect",
        "common.save_metrics: read but has no effect",
        "agents[0].strategy.timed_events[0]: due at block 50, before the run starts at block 100: it never runs",
        "agents[0].strategy.timed_events[0].actions[0]: unknown key \"condtion\" ignored " + action,
        "agents[0].strategy.timed_events[0].actions[0].args: unknown key \"amout\" ignored (known: amount)",
        "agents[0].strategy.timed_events[1]: due at block 201, after the run ends at block 200: it never runs",
        "agents[0].strategy.timed_events[2].actions[0].custom_variables[0]: unknown key \"note\" ignored (known: name, value)",
        "agents[0].strategy.timed_events[2].actions[0]: protocol \"weth_usdt\" is not simulated (simulated: pool)",
        "agents[0].strategy.timed_events[2].actions[0]: unknown key \"extra\" ignored " + action,
        "agents[0].strategy.continuous_events[0]: first due at block 300, after the run ends at block 200: it never runs",
        "agents[0].strategy.custom_variables[0]: unknown key \"typo\" ignored (known: name, value)",
        "agents[0].benchmarks: read but has no effect",
        "spot: unknown key \"extra\" ignored (known: spot_list, correlation)",
        "spot.correlation: read but has no effect",
        "spot.spot_list[0]: unknown key \"ou\" ignored (known: name, gbm, GBM)",
    }));

    // Without a stop block nothing is after the end; without protocols every action is on one
    // the run does not simulate.
    const sim::SimulationTime open{100, std::nullopt, sim::SimulationBlockProvider{}};
    // No protocols at all, so even "pool" is reported as not simulated, with "none" as the list.
    const auto unbounded = lines(configuration_notes(body, open, {}));
    EXPECT_EQ(std::count_if(unbounded.begin(), unbounded.end(),
                            [](const std::string& l) { return l.find("after the run ends") != std::string::npos; }),
              0);
    // The note on the first action shows the protocol list as "none".
    EXPECT_NE(std::find(unbounded.begin(), unbounded.end(),
                        "agents[0].strategy.timed_events[0].actions[0]: protocol \"pool\" is not simulated (simulated: none)"),
              unbounded.end());
}

// Every key is known and every event falls inside 100..200. use_arbitrageur is false here, whereas
// true drew a note above, so no notes are expected.
TEST(BuildNotes, AQuietConfigurationHasNone) {
    const ConfigVersion body = read(R"({"version": "1.0.0",
        "common": {"block_number_start": 100, "block_number_end": 200, "numeraire": "USDC", "use_arbitrageur": false},
        "agents": [{"name": "a", "strategy": {"timed_events": [{"name": "t", "block_number": 100, "actions": [
            {"action_name": "x", "protocol_id": "pool", "name": "swap", "args": {"amount": 1}, "condition": "1 > 0"}]}]}}],
        "spot": {"spot_list": [{"name": "A/B", "gbm": {}}]},
        "simulation_environment": {}})");
    sim::Protocols protocols;
    protocols.emplace(IdentifierOrAddr::from_str("pool").value(), std::make_unique<ReadsAmount>());
    // The time is built inline as start 100 and end 200, with the same bounds as the event.
    EXPECT_TRUE(configuration_notes(body, {100, 200, sim::SimulationBlockProvider{}}, protocols).empty());
}

}  // namespace
}  // namespace orv::config
