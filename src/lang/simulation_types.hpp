// The metric types of the real simulator, named for the core's generic parts: observables,
// consumers, generators, factories, observation tables, the simulator record and its run loop
// (sim/observe, sim/run) are used above this layer through these names.
#pragma once

#include <memory>
#include <utility>

#include "fields/field.hpp"
#include "fields/simulation_field.hpp"
#include "lang/parameters.hpp"
#include "sim/observe/description.hpp"
#include "sim/observe/interfaces.hpp"
#include "sim/errors/fault.hpp"
#include "sim/observe/observations.hpp"
#include "sim/shared_state/shared_state.hpp"

namespace orv::lang {

class RunSealedParameters;

struct SimulationTypes {
    using Field = fields::SimulationField;
    using FieldObject = fields::DynField;
    using Parameters = lang::Parameters;
    using SealedParameters = lang::SealedParameters;

    // The run's sealed parameters; a shared state without them is a simulator that was not
    // assembled, an internal fault.
    static const SealedParameters& sealed(const sim::SharedState& state);
    // The field's metric text; its debug form when the registry cannot write it.
    static std::string metric_name(const SealedParameters& parameters, const Field& field);
};

using Observable = sim::Observable<SimulationTypes>;
using ObservableConsumer = sim::ObservableConsumer<SimulationTypes>;
using TxGenerator = sim::TxGenerator<SimulationTypes>;
using BoxedGenerator = sim::BoxedGenerator<SimulationTypes>;
using GeneratorSource = sim::GeneratorSource<SimulationTypes>;
using ProtocolFactory = sim::ProtocolFactory<SimulationTypes>;
using SharedProtocolFactory = sim::SharedProtocolFactory<SimulationTypes>;
using FactoryBuild = sim::FactoryBuild<SimulationTypes>;
using RequiredMetrics = sim::RequiredMetrics<fields::SimulationField>;
using Observations = sim::Observations<fields::SimulationField>;
using FieldSet = sim::FieldSet<fields::SimulationField>;
using ObserverOutputs = sim::ObserverOutputs<fields::SimulationField>;
using SingleStepObservables = sim::SingleStepObservables<fields::SimulationField>;
using AggregationField = sim::AggregationField<fields::DynField>;
using ObservableDescription = sim::ObservableDescription<fields::DynField>;

// The sealed parameters of a run as the shared state holds them (SharedState::parameters).
class RunSealedParameters final : public sim::RunParameters {
public:
    explicit RunSealedParameters(SealedParameters parameters) : parameters_(std::move(parameters)) {}
    const SealedParameters& get() const { return parameters_; }
    std::string debug() const override { return parameters_.debug(); }

private:
    SealedParameters parameters_;
};

inline std::shared_ptr<const sim::RunParameters> run_parameters(SealedParameters parameters) {
    return std::make_shared<const RunSealedParameters>(std::move(parameters));
}

// The sealed parameters behind the shared state's member; null when it holds none (or another
// kind, which a simulation never does).
inline const SealedParameters* sealed_parameters(const sim::RunParameters* parameters) {
    const auto* run = dynamic_cast<const RunSealedParameters*>(parameters);
    return run ? &run->get() : nullptr;
}

inline const SealedParameters& SimulationTypes::sealed(const sim::SharedState& state) {
    const SealedParameters* p = sealed_parameters(state.parameters.get());
    if (!p) sim::internal_fault("the simulation holds no sealed parameters");
    return *p;
}

inline std::string SimulationTypes::metric_name(const SealedParameters& parameters, const Field& field) {
    auto text = parameters.metric_to_str(field);
    return text ? std::move(*text) : field.debug();
}

}  // namespace orv::lang
