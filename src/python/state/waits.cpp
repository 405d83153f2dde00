#include "python/state/waits.hpp"

namespace orv::py::state {

PyResult<void> wait_released(const std::function<bool()>& slice) {
    for (;;) {
        bool done = false;
        Py_BEGIN_ALLOW_THREADS
        done = slice();
        Py_END_ALLOW_THREADS
        // Only the main thread runs signal handlers; elsewhere this is a no-op.
        if (PyErr_CheckSignals() < 0) return PythonErrorPending{};
        if (done) return {};
    }
}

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
    for (;;) {
        const bool done = slice();
        // A signal that came while the work ended still wins over it.
        if (PyErr_CheckSignals() < 0) break;
        if (done) return true;
    }
    interrupted_ = true;
    exception_ = take_pending_exception();
    return false;
}

PythonErrorPending InterruptibleWaits::raise() {
    restore_exception(std::move(exception_));
    return {};
}

}  // namespace orv::py::state
