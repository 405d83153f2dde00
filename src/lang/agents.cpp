/*
 * Parses, checks and reduces each condition to the fields it reads, then lists for each event the
 * fields to record.
 */
#include "lang/agents.hpp"

#include <memory>
#include <unordered_set>
#include <utility>
#include <vector>

#include "lang/check.hpp"
#include "lang/collect.hpp"

namespace orv::lang {

Result<void, LangError> init_condition(ConditionState& state, const SealedParameters& params) {
    const RawCondition* raw = state.raw();
    // A state without raw text counts as already initialised and is refused before any parsing.
    if (!raw) return LangError("Condition is already initialized");
    Condition condition = ORV_TRY(parse_and_check_condition(raw->text.str(), params));
    const std::vector<CollectedField> collected = ORV_TRY(collect_condition_fields(condition, params));
    auto init = std::make_shared<InitializedCondition>();
    init->condition = std::move(condition);
    init->fields.reserve(collected.size());
    for (const CollectedField& f : collected)
        init->fields.push_back(RequiredMetric{
            f.is_instant() ? RequiredMetric::Kind::Instant : RequiredMetric::Kind::Timeseries, f.field});
    // The state changes only here, after parsing, checking and collection have all succeeded, so
    // an earlier failure leaves it untouched.
    state.v = std::shared_ptr<const InitializedCondition>(std::move(init));
    return {};
}

Result<void, LangError> init_agent_conditions(Agent& agent, const SealedParameters& params) {
    for (AgentEvent& event : agent.events) {
        // Each field once, in the order the actions first name it.
        std::vector<SimulationField> fields;
        // The set drops repeats, while the vector keeps first-seen order across all of the event's
        // actions.
        std::unordered_set<SimulationField> seen;
        for (AgentAction& action : event.actions) {
            if (!action.condition) continue;
            ORV_TRY_VOID(init_condition(*action.condition, params));
            // The initialised condition holds what collecting its fields again would give.
            for (const RequiredMetric& m : action.condition->initialized()->fields)
                if (seen.insert(m.field).second) fields.push_back(m.field);
        }
        // Assigned only after every action of the event succeeded, and an event whose actions have
        // no conditions gets an empty list.
        event.expected_data = std::move(fields);
    }
    return {};
}

}  // namespace orv::lang
