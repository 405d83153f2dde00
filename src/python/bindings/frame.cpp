/*
 * Owns the process-wide method-name lists as function-local statics, and implements the capability
 * check and the id() call that each binding runs when a Python object is bound.
 */
#include "python/bindings/frame.hpp"

namespace orv::py::bindings {

// C++ initializes each static once, on the first call. The InternedName members then make their
// Python str objects lazily, on first get().
ProtocolMethods& protocol_methods() {
    static ProtocolMethods m;
    return m;
}
ObservableMethods& observable_methods() {
    static ObservableMethods m;
    return m;
}
ConsumerMethods& consumer_methods() {
    static ConsumerMethods m;
    return m;
}
GeneratorMethods& generator_methods() {
    static GeneratorMethods m;
    return m;
}
FactoryMethods& factory_methods() {
    static FactoryMethods m;
    return m;
}

PyResult<void> check_callable_attrs(PyObject* o, std::span<InternedName* const> list) {
    for (InternedName* entry : list) {
        PyObject* name = entry->get();
        // A name that cannot be made leaves an exception pending; its text becomes the Binding
        // error.
        if (!name) return Error::binding(PythonErrorText::take());
        Ref attr = Ref::steal(PyObject_GetAttr(o, name));
        if (!attr) return Error::binding(PythonErrorText::take());
        // Only callability is checked; arity and signature are not looked at.
        if (!PyCallable_Check(attr.get())) return Error::attr_not_callable(entry->text());
    }
    return {};
}

Result<std::string, Error> call_id_as_text(PyObject* o, InternedName& id) {
    Ref result = Ref::steal(call_method(o, id));
    if (!result) return Unexpected(callback_error());
    // str() is applied, so an id() that returns the int 5 gives the text "5".
    Ref text = Ref::steal(PyObject_Str(result.get()));
    if (!text) return Unexpected(Error::binding(PythonErrorText::take()));
    Py_ssize_t size = 0;
    // The size is kept so the whole encoded text is copied. A str that cannot be encoded as UTF-8,
    // such as one holding a lone surrogate, fails here.
    const char* utf8 = PyUnicode_AsUTF8AndSize(text.get(), &size);
    if (!utf8) return Unexpected(Error::binding(PythonErrorText::take()));
    return std::string(utf8, static_cast<std::size_t>(size));
}

}  // namespace orv::py::bindings
