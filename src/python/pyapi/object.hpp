// The CPython C API and an owning object reference.
//
// Only calls present in Python 3.11, 3.12 and 3.13 are used by the binding layer (version checks
// pick the name a call has in each).
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <string>
#include <string_view>
#include <utility>

namespace orv::py {

// Whether the interpreter is being finalised; readable with or without the interpreter lock.
inline bool interpreter_finalizing() noexcept {
#if PY_VERSION_HEX >= 0x030D0000
    return Py_IsFinalizing() != 0;
#else
    return _Py_IsFinalizing() != 0;
#endif
}

// The two rare cases of drop_reference, out of line.
void drop_last_reference(PyObject* o) noexcept;
void drop_reference_finalizing(PyObject* o) noexcept;

// Py_DECREF for the destructors of native code. Dropping the last reference runs the object's
// deallocation, maybe Python code (a __del__, a weakref callback, a generator's finally) in which
// CPython may end the thread at interpreter shutdown: the thread parks there (interpreter_exit.hpp)
// rather than let the unwind out of a noexcept destructor. Once the interpreter is being finalised,
// a thread that does not hold the lock is one that CPython is ending, unwinding towards the frame
// where it parks: its references are left to the process's end, never dropped without the lock
// while the finalising thread frees objects.
inline void drop_reference(PyObject* o) noexcept {
    if (interpreter_finalizing()) [[unlikely]] {
        drop_reference_finalizing(o);
    } else if (Py_REFCNT(o) > 1) {
        Py_DECREF(o);
    } else {
        drop_last_reference(o);
    }
}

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
    ~Ref() {
        if (p_) drop_reference(p_);
    }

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
