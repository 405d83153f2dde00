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
    // Inside a call that released the lock, there is neither a lock to release nor a signal
    // handler to run: the wait is a plain one.
    if (!PyGILState_Check()) {
        while (!slice()) {
        }
        return true;
    }
    if (wait_released(slice)) return true;
    interrupted_ = true;
    exception_ = take_pending_exception();
    return false;
}

PythonErrorPending InterruptibleWaits::raise() {
    restore_exception(std::move(exception_));
    return {};
}

}  // namespace orv::py::state
