// Plain values crossing between the simulator and Python code: JSON values as plain Python values
// (dict, list, str, int, float, bool, None) and back, and decimals as decimal.Decimal.
#pragma once

#include <string>

#include "base/decimal.hpp"
#include "base/result.hpp"
#include "python/pyapi/object.hpp"
#include "serde/value.hpp"

namespace orv::py::bindings {

// A JSON value as plain Python values: object -> dict (str keys), array -> list, string -> str,
// integer -> int, other number -> float, boolean -> bool, null -> None. The error is the
// conversion's text (what PythonizeError carries).
Result<Ref, std::string> pythonize(const serde::Value& value);

// Plain Python values as a JSON value: dict with str keys, list or tuple, str, int (within the
// 64-bit ranges), float, bool, None. Anything else is refused with a text naming its type.
Result<serde::Value, std::string> depythonize(PyObject* o);

// decimal.Decimal(<the decimal's text>); null with the exception pending on failure.
PyObject* py_decimal(const Decimal& value);

}  // namespace orv::py::bindings
