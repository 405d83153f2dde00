#include "python/pyapi/object.hpp"

#include "base/utf8.hpp"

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
    if (const char* text = PyUnicode_AsUTF8AndSize(s.get(), &size)) {
        out.assign(text, static_cast<std::size_t>(size));
        return true;
    }
    // str() worked but its text holds lone surrogates, which UTF-8 cannot carry: show each bad
    // sequence as U+FFFD rather than report that str() failed.
    PyErr_Clear();
    Ref bytes = Ref::steal(PyUnicode_AsEncodedString(s.get(), "utf-8", "surrogatepass"));
    if (!bytes) {
        PyErr_Clear();
        return false;
    }
    out = utf8_lossy(std::string_view(PyBytes_AS_STRING(bytes.get()),
                                      static_cast<std::size_t>(PyBytes_GET_SIZE(bytes.get()))));
    return true;
}

}  // namespace orv::py
