// Waiting on a runtime from a Python-visible call, answering signals (Ctrl-C) while it waits.
//
// The provider waits for its own tasks through `wait_released`, letting other Python threads go
// on. The simulator core waits deep inside a build or a run, where it knows nothing of Python; a
// build and a run keep the interpreter lock from start to end, their waits included. A call that
// may reach such a wait installs an `InterruptibleWaits` for its duration, and ends with its
// interruption when one came:
//
//   state::InterruptibleWaits waits;
//   auto built = assemble(...);                 // any error of an interrupted wait included
//   if (waits.interrupted()) return waits.raise();   // KeyboardInterrupt, whatever `built` says
#pragma once

#include <functional>

#include "python/pyapi/errors.hpp"
#include "python/pyapi/object.hpp"
#include "sim/runtime/interruption.hpp"

namespace orv::py::state {

// Calls `slice` (a wait of at most sim::kWaitSlice that says whether the awaited work is done)
// with the interpreter lock released until it says done. Between slices a pending signal is
// handled: the exception of its handler (KeyboardInterrupt) ends the wait and stays pending. A
// signal that came while the work ended still wins over it. Needs the interpreter lock. A thread
// that the interpreter's end finds waiting here stays parked (python/pyapi/interpreter_exit.hpp).
PyResult<void> wait_released(const std::function<bool()>& slice);

// The calling thread's waits on the simulator runtime, for the lifetime of the object: each
// wait keeps the interpreter lock and handles a pending signal between its slices, as
// wait_released does. The exception that ends one is kept here (not left pending,
// so that the code unwinding from the wait may still call into Python) and every later wait
// ends at once; `raise()` makes it pending again. Made and dropped holding the interpreter lock,
// on one thread.
class InterruptibleWaits final : public sim::WaitHook {
public:
    InterruptibleWaits() : installed_(*this) {}
    InterruptibleWaits(const InterruptibleWaits&) = delete;
    InterruptibleWaits& operator=(const InterruptibleWaits&) = delete;

    bool wait(const std::function<bool()>& slice) override;

    // Whether a wait was interrupted.
    bool interrupted() const { return interrupted_; }
    // The kept exception, pending again.
    PythonErrorPending raise();

private:
    sim::ScopedWaitHook installed_;
    bool interrupted_ = false;
    Ref exception_;
};

}  // namespace orv::py::state
