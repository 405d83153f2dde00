// Plain values handed from the simulator to Python code: JSON values as plain Python values
// (dict, list, str, int, float, bool, None), and decimals as decimal.Decimal.
#pragma once

#include <string>

#include "base/decimal.hpp"
#include "base/result.hpp"
#include "python/pyapi/object.hpp"
#include "serde/json_text.hpp"

namespace orv::py::bindings {

// A JSON value as plain Python values: object -> dict (str keys), array -> list, string -> str,
// integer -> int, other number -> float, boolean -> bool, null -> None. The error is the
// conversion's text (what PythonizeError carries).
Result<Ref, std::string> pythonize(const serde::Value& value);
// The same of a value held as its text (json_text.hpp), made straight from the text.
Result<Ref, std::string> pythonize(const serde::JsonText& value);
// The compact JSON text of such a value as a Python str; null with the exception pending on
// failure.
PyObject* compact_json_str(const serde::JsonText& value);

// decimal.Decimal(<the decimal's text>); null with the exception pending on failure.
PyObject* py_decimal(const Decimal& value);

}  // namespace orv::py::bindings
