/*
 * Links the core observable to the parameters and the simulator. Agents are registered by name
 * before sealing, and the core's protocol ids are turned into identifiers. When an observe step
 * has no request, the default set of core fields is listed here, and each agent's conditions are
 * initialised against sealed parameters. Each fallible step stops at its first failure and keeps
 * only the text of the underlying error, as a LangError.
 */
#include "lang/core_observable.hpp"

#include <utility>

#include "fields/builtin_parsers.hpp"
#include "fields/registry.hpp"

namespace orv::lang {

Result<void, LangError> register_core_agents(const CoreObservables& core, Parameters& params) {
    for (const Agent& agent : core.agents()) {
        auto added = params.registry.add_agent(agent.name.str());
        // Only the registry error's text is kept, and nothing here removes the agents that were
        // added before the failing one.
        if (!added) return LangError(added.error().to_string());
    }
    return {};
}

Result<std::vector<IdentifierOrAddr>, LangError> core_protocol_ids() {
    std::vector<IdentifierOrAddr> ids;
    for (std::string_view name : kCoreProtocolIds) {
        auto id = IdentifierOrAddr::from_str(name);
        // A name of kCoreProtocolIds that does not parse ends the whole list with that error; no
        // partial list is returned.
        if (!id) return LangError(id.error().to_string());
        ids.push_back(std::move(id).value());
    }
    return ids;
}

std::vector<SimulationField> every_core_field(const fields::SimulatorRegistry& registry,
                                              const fields::CoreWhitelists& whitelists,
                                              const CoreObservationInputs& inputs) {
    using fields::AgentAnyProtocolField;
    std::vector<SimulationField> out;
    // These are the protocol ids the fields below are tagged with: agent-wide fields under "all"
    // and pair prices under "common".
    const IdentifierOrAddr all = IdentifierOrAddr::from_str("all").value();
    const IdentifierOrAddr common = IdentifierOrAddr::from_str("common").value();
    std::vector<std::string_view> tokens;
    // Keeps the simulation's tokens in common-whitelist order, e.g. whitelist [A, B, C] with
    // inputs [C, A] gives [A, C]; the inner break means a token repeated in inputs is still taken
    // once per whitelist entry.
    for (std::size_t i = 0; i < whitelists.common->size(); ++i) {
        const TokenSymbol& t = *whitelists.common->at(fields::WhitelistIndex{i});
        for (const TokenSymbol& listed : inputs.tokens)
            if (listed == t) {
                tokens.push_back(t.as_str());
                break;
            }
    }
    for (const SimpleIdentifier& agent : registry.agents()) {
        // A token missing from the any-protocol whitelist gets no holding field for the agent, but
        // the net-position field below is still added for every agent.
        for (std::string_view t : tokens)
            if (auto i = whitelists.any_protocol->index_of(t))
                out.emplace_back(fields::AgentProtocolField{
                    fields::DynField::make(AgentAnyProtocolField::wallet_holdings(*i)), all, agent});
        out.emplace_back(fields::AgentProtocolField{
            fields::DynField::make(AgentAnyProtocolField(AgentAnyProtocolField::Variant::NetPosition)), all, agent});
    }
    const std::string_view numeraire = inputs.spot.numeraire().as_str();
    // If the numeraire is outside the common whitelist, no price field is produced. Otherwise each
    // other token is paired as (token index, numeraire index), and the numeraire itself is
    // skipped.
    if (auto quote = whitelists.common->index_of(numeraire))
        for (std::string_view t : tokens)
            if (t != numeraire)
                out.emplace_back(fields::ProtocolField{
                    fields::DynField::make(fields::CommonField({*whitelists.common->index_of(t), *quote})), common});
    return out;
}

Result<void, LangError> init_core_conditions(CoreObservables& core, const SealedParameters& params) {
    // Agents after the first failing one are left with their conditions uninitialised.
    for (Agent& agent : core.agents_mut()) ORV_TRY_VOID(init_agent_conditions(agent, params));
    return {};
}

}  // namespace orv::lang
