// The pool as an observable: its two field parsers in the registry, the two aggregation rules
// that carry an agent's fees and position value in the pool into the agent's totals over all
// protocols, and the values of requested fields (or of every field) at a block.
#include <algorithm>
#include <iterator>
#include <optional>
#include <utility>
#include <string>
#include <vector>

#include "fields/aggregation_fields.hpp"
#include "sim/errors/fault.hpp"
#include "uniswap_v3/fields/fields.hpp"
#include "uniswap_v3/metrics/values.hpp"
#include "uniswap_v3/pool/protocol.hpp"

namespace orv::univ3 {
namespace {

sim::ContextError context_error(const PoolMetricError& e) { return sim::ContextError(e.to_string()); }

// The resolved fields of cache keys, for this pool. The keys of one agent come one after the
// other: its name is checked once for them all.
class FieldsOfKeys {
public:
    explicit FieldsOfKeys(const IdentifierOrAddr& pool) : pool_(pool) {}

    fields::SimulationField operator()(const UniswapV3FieldKey& key) {
        if (const FieldUniswapV3* f = key.protocol()) return fields::ProtocolField{DynField::make(*f), pool_};
        const UniswapV3FieldKey::Agent& a = *key.agent();
        if (!agent_ || !(agent_->first == a.agent)) {
            // Agent names come from resolved fields or from the registry, which hold identifiers only.
            auto agent = SimpleIdentifier::create(a.agent);
            if (!agent) sim::internal_fault("agent name " + a.agent.to_string() + " is no identifier");
            agent_.emplace(a.agent, std::move(*agent));
        }
        return fields::AgentProtocolField{DynField::make(a.field), pool_, agent_->second};
    }

private:
    const IdentifierOrAddr& pool_;
    std::optional<std::pair<ArcStr, SimpleIdentifier>> agent_;
};

}  // namespace

Result<void, sim::ContextError> UniswapV3::register_parameters(lang::Parameters& parameters) const {
    const std::string name = id_.to_string();
    if (std::find(std::begin(lang::kReservedProtocolNames), std::end(lang::kReservedProtocolNames), name) !=
        std::end(lang::kReservedProtocolNames)) {
        return Unexpected(sim::ContextError(lang::reserved_word_error(name + " protocol", name).to_string()));
    }
    const TokenSymbol tokens[] = {token_.first, token_.second};
    auto whitelist = Whitelist::from_symbols(tokens);
    if (!whitelist) return Unexpected(sim::ContextError(whitelist.error().to_string()));
    auto added = parameters.registry.add_protocol(name, std::make_unique<UniswapV3Parser>(*whitelist),
                                                  std::make_unique<AgentUniswapV3Parser>(*whitelist));
    if (!added) return Unexpected(sim::ContextError(added.error().to_string()));
    const std::string texts[] = {token_.first.to_string(), token_.second.to_string()};
    auto widened = fields::set_common_whitelist(parameters.registry, texts);
    if (!widened) return Unexpected(sim::ContextError(widened.error().to_string()));
    return {};
}

Result<lang::ObservableDescription, sim::ContextError> UniswapV3::describe(
    const lang::SealedParameters& parameters) const {
    const std::string name = id_.to_string();
    return fields::observable_description_from_texts(
        {name}, {},
        {"*." + name + ".total_fees -> *.all.total_fees", "*." + name + ".net_position -> *.all.total_holding"},
        parameters.registry());
}

Result<lang::Observations, sim::ContextError> UniswapV3::observe(const lang::FieldSet* fields,
                                                                const sim::SimulationClock& clock,
                                                                const sim::RefSharedState& state,
                                                                const lang::SealedParameters& parameters) const {
    const UniswapV3State& pool_state = state.protocol_state_as<UniswapV3State>(*this);
    const MetricContext context{*clock.time, clock.current_block, state.address_book, state.spot_oracle};
    PoolMetricEvaluator evaluator(pool_state.metrics_collector, context);
    if (fields) {
        for (const fields::SimulationField& field : *fields) {
            Result<double, PoolMetricError> value = 0.0;
            const UniswapV3FieldView view = uniswap_v3_field_view(field);
            if (const auto* p = std::get_if<UniswapV3ProtocolFieldView>(&view)) {
                value = evaluator.evaluate(*p->field);
            } else if (const auto* a = std::get_if<UniswapV3AgentFieldView>(&view)) {
                value = evaluator.evaluate(a->agent->arc(), *a->field);
            }
            // A label that names no position leaves that field without a value.
            if (!value && !value.error().unknown_position()) return Unexpected(context_error(value.error()));
        }
    } else {
        std::vector<ArcStr> agents;
        for (const SimpleIdentifier& a : parameters.registry().agents()) agents.push_back(a.arc());
        auto all = evaluator.evaluate_all(agents);
        if (!all) return Unexpected(context_error(all.error()));
    }

    lang::Observations out;
    out.reserve(evaluator.cache().size());
    FieldsOfKeys field_of(id_);
    for (const auto& [key, value] : evaluator.cache()) out.insert_or_assign(field_of(key), Decimal::from_f64(value));
    return out;
}

}  // namespace orv::univ3
