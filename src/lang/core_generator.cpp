/*
 * Runs the agent generators. next first appends each newly observed metric value to the run's
 * histories. It then builds an evaluation context over those histories and the aggregation cache,
 * and lets the core step, evaluating each condition in that context. CoreGenerator also registers
 * the core agents' parameters and describes and observes the core's fixed metrics.
 * required_observables reports the fields the due events need, sorted by metric name.
 */
#include "lang/core_generator.hpp"

#include <algorithm>

#include "fields/aggregation_fields.hpp"
#include "fields/values.hpp"

namespace orv::lang {

Result<sim::GeneratorStep, sim::ContextError> AgentsGenerator::next(const sim::SimulationClock& clock,
                                                                  const ObserverOutputs& metrics, sim::SharedState&,
                                                                  const SealedParameters& parameters) {
    // A block taken again after a failure hands the same observations once more: a history
    // takes each block once.
    for (const auto& [field, series] : metrics) {
        for (const auto& [block, value] : series) {
            auto known = histories_.history(field);
            // A value is recorded only when its block is past the last block held. With a history
            // ending at block 10, values for blocks 9 and 10 are skipped and block 11 is recorded.
            if (known && !known->empty() && known->back().first >= block) continue;
            histories_.record(field, block, value);
        }
    }
    // The context reads the histories just extended and the cache, so aggregations see every value
    // up to this block.
    const EvaluationContext ctx{*clock.time, clock.current_block, parameters, histories_, &cache_};
    return core_.next(clock.current_block,
                      [&](const ConditionState& c) { return evaluate_condition(c, parameters, ctx); });
}

Result<void, sim::ContextError> CoreGenerator::register_parameters(Parameters& parameters) const {
    return register_core_agents(core_, parameters);
}

Result<ObservableDescription, sim::ContextError> CoreGenerator::describe(const SealedParameters& parameters) const {
    std::vector<std::string> ids, targets, outputs;
    // The fixed id, target and output text lists are copied into strings for the fields layer.
    for (auto id : kCoreProtocolIds) ids.emplace_back(id);
    for (auto t : kCoreAggregationTargets) targets.emplace_back(t);
    for (auto o : kCoreAggregationOutputs) outputs.emplace_back(o);
    return fields::observable_description_from_texts(ids, targets, outputs, parameters.registry());
}

Result<Observations, sim::ContextError> CoreGenerator::observe(
    const FieldSet* fields, const sim::SimulationClock& clock, const sim::RefSharedState& state,
    const SealedParameters& parameters) const {
    const fields::OracleSpotSource spot(state.spot_oracle, *clock.time, clock.current_block);
    const CoreObservationInputs inputs{state.address_book, spot, state.spot_oracle.tokens};
    // Requested fields in request order; all of them (none requested) in the core's fixed order.
    return observe_core_fields<Observations, FieldSet>(parameters, fields, inputs);
}

Result<void, sim::ContextError> AgentsGenerator::initialize(const SealedParameters& parameters) {
    return init_core_conditions(core_, parameters);
}

Result<RequiredMetrics, sim::ContextError> AgentsGenerator::required_observables(const SealedParameters& parameters,
                                                                               const sim::SimulationClock& clock) const {
    auto required = core_.required_observables(clock.current_block);
    RequiredMetrics out;
    // By metric text, so that what is observed comes in one order in every run.
    std::vector<std::pair<std::string, SimulationField>> named;
    named.reserve(required.fields.size());
    // Each metric name is computed once and kept beside its field, so the sort compares texts
    // only.
    for (const auto& f : required.fields) named.emplace_back(SimulationTypes::metric_name(parameters, f), f);
    std::sort(named.begin(), named.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    out.fields.reserve(named.size());
    for (auto& [text, f] : named) out.fields.push_back(std::move(f));
    // The next pending block the core reports is passed on as the block to ask again.
    out.next_block = required.next_pending;
    return out;
}

}  // namespace orv::lang
