// What a SealedParameters object made by a shared-state handle's get_parameters() reads the
// run's parameters through: a copy of that handle, on the same loan, so that the object works
// only while the loan is open.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "python/pyapi/errors.hpp"
#include "sim/shared_state/shared_state.hpp"

namespace orv::py::state {

class ParametersSource {
public:
    virtual ~ParametersSource() = default;
    virtual std::unique_ptr<ParametersSource> clone() const = 0;
    // Runs `use` on the run's parameters (null when the run has none) while the loan's shared
    // lock is held; GuardDroppedError after the loan ended.
    virtual PyResult<void> read(const std::function<PyResult<void>(const sim::RunParameters*)>& use) const = 0;
    // The lent state, for trace output.
    virtual std::string debug() const = 0;
};

// Makes the Python SealedParameters object around a source. The class that reads the sealed
// parameters installs it when the module starts; get_parameters() stops with an internal fault
// while none is installed.
using SealedParametersFactory = PyResult<PyObject*> (*)(std::unique_ptr<ParametersSource> source);
void set_sealed_parameters_factory(SealedParametersFactory factory);
SealedParametersFactory sealed_parameters_factory();

}  // namespace orv::py::state
