/*
 * Adapts a Python transaction-generator object to the core's generator interface.
 * tx_generator_binding_from_py requires next and id, reads id() once, and records whether the
 * optional observable and consumer method sets are present. next lends the clock, shared state and
 * metrics, calls next(clock, state, metrics), and reads its (requests, next_block) pair while the
 * loans last. It converts the requests to the core type only after the loans end. The observable
 * and consumer methods each delegate to a PyObservableCalls built with this file's trace target.
 */
#include "python/bindings/generator_binding.hpp"

#include <vector>

#include "python/bindings/frame.hpp"
#include "python/bindings/metrics.hpp"
#include "python/bindings/observable_calls.hpp"
#include "python/bindings/tx_request.hpp"
#include "python/pyapi/args.hpp"
#include "python/state/support.hpp"
#include "sim/errors/debug.hpp"

namespace orv::py::bindings {

namespace {

constexpr std::string_view kTarget = "orv_sdk::object_binding::tx_generator_binding";

// Two requests and next block 7 print as "([r1, r2], Some(7))"; with no next block the tail is ",
// None)".
std::string step_debug(const sim::GeneratorStep& step) {
    std::vector<std::string> requests;
    for (const auto& r : step.requests) requests.push_back(r.debug());
    std::string out = "(";  // appended: g++ 12 warns falsely (-Wrestrict) on "(" + std::string
    out += sim::debug_list(requests);
    out += step.next_block ? ", Some(" + std::to_string(*step.next_block) + "))" : std::string(", None)");
    return out;
}

// The Python requests of one `next` call and its next block, read while the loans last.
struct PyStep {
    // The requests as read from Python, not yet converted to the core's TxRequest.
    std::vector<PyTxRequest> requests;
    std::optional<std::uint64_t> next_block;
};

// The result must be a pair. Each item of its first element goes through
// extract_tx_request_from_py, and next_block_of reads the second element; the first failure is
// returned.
PyResult<PyStep> step_from_py(PyObject* result) {
    auto [items, next] = ORV_TRY(pair_of(result));
    PyStep out;
    out.requests = ORV_TRY(to_list(items, extract_tx_request_from_py));
    out.next_block = ORV_TRY(next_block_of(next));
    return out;
}

}  // namespace

std::string TxGeneratorBinding::debug() const {
    return sim::debug_record("TxGeneratorBinding",
                             {{"inner", state::py_object_debug(inner_.get())},
                              {"id", id_.debug()},
                              {"is_observable", is_observable_ ? "true" : "false"},
                              {"is_observable_consumer", is_observable_consumer_ ? "true" : "false"}});
}

Result<ArcStr, sim::ContextError> TxGeneratorBinding::id() const {
    state::MethodTrace trace(kTarget, "id");
    // No Python call is made here: the id is fixed when the object is bound.
    trace.result([&] { return "Ok(" + id_.debug() + ")"; });
    return id_.arc();
}

Result<sim::GeneratorStep, sim::ContextError> TxGeneratorBinding::next(const sim::SimulationClock& clock,
                                                                       const lang::ObserverOutputs& metrics,
                                                                       sim::SharedState& state,
                                                                       const lang::SealedParameters&) {
    state::MethodTrace trace(kTarget, "next");
    Result<sim::GeneratorStep, Error> out = with_gil([&]() -> Result<sim::GeneratorStep, Error> {
        PyStep read;
        {
            state::Loans loans;
            auto called = [&]() -> PyResult<PyStep> {
                // Each loan becomes a Python object. A failed loan returns before next() is
                // called.
                Ref clock_object = ORV_TRY(loans.clock(clock));
                Ref state_object = ORV_TRY(loans.mut_shared_state(state));
                // The metrics are lent through lend, and new_metrics wraps the handle as a Python
                // object.
                Ref metrics_object = ORV_TRY(lend(loans, metrics, [](auto h) { return new_metrics(std::move(h)); }));
                Ref result = Ref::steal(call_method(inner_.get(), generator_methods().next,
                                                    {clock_object.get(), state_object.get(), metrics_object.get()}));
                // A next() that raises becomes the StackBinding error. binding_error below passes
                // a bindings error through unchanged.
                if (!result) return Error(callback_error());
                return step_from_py(result.get());
            }();
            // The loans end before the result is checked, so they also end on failure.
            end_loans(loans);
            // A conversion that left a Python exception pending becomes the Binding error carrying
            // that exception.
            if (!called) return Unexpected(binding_error(called.error()));
            read = std::move(called).value();
        }
        // All requests of the call, or none.
        sim::GeneratorStep step;
        step.requests.reserve(read.requests.size());
        // The first request that fails to convert returns its error and drops the whole step, so
        // the core never sees part of a call's requests.
        for (auto& request : read.requests) step.requests.push_back(ORV_TRY(try_into(std::move(request))));
        step.next_block = read.next_block;
        return step;
    });
    trace.result([&] {
        if (!out) return "Err(" + sim::debug_text(out.error().to_string()) + ")";
        return "Ok(" + step_debug(*out) + ")";
    });
    // The core receives only the error's text.
    if (!out) return Unexpected(core_error(out.error()));
    return std::move(out).value();
}

Result<void, sim::ContextError> TxGeneratorBinding::register_parameters(lang::Parameters& parameters) const {
    return PyObservableCalls(kTarget, inner_.get()).register_parameters(parameters);
}

Result<TxGeneratorBinding::Description, sim::ContextError> TxGeneratorBinding::describe(
    const lang::SealedParameters& parameters) const {
    return PyObservableCalls(kTarget, inner_.get()).describe(parameters);
}

Result<sim::Observations<fields::SimulationField>, sim::ContextError> TxGeneratorBinding::observe(
    const lang::FieldSet* fields, const sim::SimulationClock& clock, const sim::RefSharedState& state,
    const lang::SealedParameters&) const {
    return PyObservableCalls(kTarget, inner_.get()).observe(fields, clock, state);
}

Result<void, sim::ContextError> TxGeneratorBinding::initialize(const lang::SealedParameters& parameters) {
    return PyObservableCalls(kTarget, inner_.get()).initialize(parameters);
}

Result<lang::RequiredMetrics, sim::ContextError> TxGeneratorBinding::required_observables(
    const lang::SealedParameters& parameters, const sim::SimulationClock& clock) const {
    return PyObservableCalls(kTarget, inner_.get()).required_observables(parameters, clock);
}

Result<std::unique_ptr<TxGeneratorBinding>, Error> tx_generator_binding_from_py(Ref object) {
    if (auto checked = check_callable_attrs(object.get(), generator_methods().list()); !checked)
        return Unexpected(binding_error(checked.error()));
    // The id is taken through str(). A raising id() is the StackBinding error, and a failed str()
    // or encoding is the Binding error.
    const std::string text = ORV_TRY(call_id_as_text(object.get(), generator_methods().id));
    auto id = SimpleIdentifier::create(text);
    // An id text that is not an identifier is a SimulatorBuild error, not a Binding error.
    if (!id) return Unexpected(Error::simulator_build(ChainError(id.error().to_string())));
    // The optional capabilities: a failed check only leaves the flag cleared.
    const bool observable = static_cast<bool>(check_callable_attrs(object.get(), observable_methods().list()));
    const bool consumer = static_cast<bool>(check_callable_attrs(object.get(), consumer_methods().list()));
    // Clears any exception still pending after the optional checks, so success is returned with no
    // exception set.
    PyErr_Clear();
    return std::make_unique<TxGeneratorBinding>(AnyPyClass(std::move(object)), std::move(*id), observable, consumer);
}

}  // namespace orv::py::bindings
