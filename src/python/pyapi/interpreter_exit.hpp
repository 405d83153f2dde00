// What a thread of the module does when the interpreter ends under it.
//
// At interpreter shutdown CPython (3.11 to 3.13) ends every thread other than the finalising one
// that takes the interpreter lock back: take_gil calls pthread_exit, which unwinds the thread's
// stack by a forced unwind (abi::__forced_unwind). A daemon thread meets it when it re-takes the
// lock after a wait that released it, or when Python code it runs (a callback, an argument's
// __index__, a __del__) lets another thread in and wants the lock back.
//
// That unwind must not run through our frames: a frame that catches everything and goes on
// (`call_boundary`) aborts the process ("exception not rethrown"), a noexcept frame on its way
// terminates it, and every destructor it runs, Py_DECREF first, would touch the interpreter's
// objects without the lock while the main thread finalises them. So the thread is parked at the
// innermost frame of ours that the unwind reaches: it sleeps until the process ends, as CPython
// 3.14 does itself with such threads. Where the thread re-takes the lock or calls into Python on
// purpose, that frame is right around the call, and nothing of ours unwinds; elsewhere it is the
// frame of the Python-visible call or of the binding that entered Python, and the references that
// unwind on the way are left alone (see drop_reference in object.hpp).
//
// Whether this thread must go is CPython's decision (the finalising thread goes on, any other is
// ended), taken inside take_gil; no public call tells the finalising thread apart beforehand, so
// the module does not try to guess it and lets take_gil decide.
#pragma once

#include <cxxabi.h>

#include <utility>

#include "python/pyapi/object.hpp"

namespace orv::py {

// Blocks the calling thread until the process ends, with every signal blocked for it, so that a
// signal goes to a thread that still runs (Ctrl-C to the finalising main thread).
[[noreturn]] void park_thread() noexcept;

// Calls `f` (which takes the interpreter lock back or runs Python code) and returns what it
// returns; when CPython ends the thread inside it, the thread is parked here instead.
template <class F>
decltype(auto) parking_on_exit(F&& f) {
    try {
        return std::forward<F>(f)();
    } catch (abi::__forced_unwind&) {
        park_thread();
    }
}

// PyEval_RestoreThread: the lock taken back after PyEval_SaveThread, or the thread parked when
// the interpreter is being finalised by another thread.
inline void restore_thread(PyThreadState* saved) noexcept {
    parking_on_exit([saved] { PyEval_RestoreThread(saved); });
}

// The interpreter lock released for the lifetime of the object (Py_BEGIN_ALLOW_THREADS and
// Py_END_ALLOW_THREADS as a scope); taken back by restore_thread, also when the scope is left
// by an exception. Made holding the lock.
class ReleasedLock {
public:
    ReleasedLock() : saved_(PyEval_SaveThread()) {}
    ~ReleasedLock() { restore_thread(saved_); }
    ReleasedLock(const ReleasedLock&) = delete;
    ReleasedLock& operator=(const ReleasedLock&) = delete;

private:
    PyThreadState* saved_;
};

}  // namespace orv::py
