#include "python/pyapi/class.hpp"

#include <cstdio>
#include <memory>

#include "python/pyapi/args.hpp"

namespace orv::py {

namespace {

// What a made type refers to for its whole life: the stored docs and the method and property
// tables. Made on the first attempt and never freed, so the stored doc of a class is built once.
struct ClassStorage {
    ClassSpec spec;
    std::string stored_doc;
    std::string full_name;
    std::vector<std::string> method_docs;
    std::vector<PyMethodDef> method_defs;
    std::vector<PyGetSetDef> getset_defs;
};

PyObject* refuse_construction(PyTypeObject* type, PyObject*, PyObject*) {
    std::string message = "No constructor defined for ";
    message += type_name(type);
    PyErr_SetString(PyExc_TypeError, message.c_str());
    return nullptr;
}

// The getter and setter of a property are called through the Property description, so that
// deleting a read-write property is refused in one place.
PyObject* property_get(PyObject* self, void* closure) {
    return static_cast<const Property*>(closure)->get(self, nullptr);
}

int property_set(PyObject* self, PyObject* value, void* closure) {
    if (!value) {
        PyErr_SetString(PyExc_AttributeError, "can't delete attribute");
        return -1;
    }
    return static_cast<const Property*>(closure)->set(self, value, nullptr);
}

// The sequence item protocol through the class's own __getitem__ and item assignment, with the
// index as an int key, so that instances of a class with item access pass PySequence_Check.
PyObject* sequence_item(PyObject* self, Py_ssize_t index) {
    auto subscript = reinterpret_cast<binaryfunc>(PyType_GetSlot(Py_TYPE(self), Py_mp_subscript));
    Ref key = Ref::steal(PyLong_FromSsize_t(index));
    if (!key) return nullptr;
    return subscript(self, key.get());
}

int sequence_ass_item(PyObject* self, Py_ssize_t index, PyObject* value) {
    auto assign =
        reinterpret_cast<objobjargproc>(PyType_GetSlot(Py_TYPE(self), Py_mp_ass_subscript));
    Ref key = Ref::steal(PyLong_FromSsize_t(index));
    if (!key) return -1;
    return assign(self, key.get(), value);
}

ClassStorage* build_storage(PyClass::Describe describe) {
    auto storage = std::make_unique<ClassStorage>();
    storage->spec = describe();
    const ClassSpec& spec = storage->spec;

    if (spec.signature)
        storage->stored_doc = std::string(spec.name) + spec.signature + "\n--\n\n" + spec.doc;
    else
        storage->stored_doc = spec.doc;
    storage->full_name = std::string(spec.module ? spec.module : "builtins") + "." + spec.name;

    storage->method_docs.reserve(spec.methods.size());
    for (const auto& m : spec.methods) {
        bool is_static = (m.flags & METH_STATIC) != 0;
        std::string params = m.params ? m.params : "";
        if (!is_static) params = params.empty() ? "$self" : "$self, " + params;
        storage->method_docs.push_back(std::string(m.name) + "(" + params + ")\n--\n\n" +
                                       (m.doc ? m.doc : ""));
    }
    for (std::size_t i = 0; i < spec.methods.size(); ++i) {
        const auto& m = spec.methods[i];
        storage->method_defs.push_back(
            PyMethodDef{m.name, m.function, m.flags, storage->method_docs[i].c_str()});
    }
    storage->method_defs.push_back(PyMethodDef{nullptr, nullptr, 0, nullptr});

    for (const auto& p : spec.properties) {
        storage->getset_defs.push_back(PyGetSetDef{p.name, p.get ? property_get : nullptr,
                                                   p.set ? property_set : nullptr,
                                                   p.doc ? p.doc : "",
                                                   const_cast<Property*>(&p)});
    }
    storage->getset_defs.push_back(PyGetSetDef{nullptr, nullptr, nullptr, nullptr, nullptr});
    return storage.release();
}

PyTypeObject* make_type(ClassStorage& storage) {
    const ClassSpec& spec = storage.spec;
    std::vector<PyType_Slot> slots = spec.slots;
    auto has_slot = [&slots](int id) {
        for (const auto& s : slots)
            if (s.slot == id) return true;
        return false;
    };
    if (!has_slot(Py_tp_new)) slots.push_back({Py_tp_new, reinterpret_cast<void*>(refuse_construction)});
    // No class is flagged as a mapping: item access also answers the sequence item protocol.
    if (has_slot(Py_mp_subscript) && !has_slot(Py_sq_item))
        slots.push_back({Py_sq_item, reinterpret_cast<void*>(sequence_item)});
    if (has_slot(Py_mp_ass_subscript) && !has_slot(Py_sq_ass_item))
        slots.push_back({Py_sq_ass_item, reinterpret_cast<void*>(sequence_ass_item)});
    // An empty doc without signature stores no doc at all (__doc__ is then None).
    if (!storage.stored_doc.empty())
        slots.push_back({Py_tp_doc, const_cast<char*>(storage.stored_doc.c_str())});
    if (!spec.methods.empty()) slots.push_back({Py_tp_methods, storage.method_defs.data()});
    if (!spec.properties.empty()) slots.push_back({Py_tp_getset, storage.getset_defs.data()});
    slots.push_back({0, nullptr});

    PyType_Spec type_spec{
        storage.full_name.c_str(),
        spec.basicsize,
        0,
        static_cast<unsigned int>(Py_TPFLAGS_DEFAULT | (spec.subclassable ? Py_TPFLAGS_BASETYPE : 0)),
        slots.data(),
    };
    return reinterpret_cast<PyTypeObject*>(PyType_FromSpec(&type_spec));
}

}  // namespace

PyTypeObject* PyClass::try_type() {
    if (PyTypeObject* t = type_.load(std::memory_order_acquire)) return t;
    auto* storage = static_cast<ClassStorage*>(storage_.load(std::memory_order_acquire));
    if (!storage) {
        ClassStorage* built = build_storage(describe_);
        void* expected = nullptr;
        if (storage_.compare_exchange_strong(expected, built, std::memory_order_acq_rel)) {
            storage = built;
        } else {
            delete built;
            storage = static_cast<ClassStorage*>(expected);
        }
    }
    PyTypeObject* made = make_type(*storage);
    if (!made) {
        Ref cause = take_pending_exception();
        raise_with_cause(PyExc_RuntimeError,
                         "An error occurred while initializing class " + std::string(storage->spec.name),
                         std::move(cause));
        // No type is kept: a later use tries again (with the same stored docs).
        return nullptr;
    }
    PyTypeObject* expected = nullptr;
    if (!type_.compare_exchange_strong(expected, made, std::memory_order_acq_rel)) {
        Py_DECREF(made);  // another thread made it first (type objects are never freed otherwise)
        return expected;
    }
    return made;
}

PyTypeObject* PyClass::type() {
    if (PyTypeObject* t = type_.load(std::memory_order_acquire)) return t;
    if (PyTypeObject* t = try_type()) return t;
    PyErr_PrintEx(0);
    throw Fault("failed to create type object for " + std::string(describe_().name));
}

std::uint64_t current_thread_id() noexcept {
    static std::atomic<std::uint64_t> next{1};
    thread_local const std::uint64_t id = next.fetch_add(1, std::memory_order_relaxed);
    return id;
}

void report_dropped_on_other_thread(std::string_view type_path) {
    // Deallocation may run while an exception is pending; it stays pending afterwards.
    Ref pending = take_pending_exception();
    std::string message(type_path);
    message += " is unsendable, but is being dropped on another thread";
    PyErr_SetString(PyExc_RuntimeError, message.c_str());
    PyErr_WriteUnraisable(nullptr);
    restore_exception(std::move(pending));
}

PythonErrorPending raise_type_mismatch(PyObject* obj, PyTypeObject* expected) {
    return type_mismatch_error(obj, type_name(expected).c_str());
}

PythonErrorPending name_argument_error(const char* name) {
    if (!PyErr_ExceptionMatches(PyExc_TypeError)) return {};
    Ref cause = take_pending_exception();
    std::string text;
    if (!cause || !str_of(cause.get(), text)) text = "<exception str() failed>";
    raise_with_cause(PyExc_TypeError, "argument '" + std::string(name) + "': " + text,
                     std::move(cause));
    return {};
}

PyResult<PyTypeObject*> check_instance(PyObject* obj, PyClass& cls, const char* arg_name) {
    PyTypeObject* type = cls.type();
    if (PyObject_TypeCheck(obj, type)) return type;
    raise_type_mismatch(obj, type);
    if (arg_name) name_argument_error(arg_name);
    return PythonErrorPending{};
}

}  // namespace orv::py
