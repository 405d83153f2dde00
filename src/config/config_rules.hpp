// Rule checks of a whole configuration after it has been read: the agents section (names,
// wallets, strategies, events, actions, custom variables) and the body that walks every section.
//
// Every failure is appended to the report with the path of its place; nothing stops the check,
// so one run reports every offending place:
//   ValidationReport report = validate_config_file(file, check_condition);
//   if (!report.empty()) ... report.to_string() ...
//
// A condition is an expression of the metric language, whose parser lives in a later layer: the
// caller hands its syntax check in. Without one, conditions are not looked at.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/validation.hpp"
#include "config/agents.hpp"
#include "config/document.hpp"

namespace orv::config {

// Nothing when the text parses as an expression, else the parser's error text.
using ConditionSyntaxCheck = std::function<std::optional<std::string>(std::string_view)>;

// `name` against the identifier pattern, at path.name (the reader does not check it).
void validate_custom_variable(const CustomVariable& v, const ValidationPath& path, ValidationReport& report);

// action_name, condition (when present and a check is given), custom_variables[i], protocol_id.
void validate_strategy_action(const Action& a, const ValidationPath& path, ValidationReport& report,
                              const ConditionSyntaxCheck& condition);

// The event's actions at path.actions[j].
void validate_event_body(const std::vector<Action>& actions, const ValidationPath& path,
                         ValidationReport& report, const ConditionSyntaxCheck& condition);

// continuous_events[i].Event, custom_variables[i], timed_events[i].Event, in that order.
void validate_strategy(const Strategy& s, const ValidationPath& path, ValidationReport& report,
                       const ConditionSyntaxCheck& condition);

// name, strategy, then the wallet folded into one entry at path.wallet whose message holds one
// line per failure, under the token's text: the symbol pattern, then the balance between 0 and
// the largest finite float (NaN passes), e.g. "USDC[0]: lower than 0".
void validate_agent(const Agent& a, const ValidationPath& path, ValidationReport& report,
                    const ConditionSyntaxCheck& condition);

// agents[i], common, simulation_or_backtest_environment, spot (when present).
void validate_config_version(const ConfigVersion& body, const ValidationPath& path, ValidationReport& report,
                             const ConditionSyntaxCheck& condition);

// The root check: the body at the path [0], into a new report (empty: the configuration is valid).
ValidationReport validate_config_file(const ConfigFile& file, const ConditionSyntaxCheck& condition = {});

}  // namespace orv::config
