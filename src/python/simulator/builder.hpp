// SimulatorBuilder (a configuration document and the protocol factories it needs, built into a
// Simulator), ProtocolFactoryAdapter (a protocol factory as Python holds it) with the built-in
// Uniswap v3 factory, and test_common.assert_protocol_native.
#pragma once

#include "python/pyapi/class.hpp"
#include "python/pyapi/errors.hpp"
#include "python/simulator/assembly.hpp"

namespace orv::py::simulator {

extern PyClass factory_adapter_class;
extern PyClass simulator_builder_class;

PyResult<PyObject*> new_factory_adapter(SharedFactory factory);
// The factory of a ProtocolFactoryAdapter argument, or the type error naming the class.
PyResult<SharedFactory> extract_factory(PyObject* o, const char* arg_name);

// implementations.uniswap_v3_native_factory() and test_common.assert_protocol_native(simulator, value).
extern PyMethodDef native_factory_def;
extern PyMethodDef assert_protocol_native_def;

}  // namespace orv::py::simulator
