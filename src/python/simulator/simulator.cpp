/*
 * Python bindings for the Simulator class and for SingleStepObservables, the value each iteration
 * step yields. Each entry point runs inside call_boundary, which turns a PyResult into a return
 * value or a raised exception. Methods that only read take the instance through Shared<...>::take,
 * while those that advance the run take it through Exclusive<...>::take. All advancing goes
 * through next_outcome: run and run_with_gil drop the steps, iteration turns each step into a
 * SingleStepObservables, and run_to_dict gathers every step into one dict. Most methods record
 * their result text with a MethodTrace under kTarget.
 */
#include "python/simulator/simulator.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "lang/simulator_forms.hpp"
#include "python/bindings/deep_copy.hpp"
#include "python/pyapi/args.hpp"
#include "python/simulator/parameters.hpp"
#include "python/state/clock.hpp"
#include "python/state/support.hpp"
#include "python/state/waits.hpp"
#include "sim/errors/debug.hpp"
#include "sim/shared_state/state_debug.hpp"

namespace orv::py::simulator {

namespace {

using state::checked;
using state::MethodTrace;
using state::ok_debug;
using state::outcome_debug;
using Args = PyObject* const*;
// Calling convention for methods whose arguments parse_fast_args reads from a vector plus keyword
// names.
constexpr int kArgs = METH_FASTCALL | METH_KEYWORDS;
constexpr std::string_view kTarget = "orv_sdk::simulator";
using Outcome = sim::RunOutcome<fields::SimulationField>;

// Loading runs dill (pickle) on the bytes the text holds for Python-written parts, and pickle can
// run any code: users must be told.
constexpr const char* kFromJsonDoc =
    "Restore a simulator from a snapshot written by to_json.\n\n"
    "Only load snapshots from a trusted source: Python protocols, generators and request payloads "
    "are stored as dill (pickle) bytes, and loading them can run arbitrary code.";

// A run stops between two blocks when a signal handler raised (Ctrl-C: KeyboardInterrupt).
bool interrupted() { return PyErr_CheckSignals() != 0; }

// A run failure becomes a simulator error carrying the context error's alternate text.
Error run_error(const sim::ContextError& e) { return Error::simulator(e.alternate()); }

// The next outcome of the run that is a step or the end; a failure through `run_failure`. A
// signal also ends the run's waits for market data (a chunk of recorded history or of spot
// rates): the wait's failure is then the interruption's, and the fetch stays pending for the
// next call.
template <class RunFailure>
PyResult<Outcome> next_outcome(CoreSimulator& s, RunFailure&& run_failure) {
    // The waits guard is set up before the run so that it covers market-data waits made inside
    // run_blocks. Its interruption is checked first, so it wins over the run failure it caused.
    state::InterruptibleWaits waits;
    auto o = sim::run_blocks(s, interrupted);
    if (waits.interrupted()) return waits.raise();
    if (!o) return run_failure(o.error());
    // run_blocks saw PyErr_CheckSignals fail, so the handler's exception (such as
    // KeyboardInterrupt) is already set and only needs to propagate.
    if (o->kind == Outcome::Kind::Interrupted) return PythonErrorPending{};
    return std::move(*o);
}

// =============================================================================================
// SingleStepObservables

struct StepValue {
    // Block number of the step.
    std::uint64_t block = 0;
    UtcTime time;
    // Entries are in the step's own order, and each name comes from the simulator's name cache.
    std::vector<std::pair<ArcStr, Decimal>> observables;  // metric text -> value (NaN: absent)
};

PyResult<PyObject*> decimal_class() {
    // Filled on first success and never released. If the import fails it stays null, and the next
    // call tries again.
    static PyObject* cls = nullptr;  // kept for the life of the process
    if (!cls) {
        Ref module = Ref::steal(PyImport_ImportModule("decimal"));
        if (!module) return PythonErrorPending{};
        cls = PyObject_GetAttrString(module.get(), "Decimal");
        if (!cls) return PythonErrorPending{};
    }
    return cls;
}

// decimal.Decimal of the value's text, or None for an absent value.
PyResult<PyObject*> py_decimal(const Decimal& d) {
    if (d.is_nan()) Py_RETURN_NONE;
    PyObject* cls = ORV_TRY(decimal_class());
    Ref text = Ref::steal(new_str(d.to_string()));
    if (!text) return PythonErrorPending{};
    // The Decimal is built from the value's text, so no binary float rounding enters.
    return checked(PyObject_CallOneArg(cls, text.get()));
}

// The three getters take shared access to the step on every read; a non-step receiver fails there.
PyObject* step_block(PyObject* self, void*) {
    return call_boundary([&]() -> PyResult<PyObject*> {
        auto v = ORV_TRY(Shared<StepValue>::take(self, single_step_observables_class));
        return checked(PyLong_FromUnsignedLongLong(v->block));
    });
}

PyObject* step_time(PyObject* self, void*) {
    return call_boundary([&]() -> PyResult<PyObject*> {
        auto v = ORV_TRY(Shared<StepValue>::take(self, single_step_observables_class));
        return state::utc_datetime(v->time);
    });
}

PyObject* step_observables(PyObject* self, void*) {
    return call_boundary([&]() -> PyResult<PyObject*> {
        auto v = ORV_TRY(Shared<StepValue>::take(self, single_step_observables_class));
        // Keys are inserted in step order, and a repeated name keeps its last value.
        Ref dict = Ref::steal(PyDict_New());
        if (!dict) return PythonErrorPending{};
        for (const auto& [name, value] : v->observables) {
            Ref key = Ref::steal(new_str(name.str()));
            if (!key) return PythonErrorPending{};
            Ref val = Ref::steal(ORV_TRY(py_decimal(value)));
            if (PyDict_SetItem(dict.get(), key.get(), val.get()) < 0) return PythonErrorPending{};
        }
        return dict.release();
    });
}

// Renders the repr, for example SingleStepObservables(block=7, time=<RFC 3339 text>,
// observables={'a': <value text>, 'b': None}), where 'b' is absent.
std::string step_text(const StepValue& v) {
    std::string out = "SingleStepObservables(block=" + std::to_string(v.block) + ", time=" + v.time.to_rfc3339() +
                      ", observables={";
    bool first = true;
    for (const auto& [name, value] : v.observables) {
        if (!first) out += ", ";
        first = false;
        out += '\'';
        out += name.str();
        out += "': ";
        out += value.is_nan() ? std::string("None") : value.to_string();
    }
    return out + "})";
}

PyObject* step_repr(PyObject* self) {
    return call_boundary([&]() -> PyResult<PyObject*> {
        auto v = ORV_TRY(Shared<StepValue>::take(self, single_step_observables_class));
        return checked(new_str(step_text(*v)));
    });
}

ClassSpec describe_step() {
    return ClassSpec{
        .name = "SingleStepObservables",
        .doc = "mirror of [`simulator::SingleStepObservables`]",
        .basicsize = sizeof(Instance<StepValue>),
        .slots = {{Py_tp_dealloc, reinterpret_cast<void*>(dealloc_instance<StepValue>)},
                  {Py_tp_repr, reinterpret_cast<void*>(step_repr)}},
        .properties = {{"block", step_block}, {"time", step_time}, {"observables", step_observables}},
    };
}

// =============================================================================================
// Simulator

std::string unit_debug(const PyResult<void>& r) { return outcome_debug(r, [] { return std::string("()"); }); }

// Runs to the end; steps are dropped.
PyResult<void> run_to_end(CoreSimulator& s) {
    // Shared by run and run_with_gil, which both record this "run" trace.
    MethodTrace trace(kTarget, "run");
    // The lambda makes every exit, including ORV_TRY's early return on failure, pass through
    // trace.result below.
    PyResult<void> outcome = [&]() -> PyResult<void> {
        for (;;) {
            const auto o = ORV_TRY(next_outcome(s, run_error));
            // Only End stops the loop; step outcomes are discarded.
            if (o.kind == Outcome::Kind::End) return {};
        }
    }();
    trace.result([&] { return unit_debug(outcome); });
    return outcome;
}

PyObject* sim_run(PyObject* self, PyObject*) {
    return call_boundary([&]() -> PyResult<PyObject*> {
        auto v = ORV_TRY(Exclusive<PySimulator>::take(self, simulator_class));
        ORV_TRY_VOID(run_to_end(v->inner));
        Py_RETURN_NONE;
    });
}

PyObject* sim_run_with_gil(PyObject* self, PyObject*) {
    return call_boundary([&]() -> PyResult<PyObject*> {
        auto v = ORV_TRY(Exclusive<PySimulator>::take(self, simulator_class));
        MethodTrace trace(kTarget, "run_with_gil");
        // This records two traces: the inner "run" one from run_to_end and this outer
        // "run_with_gil" one.
        PyResult<void> outcome = run_to_end(v->inner);
        trace.result([&] { return unit_debug(outcome); });
        ORV_TRY_VOID(outcome);
        Py_RETURN_NONE;
    });
}

PyObject* sim_get_py_protocol(PyObject* self, Args args, Py_ssize_t nargs, PyObject* kwnames) {
    return call_boundary([&]() -> PyResult<PyObject*> {
        PyObject* values[1];
        // Argument-count errors come first, then the receiver check, then the type of id.
        ORV_TRY_VOID(parse_fast_args({"get_py_protocol", {"id"}, 1}, args, nargs, kwnames, values));
        auto v = ORV_TRY(Shared<PySimulator>::take(self, simulator_class));
        const std::string text = ORV_TRY(convert_arg(values[0], "id", to_text));
        MethodTrace trace(kTarget, "get_py_protocol");
        PyResult<PyObject*> outcome = [&]() -> PyResult<PyObject*> {
            // The text must parse as an identifier or address; a parse failure raises rather than
            // giving None.
            auto id = IdentifierOrAddr::from_str(text);
            if (!id) return Error::parse(id.error().to_string());
            const auto& table = v->inner.shared_state.protocols;
            auto it = table.find(*id);
            // An unknown id, or a table entry that holds nothing, answers None.
            if (it == table.end() || !it->second) Py_RETURN_NONE;
            const auto* holder = dynamic_cast<const PyObjectHolder*>(it->second.get());
            // A registered protocol that does not wrap a Python object raises the down-cast error
            // instead of returning None.
            if (!holder) return Error::down_cast_protocol();
            PyObject* o = holder->py_object();
            // The caller gets its own reference, and the holder keeps the one it had.
            Py_INCREF(o);
            return o;
        }();
        trace.result([&] { return outcome_debug(outcome, [](PyObject* o) { return state::py_object_debug(o); }); });
        return outcome;
    });
}

PyObject* sim_collect_observables(PyObject* self, Args args, Py_ssize_t nargs, PyObject* kwnames) {
    return call_boundary([&]() -> PyResult<PyObject*> {
        PyObject* values[2];
        ORV_TRY_VOID(parse_fast_args({"collect_observables", {"_metrics", "_block"}, 2}, args, nargs, kwnames, values));
        auto v = ORV_TRY(Shared<PySimulator>::take(self, simulator_class));
        ORV_TRY(convert_arg(values[0], "_metrics",
                            [](PyObject* o) { return to_list(o, [](PyObject* m) { return extract_metric_name(m, nullptr); }); }));
        ORV_TRY(convert_arg(values[1], "_block", to_u64));
        MethodTrace trace(kTarget, "collect_observables");
        throw Fault("not implemented");
    });
}

// Protocol ids by text: the table's own order would follow its hashing.
std::vector<std::string> protocol_names(const CoreSimulator& s) {
    // The ids are sorted by text, so the result order does not depend on hashing.
    std::vector<std::string> names;
    for (const auto& [id, p] : s.shared_state.protocols) names.push_back(id.to_string());
    std::sort(names.begin(), names.end());
    return names;
}

PyObject* sim_list_protocols(PyObject* self, PyObject*) {
    return call_boundary([&]() -> PyResult<PyObject*> {
        auto v = ORV_TRY(Shared<PySimulator>::take(self, simulator_class));
        MethodTrace trace(kTarget, "list_protocols");
        const auto names = protocol_names(v->inner);
        trace.result([&] {
            std::vector<std::string> items;
            for (const auto& n : names) items.push_back(sim::debug_text(n));
            return ok_debug(sim::debug_list(items));
        });
        return checked(state::py_text_list(names));
    });
}

PyObject* sim_iter(PyObject* self) {
    return call_boundary([&]() -> PyResult<PyObject*> {
        // The take only checks that the receiver is a Simulator. The simulator is its own
        // iterator, and each __next__ advances the run.
        auto v = ORV_TRY(Shared<PySimulator>::take(self, simulator_class));
        Py_INCREF(self);
        return self;
    });
}

// Builds a step object, reusing s.step_names, a per-position cache of (field, metric name) pairs,
// so that names are resolved only when a field changes. For example, if the last step had fields
// [A, B, C] and this one has [A, D], the cache is cut to [A, B]. A keeps its name, and position 1
// is re-resolved for D.
PyResult<PyObject*> step_object(PySimulator& s, sim::SingleStepObservables<fields::SimulationField> step) {
    const auto& params = Types::sealed(s.inner.shared_state);
    StepValue value{step.block, step.time, {}};
    value.observables.reserve(step.observables.size());
    auto& names = s.step_names;
    // The cache must never be longer than the step, or stale entries would remain.
    if (names.size() > step.observables.size()) names.resize(step.observables.size());
    std::size_t i = 0;
    for (const auto& [field, v] : step.observables) {
        if (i == names.size()) {
            names.emplace_back(field, ArcStr(Types::metric_name(params, field)));
        } else if (!(names[i].first == field)) {
            names[i] = {field, ArcStr(Types::metric_name(params, field))};
        }
        value.observables.emplace_back(names[i].second, v);
        ++i;
    }
    return new_instance(single_step_observables_class, std::move(value));
}

PyObject* sim_next(PyObject* self) {
    return call_boundary([&]() -> PyResult<PyObject*> {
        auto v = ORV_TRY(Exclusive<PySimulator>::take(self, simulator_class));
        auto o = ORV_TRY(next_outcome(v->inner, run_error));
        // Returning null with no exception set is how tp_iternext ends a for loop without
        // StopIteration.
        if (o.kind == Outcome::Kind::End) return nullptr;  // no exception set: the iteration ends
        return step_object(*v, std::move(o.step));
    });
}

PyObject* sim_run_to_dict(PyObject* self, PyObject*) {
    return call_boundary([&]() -> PyResult<PyObject*> {
        // Runs to the end and builds {metric name: {"block_timestamps": [seconds], "values":
        // [floats]}}. Run failures here are chained into a simulator_run error instead of going
        // through run_error.
        auto v = ORV_TRY(Exclusive<PySimulator>::take(self, simulator_class));
        CoreSimulator& s = v->inner;
        sim::ObserverOutputs<fields::SimulationField> outputs;
        for (;;) {
            auto o = ORV_TRY(next_outcome(s, [](const sim::ContextError& e) {
                return Error::simulator_run(ChainError(e.alternate()));
            }));
            if (o.kind == Outcome::Kind::End) break;
            // Each step's observables are added to that field's series of (block, value) pairs.
            outputs.append(o.step);
        }
        const auto& params = Types::sealed(s.shared_state);
        Ref result = Ref::steal(PyDict_New());
        if (!result) return PythonErrorPending{};
        for (const auto& [field, series] : outputs) {
            Ref stamps = Ref::steal(PyList_New(0));
            Ref values = Ref::steal(PyList_New(0));
            if (!stamps || !values) return PythonErrorPending{};
            for (const auto& [block, value] : series) {
                // A block the clock has no time for is left out of both lists.
                const auto at = s.time.try_timestamp_at(block);
                if (!at) continue;
                Ref stamp = Ref::steal(PyLong_FromLongLong(at->secs));
                // Values become Python floats through decimal_to_f64, unlike the Decimal objects
                // that iteration yields.
                Ref number = Ref::steal(PyFloat_FromDouble(decimal_to_f64(value)));
                if (!stamp || !number || PyList_Append(stamps.get(), stamp.get()) < 0 ||
                    PyList_Append(values.get(), number.get()) < 0)
                    return PythonErrorPending{};
            }
            Ref entry = Ref::steal(PyDict_New());
            if (!entry || PyDict_SetItemString(entry.get(), "block_timestamps", stamps.get()) < 0 ||
                PyDict_SetItemString(entry.get(), "values", values.get()) < 0)
                return PythonErrorPending{};
            // Each field is keyed by its metric name in the sealed parameters.
            Ref key = Ref::steal(new_str(Types::metric_name(params, field)));
            if (!key || PyDict_SetItem(result.get(), key.get(), entry.get()) < 0) return PythonErrorPending{};
        }
        return result.release();
    });
}

// =============================================================================================
// Snapshots

PyObject* sim_to_json(PyObject* self, PyObject*) {
    return call_boundary([&]() -> PyResult<PyObject*> {
        auto v = ORV_TRY(Shared<PySimulator>::take(self, simulator_class));
        MethodTrace trace(kTarget, "to_json");
        PyResult<std::string> outcome = [&]() -> PyResult<std::string> {
            // A serialisation failure becomes a JSON error, and its text goes into the trace as
            // well.
            auto text = lang::snapshot_to_json(v->inner);
            if (!text) return Error::json(text.error().to_string());
            return std::move(*text);
        }();
        trace.result([&] { return outcome_debug(outcome, [](const std::string& t) { return sim::debug_text(t); }); });
        if (!outcome) return Unexpected(std::move(outcome).error());
        return checked(new_str(*outcome));
    });
}

// Registered as a static method, so no receiver is used; the result is a new Simulator.
PyObject* sim_from_json(PyObject*, Args args, Py_ssize_t nargs, PyObject* kwnames) {
    return call_boundary([&]() -> PyResult<PyObject*> {
        PyObject* values[1];
        ORV_TRY_VOID(parse_fast_args({"from_json", {"json"}, 1}, args, nargs, kwnames, values));
        const std::string text = ORV_TRY(convert_arg(values[0], "json", to_text));
        MethodTrace trace(kTarget, "from_json");
        PyResult<CoreSimulator> outcome = [&]() -> PyResult<CoreSimulator> {
            auto read = lang::snapshot_from_json(text);
            // A parse failure of the snapshot is raised as a JSON error.
            if (!read) return Error::json(read.error().to_string());
            return std::move(*read);
        }();
        trace.result([&] { return outcome_debug(outcome, [](const CoreSimulator& s) { return simulator_debug(s); }); });
        if (!outcome) return Unexpected(std::move(outcome).error());
        return new_simulator(std::move(*outcome));
    });
}

PyResult<Ref> to_dict_object(PyObject* o) {
    // PyDict_Check also accepts dict subclasses. The returned reference is borrowed, which holds
    // only while the argument is alive during the call.
    if (!PyDict_Check(o)) return type_mismatch_error(o, "PyDict");
    return Ref::borrow(o);
}

PyObject* sim_deepcopy(PyObject* self, Args args, Py_ssize_t nargs, PyObject* kwnames) {
    return call_boundary([&]() -> PyResult<PyObject*> {
        PyObject* values[1];
        ORV_TRY_VOID(parse_fast_args({"__deepcopy__", {"_memo"}, 1}, args, nargs, kwnames, values));
        auto v = ORV_TRY(Shared<PySimulator>::take(self, simulator_class));
        Ref memo = ORV_TRY(convert_arg(values[0], "_memo", to_dict_object));
        // The core state is copied first, and the Python objects it holds are then copied against
        // the memo.
        CoreSimulator copy(v->inner);
        // The copy holds the same Python objects as the original until they are copied as well.
        ORV_TRY_VOID(bindings::deep_copy_python_objects(copy, memo.get()));
        return new_simulator(std::move(copy));
    });
}

ClassSpec describe_simulator() {
    return ClassSpec{
        .name = "Simulator",
        .basicsize = sizeof(Instance<PySimulator>),
        .slots = {{Py_tp_dealloc, reinterpret_cast<void*>(dealloc_instance<PySimulator>)},
                  {Py_tp_iter, reinterpret_cast<void*>(sim_iter)},
                  {Py_tp_iternext, reinterpret_cast<void*>(sim_next)}},
        .methods = {{"run", as_cfunction(sim_run), METH_NOARGS, "", "Will run all events of the simulation"},
                    {"run_with_gil", as_cfunction(sim_run_with_gil), METH_NOARGS, "",
                     "Will run all events of the simulation"},
                    {"get_py_protocol", as_cfunction(sim_get_py_protocol), kArgs, "id"},
                    {"__deepcopy__", as_cfunction(sim_deepcopy), kArgs, "_memo"},
                    {"collect_observables", as_cfunction(sim_collect_observables), kArgs, "_metrics, _block"},
                    {"list_protocols", as_cfunction(sim_list_protocols), METH_NOARGS, ""},
                    {"to_json", as_cfunction(sim_to_json), METH_NOARGS, ""},
                    {"from_json", as_cfunction(sim_from_json), kArgs | METH_STATIC, "json", kFromJsonDoc},
                    {"run_to_dict", as_cfunction(sim_run_to_dict), METH_NOARGS, ""}},
    };
}

}  // namespace

// Each class is built from its describe function, which supplies the type's slots, methods and
// properties.
PyClass simulator_class{describe_simulator};
PyClass single_step_observables_class{describe_step};

PyResult<PyObject*> new_simulator(CoreSimulator simulator) {
    // The new instance starts with its second member empty.
    return new_instance(simulator_class, PySimulator{std::move(simulator), {}});
}

// Builds the nested debug text for a simulator, with a record named PySimulator that wraps a
// Simulator record field by field. Each aggregation is shown as "target: (Sum, <list of its input
// fields>)". The observable mapping is printed through debug_map, with each value shown as a list
// of its sources.
std::string simulator_debug(const CoreSimulator& s) {
    std::vector<std::string> generators, pool, aggregations;
    for (const auto& g : s.generators) generators.push_back(g->debug());
    for (const auto& r : s.mem_pool.tx) pool.push_back(r.debug());
    for (const auto& [target, aggregation] : s.aggregations.entries()) {
        std::vector<std::string> inputs;
        for (const auto& f : aggregation.fields) inputs.push_back(f.debug());
        aggregations.push_back(target.debug() + ": (Sum, " + sim::debug_list(inputs) + ")");
    }
    const std::string mapping = sim::debug_map(s.observable_mapping, [](const IdentifierOrAddr& id) { return id.debug(); },
                                               [](const std::vector<sim::ObservableSource>& sources) {
                                                   std::vector<std::string> items;
                                                   for (const auto& src : sources) items.push_back(src.debug());
                                                   return sim::debug_list(items);
                                               });
    std::string table = "{";
    // Entries are joined with ", " inside braces, and no aggregations gives "{}".
    for (std::size_t i = 0; i < aggregations.size(); ++i) table += (i ? ", " : "") + aggregations[i];
    table += "}";
    return sim::debug_record(
        "PySimulator",
        {{"inner", sim::debug_record("Simulator",
                                     {{"observe_all_interval", std::to_string(s.observe_all_interval)},
                                      {"collect_all_observables", s.collect_all_observables ? "true" : "false"},
                                      {"time", s.time.debug()},
                                      {"generators", sim::debug_list(generators)},
                                      {"mem_pool", sim::debug_record("LegacySimulatorMemPool", {{"tx", sim::debug_list(pool)}})},
                                      {"observable_mapping", mapping},
                                      {"shared_state", sim::shared_state_debug(s.shared_state)},
                                      {"current_block", std::to_string(s.current_block)},
                                      {"aggregations", table}})}});
}

}  // namespace orv::py::simulator
