// Helpers shared by the state classes: loan accesses with their errors, trace output of the
// methods, and the value conversions these classes need beyond the binding layer's.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/time/utc_time.hpp"
#include "log/log.hpp"
#include "python/pyapi/args.hpp"
#include "python/pyapi/class.hpp"
#include "python/pyapi/errors.hpp"
#include "python/pyapi/interpreter_exit.hpp"
#include "sim/errors/simulator_error.hpp"
#include "sim/guard/owned_ref.hpp"
#include "sim/wallet/big_uint.hpp"

namespace orv::py::state {

// An access a loan refused: after the loan ended, GuardDroppedError; an access that this thread
// already holds in a conflicting mode (Python code run by a method that holds the loan, reaching
// the same loan through another object) would wait for itself and is refused as a lock that
// cannot be taken, MutexLockFailedError.
Error loan_error(const sim::GuardError& e);
// A simulator core error as SimulatorError ("Error running simulator: " + its text).
Error core_error(const sim::SimulatorError& e);

// Takes an access of a loan through `take(wait)`. An access that another thread holds in a
// conflicting mode is waited for with the interpreter lock released: that thread may be inside a
// call that released the lock (a slow __reduce__, I/O) and needs it back to give its access up,
// which it would never get while this thread waits holding it.
template <class Take>
auto take_loan_access(Take&& take) -> decltype(take(true)) {
    {
        auto access = take(false);
        if (access || access.error().kind() != sim::GuardError::Kind::InUse) return access;
    }
    std::optional<ReleasedLock> unlocked;
    if (PyGILState_Check()) unlocked.emplace();
    return take(true);
}

template <class T>
auto shared_loan_access(const sim::RefHandle<T>& handle) {
    return take_loan_access([&](bool wait) { return wait ? handle.access() : handle.try_access(); });
}

template <class T>
auto exclusive_loan_access(const sim::RefMutHandle<T>& handle) {
    return take_loan_access([&](bool wait) { return wait ? handle.access_mut() : handle.try_access_mut(); });
}

template <class T>
PyResult<sim::SharedAccess<T>> read_loan(const sim::RefHandle<T>& handle) {
    auto access = shared_loan_access(handle);
    if (!access) return loan_error(access.error());
    return std::move(access).value();
}

template <class T>
PyResult<sim::ExclusiveAccess<T>> write_loan(const sim::RefMutHandle<T>& handle) {
    auto access = exclusive_loan_access(handle);
    if (!access) return loan_error(access.error());
    return std::move(access).value();
}

// The trace span of one Python-visible method and the event that records its outcome.
class MethodTrace {
public:
    MethodTrace(std::string_view target, std::string_view method)
        : target_(target), span_(log::Level::trace, target, method) {}
    // Records `render()` (only called when the event can pass) in the field `return`.
    template <class Render>
    void result(Render&& render) const {
        ORV_EVENT(log::Level::trace, target_, "", log::Field{"return", render()});
    }

private:
    std::string_view target_;
    log::Span span_;
};

// Debug form of an outcome: "Ok(<value>)" or "Err(<error>)".
std::string ok_debug(std::string value);
std::string err_debug(const CallError& error);
template <class T, class Render>
std::string outcome_debug(const PyResult<T>& outcome, Render&& render) {
    if (!outcome) return err_debug(outcome.error());
    if constexpr (std::is_void_v<T>) {
        return ok_debug("()");
    } else {
        return ok_debug(render(*outcome));
    }
}
// A Python object held by native code, shown by its address and never by calling Python.
std::string py_object_debug(PyObject* o);

// Parses the arguments of a constructor called as Python calls __new__ (a tuple and a dict or
// null) against a parameter list, as parse_fast_args does for vectorcall methods.
PyResult<void> parse_new_args(const FunctionSignature& sig, PyObject* args, PyObject* kwargs,
                              std::span<PyObject*> out);

// A new reference from the C API as a result: null means its exception is pending.
inline PyResult<PyObject*> checked(PyObject* o) {
    if (!o) return PythonErrorPending{};
    return o;
}

// Conversions. Integers at the Python boundary are taken through their __index__, so a
// non-integer is the interpreter's TypeError and an integer out of range its OverflowError.
PyObject* py_u128(unsigned __int128 v);
PyResult<unsigned __int128> to_u128(PyObject* o);
PyObject* py_big_uint(const sim::BigUint& v);
PyResult<sim::BigUint> to_big_uint(PyObject* o);
// A str, or None for absent.
PyResult<std::optional<std::string>> to_optional_text(PyObject* o);
PyObject* py_optional_u64(std::optional<std::uint64_t> v);
// An aware datetime.datetime (or subclass) whose tzinfo equals datetime.timezone.utc, its fields
// read as UTC (microseconds kept, fold ignored): TypeError for another type or "expected a
// datetime with non-None tzinfo" for a naive one, ValueError "expected datetime.timezone.utc"
// for another zone (never converted).
PyResult<UtcTime> to_utc_datetime(PyObject* o);
// An aware datetime.datetime in UTC (microseconds kept); OverflowError "date value out of range"
// beyond what Python's datetime holds.
PyResult<PyObject*> py_datetime(UtcTime t);
// A new list of str.
PyObject* py_text_list(const std::vector<std::string>& texts);

// The copy form of an argument: an independent copy of the instance's native value, a wrong
// type reported against the argument's name.
template <class T>
PyResult<T> copy_arg(PyObject* o, PyClass& cls, const char* arg_name) {
    auto shared = ORV_TRY(Shared<T>::take(o, cls, arg_name));
    return T(*shared);
}

// Holds the interpreter lock for its scope; for code that may be called from native code. When
// the interpreter is being finalised by another thread, a thread that would take the lock here
// parks instead, and one that CPython ends inside the scope (unwinding towards the frame where it
// parks, python/pyapi/interpreter_exit.hpp) does not hold the lock and gives nothing back.
class GilScope {
public:
    GilScope() : state_(parking_on_exit([] { return PyGILState_Ensure(); })) {}
    ~GilScope() {
        if (interpreter_finalizing() && !PyGILState_Check()) return;
        parking_on_exit([this] { PyGILState_Release(state_); });
    }
    GilScope(const GilScope&) = delete;
    GilScope& operator=(const GilScope&) = delete;

private:
    PyGILState_STATE state_;
};

}  // namespace orv::py::state
