#include "python/state/waits.hpp"

#include "python/pyapi/interpreter_exit.hpp"

namespace orv::py::state {

namespace {

// Calls `slice` until it says done, with the interpreter lock released around each call when
// `release` is set; between slices a pending signal is handled, and the exception of its handler
// ends the wait (pending). A signal that came while the work ended still wins over it. Only the
// main thread runs signal handlers; elsewhere the check is a no-op (from 3.12 on it may run a
// garbage collection, and so Python code). When the interpreter is being finalised by another
// thread, the thread parks where it takes the lock back or runs that code.
PyResult<void> wait_answering_signals(const std::function<bool()>& slice, bool release) {
    for (;;) {
        bool done = false;
        if (release) {
            ReleasedLock unlocked;
            done = slice();
        } else {
            done = slice();
        }
        if (parking_on_exit([] { return PyErr_CheckSignals(); }) < 0) return PythonErrorPending{};
        if (done) return {};
    }
}

}  // namespace

PyResult<void> wait_released(const std::function<bool()>& slice) { return wait_answering_signals(slice, true); }

bool InterruptibleWaits::wait(const std::function<bool()>& slice) {
    if (interrupted_) return false;
    // Inside a call that released the lock there is no signal handler to run: the wait is a
    // plain one.
    if (!PyGILState_Check()) {
        while (!slice()) {
        }
        return true;
    }
    // The lock stays held: the tasks waited for are market-data fetches, which never need it.
    if (wait_answering_signals(slice, false)) return true;
    interrupted_ = true;
    exception_ = take_pending_exception();
    return false;
}

PythonErrorPending InterruptibleWaits::raise() {
    restore_exception(std::move(exception_));
    return {};
}

}  // namespace orv::py::state
