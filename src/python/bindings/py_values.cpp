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

std::atomic<PyObject*> g_decimal_class{nullptr};

}  // namespace

Result<Ref, std::string> pythonize(const serde::Value& value) { return pythonize_at(value, 0); }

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
