// Lending simulator values to Python for the length of one call.
//
// The binding that calls into Python opens one loan per simulator argument, wraps each in its
// Python class, calls, converts the result while the loans last, and then ends them:
//
//   Loans loans;
//   Ref clock = ORV_TRY(loans.clock(sim_clock));
//   Ref state = ORV_TRY(loans.revertible_shared_state(view));
//   Ref result = call python(clock, state) ...;   // convert the result here
//   ORV_TRY_VOID(loans.end());                     // every kept handle is refused from now on
//
// Python code may keep the objects (or copies of their handles), also in other threads; after
// the end every read through them raises GuardDroppedError. Ending waits for an access that
// another thread still holds (its method completes on a value that is still there, as if the
// loan had ended a moment later), with the interpreter lock released, since that thread may need
// the lock to finish. Only a loan that the ending thread itself still accesses is the internal
// fault "Guard dropped while reference was in use": the bindings end their loans after the
// Python call has returned, when every access that call made has been given back.
#pragma once

#include <vector>

#include "python/pyapi/errors.hpp"
#include "sim/clock/simulation_time.hpp"
#include "sim/guard/owned_ref.hpp"
#include "sim/shared_state/builder_state.hpp"
#include "sim/shared_state/shared_state.hpp"

namespace orv::py::state {

class Loans {
public:
    Loans() = default;
    Loans(const Loans&) = delete;
    Loans& operator=(const Loans&) = delete;
    // Ends the loans still open (a failure then is not reported).
    ~Loans();

    // New Python objects around new loans; the lent values must outlive end().
    PyResult<Ref> ref_shared_state(const sim::RefSharedState& state);
    PyResult<Ref> revertible_shared_state(sim::RevertibleSharedState& state);
    PyResult<Ref> mut_shared_state(sim::SharedState& state);
    // A SimulationClock at the clock's block on a loan of its time line.
    PyResult<Ref> clock(const sim::SimulationClock& clock);
    PyResult<Ref> simulation_time(const sim::SimulationTime& time);
    PyResult<Ref> builder_shared_state(sim::BuilderSharedState& state);
    // A loan opened by the caller for a value whose Python class lives elsewhere in the module
    // (the metric parameters, the observed metrics): ended with the others, in the same order.
    void adopt(sim::RefGuard guard) { guards_.push_back(std::move(guard)); }

    // Ends every loan, the last opened first. Call it with the interpreter lock held and no
    // Python exception pending; a failure leaves the internal-fault exception pending.
    PyResult<void> end();

private:
    bool end_all();  // false when this thread still accessed a loan
    std::vector<sim::RefGuard> guards_;
};

}  // namespace orv::py::state
