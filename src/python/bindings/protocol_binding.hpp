// ProtocolBinding: a Python object acting as one of the simulator's protocols and, when it offers
// register, describe and observe, as an observable.
//
// Python protocol:   id() -> str;  build_tx_payload(source: str, sender: str, args) -> request;
//                    execute_tx(clock, state, tx) (raising fails the request; the result is ignored)
// Python observable: register(parameters); describe(sealed_parameters) -> ObservableDescription;
//                    observe(metrics | None, clock, state) -> {MetricName: number}
//
// The binding keeps no protocol state in the simulator (a new EmptyState each time); a Python
// protocol keeps its state in its own object, outside the simulator's undo log. Copies share the
// Python object.
#pragma once

#include <memory>
#include <string>

#include "lang/simulation_types.hpp"
#include "python/bindings/any_py.hpp"
#include "python/pyapi/errors.hpp"
#include "python/simulator/simulator.hpp"
#include "sim/shared_state/protocol.hpp"

namespace orv::py::bindings {

class ProtocolBinding final : public sim::Protocol, public lang::Observable, public simulator::PyObjectHolder {
public:
    static constexpr std::string_view kTypeName = "ProtocolBinding";

    ProtocolBinding(IdentifierOrAddr id, AnyPyClass inner, bool is_observable)
        : id_(std::move(id)), inner_(std::move(inner)), is_observable_(is_observable) {}

    const AnyPyClass& inner() const { return inner_; }
    // The identifier without the trace output of the protocol interface's id().
    const IdentifierOrAddr& identifier() const { return id_; }
    bool is_observable() const { return is_observable_; }
    // A deep copy of a simulator gives its bindings copies of their objects.
    void replace_inner(AnyPyClass inner) { inner_ = std::move(inner); }

    // sim::Protocol
    std::unique_ptr<sim::Protocol> clone() const override { return std::make_unique<ProtocolBinding>(*this); }
    // ProtocolBinding { inner: AnyPyClass { object: Py(0x..) }, id: Identifier(..), is_observable: true }
    std::string debug() const override;
    // Its stored form in snapshots (binding_forms.hpp).
    serde::Status write_content(serde::Writer& w) const override;
    IdentifierOrAddr id() const override;
    sim::BoxedProtocolState initial_state() const override;
    Result<sim::TxRequest, sim::ContextError> build_tx_payload(const sim::SharedState& state, ArcStr source,
                                                               const sim::EthAddr& sender, serde::Value args) const override;
    Result<void, sim::ContextError> execute_tx(sim::SimulationClock clock, sim::RevertibleSharedState& state,
                                               sim::TxRequest request) const override;
    std::string_view type_name() const override { return kTypeName; }
    const sim::ObservableBase* observable() const override { return is_observable_ ? this : nullptr; }

    // lang::Observable (called only when is_observable is set)
    Result<void, sim::ContextError> register_parameters(lang::Parameters& parameters) const override;
    Result<Description, sim::ContextError> describe(const lang::SealedParameters& parameters) const override;
    Result<sim::Observations<fields::SimulationField>, sim::ContextError> observe(const lang::FieldSet* fields,
                                                                const sim::SimulationClock& clock,
                                                                const sim::RefSharedState& state,
                                                                const lang::SealedParameters& parameters) const override;

    PyObject* py_object() const override { return inner_.get(); }

private:
    IdentifierOrAddr id_;
    AnyPyClass inner_;
    bool is_observable_;
};

// Binds a Python object as a protocol: the protocol methods must be callable, id() is asked once
// (an identifier, or "0x" and 40 hexadecimal digits for an address; SimulatorBuildError
// otherwise), the observable methods set is_observable when all three are callable.
Result<std::unique_ptr<ProtocolBinding>, Error> protocol_binding_from_py(Ref object);

}  // namespace orv::py::bindings
