// Metrics: the metrics observed for a generator's step, lent to Python for one `next` call.
// get(name) answers the latest value of one metric as decimal.Decimal, or None.
#pragma once

#include <memory>

#include "lang/simulation_types.hpp"
#include "python/pyapi/class.hpp"
#include "sim/guard/owned_ref.hpp"

namespace orv::py::bindings {

extern PyClass metrics_class;

PyResult<PyObject*> new_metrics(std::unique_ptr<sim::RefHandle<lang::ObserverOutputs>> handle);

}  // namespace orv::py::bindings
