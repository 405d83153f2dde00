// The shared-state handles RefSharedState, RevertibleSharedState and MutSharedState: Python views
// of the running simulation's shared state, valid while the simulator's loan lasts.
#pragma once

#include <memory>

#include "python/pyapi/class.hpp"
#include "sim/guard/owned_ref.hpp"
#include "sim/shared_state/shared_state.hpp"

namespace orv::py::state {

extern PyClass ref_shared_state_class;
extern PyClass revertible_shared_state_class;
extern PyClass mut_shared_state_class;

PyResult<PyObject*> new_ref_shared_state(std::unique_ptr<sim::RefHandle<sim::RefSharedState>> handle);
PyResult<PyObject*> new_revertible_shared_state(
    std::unique_ptr<sim::RefMutHandle<sim::RevertibleSharedState>> handle);
PyResult<PyObject*> new_mut_shared_state(std::unique_ptr<sim::RefMutHandle<sim::SharedState>> handle);

}  // namespace orv::py::state
