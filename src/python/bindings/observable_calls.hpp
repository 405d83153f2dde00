// The operations of an observable and of an observable consumer written in Python, shared by
// the protocol and the generator bindings (each with its own trace target).
//
// Frame of every operation: a trace span named after the operation; message events showing
// the arguments; the interpreter lock; one loan per simulator argument, each wrapped in its
// Python class; the call by interned name; the result converted while the loans last; the loans
// ended last-first; the `return` event. Python exceptions come back as the StackBinding error
// with the traceback, results of the wrong shape as the Binding error.
#pragma once

#include <string>
#include <string_view>

#include "lang/simulation_types.hpp"
#include "python/bindings/call.hpp"
#include "python/state/lending.hpp"
#include "python/state/support.hpp"

namespace orv::py::bindings {

using Observations = sim::Observations<fields::SimulationField>;

class PyObservableCalls {
public:
    PyObservableCalls(std::string_view target, PyObject* object) : target_(target), object_(object) {}

    // Python `register(parameters)`; its result is ignored.
    Result<void, sim::ContextError> register_parameters(lang::Parameters& parameters) const;
    // Python `describe(sealed_parameters)`, an ObservableDescription resolved against them.
    Result<lang::ObservableDescription, sim::ContextError> describe(const lang::SealedParameters& parameters) const;
    // Python `observe(metrics, clock, state)`: metrics None for all, else a list of MetricName in
    // the set's order; a dict from MetricName to a number.
    Result<Observations, sim::ContextError> observe(const lang::FieldSet* fields, const sim::SimulationClock& clock,
                                                    const sim::RefSharedState& state) const;
    // Python `initialize(sealed_parameters)`; its result is ignored.
    Result<void, sim::ContextError> initialize(const lang::SealedParameters& parameters) const;
    // Python `consume(sealed_parameters, clock)`: a 2-tuple of a sequence of MetricName (a set
    // once read) and the next block or None.
    Result<lang::RequiredMetrics, sim::ContextError> required_observables(const lang::SealedParameters& parameters,
                                                                          const sim::SimulationClock& clock) const;

private:
    std::string_view target_;
    PyObject* object_;
};

// ---------------------------------------------------------------------------------------------
// Pieces of the frame, for the bindings' own operations

// One message event (field `message`) inside the current span; `render` runs only when the
// event can pass.
template <class Render>
void message_event(std::string_view target, Render&& render) {
    ORV_EVENT(log::Level::trace, target, "", log::Field{"message", render()});
}

// Ends the loans of a call, after waiting for the accesses that other threads still hold through
// handles Python code gave them. A loan that this thread itself still accesses (which a binding
// ending its loans after the Python call returned never meets) stops the call with the internal
// fault.
void end_loans(state::Loans& loans);

// A shared loan of `value` wrapped by `make` (a Python class of another part of the module),
// ended with the others.
template <class T, class Make>
PyResult<Ref> lend(state::Loans& loans, const T& value, Make&& make) {
    auto [guard, handle] = sim::owned_ref_new(value);
    loans.adopt(std::move(guard));
    PyResult<PyObject*> made = make(std::move(handle));
    if (!made) return Unexpected(std::move(made).error());
    return Ref::steal(*made);
}
template <class T, class Make>
PyResult<Ref> lend_mut(state::Loans& loans, T& value, Make&& make) {
    auto [guard, handle] = sim::owned_ref_mut_new(value);
    loans.adopt(std::move(guard));
    PyResult<PyObject*> made = make(std::move(handle));
    if (!made) return Unexpected(std::move(made).error());
    return Ref::steal(*made);
}

// The next block of a 2-tuple result: None, or an int converted as an index to u64.
PyResult<std::optional<std::uint64_t>> next_block_of(PyObject* o);
// The two items of a result that must be a tuple of exactly 2 (the conversion errors naming
// "PyTuple", or "expected tuple of length 2, but got tuple of length n").
PyResult<std::pair<PyObject*, PyObject*>> pair_of(PyObject* result);

// Debug form of an outcome: Ok(<value>) or Err(<error text>).
std::string ok_or_err(const sim::ContextError* error, const std::string& value);

}  // namespace orv::py::bindings
