#include "lang/core_observable.hpp"

#include <utility>

#include "fields/builtin_parsers.hpp"
#include "fields/registry.hpp"

namespace orv::lang {

Result<void, LangError> register_core_agents(const CoreObservables& core, Parameters& params) {
    for (const Agent& agent : core.agents()) {
        auto added = params.registry.add_agent(agent.name.str());
        if (!added) return LangError(added.error().to_string());
    }
    return {};
}

Result<std::vector<IdentifierOrAddr>, LangError> core_protocol_ids() {
    std::vector<IdentifierOrAddr> ids;
    for (std::string_view name : kCoreProtocolIds) {
        auto id = IdentifierOrAddr::from_str(name);
        if (!id) return LangError(id.error().to_string());
        ids.push_back(std::move(id).value());
    }
    return ids;
}

Result<void, fields::FieldError> collect_core_field_values(const std::unordered_set<SimulationField>& fields,
                                                           const fields::CoreFieldContext& ctx, Observations& out) {
    for (const SimulationField& field : fields) {
        const auto outcome = ORV_TRY(fields::evaluate_core_field(field, ctx));
        if (const auto* value = std::get_if<Decimal>(&outcome)) out.insert_or_assign(field, *value);
    }
    return {};
}

namespace {

// The fields of every registered agent ("all": each token's holding, the net position) and the
// market spot of each token against the numeraire ("common"), over the listed tokens that the
// common whitelist holds.
std::unordered_set<SimulationField> every_core_field(const fields::SimulatorRegistry& registry,
                                                     const fields::CoreWhitelists& whitelists,
                                                     const CoreObservationInputs& inputs) {
    using fields::AgentAnyProtocolField;
    std::unordered_set<SimulationField> out;
    const IdentifierOrAddr all = IdentifierOrAddr::from_str("all").value();
    const IdentifierOrAddr common = IdentifierOrAddr::from_str("common").value();
    std::vector<std::string_view> tokens;
    for (const TokenSymbol& t : inputs.tokens)
        if (whitelists.common->index_of(t.as_str())) tokens.push_back(t.as_str());
    for (const SimpleIdentifier& agent : registry.agents()) {
        for (std::string_view t : tokens)
            if (auto i = whitelists.any_protocol->index_of(t))
                out.insert(fields::AgentProtocolField{
                    fields::DynField::make(AgentAnyProtocolField::wallet_holdings(*i)), all, agent});
        out.insert(fields::AgentProtocolField{
            fields::DynField::make(AgentAnyProtocolField(AgentAnyProtocolField::Variant::NetPosition)), all, agent});
    }
    const std::string_view numeraire = inputs.spot.numeraire().as_str();
    if (auto quote = whitelists.common->index_of(numeraire))
        for (std::string_view t : tokens)
            if (t != numeraire)
                out.insert(fields::ProtocolField{
                    fields::DynField::make(fields::CommonField({*whitelists.common->index_of(t), *quote})), common});
    return out;
}

}  // namespace

Result<Observations, LangError> observe_core_fields(const SealedParameters& params,
                                                    const std::unordered_set<SimulationField>* requested,
                                                    const CoreObservationInputs& inputs) {
    const auto whitelists = fields::core_whitelists(params.registry());
    if (!whitelists) return lang_error_of(whitelists.error());
    const fields::CoreFieldContext ctx{*whitelists->common, *whitelists->any_protocol, inputs.wallets, inputs.spot};
    Observations out;
    Result<void, fields::FieldError> walked;
    if (requested) {
        walked = collect_core_field_values(*requested, ctx, out);
    } else {
        walked = collect_core_field_values(every_core_field(params.registry(), *whitelists, inputs), ctx, out);
    }
    if (!walked) return lang_error_of(walked.error());
    return out;
}

Result<void, LangError> init_core_conditions(CoreObservables& core, const SealedParameters& params) {
    for (Agent& agent : core.agents_mut()) ORV_TRY_VOID(init_agent_conditions(agent, params));
    return {};
}

}  // namespace orv::lang
