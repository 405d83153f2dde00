// Test-only entry points (built only for the tests): the binding of one Python object as a
// protocol or a generator, the stored forms of those bindings, and the conversions of requests,
// reachable from Python without assembling a whole simulation.
//
//   orv_sdk.test_common._bind_protocol(obj)          -> (id text, is_observable)
//   orv_sdk.test_common._bind_generator(obj)         -> (id text, is_observable, is_observable_consumer)
//   orv_sdk.test_common._protocol_binding_json(obj)  -> stored form of the binding, compact JSON
//   orv_sdk.test_common._read_protocol_binding(text) -> (id text, id is an address, is_observable, object)
//   orv_sdk.test_common._generator_binding_json(obj), _read_generator_binding(text) likewise
//   orv_sdk.test_common._request_json(request)       -> the request as the simulator stores it
//   orv_sdk.test_common._request_from_json(text)     -> a TxRequest (a Python payload only)
//   orv_sdk.test_common._deep_copy(simulator, memo)  -> an independent copy, as Simulator.__deepcopy__
//                                                      will make it
//   orv_sdk.test_common._trace_bindings(protocol, generator, settings)
//       runs execute_tx and observe of the bound protocol and next of the bound generator on a
//       small shared state whose market-data client holds `settings`

#include "python/bindings/classes.hpp"

#ifdef ORV_TEST_SUPPORT

#include "python/bindings/deep_copy.hpp"
#include "python/simulator/simulator.hpp"
#include "python/state/support.hpp"
#include "serde/codec.hpp"
#include "serde/json_reader.hpp"
#include "sim/request/tx_request_serde.hpp"

namespace orv::py::bindings {

namespace {

// Hands a binding result to the Python boundary: on success the value is moved out, and on failure
// the Error itself is returned as the PyResult's failure.
template <class T>
PyResult<T> raised(Result<T, Error> r) {
    if (!r) return r.error();
    return std::move(r).value();
}

// Sets a ValueError carrying the text and returns the empty pending marker, so a boundary lambda
// can write return value_error(...); the text lives only in the exception set here.
PythonErrorPending value_error(const std::string& text) {
    PyErr_SetString(PyExc_ValueError, text.c_str());
    return {};
}

// Binds the object as a simulation would, so a non-callable method or a bad id() fails here with
// the same error. Only the identifier text and the flag reach Python; the O format takes its own
// reference to Py_True or Py_False.
PyObject* bind_protocol(PyObject*, PyObject* o) {
    return call_boundary([&]() -> PyResult<PyObject*> {
        auto b = ORV_TRY(raised(protocol_binding_from_py(Ref::borrow(o))));
        return state::checked(Py_BuildValue("(sO)", b->identifier().to_string().c_str(),
                                            b->is_observable() ? Py_True : Py_False));
    });
}

// As for a protocol, with is_observable_consumer as the third tuple item.
PyObject* bind_generator(PyObject*, PyObject* o) {
    return call_boundary([&]() -> PyResult<PyObject*> {
        auto b = ORV_TRY(raised(tx_generator_binding_from_py(Ref::borrow(o))));
        return state::checked(Py_BuildValue("(sOO)", b->identifier().to_string().c_str(),
                                            b->is_observable() ? Py_True : Py_False,
                                            b->is_observable_consumer() ? Py_True : Py_False));
    });
}

// A write failure becomes a ValueError carrying the error's text; otherwise the finished text
// becomes a new str.
template <class Fn>
PyResult<PyObject*> json_text(Fn&& write) {
    auto text = serde::to_json_text(write);
    if (!text) return value_error(text.error().to_string());
    return state::checked(new_str(*text));
}

// The object is bound afresh on each call, so the text follows what id() returns at that moment.
PyObject* protocol_binding_json(PyObject*, PyObject* o) {
    return call_boundary([&]() -> PyResult<PyObject*> {
        auto b = ORV_TRY(raised(protocol_binding_from_py(Ref::borrow(o))));
        return json_text([&](serde::Writer& w) { return write_protocol_binding(w, *b); });
    });
}

PyObject* generator_binding_json(PyObject*, PyObject* o) {
    return call_boundary([&]() -> PyResult<PyObject*> {
        auto b = ORV_TRY(raised(tx_generator_binding_from_py(Ref::borrow(o))));
        return json_text([&](serde::Writer& w) { return write_tx_generator_binding(w, *b); });
    });
}

// T must be default-constructible, because out exists before the read. A failure to get the text
// keeps its own Python error, while a parse or read failure becomes a ValueError.
template <class T, class Read>
PyResult<T> read_text(PyObject* o, Read&& read) {
    const std::string text = ORV_TRY(to_text(o));
    T out;
    auto st = serde::read_json_document(text, [&](serde::Reader& r) -> serde::Status {
        out = ORV_TRY(read(r));
        return {};
    });
    if (!st) return value_error(st.error().to_string());
    return out;
}

// The O format adds a reference to the inner object, so it outlives p, which is destroyed as the
// lambda returns. The address flag shows whether the id was read back as an address or as an
// identifier.
PyObject* read_protocol(PyObject*, PyObject* o) {
    return call_boundary([&]() -> PyResult<PyObject*> {
        auto p = ORV_TRY(read_text<std::unique_ptr<sim::Protocol>>(o, read_protocol_binding));
        const auto& b = dynamic_cast<const ProtocolBinding&>(*p);
        return state::checked(Py_BuildValue("(sOOO)", b.identifier().to_string().c_str(),
                                            b.identifier().is_address() ? Py_True : Py_False,
                                            b.is_observable() ? Py_True : Py_False, b.inner().get()));
    });
}

// Unlike the protocol tuple, this one has no address flag.
PyObject* read_generator(PyObject*, PyObject* o) {
    return call_boundary([&]() -> PyResult<PyObject*> {
        auto g = ORV_TRY(read_text<std::unique_ptr<lang::TxGenerator>>(o, read_tx_generator_binding));
        const auto& b = dynamic_cast<const TxGeneratorBinding&>(*g);
        return state::checked(Py_BuildValue("(sOOO)", b.identifier().to_string().c_str(),
                                            b.is_observable() ? Py_True : Py_False,
                                            b.is_observable_consumer() ? Py_True : Py_False, b.inner().get()));
    });
}

// The attributes go through try_into before any JSON is written, so a bad protocol id, a sender
// that is no address or an unusable payload fails first.
PyObject* request_json(PyObject*, PyObject* o) {
    return call_boundary([&]() -> PyResult<PyObject*> {
        PyTxRequest read = ORV_TRY(extract_tx_request_from_py(o));
        sim::TxRequest request = ORV_TRY(raised(try_into(std::move(read))));
        auto text = sim::tx_request_to_json(request);
        if (!text) return value_error(text.error().to_string());
        return state::checked(new_str(*text));
    });
}

// try_from accepts only a PayloadPyObject payload, so any other payload read from the text ends in
// the down_cast_payload error.
PyObject* request_from_json(PyObject*, PyObject* o) {
    return call_boundary([&]() -> PyResult<PyObject*> {
        const std::string text = ORV_TRY(to_text(o));
        auto request = sim::tx_request_from_json(text);
        if (!request) return value_error(request.error().to_string());
        return new_tx_request(ORV_TRY(raised(try_from(std::move(*request)))));
    });
}

PyObject* deep_copy_simulator(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
    return call_boundary([&]() -> PyResult<PyObject*> {
        // METH_FASTCALL passes positional arguments only, and args[0] and args[1] are read
        // unchecked, so the count is tested first.
        if (nargs != 2) return value_error("_deep_copy(simulator, memo)");
        // The immediately invoked lambda limits the shared borrow of the original to copying its
        // core, so the borrow is given back before deep_copy_python_objects uses args[1] as the
        // memo.
        simulator::CoreSimulator copy = ORV_TRY([&]() -> PyResult<simulator::CoreSimulator> {
            auto original = ORV_TRY(Shared<simulator::PySimulator>::take(args[0], simulator::simulator_class));
            return simulator::CoreSimulator(original->inner);
        }());
        ORV_TRY_VOID(deep_copy_python_objects(copy, args[1]));
        return simulator::new_simulator(std::move(copy));
    });
}

// A market-data client holding connection settings, as a real one does; nothing printed may
// show them.
class SettingsSource final : public sim::MarketDataSource {
public:
    explicit SettingsSource(std::string settings) : settings_(std::move(settings)) {}
    // Every query fails with an error whose text contains the settings, so printing such an error
    // would put them in the output.
    Result<MappedVector<sim::BlockInfo>, sim::CoreError> blocks_from_interval(sim::BlockNumberOrTimestamp,
                                                                          sim::BlockNumberOrTimestamp) const override {
        return Unexpected(sim::make_generic_error("unreachable: " + settings_));
    }
    Result<sim::HistoricalPoolInfo, sim::CoreError> pool_info(const sim::PoolInfoRequest&) const override {
        return Unexpected(sim::make_generic_error("unreachable: " + settings_));
    }
    Result<std::vector<sim::UniswapV3PoolExchangeRateRowData>, sim::CoreError> pool_exchange_rate(
        const EthAddress&, std::uint64_t, std::uint64_t) const override {
        return Unexpected(sim::make_generic_error("unreachable: " + settings_));
    }

private:
    std::string settings_;
};

// Builds the smallest state the bound objects can run on: a USDC spot oracle in simulation mode,
// the settings source, a step-0 clock at the default time, and sealed parameters with an empty
// signature.
PyObject* trace_bindings(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
    return call_boundary([&]() -> PyResult<PyObject*> {
        if (nargs != 3) return value_error("_trace_bindings(protocol, generator, settings)");
        auto runtime = sim::StateRuntime::instance();
        if (!runtime) return value_error(runtime.error());
        auto numeraire = TokenSymbol::create("USDC");
        auto oracle = sim::SpotOracle::build(sim::SpotOracleBuilder{*numeraire, sim::ExecutionMode::Simulation, {}, {}});
        if (!oracle) return value_error(oracle.error().to_string());
        const std::string settings = ORV_TRY(to_text(args[2]));
        sim::SharedState state(*runtime, std::make_shared<SettingsSource>(settings), nullptr, std::move(*oracle));
        const sim::SimulationTime time{};
        const sim::SimulationClock clock(time, 0);
        const lang::SealedParameters sealed(lang::parameters_new(time.start_time()), lang::Signature{});

        auto protocol = ORV_TRY(raised(protocol_binding_from_py(Ref::borrow(args[0]))));
        // The id and a reference are taken before the owning pointer moves into the vector. Moving
        // a unique_ptr leaves the object where it is, so bound stays valid while the state owns
        // it.
        const IdentifierOrAddr id = protocol->identifier();
        const ProtocolBinding& bound = *protocol;
        std::vector<sim::BoxedProtocol> protocols;
        protocols.push_back(std::move(protocol));
        if (auto added = sim::add_protocols(state, std::move(protocols)); !added) return value_error(added.error().to_string());
        // The outcome of executing a request with a None payload is discarded, so observe still
        // runs when execute_tx raises; the nullptr passed to observe stands for no metrics.
        sim::TxRequest request(id, ArcStr("trace"), sim::EthAddr(), 0.0,
                               std::make_unique<PayloadPyObject>(AnyPyClass(Ref::borrow(Py_None))));
        (void)sim::execute_transaction(state, std::move(request), clock);
        if (auto observed = bound.observe(nullptr, clock, sim::RefSharedState(state), sealed); !observed)
            return value_error(observed.error().to_string());

        // The generator is bound only after the protocol has run, and next sees empty observer
        // outputs and the state the request left.
        auto generator = ORV_TRY(raised(tx_generator_binding_from_py(Ref::borrow(args[1]))));
        if (auto step = generator->next(clock, lang::ObserverOutputs{}, state, sealed); !step)
            return value_error(step.error().to_string());
        Py_RETURN_NONE;
    });
}

// The table has no null sentinel, because add_test_support walks it by its array size and
// registers every entry in it.
PyMethodDef g_functions[] = {
    {"_deep_copy", as_cfunction(deep_copy_simulator), METH_FASTCALL, nullptr},
    {"_trace_bindings", as_cfunction(trace_bindings), METH_FASTCALL, nullptr},
    {"_bind_protocol", bind_protocol, METH_O, nullptr},
    {"_bind_generator", bind_generator, METH_O, nullptr},
    {"_protocol_binding_json", protocol_binding_json, METH_O, nullptr},
    {"_generator_binding_json", generator_binding_json, METH_O, nullptr},
    {"_read_protocol_binding", read_protocol, METH_O, nullptr},
    {"_read_generator_binding", read_generator, METH_O, nullptr},
    {"_request_json", request_json, METH_O, nullptr},
    {"_request_from_json", request_from_json, METH_O, nullptr},
};

}  // namespace

// Each entry becomes a function with no self, set on test_common under its name. PyCFunction_New
// keeps a pointer to the entry, which the static table outlives. The first failure returns with
// the error pending, and earlier functions stay set.
PyResult<void> add_test_support(PyObject* test_common) {
    for (PyMethodDef& def : g_functions) {
        Ref fn = Ref::steal(PyCFunction_New(&def, nullptr));
        if (!fn || PyObject_SetAttrString(test_common, def.ml_name, fn.get()) < 0) return PythonErrorPending{};
    }
    return {};
}

}  // namespace orv::py::bindings

#else

namespace orv::py::bindings {

// Without test support nothing is added and success is returned, so the caller needs no build
// check of its own.
PyResult<void> add_test_support(PyObject*) { return {}; }

}  // namespace orv::py::bindings

#endif
