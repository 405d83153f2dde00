#include "python/bindings/call.hpp"

#include <vector>

#include "python/bindings/any_py.hpp"
#include "python/pyapi/args.hpp"

namespace orv::py::bindings {

GilHold::GilHold() { release_parked_references(); }

PyObject* InternedName::get() {
    if (PyObject* o = object_.load(std::memory_order_acquire)) return o;
    PyObject* made = PyUnicode_InternFromString(text_);
    if (!made) return nullptr;
    PyObject* expected = nullptr;
    // Made under the interpreter lock, so another thread can only have won while Python code ran
    // in between; the name it stored serves, this one is dropped.
    if (!object_.compare_exchange_strong(expected, made, std::memory_order_acq_rel)) {
        Py_DECREF(made);
        return expected;
    }
    return made;  // kept for the life of the process
}

PyObject* call_method(PyObject* obj, InternedName& name, std::initializer_list<PyObject*> args) {
    PyObject* n = name.get();
    if (!n) return nullptr;
    std::vector<PyObject*> stack;
    stack.reserve(args.size() + 1);
    stack.push_back(obj);
    stack.insert(stack.end(), args.begin(), args.end());
    return parking_on_exit([&] {
        return PyObject_VectorcallMethod(n, stack.data(), stack.size() | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr);
    });
}

namespace {

// The lines traceback.format_exception gives for the exception, joined; false with the failing
// step's exception pending.
bool format_traceback(PyObject* exception, std::string& out) {
    Ref module = Ref::steal(PyImport_ImportModule("traceback"));
    if (!module) return false;
    Ref format = Ref::steal(PyObject_GetAttrString(module.get(), "format_exception"));
    if (!format) return false;
    Ref lines = Ref::steal(parking_on_exit([&] { return PyObject_CallOneArg(format.get(), exception); }));
    if (!lines) return false;
    auto texts = to_list(lines.get(), to_text);
    if (!texts) return false;
    for (const auto& text : *texts) out += text;
    return true;
}

}  // namespace

Error callback_error() {
    Ref exception = take_pending_exception();
    if (!exception) {
        PyErr_SetString(PyExc_SystemError, "attempted to fetch exception but none was set");
        exception = take_pending_exception();
    }
    std::string stacktrace;
    if (!format_traceback(exception.get(), stacktrace)) return Error::binding(PythonErrorText::take());
    return Error::stack_binding(PythonErrorText::of(exception.get()), stacktrace);
}

Error binding_error(const CallError& e) {
    if (e.error()) return *e.error();
    return Error::binding(PythonErrorText::take());
}

}  // namespace orv::py::bindings
