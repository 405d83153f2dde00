#include "python/pyapi/object.hpp"

#include <atomic>

#include "base/utf8.hpp"
#include "python/pyapi/interpreter_exit.hpp"

namespace orv::py {

void drop_last_reference(PyObject* o) noexcept {
    parking_on_exit([o] { Py_DECREF(o); });
}

void drop_reference_finalizing(PyObject* o) noexcept {
    if (!PyGILState_Check()) return;  // a thread that CPython ends: the object stays
    drop_last_reference(o);
}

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

int is_mapping(PyObject* o) {
    if (PyDict_Check(o)) return 1;
    // The abstract class, imported once and kept for the life of the process (an import may
    // let another thread in: the first one stored wins).
    static std::atomic<PyObject*> mapping_class{nullptr};
    PyObject* cls = mapping_class.load(std::memory_order_acquire);
    if (!cls) {
        Ref module = Ref::steal(PyImport_ImportModule("collections.abc"));
        if (!module) return -1;
        PyObject* made = PyObject_GetAttrString(module.get(), "Mapping");
        if (!made) return -1;
        PyObject* expected = nullptr;
        if (mapping_class.compare_exchange_strong(expected, made)) {
            cls = made;
        } else {
            Py_DECREF(made);
            cls = expected;
        }
    }
    return PyObject_IsInstance(o, cls);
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
