// The built-in observable of the simulation ("__core__"): it registers the agents in the
// parameters, names the protocols whose fields it provides ("all", "common", "variables") and the
// aggregations it takes part in, computes the agent-wide and common field values from the
// simulator's wallets and spot prices, and initialises its agents' conditions.
//
// The agents and their schedule are the core's (sim::CoreObservables); the description record
// and the reading of aggregation-field texts belong to the simulator, which builds the
// description from the texts below.
#pragma once

#include <span>
#include <string_view>
#include <variant>
#include <vector>

#include "base/decimal.hpp"
#include "base/identifier.hpp"
#include "base/result.hpp"
#include "base/token_symbol.hpp"
#include "fields/values.hpp"
#include "lang/agents.hpp"
#include "lang/errors.hpp"
#include "lang/parameters.hpp"
#include "sim/agents/core_observables.hpp"

namespace orv::lang {

using CoreObservables = sim::CoreObservables<SimulationField, ConditionState>;

// The protocols whose fields the core observable provides, in this order.
inline constexpr std::string_view kCoreProtocolIds[] = {"all", "common", "variables"};
// The fields other observables may aggregate into: every agent's total fees and total holding.
inline constexpr std::string_view kCoreAggregationTargets[] = {"*.all.total_fees", "*.all.total_holding"};
// Every agent's net position flows into its total holding (source -> target).
inline constexpr std::string_view kCoreAggregationOutputs[] = {"*.all.net_position -> *.all.total_holding"};

// register_parameters: each agent's name is added to the registry, in list order; the first
// failure (an invalid name, a name already registered) is the result.
Result<void, LangError> register_core_agents(const CoreObservables& core, Parameters& params);

// The protocol ids of the description, as identifiers or addresses, in the order above.
Result<std::vector<IdentifierOrAddr>, LangError> core_protocol_ids();

// What the observe step reads of the simulator: wallets, spot prices (at the observed block) and
// the token list the simulation was given.
struct CoreObservationInputs {
    const sim::AddressBook& wallets;
    const fields::SpotSource& spot;
    std::span<const TokenSymbol> tokens;
};

// Each field of `fields` (any range of SimulationField) evaluated once, in its order; fields the
// core does not compute leave no entry in `out` (any map with insert_or_assign(field, Decimal)).
// The first failure stops the walk and is the result (what `out` holds then is to be discarded).
template <class Set, class Map>
Result<void, fields::FieldError> collect_core_field_values(const Set& fields, const fields::CoreFieldContext& ctx,
                                                           Map& out) {
    for (const SimulationField& field : fields) {
        const auto outcome = ORV_TRY(fields::evaluate_core_field(field, ctx));
        if (const auto* value = std::get_if<Decimal>(&outcome)) out.insert_or_assign(field, *value);
    }
    return {};
}

// The fields the observe step computes when no field is requested: for every registered agent (in
// the registry's order) the holding of each token and the net position, then the market spot of
// each token against the numeraire; the tokens are those of `inputs.tokens` that the common
// whitelist holds, in whitelist order.
std::vector<SimulationField> every_core_field(const fields::SimulatorRegistry& registry,
                                              const fields::CoreWhitelists& whitelists,
                                              const CoreObservationInputs& inputs);

// The values of the requested fields that the core computes (others are left out, without
// error), or with no request those of every_core_field, as a map of type Map. Fails first when
// the registry lacks the "all" or the "common" parser, then with the first value that fails; no
// partial map.
template <class Map, class Set>
Result<Map, LangError> observe_core_fields(const SealedParameters& params, const Set* requested,
                                           const CoreObservationInputs& inputs) {
    const auto whitelists = fields::core_whitelists(params.registry());
    if (!whitelists) return lang_error_of(whitelists.error());
    const fields::CoreFieldContext ctx{*whitelists->common, *whitelists->any_protocol, inputs.wallets, inputs.spot};
    Map out;
    const auto walked = requested ? collect_core_field_values(*requested, ctx, out)
                                  : collect_core_field_values(every_core_field(params.registry(), *whitelists, inputs),
                                                              ctx, out);
    if (!walked) return lang_error_of(walked.error());
    return out;
}

// init_agent_conditions for each agent in list order; the first failure stops.
Result<void, LangError> init_core_conditions(CoreObservables& core, const SealedParameters& params);

}  // namespace orv::lang
