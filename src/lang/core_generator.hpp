// The agents of a configuration as one generator of the run (id "__core__", registered type
// name "CoreObservables"): it hands out the requests of the agents' due events, tests their
// conditions on the metrics the run observed, reports the agent-wide and common metric values,
// and asks for the metrics its due events need. A single agent may also stand as a generator of
// its own ("Agent"), as a snapshot may hold it.
//
// The metrics handed to it at each block are kept as histories for the whole run, so that a
// condition reading a window of a metric sees every value observed so far.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lang/aggregation_cache.hpp"
#include "lang/core_observable.hpp"
#include "lang/evaluation.hpp"
#include "lang/simulation_types.hpp"

namespace orv::lang {

// What both generators of agents share: the agents, the metric values handed to them so far
// (kept as histories, which the conditions' windows read) and the evaluation of their conditions
// over those values.
class AgentsGenerator : public TxGenerator, public ObservableConsumer {
public:
    const CoreObservables& core() const { return core_; }
    const FieldHistories& histories() const { return histories_; }

    // TxGenerator
    Result<sim::GeneratorStep, sim::ContextError> next(const sim::SimulationClock& clock, const ObserverOutputs& metrics,
                                                       sim::SharedState& state, const SealedParameters& parameters) override;
    ObservableConsumer* consumer() override { return this; }

    // ObservableConsumer
    Result<void, sim::ContextError> initialize(const SealedParameters& parameters) override;
    Result<RequiredMetrics, sim::ContextError> required_observables(const SealedParameters& parameters,
                                                                    const sim::SimulationClock& clock) const override;

protected:
    AgentsGenerator(CoreObservables core, FieldHistories histories)
        : core_(std::move(core)), histories_(std::move(histories)) {}
    AgentsGenerator(const AgentsGenerator& o) : core_(o.core_), histories_(o.histories_) {}

    CoreObservables core_;
    FieldHistories histories_;
    AggregationCache cache_;  // what the histories' aggregations keep between blocks (not copied)
};

class CoreGenerator final : public AgentsGenerator, public Observable {
public:
    static constexpr std::string_view kTypeName = "CoreObservables";

    explicit CoreGenerator(CoreObservables core) : AgentsGenerator(std::move(core), FieldHistories()) {}
    // As read back from a snapshot: the agents and the metric values handed to them so far.
    CoreGenerator(CoreObservables core, FieldHistories histories)
        : AgentsGenerator(std::move(core), std::move(histories)) {}
    CoreGenerator(const CoreGenerator& o) : AgentsGenerator(o) {}

    // TxGenerator
    std::unique_ptr<TxGenerator> clone() const override { return std::make_unique<CoreGenerator>(*this); }
    std::string_view type_name() const override { return kTypeName; }
    std::string debug() const override { return core_.debug(); }
    Result<ArcStr, sim::ContextError> id() const override { return ArcStr(std::string(CoreObservables::kId)); }
    serde::Status write_content(serde::Writer& w) const override;  // lang/generator_forms.cpp
    const Observable* observable() const override { return this; }

    // Observable
    Result<void, sim::ContextError> register_parameters(Parameters& parameters) const override;
    Result<ObservableDescription, sim::ContextError> describe(const SealedParameters& parameters) const override;
    Result<Observations, sim::ContextError> observe(const FieldSet* fields,
                                                                         const sim::SimulationClock& clock,
                                                                         const sim::RefSharedState& state,
                                                                         const SealedParameters& parameters) const override;
};

// One agent as a generator of its own (registered type name "Agent", id the agent's name): its
// events and conditions run as they do among the agents of "CoreObservables", but it reports no
// metrics of its own.
class AgentGenerator final : public AgentsGenerator {
public:
    static constexpr std::string_view kTypeName = "Agent";

    AgentGenerator(Agent agent, FieldHistories histories)
        : AgentsGenerator(CoreObservables(std::vector<Agent>{std::move(agent)}), std::move(histories)) {}
    AgentGenerator(const AgentGenerator& o) : AgentsGenerator(o) {}

    const Agent& agent() const { return core_.agents().front(); }

    // TxGenerator
    std::unique_ptr<TxGenerator> clone() const override { return std::make_unique<AgentGenerator>(*this); }
    std::string_view type_name() const override { return kTypeName; }
    std::string debug() const override { return agent().debug(); }
    Result<ArcStr, sim::ContextError> id() const override { return agent().name; }
    serde::Status write_content(serde::Writer& w) const override;  // lang/generator_forms.cpp
};

}  // namespace orv::lang
