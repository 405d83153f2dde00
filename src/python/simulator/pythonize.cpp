/*
 * Converts a Python object into an in-memory JSON value tree. convert picks the target kind by
 * Python type and hands containers to from_iterable or from_mapping, which call back into convert
 * one level deeper. Any failure is either a Python exception already set or a PythonizeError built
 * by pythonize_error. The depth argument lets the cap on nesting cut off self-referencing
 * containers.
 */
#include "python/simulator/pythonize.hpp"

#include <string>

namespace orv::py::simulator {

namespace {

// Nesting is the caller's: a self-containing list would recurse forever, so depth is bounded.
constexpr int kMaxDepth = 128;

Error pythonize_error(std::string text) { return Error::pythonize(std::move(text)); }

PyResult<serde::Value> convert(PyObject* o, int depth);

PyResult<serde::Value> from_iterable(PyObject* o, int depth) {
    // PyIter_Next returns null both when the iterator is exhausted and when it fails, so the loop
    // ends either way and the check after it tells the two apart.
    Ref iter = Ref::steal(PyObject_GetIter(o));
    if (!iter) return PythonErrorPending{};
    PyResult<serde::Value> result{serde::Value(serde::Array{})};
    serde::Array& out = *result->get<serde::Array>();
    while (Ref item = Ref::steal(PyIter_Next(iter.get()))) {
        auto converted = convert(item.get(), depth + 1);
        if (!converted) return Unexpected(std::move(converted).error());
        out.push_back(std::move(*converted));
    }
    if (PyErr_Occurred()) return PythonErrorPending{};
    return result;
}

PyResult<serde::Value> from_mapping(PyObject* o, int depth) {
    Ref items = Ref::steal(PyMapping_Items(o));
    if (!items) return PythonErrorPending{};
    PyResult<serde::Value> result{serde::Value(serde::Object{})};
    serde::Object& out = *result->get<serde::Object>();
    // PyMapping_Items hands back a list of (key, value) tuples, which is why the unchecked list
    // macros can index it.
    const Py_ssize_t n = PyList_GET_SIZE(items.get());
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject* pair = PyList_GET_ITEM(items.get(), i);
        PyObject* key = PyTuple_GetItem(pair, 0);
        PyObject* value = PyTuple_GetItem(pair, 1);
        if (!key || !value) return PythonErrorPending{};
        if (!PyUnicode_Check(key)) return pythonize_error(kDictKeyNotText);
        Py_ssize_t size = 0;
        const char* text = PyUnicode_AsUTF8AndSize(key, &size);
        if (!text) return PythonErrorPending{};
        auto converted = convert(value, depth + 1);
        if (!converted) return Unexpected(std::move(converted).error());
        // When a mapping yields the same key text twice, the later value replaces the earlier one.
        out.insert_or_assign(std::string(text, static_cast<std::size_t>(size)), std::move(*converted));
    }
    return result;
}

PyResult<serde::Value> convert(PyObject* o, int depth) {
    // The top object has depth 0, so the deepest accepted value sits at depth 128; an item at
    // depth 129 fails.
    if (depth > kMaxDepth) return pythonize_error("nested more than " + std::to_string(kMaxDepth) + " levels deep");
    if (o == Py_None) return serde::Value(nullptr);
    // bool is tested before int because Python's bool is a subclass of int.
    if (PyBool_Check(o)) return serde::Value(o == Py_True);
    if (PyLong_Check(o)) {
        int overflow = 0;
        const long long v = PyLong_AsLongLongAndOverflow(o, &overflow);
        if (overflow == 0) {
            if (v == -1 && PyErr_Occurred()) return PythonErrorPending{};
            // Non-negative values become unsigned and negative ones signed: 5 gives uint64 5, and
            // -5 gives int64 -5.
            return v < 0 ? serde::Value(static_cast<std::int64_t>(v)) : serde::Value(static_cast<std::uint64_t>(v));
        }
        // Overflow of long long leaves one chance: 2^63 through 2^64-1 still fit as uint64.
        // Negative overflow, or anything above 2^64-1, raises OverflowError here, which is cleared
        // and replaced by the pythonize error.
        const unsigned long long u = PyLong_AsUnsignedLongLong(o);
        if (u == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
            PyErr_Clear();
            return pythonize_error("int too large for a 64-bit number");
        }
        return serde::Value(static_cast<std::uint64_t>(u));
    }
    if (PyFloat_Check(o)) return serde::Value(PyFloat_AS_DOUBLE(o));
    if (PyUnicode_Check(o)) {
        Py_ssize_t size = 0;
        const char* text = PyUnicode_AsUTF8AndSize(o, &size);
        if (!text) return PythonErrorPending{};
        return serde::Value(std::string(text, static_cast<std::size_t>(size)));
    }
    if (PyDict_Check(o) || PyMapping_Check(o)) {
        // Lists and tuples also pass PyMapping_Check, so anything that is also a sequence falls
        // through to the array branch. Only dicts and non-sequence mappings become objects.
        if (PyDict_Check(o) || !PySequence_Check(o)) return from_mapping(o, depth);
    }
    // Sets are not sequences and need their own test. Any other sequence, bytes included, becomes
    // an array of its iterated items.
    if (PySequence_Check(o) || PyAnySet_Check(o)) return from_iterable(o, depth);
    return pythonize_error("unsupported type " + type_name(Py_TYPE(o)));
}

}  // namespace

PyResult<serde::Value> to_json_value(PyObject* o) { return convert(o, 0); }

}  // namespace orv::py::simulator
