// The simulator classes that the module start-up adds, and the test-only additions.
#pragma once

#include "python/pyapi/errors.hpp"
#include "python/simulator/builder.hpp"
#include "python/simulator/parameters.hpp"
#include "python/simulator/simulator.hpp"

namespace orv::py::simulator {

// Adds the test-only entry points to the module test_common (only in builds made for the tests
// and examples; nothing otherwise). They are not listed in __all__.
PyResult<void> add_test_support(PyObject* test_common);

}  // namespace orv::py::simulator
