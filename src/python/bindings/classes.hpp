// The bindings' classes and functions that the module start-up adds, and the test-only entry
// points.
#pragma once

#include "python/bindings/binding_forms.hpp"
#include "python/bindings/factory_binding.hpp"
#include "python/bindings/metrics.hpp"
#include "python/bindings/tx_request.hpp"
#include "python/pyapi/errors.hpp"

namespace orv::py::bindings {

// Adds the test-only entry points to the module test_common (only in builds made for the tests;
// nothing otherwise). They are not listed in __all__.
PyResult<void> add_test_support(PyObject* test_common);

}  // namespace orv::py::bindings
