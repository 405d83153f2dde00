// Pickling of MetricName: __reduce__ gives (orv_sdk.MetricName.deserialize, (data,)) where data is
// a list of the byte values of the field's MessagePack form (records as arrays, variants by
// name); deserialize(data) reads that form back from any sequence of integers 0..255.
#pragma once

#include "python/pyapi/object.hpp"

namespace orv::py::bindings {

// MetricName.__reduce__(self)  (METH_NOARGS)
PyObject* metric_name_reduce(PyObject* self, PyObject*);
// MetricName.deserialize(data)  (static; METH_FASTCALL | METH_KEYWORDS)
PyObject* metric_name_deserialize(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);

}  // namespace orv::py::bindings
