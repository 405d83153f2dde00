// Calling into Python objects that act inside a simulation (protocols, generators, observables,
// consumers, factories): method names interned once per process, the call itself, and the
// conversion of a Python exception into the bindings' error with Python's formatted traceback.
//
//   static InternedName kExecuteTx{"execute_tx"};
//   return with_gil([&]() -> Result<...> {               // re-entrant
//       Ref outcome = Ref::steal(call_method(obj, kExecuteTx, {clock, state, tx}));
//       if (!outcome) return Unexpected(callback_error());   // StackBinding (or Binding)
//       ...
//   });
//
// Every function here but with_gil needs the interpreter lock.
#pragma once

#include <atomic>
#include <initializer_list>
#include <string>

#include "python/pyapi/errors.hpp"
#include "python/pyapi/interpreter_exit.hpp"
#include "python/pyapi/object.hpp"
#include "python/state/support.hpp"
#include "sim/errors/context_error.hpp"

namespace orv::py::bindings {

// The interpreter lock for a scope, taken re-entrantly (a thread that holds it only counts one
// more holder). Taking it also releases the Python references that were dropped on threads
// that did not hold the lock (AnyPyClass).
class GilHold {
public:
    GilHold();
    GilHold(const GilHold&) = delete;
    GilHold& operator=(const GilHold&) = delete;

private:
    state::GilScope scope_;
};

// Runs `body` holding the interpreter lock (a GilHold for its duration): the frame through which
// native code (the simulator core, a snapshot's reader or writer) enters Python. A thread that
// CPython ends inside it at interpreter shutdown parks here (python/pyapi/interpreter_exit.hpp):
// the unwind never reaches the core, which would run its destructors without the lock, or swallow
// it in a catch-all and so abort the process.
template <class F>
decltype(auto) with_gil(F&& body) {
    return parking_on_exit([&]() -> decltype(auto) {
        GilHold gil;
        return body();
    });
}

// A method name as an interned Python str, made on first use and kept for the life of the
// process; the same object serves the capability check and every call by that name.
class InternedName {
public:
    explicit constexpr InternedName(const char* text) : text_(text) {}
    InternedName(const InternedName&) = delete;
    InternedName& operator=(const InternedName&) = delete;

    const char* text() const { return text_; }
    // Borrowed; null with a Python exception pending when the str cannot be made.
    PyObject* get();

private:
    const char* text_;
    std::atomic<PyObject*> object_{nullptr};
};

// obj.<name>(*args), positionally. A new reference, or null with the exception pending. A thread
// that CPython ends in the call parks there.
PyObject* call_method(PyObject* obj, InternedName& name, std::initializer_list<PyObject*> args = {});

// The pending Python exception (or, with none pending, the SystemError "attempted to fetch
// exception but none was set") as the StackBinding error: "Error binding: <type>: <text>\n" and
// the lines of traceback.format_exception joined. When the traceback cannot be produced, the
// Binding error carrying the exception of the failing step instead.
Error callback_error();

// A failure of a binding step: a bindings error as it is, a pending Python exception (a
// conversion of the binding layer) as the Binding error carrying it.
Error binding_error(const CallError& e);

// A bindings error handed to the simulator core, which only uses its text.
inline sim::ContextError core_error(const Error& e) { return sim::ContextError(e.to_string()); }

}  // namespace orv::py::bindings
