// The CPython C API and an owning object reference.
//
// Only calls present in both Python 3.11 and 3.12 are used by the binding layer.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <string>
#include <string_view>
#include <utility>

namespace orv::py {

// Owns one strong reference (or none).
class Ref {
public:
    Ref() = default;
    // Takes over a new reference (may be null).
    static Ref steal(PyObject* o) { return Ref(o); }
    // Adds a reference to a borrowed object.
    static Ref borrow(PyObject* o) {
        Py_XINCREF(o);
        return Ref(o);
    }
    Ref(const Ref& other) : p_(other.p_) { Py_XINCREF(p_); }
    Ref(Ref&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
    Ref& operator=(Ref other) noexcept {
        std::swap(p_, other.p_);
        return *this;
    }
    ~Ref() { Py_XDECREF(p_); }

    PyObject* get() const { return p_; }
    // Gives up ownership: the caller owns the reference.
    PyObject* release() { return std::exchange(p_, nullptr); }
    explicit operator bool() const { return p_ != nullptr; }

private:
    explicit Ref(PyObject* o) : p_(o) {}
    PyObject* p_ = nullptr;
};

// The type's __name__ as text, or "<unknown>" when it cannot be read (no error stays pending).
std::string type_name(PyTypeObject* type);

// str() of an object as UTF-8 text into `out` (lone surrogates shown as U+FFFD); false when
// str() fails (its error is cleared).
bool str_of(PyObject* o, std::string& out);

// Whether an object is a mapping as Python code means it: a dict, or an instance of
// collections.abc.Mapping (registered or derived). -1 with a pending error when the check fails.
int is_mapping(PyObject* o);

// A new Python str from UTF-8 text (null with a pending error on failure).
inline PyObject* new_str(std::string_view text) {
    return PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
}

}  // namespace orv::py
