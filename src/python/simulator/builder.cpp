// SimulatorBuilder and the test support function assert_protocol_native.

#include "python/simulator/builder.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "config/document.hpp"
#include "python/pyapi/args.hpp"
#include "python/simulator/assembly.hpp"
#include "python/simulator/simulator.hpp"
#include "python/state/support.hpp"
#include "python/state/waits.hpp"
#include "sim/errors/debug.hpp"
#include "python/bindings/factory_binding.hpp"
#include "uniswap_v3/pool/protocol.hpp"
#include "uniswap_v3/pool/state.hpp"

namespace orv::py::simulator {

namespace {

using state::checked;
using state::MethodTrace;
using state::ok_debug;
using state::outcome_debug;
using Args = PyObject* const*;
// Fast-call convention with keyword names, used by from_json, from_yaml and add_factory; build and
// new take no arguments and use METH_NOARGS instead.
constexpr int kArgs = METH_FASTCALL | METH_KEYWORDS;
// The label under which every MethodTrace in this file is recorded, so the traces of all builder
// methods share one target.
constexpr std::string_view kTarget = "orv_sdk::simulator_builder";

// =============================================================================================
// SimulatorBuilder

struct PySimulatorBuilder {
    // The parsed configuration document; build only borrows it, so the same document is handed to
    // assemble on each build call.
    config::ConfigFile config_file;
    // Factories in the order add_factory appended them. from_json and from_yaml start with none,
    // and a factory added twice is kept twice.
    std::vector<SharedFactory> factories;

    // PySimulatorBuilder { config_file: ConfigFileEncoding::V1_0_0(..), factories: [..] }
    std::string debug() const {
        // The configuration is shown as a fixed placeholder rather than its contents; only the
        // factories are listed, each by its own debug text.
        std::vector<std::string> items;
        for (const auto& f : factories) items.push_back(f->debug());
        return sim::debug_record("PySimulatorBuilder", {{"config_file", "ConfigFileEncoding::V1_0_0(..)"},
                                                        {"factories", sim::debug_list(items)}});
    }
};


// Yaml picks both the reader and the error kind: true reads YAML and reports Error::yaml, false
// reads JSON and reports Error::json. Either way the new builder holds no factories.
template <bool Yaml>
PyObject* builder_from_text(PyObject*, Args args, Py_ssize_t nargs, PyObject* kwnames) {
    return call_boundary([&]() -> PyResult<PyObject*> {
        PyObject* values[1];
        ORV_TRY_VOID(parse_fast_args({Yaml ? "from_yaml" : "from_json", {"config"}, 1}, args, nargs, kwnames, values));
        const std::string text = ORV_TRY(convert_arg(values[0], "config", to_text));
        // The trace starts only after the argument is bound and converted, so a wrong or missing
        // `config` argument leaves no trace record.
        MethodTrace trace(kTarget, Yaml ? "from_yaml" : "from_json");
        // The outcome is kept as a value first so that the trace records success or failure before
        // any error is handed back to Python.
        PyResult<PySimulatorBuilder> outcome = [&]() -> PyResult<PySimulatorBuilder> {
            auto file = Yaml ? config::read_config_yaml(text) : config::read_config_json(text);
            if (!file) return Yaml ? Error::yaml(file.error().to_string()) : Error::json(file.error().to_string());
            return PySimulatorBuilder{std::move(*file), {}};
        }();
        trace.result([&] { return outcome_debug(outcome, [](const PySimulatorBuilder& b) { return b.debug(); }); });
        if (!outcome) return Unexpected(std::move(outcome).error());
        return new_instance(simulator_builder_class, std::move(*outcome));
    });
}

PyObject* builder_new(PyObject*, PyObject*) {
    return call_boundary([]() -> PyResult<PyObject*> {
        MethodTrace trace(kTarget, "new");
        throw Fault("not implemented");
    });
}

PyObject* builder_add_factory(PyObject* self, Args args, Py_ssize_t nargs, PyObject* kwnames) {
    return call_boundary([&]() -> PyResult<PyObject*> {
        PyObject* values[1];
        ORV_TRY_VOID(parse_fast_args({"add_factory", {"factory"}, 1}, args, nargs, kwnames, values));
        // Borrowed exclusively because the factory list changes. The receiver is checked before
        // the factory is extracted, so a wrong receiver is reported ahead of a bad factory
        // argument.
        auto v = ORV_TRY(Exclusive<PySimulatorBuilder>::take(self, simulator_builder_class));
        SharedFactory factory = ORV_TRY(bindings::extract_factory(values[0], "factory"));
        MethodTrace trace(kTarget, "add_factory");
        v->factories.push_back(std::move(factory));
        trace.result([] { return ok_debug("()"); });
        Py_RETURN_NONE;
    });
}

PyObject* builder_build(PyObject* self, PyObject*) {
    return call_boundary([&]() -> PyResult<PyObject*> {
        // A shared borrow is enough because build only reads the document and the factories; the
        // builder keeps them and can be built again.
        auto v = ORV_TRY(Shared<PySimulatorBuilder>::take(self, simulator_builder_class));
        MethodTrace trace(kTarget, "build");
        // The build's waits for market data answer Ctrl-C. An interrupted wait fails whatever
        // asked for it; that failure is the interruption's, and the user hears of the
        // interruption alone. What was built is dropped first (its pending fetches asked to stop).
        state::InterruptibleWaits waits;
        // Held in an optional so that, after an interruption, the assembled result can be
        // destroyed with reset() while `waits` is still alive and before the interruption is
        // raised.
        std::optional<Result<Assembled, AssemblyError>> built(assemble(v->config_file, v->factories));
        // Checked before the result is looked at: even a successful assembly is dropped, and the
        // pending interruption is raised instead of any build error.
        if (waits.interrupted()) {
            built.reset();
            trace.result([] { return state::err_debug(PythonErrorPending{}); });
            return waits.raise();
        }
        auto& assembled = *built;
        PyResult<CoreSimulator> outcome = [&]() -> PyResult<CoreSimulator> {
            // The failing stage picks the Python error: Preparation becomes a simulator-builder
            // error, Assembly a simulator-build error; both carry the failure text as a
            // ChainError.
            if (!assembled) {
                const ChainError e(assembled.error().text);
                return assembled.error().stage == AssemblyError::Stage::Preparation ? Error::simulator_builder(e)
                                                                                    : Error::simulator_build(e);
            }
            // Only the simulator is moved out; the warnings stay in `assembled` and are read
            // below, once the build is known to have succeeded.
            return std::move(assembled->simulator);
        }();
        trace.result([&] { return outcome_debug(outcome, [](const CoreSimulator& s) { return simulator_debug(s); }); });
        // A failed build returns here, so warnings are only emitted for a build that succeeded.
        if (!outcome) return Unexpected(std::move(outcome).error());
        // A build that the user should hear about, also without logging: its warnings as one
        // UserWarning, one line each (a warnings filter may turn it into an error, and then the
        // build fails with it).
        if (!assembled->warnings.empty()) {
            // The warnings are joined with a newline between them and none at the end; for
            // example, ["a", "b"] gives "a\nb".
            std::string text;
            for (const auto& w : assembled->warnings) {
                if (!text.empty()) text += '\n';
                text += w;
            }
            // A negative result means a warnings filter raised the warning as an error; that
            // pending error is returned, and the built simulator in `outcome` is dropped.
            if (PyErr_WarnEx(PyExc_UserWarning, text.c_str(), 1) < 0) return PythonErrorPending{};
        }
        return new_simulator(std::move(*outcome));
    });
}

ClassSpec describe_builder() {
    return ClassSpec{
        .name = "SimulatorBuilder",
        .basicsize = sizeof(Instance<PySimulatorBuilder>),
        .slots = {{Py_tp_dealloc, reinterpret_cast<void*>(dealloc_instance<PySimulatorBuilder>)}},
        .methods = {{"from_json", as_cfunction(builder_from_text<false>), kArgs | METH_STATIC, "config",
                     "Create a new instance of the simulator builder from a json config file"},
                    {"from_yaml", as_cfunction(builder_from_text<true>), kArgs | METH_STATIC, "config",
                     "Create a new instance of the simulator builder from a json config file"},
                    {"new", as_cfunction(builder_new), METH_NOARGS | METH_STATIC, "",
                     "Create a new empty instance of the simulator builder"},
                    {"add_factory", as_cfunction(builder_add_factory), kArgs, "factory",
                     "Add a new factory to the list of factories"},
                    {"build", as_cfunction(builder_build), METH_NOARGS, "", "Build the simulator"}},
    };
}


// =============================================================================================
// assert_protocol_native

// The texts under the three keys of a dict of str to str, read in this order; a missing key is
// an internal fault.
PyResult<std::vector<std::string>> expected_pool_texts(PyObject* value) {
    // Converts the argument into a list of key and text pairs; a value that is not a dict of str
    // to str fails here as an argument error for "value".
    auto entries = ORV_TRY(convert_arg(value, "value", [](PyObject* o) { return to_str_map(o, to_text); }));
    std::vector<std::string> out;
    // The fixed order makes position 0 the square-root price, position 1 the liquidity and
    // position 2 the tick; assert_protocol_native reads the list by these positions.
    for (const char* key : {"sqrt_price_x96", "liquidity", "tick"}) {
        auto it = std::find_if(entries.begin(), entries.end(), [&](const auto& e) { return e.first == key; });
        // A missing key raises a Fault rather than an argument error, so it does not surface as an
        // ordinary TypeError or ValueError.
        if (it == entries.end()) throw Fault(std::string("assert_protocol_native: the expected values hold no ") + key);
        out.push_back(it->second);
    }
    return out;
}

// Compares the texts exactly. The failure message shows both sides through sim::debug_text, laid
// out as a left/right assertion.
void assert_equal(const std::string& left, const std::string& right) {
    if (left != right)
        throw Fault("assertion `left == right` failed\n  left: " + sim::debug_text(left) + "\n right: " + sim::debug_text(right));
}

PyObject* assert_protocol_native(PyObject*, Args args, Py_ssize_t nargs, PyObject* kwnames) {
    return call_boundary([&]() -> PyResult<PyObject*> {
        PyObject* values[2];
        ORV_TRY_VOID(parse_fast_args({"assert_protocol_native", {"simulator", "value"}, 2}, args, nargs, kwnames, values));
        auto s = ORV_TRY(Shared<PySimulator>::take(values[0], simulator_class, "simulator"));
        // The expected values are read only after the simulator argument has passed its type
        // check, so a wrong simulator is reported first.
        const std::vector<std::string> expected = ORV_TRY(expected_pool_texts(values[1]));
        const sim::SharedState& state = s->inner.shared_state;
        // Two kinds of failure: the lookup itself can fail, and its error text becomes a Fault, or
        // it can succeed and find no pool, which is a Fault of its own.
        auto found = sim::find_protocol_of_type<univ3::UniswapV3>(state.protocols);
        if (!found) throw Fault(found.error().to_string());
        if (!*found) throw Fault("the simulator holds no Uniswap v3 pool");
        const auto& pool = sim::protocol_state_as<univ3::UniswapV3State>(state.protocol_states, **found);
        // The checks run in the order price, tick, liquidity; the first mismatch throws, so later
        // fields are not compared.
        assert_equal(pool.slot0.sqrt_price_x96.to_string(), expected[0]);
        assert_equal(pool.slot0.tick.to_string(), expected[2]);
        assert_equal(pool.liquidity.to_string(), expected[1]);
        Py_RETURN_NONE;
    });
}


}  // namespace

PyClass simulator_builder_class{describe_builder};


// The docstring begins with a signature line followed by "--" and a blank line, which CPython
// reads as the function's text signature.
PyMethodDef assert_protocol_native_def{"assert_protocol_native", as_cfunction(assert_protocol_native), kArgs,
                                       "assert_protocol_native(simulator, value)\n--\n\n"};

}  // namespace orv::py::simulator
