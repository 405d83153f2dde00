// The agents of a configuration as one generator of the run (id "__core__", registered type
// name "CoreObservables"): it hands out the requests of the agents' due events, tests their
// conditions on the metrics the run observed, reports the agent-wide and common metric values,
// and asks for the metrics its due events need.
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

class CoreGenerator final : public TxGenerator, public Observable, public ObservableConsumer {
public:
    static constexpr std::string_view kTypeName = "CoreObservables";

    explicit CoreGenerator(CoreObservables core) : core_(std::move(core)) {}
    // As read back from a snapshot: the agents and the metric values handed to them so far.
    CoreGenerator(CoreObservables core, FieldHistories histories)
        : core_(std::move(core)), histories_(std::move(histories)) {}
    CoreGenerator(const CoreGenerator& o) : core_(o.core_), histories_(o.histories_) {}

    const CoreObservables& core() const { return core_; }
    const FieldHistories& histories() const { return histories_; }

    // TxGenerator
    std::unique_ptr<TxGenerator> clone() const override { return std::make_unique<CoreGenerator>(*this); }
    std::string_view type_name() const override { return kTypeName; }
    std::string debug() const override { return core_.debug(); }
    Result<ArcStr, sim::ContextError> id() const override { return ArcStr(std::string(CoreObservables::kId)); }
    serde::Status write_content(serde::Writer& w) const override;  // lang/generator_forms.cpp
    Result<sim::GeneratorStep, sim::ContextError> next(const sim::SimulationClock& clock, const ObserverOutputs& metrics,
                                                       sim::SharedState& state, const SealedParameters& parameters) override;
    const Observable* observable() const override { return this; }
    ObservableConsumer* consumer() override { return this; }

    // Observable
    Result<void, sim::ContextError> register_parameters(Parameters& parameters) const override;
    Result<ObservableDescription, sim::ContextError> describe(const SealedParameters& parameters) const override;
    Result<Observations, sim::ContextError> observe(const FieldSet* fields,
                                                                         const sim::SimulationClock& clock,
                                                                         const sim::RefSharedState& state,
                                                                         const SealedParameters& parameters) const override;

    // ObservableConsumer
    Result<void, sim::ContextError> initialize(const SealedParameters& parameters) override;
    Result<RequiredMetrics, sim::ContextError> required_observables(const SealedParameters& parameters,
                                                                    const sim::SimulationClock& clock) const override;

private:
    CoreObservables core_;
    FieldHistories histories_;
    AggregationCache cache_;  // what the histories' aggregations keep between blocks (not copied)
};

}  // namespace orv::lang
