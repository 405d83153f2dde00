/*
 * Gives MetricName its pickle support. metric_name_reduce turns a metric name into the simulator
 * field, encodes it as MessagePack and returns the deserialize callable with a list of byte values
 * as its one argument. metric_name_deserialize turns that list back into bytes, decodes the field
 * and builds a new MetricName. The reconstructor is looked up again on every reduce, by running
 * Python in the namespace of __main__.
 */
#include "python/bindings/metric_name_forms.hpp"

#include "fields/field_forms.hpp"
#include "python/pyapi/args.hpp"
#include "python/simulator/parameters.hpp"
#include "python/state/support.hpp"
#include "serde/codec.hpp"
#include "serde/msgpack_reader.hpp"

namespace orv::py::bindings {

namespace {

// orv_sdk.MetricName.deserialize, found the way pickle will find it when loading: imported and
// evaluated in the namespace of __main__ (which binds the name orv_sdk there).
PyResult<Ref> reconstructor() {
    // PyImport_AddModule gives a borrowed reference, so main is not wrapped in a Ref. A null here
    // or from PyModule_GetDict falls through to the fault below.
    PyObject* main = PyImport_AddModule("__main__");  // borrowed
    PyObject* globals = main ? PyModule_GetDict(main) : nullptr;
    if (globals) {
        // The import's own result is only checked for failure; running it binds orv_sdk in the
        // globals that the following eval uses.
        Ref imported = Ref::steal(PyRun_String("import orv_sdk", Py_file_input, globals, globals));
        if (imported) {
            Ref found = Ref::steal(PyRun_String("orv_sdk.MetricName.deserialize", Py_eval_input, globals, globals));
            if (found) return found;
        }
    }
    // Reached by any failed step; the pending Python error's text becomes part of the fault
    // message.
    const std::string cause = PythonErrorText::take().text;
    throw Fault("MetricName.deserialize cannot be found for pickling: " + cause);
}

}  // namespace

PyObject* metric_name_reduce(PyObject* self, PyObject*) {
    return call_boundary([&]() -> PyResult<PyObject*> {
        // The reconstructor is resolved before the field is extracted, so a missing orv_sdk fails
        // the call even for a valid MetricName.
        Ref deserialize = ORV_TRY(reconstructor());
        const fields::SimulationField field = ORV_TRY(simulator::extract_metric_name(self, nullptr));
        auto bytes = serde::to_msgpack(field);
        if (!bytes) return Error::rmp_ser(bytes.error().to_string());
        // Each byte becomes a Python int in 0..255. The cast through unsigned char keeps high
        // bytes from turning negative: byte 0xC3 gives 195, not -61.
        Ref data = Ref::steal(PyList_New(static_cast<Py_ssize_t>(bytes->size())));
        if (!data) return PythonErrorPending{};
        for (std::size_t i = 0; i < bytes->size(); ++i) {
            PyObject* v = PyLong_FromLong(static_cast<unsigned char>((*bytes)[i]));
            if (!v) return PythonErrorPending{};
            // PyList_SET_ITEM steals v. On an early return, data's Ref releases the partly filled
            // list, whose unset slots are still null.
            PyList_SET_ITEM(data.get(), static_cast<Py_ssize_t>(i), v);
        }
        Ref args = Ref::steal(PyTuple_Pack(1, data.get()));
        if (!args) return PythonErrorPending{};
        // The (callable, args) pair is the shape __reduce__ returns, so that pickle calls
        // deserialize(data) when loading.
        return state::checked(PyTuple_Pack(2, deserialize.get(), args.get()));
    });
}

PyObject* metric_name_deserialize(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return call_boundary([&]() -> PyResult<PyObject*> {
        PyObject* values[1];
        ORV_TRY_VOID(parse_fast_args({"MetricName.deserialize", {"data"}, 1}, args, nargs, kwnames, values));
        // Every element must convert to u8, so a non-int or an int outside 0..255 fails, naming
        // the argument data.
        const auto bytes = ORV_TRY(convert_arg(values[0], "data", [](PyObject* o) { return to_list(o, to_u8); }));
        auto field = serde::decode_msgpack<fields::SimulationField>(std::span(bytes.data(), bytes.size()));
        // Malformed or truncated bytes end here as the rmp_de error rather than as a partial
        // MetricName.
        if (!field) return Error::rmp_de(field.error().to_string());
        return simulator::new_metric_name(std::move(*field));
    });
}

}  // namespace orv::py::bindings
