/*
 * Walks a read configuration top-down and appends every rule failure to one shared report, never
 * stopping early. Each function checks its own level, builds child paths with key() and index(),
 * and passes the report and the optional condition check down unchanged. validate_config_file
 * starts at [0]. validate_config_version goes through agents, common, environment and spot. An
 * agent's strategy fans out to events, actions and custom variables. Wallet failures are gathered
 * in a report of their own and added as a single entry at the agent's wallet path.
 */
#include "config/config_rules.hpp"

#include <limits>
#include <variant>

#include "config/rules.hpp"

namespace orv::config {
namespace {

// Returns the body whichever key the event uses, timestamp or block number. The result refers into
// `event`, so it is valid only while that event lives.
template <class Body>
const Body& body_of(const std::variant<TimestampEvent<Body>, BlockNumberEvent<Body>>& event) {
    return std::visit([](const auto& e) -> const Body& { return e.body; }, event);
}

// A balance the decimal type cannot hold reads as NaN, which the range rule lets pass; it is
// refused against the bound it went past: 0 below, the largest decimal above.
void check_representable(double read, const ValidationPath& path, ValidationReport& report) {
    // Only the sign decides the branch: a read of -1e40 is reported as "lower than 0", and 1e40 as
    // "greater than" the largest decimal.
    if (read < 0) {
        report.add(path, "lower than 0");
    } else {
        // The largest decimal is the biggest mantissa at scale 0 and positive sign, printed as
        // text.
        report.add(path, "greater than " + Decimal::from_mantissa(Decimal::kMaxMantissa, 0, false).to_string());
    }
}

// The wallet's entries in a report of their own, each at its token's text: the symbol rule, then
// the balance between 0 and the largest finite float (the value at index 0 of the balance).
std::optional<std::string> wallet_failures(const Wallet& wallet) {
    // The first lambda checks each token key, the second each balance. The caller adds the
    // returned text only when it is present.
    return validate_map_entries(
        wallet, [](const TokenSymbol& token, const ValidationPath& at, ValidationReport& r) { token.validate(at, r); },
        [](const WalletBalance& balance, const ValidationPath& at, ValidationReport& r) {
            // Returns early so the range check never runs on a balance the decimal type could not
            // hold.
            if (balance.unrepresentable) return check_representable(*balance.unrepresentable, at.index(0), r);
            // The upper bound is the largest finite double.
            check_amount_range(balance.value, 0.0, std::numeric_limits<double>::max(), at.index(0), r);
        });
}

}  // namespace

// Only the name is checked; the message quotes the identifier pattern itself.
void validate_custom_variable(const CustomVariable& v, const ValidationPath& path, ValidationReport& report) {
    if (!matches_identifier_pattern(v.name)) report.add(path.key("name"), pattern_mismatch_message(kIdentifierPattern));
}

void validate_strategy_action(const Action& a, const ValidationPath& path, ValidationReport& report,
                              const ConditionSyntaxCheck& condition) {
    a.action_name.validate(path.key("action_name"), report);
    // An empty std::function means no syntax check, so conditions pass unread. Any error text from
    // the check becomes the entry at path.condition.
    if (a.condition && condition) {
        if (auto error = condition(a.condition->str())) report.add(path.key("condition"), std::move(*error));
    }
    const ValidationPath vars = path.key("custom_variables");
    for (std::size_t i = 0; i < a.custom_variables.size(); ++i)
        validate_custom_variable(a.custom_variables[i], vars.index(i), report);
    a.protocol_id.validate(path.key("protocol_id"), report);
}

void validate_event_body(const std::vector<Action>& actions, const ValidationPath& path,
                         ValidationReport& report, const ConditionSyntaxCheck& condition) {
    // An empty action list adds nothing and builds no path.
    if (actions.empty()) return;
    const ValidationPath at = path.key("actions");
    for (std::size_t j = 0; j < actions.size(); ++j)
        validate_strategy_action(actions[j], at.index(j), report, condition);
}

void validate_strategy(const Strategy& s, const ValidationPath& path, ValidationReport& report,
                       const ConditionSyntaxCheck& condition) {
    const ValidationPath continuous = path.key("continuous_events");
    for (std::size_t i = 0; i < s.continuous_events.size(); ++i) {
        const ContinuousEventBody& body = body_of(s.continuous_events[i]);
        // An event's content sits under the "Event" key, so failures read
        // continuous_events[i].Event.actions[j] or continuous_events[i].Event.frequency.
        const ValidationPath at = continuous.index(i).key("Event");
        validate_event_body(body.actions, at, report, condition);
        // A repeat every 0 blocks would keep the run at one block for ever.
        check_repeat_frequency(body.frequency, at.key("frequency"), report);
    }
    const ValidationPath vars = path.key("custom_variables");
    for (std::size_t i = 0; i < s.custom_variables.size(); ++i)
        validate_custom_variable(s.custom_variables[i], vars.index(i), report);
    // Timed events get no frequency check; only their actions are walked.
    const ValidationPath timed = path.key("timed_events");
    for (std::size_t i = 0; i < s.timed_events.size(); ++i)
        validate_event_body(body_of(s.timed_events[i]).actions, timed.index(i).key("Event"), report, condition);
}

void validate_agent(const Agent& a, const ValidationPath& path, ValidationReport& report,
                    const ConditionSyntaxCheck& condition) {
    a.name.validate(path.key("name"), report);
    validate_strategy(a.strategy, path.key("strategy"), report, condition);
    if (auto message = wallet_failures(a.wallet)) report.add(path.key("wallet"), std::move(*message));
}

void validate_config_version(const ConfigVersion& body, const ValidationPath& path, ValidationReport& report,
                             const ConditionSyntaxCheck& condition) {
    const ValidationPath agents = path.key("agents");
    for (std::size_t i = 0; i < body.agents.size(); ++i) validate_agent(body.agents[i], agents.index(i), report, condition);
    // The "common" key is added here because validate_common expects its caller to add it.
    validate_common(body.common, path.key("common"), report);
    validate_environment(body.simulation_or_backtest_environment, path.key("simulation_or_backtest_environment"),
                         report);
    // The spot section is optional and is checked only when present.
    if (body.spot) body.spot->validate(path.key("spot"), report);
}

ValidationReport validate_config_file(const ConfigFile& file, const ConditionSyntaxCheck& condition) {
    ValidationReport report;
    // The body sits at index 0 of the root path. An empty returned report means no rule failed.
    validate_config_version(file.body, ValidationPath{}.index(0), report, condition);
    return report;
}

}  // namespace orv::config
