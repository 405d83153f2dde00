/*
 * Implements ProtocolBinding, a simulator protocol backed by a Python object. build_tx_payload and
 * execute_tx call the object's own methods under the interpreter lock. Each runs inside a trace
 * span, with message events for its arguments and a return event. The observable operations are
 * handed to PyObservableCalls with this file's trace target. protocol_binding_from_py checks the
 * required methods, asks the object for its id once and records whether it also offers the
 * observable methods.
 */
#include "python/bindings/protocol_binding.hpp"

#include "python/bindings/frame.hpp"
#include "python/bindings/observable_calls.hpp"
#include "python/bindings/py_values.hpp"
#include "python/bindings/tx_request.hpp"
#include "python/state/support.hpp"
#include "serde/json_writer.hpp"
#include "sim/errors/debug.hpp"
#include "sim/request/empty_state.hpp"
#include "sim/shared_state/state_debug.hpp"

namespace orv::py::bindings {

namespace {

// The trace target shared by every span and event of this binding, including those recorded
// through PyObservableCalls.
constexpr std::string_view kTarget = "orv_sdk::object_binding::protocol_binding";

std::string pretty_json(const serde::Value& v) {
    // Arguments are shown as indented JSON; if writing fails, the plain debug form of the value is
    // used instead, so the event always has text.
    auto text = serde::to_json_text([&](serde::Writer& w) { return serde::write_json_value(w, v); }, true);
    return text ? *text : sim::json_value_debug(v);
}

std::string clock_debug(const sim::SimulationClock& clock) {
    // The clock is shown by its block number and by its timestamp in RFC 3339 form.
    return sim::debug_record("SimulationClock", {{"current_block", std::to_string(clock.current_block)},
                                                 {"time", clock.timestamp().to_rfc3339()}});
}

}  // namespace

std::string ProtocolBinding::debug() const {
    return sim::debug_record("ProtocolBinding", {{"inner", inner_.debug()},
                                                 {"id", id_.debug()},
                                                 {"is_observable", is_observable_ ? "true" : "false"}});
}

IdentifierOrAddr ProtocolBinding::id() const {
    // The span is recorded even though id only returns the identifier read at construction,
    // without calling Python.
    state::MethodTrace trace(kTarget, "id");
    trace.result([&] { return id_.debug(); });
    return id_;
}

sim::BoxedProtocolState ProtocolBinding::initial_state() const {
    // The binding gives no protocol state; execute_tx hands Python only the clock, the shared
    // state and the request.
    return sim::box_state(sim::EmptyState{});
}

Result<sim::TxRequest, sim::ContextError> ProtocolBinding::build_tx_payload(const sim::SharedState&, ArcStr source,
                                                                            const sim::EthAddr& sender,
                                                                            serde::Value args) const {
    state::MethodTrace trace(kTarget, "build_tx_payload");
    message_event(kTarget, [&] { return std::string(source.str()); });
    message_event(kTarget, [&] { return sender.to_checksum(); });
    message_event(kTarget, [&] { return pretty_json(args); });
    Result<sim::TxRequest, Error> out = [&]() -> Result<sim::TxRequest, Error> {
        // Everything that touches Python objects stays inside with_gil. The request comes out as a
        // plain PyTxRequest and is converted after the lock is released.
        PyTxRequest read = ORV_TRY(with_gil([&]() -> Result<PyTxRequest, Error> {
            Ref source_text = Ref::steal(new_str(source.str()));
            Ref sender_text = Ref::steal(new_str(sender.to_checksum()));
            // Both strings are created before either is checked; if one fails, the other is still
            // released by its Ref.
            if (!source_text || !sender_text) return Unexpected(Error::binding(PythonErrorText::take()));
            // The JSON arguments become native Python values; a failed conversion reports the
            // pythonize error.
            auto arguments = pythonize(args);
            if (!arguments) return Unexpected(Error::pythonize(arguments.error()));
            Ref result = Ref::steal(call_method(inner_.get(), protocol_methods().build_tx_payload,
                                                {source_text.get(), sender_text.get(), arguments->get()}));
            if (!result) return Unexpected(callback_error());
            auto extracted = extract_tx_request_from_py(result.get());
            if (!extracted) return Unexpected(binding_error(extracted.error()));
            return std::move(extracted).value();
        }));
        // try_into turns the Python-side request into the simulator's TxRequest, and its error
        // leaves through out like the others.
        return try_into(std::move(read));
    }();
    trace.result([&] {
        // The outcome is rendered before core_error wraps the error, so the return event carries
        // the binding error's text.
        if (!out) return "Err(" + sim::debug_text(out.error().to_string()) + ")";
        return "Ok(" + out->debug() + ")";
    });
    if (!out) return Unexpected(core_error(out.error()));
    return std::move(out).value();
}

Result<void, sim::ContextError> ProtocolBinding::execute_tx(sim::SimulationClock clock,
                                                            sim::RevertibleSharedState& state,
                                                            sim::TxRequest request) const {
    state::MethodTrace trace(kTarget, "execute_tx");
    message_event(kTarget, [&] { return clock_debug(clock); });
    message_event(kTarget, [&] { return sim::shared_state_debug(state); });
    message_event(kTarget, [&] { return request.debug(); });
    PyResult<void> out = with_gil([&]() -> PyResult<void> {
        // Loans are made inside the lock and ended by end_loans before with_gil returns, whatever
        // called produced.
        state::Loans loans;
        auto called = [&]() -> PyResult<void> {
            auto state_object = loans.revertible_shared_state(state);
            if (!state_object) return Unexpected(binding_error(state_object.error()));
            auto clock_object = loans.clock(clock);
            if (!clock_object) return Unexpected(binding_error(clock_object.error()));
            // A request built elsewhere (a native protocol's payload) never reaches Python.
            PyTxRequest py = ORV_TRY(try_from(std::move(request)));
            auto tx = new_tx_request(std::move(py));
            if (!tx) return Unexpected(binding_error(tx.error()));
            Ref tx_object = Ref::steal(*tx);
            // The result of execute_tx is dropped; only a raised exception counts as a failure.
            Ref result = Ref::steal(call_method(inner_.get(), protocol_methods().execute_tx,
                                                {clock_object->get(), state_object->get(), tx_object.get()}));
            if (!result) return Unexpected(callback_error());
            return {};
        }();
        end_loans(loans);
        return called;
    });
    // binding_error is applied once here, so the traced text and the returned error describe the
    // same Error.
    const std::optional<Error> failure = out ? std::nullopt : std::optional<Error>(binding_error(out.error()));
    trace.result([&] { return failure ? "Err(" + sim::debug_text(failure->to_string()) + ")" : std::string("Ok(())"); });
    if (failure) return Unexpected(core_error(*failure));
    return {};
}

Result<void, sim::ContextError> ProtocolBinding::register_parameters(lang::Parameters& parameters) const {
    // A PyObservableCalls is made for each call; it holds only the target and the object pointer,
    // and both outlive the call.
    return PyObservableCalls(kTarget, inner_.get()).register_parameters(parameters);
}

Result<ProtocolBinding::Description, sim::ContextError> ProtocolBinding::describe(
    const lang::SealedParameters& parameters) const {
    return PyObservableCalls(kTarget, inner_.get()).describe(parameters);
}

Result<sim::Observations<fields::SimulationField>, sim::ContextError> ProtocolBinding::observe(
    const lang::FieldSet* fields, const sim::SimulationClock& clock, const sim::RefSharedState& state,
    const lang::SealedParameters&) const {
    // The sealed parameters are not passed on: Python's observe receives only the fields, the
    // clock and the state.
    return PyObservableCalls(kTarget, inner_.get()).observe(fields, clock, state);
}

Result<std::unique_ptr<ProtocolBinding>, Error> protocol_binding_from_py(Ref object) {
    // Every protocol method must exist and be callable before id is asked.
    if (auto checked = check_callable_attrs(object.get(), protocol_methods().list()); !checked)
        return Unexpected(binding_error(checked.error()));
    // id() is called once, here; its text must parse as an identifier or an address.
    const std::string text = ORV_TRY(call_id_as_text(object.get(), protocol_methods().id));
    auto id = IdentifierOrAddr::from_str(text);
    // An unparsable id becomes a simulator build error carrying the parse error's text.
    if (!id) return Unexpected(Error::simulator_build(ChainError(id.error().to_string())));
    // A protocol that is not an observable is no failure: the flag stays cleared.
    const bool observable = static_cast<bool>(check_callable_attrs(object.get(), observable_methods().list()));
    // The observable check may leave a Python error set; clearing it keeps the error from
    // surfacing in a later, unrelated call.
    PyErr_Clear();
    // The object is moved into the binding only after every check that uses it.
    return std::make_unique<ProtocolBinding>(std::move(*id), AnyPyClass(std::move(object)), observable);
}

}  // namespace orv::py::bindings
