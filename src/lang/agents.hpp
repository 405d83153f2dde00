// The agents of a simulation with the language's fields and conditions, and the initialisation
// of their conditions once the parameters are sealed: each condition is parsed, checked and
// reduced to the fields it reads, and each event learns which fields the simulator must record
// for it.
#pragma once

#include "base/result.hpp"
#include "lang/condition.hpp"
#include "lang/errors.hpp"
#include "lang/parameters.hpp"
#include "sim/agents/agent.hpp"

namespace orv::lang {

using AgentAction = sim::AgentAction<ConditionState>;
using AgentEvent = sim::AgentEvent<SimulationField, ConditionState>;
using Agent = sim::Agent<SimulationField, ConditionState>;

static_assert(sim::AgentConditionState<ConditionState>);
static_assert(sim::AgentField<SimulationField>);

// Uninit -> Init: the text is parsed and checked against `params`, its fields collected. An
// initialised state is refused ("Condition is already initialized"). On failure the state is
// unchanged and the error is the parser's, the checker's or the collection's.
Result<void, LangError> init_condition(ConditionState& state, const SealedParameters& params);

// Initialises every condition of the agent, event by event and action by action, and replaces
// each event's `expected_data` by the fields its actions' conditions read (each once; an event
// without conditions gets none). The first failure stops: earlier events keep their new fields,
// the failing event keeps its old ones, conditions initialised so far stay initialised.
Result<void, LangError> init_agent_conditions(Agent& agent, const SealedParameters& params);

}  // namespace orv::lang
