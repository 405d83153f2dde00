// TxGeneratorBinding: a Python object acting as one of the simulator's transaction generators,
// and as an observable (register, describe, observe) and an observable consumer (initialize,
// consume) when it offers those methods.
//
// Python generator: id() -> str (an identifier);
//                   next(clock, state, metrics) -> (requests, next block or None)
// Python consumer:  initialize(sealed_parameters); consume(sealed_parameters, clock) ->
//                   (MetricName sequence, next block or None)
//
// Copies share the Python object; the generator's state lives in it.
#pragma once

#include <memory>
#include <string>

#include "lang/simulation_types.hpp"
#include "python/bindings/any_py.hpp"
#include "python/pyapi/errors.hpp"

namespace orv::py::bindings {

class TxGeneratorBinding final : public lang::TxGenerator, public lang::Observable, public lang::ObservableConsumer {
public:
    static constexpr std::string_view kTypeName = "TxGeneratorBinding";

    TxGeneratorBinding(AnyPyClass inner, SimpleIdentifier id, bool is_observable, bool is_observable_consumer)
        : inner_(std::move(inner)), id_(std::move(id)), is_observable_(is_observable),
          is_observable_consumer_(is_observable_consumer) {}

    const AnyPyClass& inner() const { return inner_; }
    const SimpleIdentifier& identifier() const { return id_; }
    bool is_observable() const { return is_observable_; }
    bool is_observable_consumer() const { return is_observable_consumer_; }
    void replace_inner(AnyPyClass inner) { inner_ = std::move(inner); }

    // lang::TxGenerator
    std::unique_ptr<lang::TxGenerator> clone() const override { return std::make_unique<TxGeneratorBinding>(*this); }
    std::string_view type_name() const override { return kTypeName; }
    // TxGeneratorBinding { inner: Py(0x..), id: Identifier(..), is_observable: .., is_observable_consumer: .. }
    std::string debug() const override;
    // Its stored form in snapshots (binding_forms.hpp).
    serde::Status write_content(serde::Writer& w) const override;
    Result<ArcStr, sim::ContextError> id() const override;
    Result<sim::GeneratorStep, sim::ContextError> next(const sim::SimulationClock& clock,
                                                       const lang::ObserverOutputs& metrics, sim::SharedState& state,
                                                       const lang::SealedParameters& parameters) override;
    const lang::Observable* observable() const override { return is_observable_ ? this : nullptr; }
    lang::ObservableConsumer* consumer() override { return is_observable_consumer_ ? this : nullptr; }

    // lang::Observable
    Result<void, sim::ContextError> register_parameters(lang::Parameters& parameters) const override;
    Result<Description, sim::ContextError> describe(const lang::SealedParameters& parameters) const override;
    Result<sim::Observations<fields::SimulationField>, sim::ContextError> observe(const lang::FieldSet* fields,
                                                                const sim::SimulationClock& clock,
                                                                const sim::RefSharedState& state,
                                                                const lang::SealedParameters& parameters) const override;

    // lang::ObservableConsumer
    Result<void, sim::ContextError> initialize(const lang::SealedParameters& parameters) override;
    Result<lang::RequiredMetrics, sim::ContextError> required_observables(const lang::SealedParameters& parameters,
                                                                          const sim::SimulationClock& clock) const override;

private:
    AnyPyClass inner_;
    SimpleIdentifier id_;
    bool is_observable_;
    bool is_observable_consumer_;
};

// Binds a Python object as a generator: next and id must be callable, id() is asked once (an
// identifier; SimulatorBuildError otherwise), the optional lists set the two flags.
Result<std::unique_ptr<TxGeneratorBinding>, Error> tx_generator_binding_from_py(Ref object);

}  // namespace orv::py::bindings
