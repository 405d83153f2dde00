// SimulatorBuilder (a configuration document and the protocol factories it needs, built into a
// Simulator) and test_common.assert_protocol_native.
#pragma once

#include "python/pyapi/class.hpp"
#include "python/pyapi/errors.hpp"
#include "python/simulator/assembly.hpp"

namespace orv::py::simulator {

extern PyClass simulator_builder_class;

// test_common.assert_protocol_native(simulator, value).
extern PyMethodDef assert_protocol_native_def;

}  // namespace orv::py::simulator
