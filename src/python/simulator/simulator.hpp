// The Simulator class: one simulation that Python runs, steps and inspects, and the
// SingleStepObservables class of its observation steps.
#pragma once

#include <utility>
#include <vector>

#include "base/arc_str.hpp"
#include "python/pyapi/class.hpp"
#include "python/pyapi/errors.hpp"
#include "python/simulator/assembly.hpp"

namespace orv::py::simulator {

// The native record behind a Simulator object.
struct PySimulator {
    CoreSimulator inner;
    // The metric texts of the latest observation step, in its order. A run reports the same
    // fields in the same order step after step, so each text is built once, not once per step,
    // and the steps share it.
    std::vector<std::pair<fields::SimulationField, ArcStr>> step_names;
};

extern PyClass simulator_class;
extern PyClass single_step_observables_class;

PyResult<PyObject*> new_simulator(CoreSimulator simulator);

// Implemented by the protocol objects that wrap a Python object (get_py_protocol hands that
// object back).
class PyObjectHolder {
public:
    virtual ~PyObjectHolder() = default;
    // Borrowed.
    virtual PyObject* py_object() const = 0;
};

// A short debug form of a simulator record (the trace events' `return` field).
std::string simulator_debug(const CoreSimulator& s);

}  // namespace orv::py::simulator
