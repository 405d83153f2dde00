// Python objects to in-memory JSON values: None, bool, int, float and str to the like scalars,
// sequences (list, tuple, set, frozenset and others) to arrays, mappings to objects. Anything
// else fails with PythonizeError.
#pragma once

#include "python/pyapi/errors.hpp"
#include "serde/value.hpp"

namespace orv::py::simulator {

PyResult<serde::Value> to_json_value(PyObject* o);

// The refusal of a mapping key that is not a str.
inline constexpr const char* kDictKeyNotText = "dict keys must have type str";

}  // namespace orv::py::simulator
