#include "python/pyapi/object.hpp"

namespace orv::py {

std::string type_name(PyTypeObject* type) {
    Ref name = Ref::steal(PyType_GetName(type));
    if (!name) {
        PyErr_Clear();
        return "<unknown>";
    }
    Py_ssize_t size = 0;
    const char* text = PyUnicode_AsUTF8AndSize(name.get(), &size);
    if (!text) {
        PyErr_Clear();
        return "<unknown>";
    }
    return std::string(text, static_cast<std::size_t>(size));
}

bool str_of(PyObject* o, std::string& out) {
    Ref s = Ref::steal(PyObject_Str(o));
    if (!s) {
        PyErr_Clear();
        return false;
    }
    Py_ssize_t size = 0;
    const char* text = PyUnicode_AsUTF8AndSize(s.get(), &size);
    if (!text) {
        PyErr_Clear();
        return false;
    }
    out.assign(text, static_cast<std::size_t>(size));
    return true;
}

}  // namespace orv::py
