// Deep copies of the Python objects a simulator holds through its bindings.
//
// Copying a simulator record copies its bindings, and copies of a binding share the Python
// object. Simulator.__deepcopy__ promises an independent copy, so after the record is copied every
// Python protocol, generator and request payload in the copy is replaced by copy.deepcopy(object,
// memo), one memo for all (objects shared between bindings stay shared within the copy). An
// object that cannot be copied fails the whole copy with BindingError naming the binding.
#pragma once

#include <vector>

#include "lang/simulation_types.hpp"
#include "python/pyapi/errors.hpp"
#include "sim/run/simulator.hpp"

namespace orv::py::bindings {

PyResult<void> deep_copy_python_objects(sim::Protocols& protocols, std::vector<lang::BoxedGenerator>& generators,
                                        std::vector<sim::TxRequest>& requests, PyObject* memo);

template <class M>
PyResult<void> deep_copy_python_objects(sim::Simulator<M>& copy, PyObject* memo) {
    return deep_copy_python_objects(copy.shared_state.protocols, copy.generators, copy.mem_pool.tx, memo);
}

}  // namespace orv::py::bindings
