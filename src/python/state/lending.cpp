/*
 * Each lending method opens a borrow of one simulator value, records its guard in guards_, and
 * wraps the handle in a new Python object of the matching class. end_all later releases the guards
 * newest first, and both end() and the destructor use it. For an access held by another thread, it
 * waits with the interpreter lock dropped.
 */
#include "python/state/lending.hpp"

#include <optional>

#include "python/pyapi/interpreter_exit.hpp"
#include "python/state/clock.hpp"
#include "python/state/handles.hpp"
#include "python/state/spot.hpp"

namespace orv::py::state {

namespace {

// On success it takes over the new reference so that the returned Ref drops it; an error passes
// through unchanged.
PyResult<Ref> owned(PyResult<PyObject*> made) {
    if (!made) return Unexpected(std::move(made).error());
    return Ref::steal(*made);
}

}  // namespace

Loans::~Loans() { (void)end_all(); }

PyResult<Ref> Loans::ref_shared_state(const sim::RefSharedState& state) {
    auto [guard, handle] = sim::owned_ref_new(state);
    // The guard is recorded before wrapping, so a failed wrapping still has its loan ended with
    // the rest.
    guards_.push_back(std::move(guard));
    return owned(new_ref_shared_state(std::move(handle)));
}

PyResult<Ref> Loans::revertible_shared_state(sim::RevertibleSharedState& state) {
    auto [guard, handle] = sim::owned_ref_mut_new(state);
    guards_.push_back(std::move(guard));
    return owned(new_revertible_shared_state(std::move(handle)));
}

PyResult<Ref> Loans::mut_shared_state(sim::SharedState& state) {
    auto [guard, handle] = sim::owned_ref_mut_new(state);
    guards_.push_back(std::move(guard));
    return owned(new_mut_shared_state(std::move(handle)));
}

PyResult<Ref> Loans::clock(const sim::SimulationClock& clock) {
    auto [guard, handle] = sim::owned_ref_new(*clock.time);
    // Only the time line is lent; current_block is copied into the ClockValue.
    guards_.push_back(std::move(guard));
    return owned(new_simulation_clock(ClockValue{std::move(handle), clock.current_block}));
}

PyResult<Ref> Loans::simulation_time(const sim::SimulationTime& time) {
    auto [guard, handle] = sim::owned_ref_new(time);
    guards_.push_back(std::move(guard));
    return owned(new_simulation_time(std::move(handle)));
}

PyResult<Ref> Loans::builder_shared_state(sim::BuilderSharedState& state) {
    auto [guard, handle] = sim::owned_ref_mut_new(state);
    guards_.push_back(std::move(guard));
    return owned(new_mut_builder_shared_state(std::move(handle)));
}

bool Loans::end_all() {
    bool clean = true;
    while (!guards_.empty()) {
        sim::RefGuard& guard = guards_.back();
        // The first attempt does not wait; only a guard reported as in use takes the blocking
        // path.
        auto ended = guard.try_release();
        if (!ended && ended.error().kind() == sim::GuardError::Kind::InUse) {
            // Another Python thread holds an access of the loan and may need the interpreter lock
            // to give it back (its method runs Python code, or it waits for the lock to return):
            // the wait for it happens with the lock released.
            std::optional<ReleasedLock> unlocked;
            // The lock is dropped only if this thread holds it, and only for as long as unlocked
            // lives.
            if (PyGILState_Check()) unlocked.emplace();
            ended = guard.release();
        }
        // A failure marks the result, yet the guard is still popped and the loop goes on, so every
        // guard gets its release.
        if (!ended) clean = false;
        guards_.pop_back();
    }
    return clean;
}

PyResult<void> Loans::end() {
    if (end_all()) return {};
    raise_fault("Guard dropped while reference was in use");
    return PythonErrorPending{};
}

}  // namespace orv::py::state
