/*
 * Implements the Python-side observable and consumer operations of PyObservableCalls, together
 * with the shared frame helpers. Each operation runs through traced, which opens the span, runs
 * the body and records Ok or Err. Inside, with_loans takes the interpreter lock, wraps loans of
 * the simulator arguments in Python objects, calls the Python method through checked_call and
 * converts the result before end_loans runs. Conversion failures (PyResult) are lifted by as_error
 * into Error. core_error then turns them into the sim::ContextError the callers return.
 */
#include "python/bindings/observable_calls.hpp"

#include <vector>

#include "python/bindings/frame.hpp"
#include "python/pyapi/args.hpp"
#include "python/simulator/parameters.hpp"
#include "sim/errors/debug.hpp"
#include "sim/shared_state/state_debug.hpp"

namespace orv::py::bindings {

namespace {

// Lifts a Python-side conversion result into the binding Error type, keeping the value on success;
// binding_error decides how the failure is described.
template <class T>
Result<T, Error> as_error(PyResult<T> r) {
    if (!r) return Unexpected(binding_error(r.error()));
    return std::move(r).value();
}

// The operation's span, its body (which records the message events), and the `return` event.
template <class T, class Body, class Render>
Result<T, sim::ContextError> traced(std::string_view target, std::string_view operation, Body&& body, Render&& render) {
    // The trace object lives across the whole body, so the message events recorded inside it fall
    // within the operation's span.
    state::MethodTrace trace(target, operation);
    Result<T, sim::ContextError> out = body();
    // Void operations always show () as the success text. Otherwise render is reached only when
    // out holds a value, since ok_or_err ignores the value text for an Err.
    trace.result([&] {
        if constexpr (std::is_void_v<T>) {
            return ok_or_err(out ? nullptr : &out.error(), "()");
        } else {
            return ok_or_err(out ? nullptr : &out.error(), out ? render(*out) : std::string());
        }
    });
    return out;
}

// Runs the Python part of an operation under the interpreter lock with its loans, which are
// ended after `call` returned, whatever it returned.
template <class T, class Call>
Result<T, sim::ContextError> with_loans(Call&& call) {
    // call receives the loans, so every wrapper it makes borrows through them and is covered by
    // end_loans below.
    return with_gil([&]() -> Result<T, sim::ContextError> {
        state::Loans loans;
        Result<T, sim::ContextError> out = call(loans);
        // Ending the loans while still under the lock, and before out is returned, means no
        // Python-held handle can reach the arguments after the operation. A loan still in use
        // becomes a Fault rather than an error result.
        end_loans(loans);
        return out;
    });
}

std::string field_set_debug(const lang::FieldSet* fields) {
    // A null set stands for all fields; two fields a and b show as Some({a, b}).
    if (!fields) return "All";
    std::string out = "Some({";
    bool first = true;
    for (const auto& f : *fields) {
        if (!first) out += ", ";
        first = false;
        out += f.debug();
    }
    return out + "})";
}

std::string observations_debug(const Observations& values) {
    std::string out = "{";
    bool first = true;
    for (const auto& [field, value] : values) {
        if (!first) out += ", ";
        first = false;
        out += field.debug() + ": " + value.to_string();
    }
    return out + "}";
}

// A dict from MetricName to a number; a later key equal to an earlier one replaces its value.
PyResult<Observations> observations_from_py(PyObject* result) {
    // Only a dict or a dict subclass is accepted; any other mapping fails with the conversion
    // error naming PyDict.
    if (!PyDict_Check(result)) return type_mismatch_error(result, "PyDict");
    Observations out;
    Py_ssize_t pos = 0;
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    while (PyDict_Next(result, &pos, &key, &value)) {
        Ref key_ref = Ref::borrow(key);  // a conversion may run Python code that changes the dict
        Ref value_ref = Ref::borrow(value);
        // Each key must be a MetricName and each value must convert to Decimal. The first failing
        // entry ends the whole conversion, so no partial observations are returned.
        fields::SimulationField field = ORV_TRY(simulator::extract_metric_name(key_ref.get(), nullptr));
        Decimal number = ORV_TRY(to_decimal(value_ref.get()));
        out.insert_or_assign(std::move(field), number);
    }
    return out;
}

std::string required_debug(const lang::RequiredMetrics& r) {
    std::vector<std::string> fields;
    // Fields are shown in the order the consumer returned them, after duplicates were removed.
    for (const auto& f : r.fields) fields.push_back(f.debug());
    std::string out = "(";  // appended: g++ 12 warns falsely (-Wrestrict) on "(" + std::string
    out += sim::debug_list(fields);
    // With next block 7 the text ends in ", Some(7))"; with none it ends in ", None)".
    out += r.next_block ? ", Some(" + std::to_string(*r.next_block) + "))" : std::string(", None)");
    return out;
}

Result<Ref, Error> checked_call(PyObject* o, InternedName& name, std::initializer_list<PyObject*> args) {
    // The stolen reference is released on every path; a null result is treated as a failed Python
    // call and reported through callback_error.
    Ref result = Ref::steal(call_method(o, name, args));
    if (!result) return Unexpected(callback_error());
    return result;
}

}  // namespace

void end_loans(state::Loans& loans) {
    // A true result from loans.end() means every loan was given back. Otherwise the pending Python
    // exception is discarded before the fault, so it cannot surface in a later call.
    if (loans.end()) return;
    (void)take_pending_exception();
    throw Fault("Guard dropped while reference was in use");
}

PyResult<std::optional<std::uint64_t>> next_block_of(PyObject* o) {
    // None means the consumer named no next block. Any other value must convert to u64, so a
    // negative int or a non-int fails.
    if (o == Py_None) return std::optional<std::uint64_t>();
    return std::optional<std::uint64_t>(ORV_TRY(to_u64(o)));
}

PyResult<std::pair<PyObject*, PyObject*>> pair_of(PyObject* result) {
    if (!PyTuple_Check(result)) return type_mismatch_error(result, "PyTuple");
    // The GET_SIZE and GET_ITEM macros do no type checks, which is why PyTuple_Check must come
    // first.
    const Py_ssize_t n = PyTuple_GET_SIZE(result);
    if (n != 2) {
        // Setting the ValueError gives the pending-error result its message; a 3-tuple, for
        // example, reports length 3.
        PyErr_SetString(PyExc_ValueError,
                        ("expected tuple of length 2, but got tuple of length " + std::to_string(n)).c_str());
        return PythonErrorPending{};
    }
    // Both items are borrowed from result, so the caller must keep result alive while using them.
    return std::pair{PyTuple_GET_ITEM(result, 0), PyTuple_GET_ITEM(result, 1)};
}

std::string ok_or_err(const sim::ContextError* error, const std::string& value) {
    // The error text passes through debug_text, so Err(...) shows it in its debug form.
    if (error) return "Err(" + sim::debug_text(error->to_string()) + ")";
    return "Ok(" + value + ")";
}

Result<void, sim::ContextError> PyObservableCalls::register_parameters(lang::Parameters& parameters) const {
    return traced<void>(target_, "register_parameters", [&]() -> Result<void, sim::ContextError> {
        // The parameters are shown before the Python call, that is, before register may change
        // them.
        message_event(target_, [&] { return parameters.debug(); });
        return with_loans<void>([&](state::Loans& loans) -> Result<void, sim::ContextError> {
            auto done = [&]() -> PyResult<void> {
                // lend_mut gives Python a mutable handle, so register can add parameters until the
                // loan ends with the others.
                Ref params = ORV_TRY(as_error(lend_mut(loans, parameters, [](auto h) {
                    return simulator::new_parameters(std::move(h));
                })));
                // The returned Ref is dropped at once: whatever register returns is ignored, and
                // only a raised exception fails.
                ORV_TRY(checked_call(object_, observable_methods().register_, {params.get()}));
                return {};
            }();
            // binding_error makes the Python-side failure an Error, and core_error turns that into
            // the ContextError this operation returns.
            if (!done) return Unexpected(core_error(binding_error(done.error())));
            return {};
        });
    }, [] { return std::string(); });
}

Result<lang::ObservableDescription, sim::ContextError> PyObservableCalls::describe(
    const lang::SealedParameters& parameters) const {
    using Out = lang::ObservableDescription;
    return traced<Out>(target_, "describe", [&]() -> Result<Out, sim::ContextError> {
        message_event(target_, [&] { return parameters.debug(); });
        return with_loans<Out>([&](state::Loans& loans) -> Result<Out, sim::ContextError> {
            auto texts = [&]() -> Result<simulator::ObservableDescriptionTexts, Error> {
                // describe receives the sealed parameters only as a shared, read-only loan.
                Ref sealed = ORV_TRY(as_error(lend(loans, parameters, [](auto h) {
                    return simulator::new_sealed_parameters(std::move(h));
                })));
                Ref result = ORV_TRY(checked_call(object_, observable_methods().describe, {sealed.get()}));
                // The Python result is copied into plain texts here, so no Python object is needed
                // once the loans have ended.
                return as_error(simulator::copy_observable_description(result.get()));
            }();
            if (!texts) return Unexpected(core_error(texts.error()));
            // Resolving the texts against the parameters happens after the Python call, still
            // inside with_loans; its errors are already ContextErrors.
            return simulator::observable_description_from_py(*texts, parameters);
        });
    }, [](const Out& d) { return d.debug(); });
}

Result<Observations, sim::ContextError> PyObservableCalls::observe(const lang::FieldSet* fields,
                                                                   const sim::SimulationClock& clock,
                                                                   const sim::RefSharedState& state) const {
    return traced<Observations>(target_, "observe", [&]() -> Result<Observations, sim::ContextError> {
        message_event(target_, [&] { return field_set_debug(fields); });
        message_event(target_, [&] { return sim::shared_state_debug(state); });
        std::vector<fields::SimulationField> names;
        // The set's order is copied so that the list built below keeps it. With no set, names
        // stays empty and Python gets None.
        if (fields) names.assign(fields->begin(), fields->end());
        return with_loans<Observations>([&](state::Loans& loans) -> Result<Observations, sim::ContextError> {
            auto values = [&]() -> Result<Observations, Error> {
                Ref clock_object = ORV_TRY(as_error(loans.clock(clock)));
                Ref state_object = ORV_TRY(as_error(loans.ref_shared_state(state)));
                // Py_None gets its own reference, so metrics is released the same way whether it
                // holds None or the list.
                Ref metrics = Ref::borrow(Py_None);
                if (fields) {
                    metrics = Ref::steal(PyList_New(static_cast<Py_ssize_t>(names.size())));
                    if (!metrics) return Unexpected(Error::binding(PythonErrorText::take()));
                    for (std::size_t i = 0; i < names.size(); ++i) {
                        // On a failed name, metrics' Ref releases the partly filled list;
                        // PyList_SET_ITEM steals each name that was made.
                        PyObject* name = ORV_TRY(as_error(simulator::new_metric_name(names[i])));
                        PyList_SET_ITEM(metrics.get(), static_cast<Py_ssize_t>(i), name);
                    }
                }
                Ref result = ORV_TRY(checked_call(object_, observable_methods().observe,
                                                  {metrics.get(), clock_object.get(), state_object.get()}));
                // The dict is converted while the loans are still live, since converting its keys
                // and values can run Python code.
                return as_error(observations_from_py(result.get()));
            }();
            if (!values) return Unexpected(core_error(values.error()));
            return std::move(values).value();
        });
    }, observations_debug);
}

Result<void, sim::ContextError> PyObservableCalls::initialize(const lang::SealedParameters& parameters) const {
    // Like required_observables, initialize records no message events, only its span and its
    // return event.
    return traced<void>(target_, "initialize", [&]() -> Result<void, sim::ContextError> {
        return with_loans<void>([&](state::Loans& loans) -> Result<void, sim::ContextError> {
            auto done = [&]() -> PyResult<void> {
                Ref sealed = ORV_TRY(as_error(lend(loans, parameters, [](auto h) {
                    return simulator::new_sealed_parameters(std::move(h));
                })));
                // The result of initialize is dropped; only a raised exception fails the
                // operation.
                ORV_TRY(checked_call(object_, consumer_methods().initialize, {sealed.get()}));
                return {};
            }();
            if (!done) return Unexpected(core_error(binding_error(done.error())));
            return {};
        });
    }, [] { return std::string(); });
}

Result<lang::RequiredMetrics, sim::ContextError> PyObservableCalls::required_observables(
    const lang::SealedParameters& parameters, const sim::SimulationClock& clock) const {
    using Out = lang::RequiredMetrics;
    return traced<Out>(target_, "required_observables", [&]() -> Result<Out, sim::ContextError> {
        return with_loans<Out>([&](state::Loans& loans) -> Result<Out, sim::ContextError> {
            auto required = [&]() -> Result<Out, Error> {
                Ref sealed = ORV_TRY(as_error(lend(loans, parameters, [](auto h) {
                    return simulator::new_sealed_parameters(std::move(h));
                })));
                Ref clock_object = ORV_TRY(as_error(loans.clock(clock)));
                Ref result =
                    ORV_TRY(checked_call(object_, consumer_methods().consume, {sealed.get(), clock_object.get()}));
                return as_error([&]() -> PyResult<Out> {
                    // The consume result must be exactly (names, next). Both items are borrowed
                    // from result, which outlives this lambda.
                    auto [items, next] = ORV_TRY(pair_of(result.get()));
                    // Any sequence of MetricName is accepted, but a single bad item fails the
                    // whole result.
                    auto names = ORV_TRY(to_list(items, [](PyObject* o) { return simulator::extract_metric_name(o, nullptr); }));
                    Out out;
                    lang::FieldSet unique;
                    // Duplicates are dropped and the first occurrences keep their order: [a, b, a]
                    // yields fields [a, b].
                    for (auto& name : names)
                        if (!unique.contains(name)) {
                            unique.insert(name);
                            out.fields.push_back(std::move(name));
                        }
                    // next is read only after all the names converted, so a bad names sequence is
                    // reported first even when next is also wrong.
                    out.next_block = ORV_TRY(next_block_of(next));
                    return out;
                }());
            }();
            if (!required) return Unexpected(core_error(required.error()));
            return std::move(required).value();
        });
    }, required_debug);
}

}  // namespace orv::py::bindings
