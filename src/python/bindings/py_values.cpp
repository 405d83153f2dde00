#include "python/bindings/py_values.hpp"

#include <atomic>
#include <cmath>
#include <type_traits>

#include "python/pyapi/errors.hpp"

namespace orv::py::bindings {

namespace {

// The text of the pending Python exception, cleared.
std::string pending_text() { return PythonErrorText::take().text; }

constexpr int kMaxDepth = 128;  // deeper values are refused rather than recursing further

Result<Ref, std::string> pythonize_at(const serde::Value& value, int depth) {
    if (depth > kMaxDepth) return Unexpected(std::string("value nested too deeply"));
    Ref out = std::visit(
        [&](const auto& v) -> Ref {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::nullptr_t>) return Ref::borrow(Py_None);
            else if constexpr (std::is_same_v<T, bool>) return Ref::borrow(v ? Py_True : Py_False);
            else if constexpr (std::is_same_v<T, std::uint64_t>) return Ref::steal(PyLong_FromUnsignedLongLong(v));
            else if constexpr (std::is_same_v<T, std::int64_t>) return Ref::steal(PyLong_FromLongLong(v));
            else if constexpr (std::is_same_v<T, double>) return Ref::steal(PyFloat_FromDouble(v));
            else if constexpr (std::is_same_v<T, std::string>) return Ref::steal(new_str(v));
            else return {};  // containers below
        },
        value.data());
    if (out) return out;
    if (const auto* array = value.get<serde::Array>()) {
        Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(array->size())));
        if (!list) return Unexpected(pending_text());
        for (std::size_t i = 0; i < array->size(); ++i) {
            Ref item = ORV_TRY(pythonize_at((*array)[i], depth + 1));
            PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), item.release());
        }
        return list;
    }
    if (const auto* object = value.get<serde::Object>()) {
        Ref dict = Ref::steal(PyDict_New());
        if (!dict) return Unexpected(pending_text());
        for (const auto& [key, item] : *object) {
            Ref k = Ref::steal(new_str(key));
            if (!k) return Unexpected(pending_text());
            Ref v = ORV_TRY(pythonize_at(item, depth + 1));
            if (PyDict_SetItem(dict.get(), k.get(), v.get()) < 0) return Unexpected(pending_text());
        }
        return dict;
    }
    return Unexpected(pending_text());  // a scalar whose Python object could not be made
}

std::string unsupported(PyObject* o) {
    std::string text = "unsupported type ";
    text += Py_TYPE(o)->tp_name;
    return text;
}

Result<serde::Value, std::string> depythonize_at(PyObject* o, int depth) {
    if (depth > kMaxDepth) return Unexpected(std::string("value nested too deeply"));
    if (o == Py_None) return serde::Value();
    if (PyBool_Check(o)) return serde::Value(o == Py_True);
    if (PyLong_Check(o)) {
        int overflow = 0;
        const long long v = PyLong_AsLongLongAndOverflow(o, &overflow);
        if (v == -1 && PyErr_Occurred()) return Unexpected(pending_text());
        if (overflow == 0) {
            if (v >= 0) return serde::Value(static_cast<std::uint64_t>(v));
            return serde::Value(static_cast<std::int64_t>(v));
        }
        const unsigned long long u = PyLong_AsUnsignedLongLong(o);
        if (u == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return Unexpected(pending_text());
        return serde::Value(static_cast<std::uint64_t>(u));
    }
    if (PyFloat_Check(o)) return serde::Value(PyFloat_AS_DOUBLE(o));
    if (PyUnicode_Check(o)) {
        Py_ssize_t size = 0;
        const char* text = PyUnicode_AsUTF8AndSize(o, &size);
        if (!text) return Unexpected(pending_text());
        return serde::Value(std::string(text, static_cast<std::size_t>(size)));
    }
    if (PyDict_Check(o)) {
        serde::Object object;
        Py_ssize_t pos = 0;
        PyObject* key = nullptr;
        PyObject* item = nullptr;
        while (PyDict_Next(o, &pos, &key, &item)) {
            Ref key_ref = Ref::borrow(key);  // converting may run Python code
            Ref item_ref = Ref::borrow(item);
            if (!PyUnicode_Check(key)) return Unexpected(std::string("dict keys must be str"));
            Py_ssize_t size = 0;
            const char* k = PyUnicode_AsUTF8AndSize(key, &size);
            if (!k) return Unexpected(pending_text());
            std::string text(k, static_cast<std::size_t>(size));
            object.insert_or_assign(std::move(text), ORV_TRY(depythonize_at(item_ref.get(), depth + 1)));
        }
        return serde::Value(std::move(object));
    }
    if (PyList_Check(o) || PyTuple_Check(o)) {
        Ref items = Ref::steal(PySequence_Fast(o, ""));
        if (!items) return Unexpected(pending_text());
        serde::Array array;
        const Py_ssize_t n = PySequence_Fast_GET_SIZE(items.get());
        array.reserve(static_cast<std::size_t>(n));
        for (Py_ssize_t i = 0; i < n; ++i)
            array.push_back(ORV_TRY(depythonize_at(PySequence_Fast_GET_ITEM(items.get(), i), depth + 1)));
        return serde::Value(std::move(array));
    }
    return Unexpected(unsupported(o));
}

std::atomic<PyObject*> g_decimal_class{nullptr};

}  // namespace

Result<Ref, std::string> pythonize(const serde::Value& value) { return pythonize_at(value, 0); }

Result<serde::Value, std::string> depythonize(PyObject* o) { return depythonize_at(o, 0); }

PyObject* py_decimal(const Decimal& value) {
    PyObject* cls = g_decimal_class.load(std::memory_order_acquire);
    if (!cls) {
        Ref module = Ref::steal(PyImport_ImportModule("decimal"));
        if (!module) return nullptr;
        PyObject* made = PyObject_GetAttrString(module.get(), "Decimal");
        if (!made) return nullptr;
        PyObject* expected = nullptr;
        if (g_decimal_class.compare_exchange_strong(expected, made)) {
            cls = made;  // kept for the life of the process
        } else {
            Py_DECREF(made);
            cls = expected;
        }
    }
    Ref text = Ref::steal(new_str(value.to_string()));
    if (!text) return nullptr;
    return PyObject_CallOneArg(cls, text.get());
}

}  // namespace orv::py::bindings
