// The state classes that the module start-up adds to orv_sdk, and the test-only additions.
#pragma once

#include "python/pyapi/errors.hpp"
#include "python/state/clock.hpp"
#include "python/state/handles.hpp"
#include "python/state/spot.hpp"
#include "python/state/tokens.hpp"
#include "python/state/wallet.hpp"

namespace orv::py::state {

// Adds the test-only entry points to the module test_common (only in builds made for the
// tests; nothing otherwise). They are not listed in __all__.
PyResult<void> add_test_support(PyObject* test_common);

}  // namespace orv::py::state
