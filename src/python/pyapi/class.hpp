// Python classes of the module: heap types made from a class description.
//
// A class is declared once, as a PyClass whose describe function gives its ClassSpec:
//
//   struct PyThing { ... native value ... };
//   ClassSpec describe_thing() {
//       return {.name = "Thing", .doc = "mirror of ...", .basicsize = sizeof(Instance<PyThing>),
//               .slots = {{Py_tp_dealloc, (void*)dealloc_instance<PyThing>}},
//               .methods = {{"get", as_cfunction(thing_get), METH_FASTCALL | METH_KEYWORDS,
//                            "key, default=None", ""}}};
//   }
//   PyClass thing_class{describe_thing};
//
// The type object is made on first use (try_type() at import, type() afterwards) and kept
// until the process ends. Its stored doc follows the text-signature convention: the name and
// the constructor signature, "\n--\n\n", then the doc; methods store "name($self, params)".
// A class without constructor gets a __new__ that raises TypeError "No constructor defined for
// <name>". Instances carry a borrow counter guarding their native value (Shared / Exclusive).
// A native type that must stay on the thread that made it declares its internal type path,
//   static constexpr std::string_view kUnsendablePath = "orv_sdk::wallet::holdings_map::HoldingsMap";
// its instances are then refused on other threads and never destroyed there.
#pragma once

#include <atomic>
#include <concepts>
#include <cstdint>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "python/pyapi/errors.hpp"
#include "python/pyapi/object.hpp"

namespace orv::py {

// A method or function of any calling convention as the PyCFunction a method table stores.
template <class F>
PyCFunction as_cfunction(F* function) {
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(function));
}

struct Method {
    const char* name;
    PyCFunction function;
    int flags;           // METH_NOARGS or METH_FASTCALL | METH_KEYWORDS, with METH_STATIC for static
    const char* params;  // parameter list without "$self", e.g. "key, default=None"
    const char* doc = "";
};

struct Property {
    const char* name;
    getter get;
    setter set = nullptr;  // null: read-only; deleting a read-write property is refused
    const char* doc = "";
};

struct ClassSpec {
    const char* name;
    const char* module = "orv_sdk";  // "orv_sdk", "ledra", or null for "builtins"
    const char* doc = "";
    const char* signature = nullptr;  // the constructor's text signature; null without constructor
    bool subclassable = false;
    int basicsize = sizeof(PyObject);
    std::vector<PyType_Slot> slots{};  // special methods; Py_tp_new exactly when there is a constructor
    std::vector<Method> methods{};
    std::vector<Property> properties{};
};

class PyClass {
public:
    using Describe = ClassSpec (*)();
    explicit constexpr PyClass(Describe describe) : describe_(describe) {}
    PyClass(const PyClass&) = delete;
    PyClass& operator=(const PyClass&) = delete;

    // The type object (borrowed), made on first use. On failure: null, with RuntimeError
    // "An error occurred while initializing class <name>" pending (its cause the reason).
    PyTypeObject* try_type();
    // The same for uses after import: a failure is printed to standard error and stops the
    // call with the internal fault "failed to create type object for <name>" (throws Fault).
    PyTypeObject* type();

private:
    Describe describe_;
    std::atomic<void*> storage_{nullptr};  // docs and tables, made on the first attempt
    std::atomic<PyTypeObject*> type_{nullptr};
};

// Per-instance guard of the native value: 0 free, n > 0 shared borrows, -1 exclusive.
struct BorrowFlag {
    static constexpr Py_ssize_t kExclusive = -1;
    Py_ssize_t count = 0;
};

template <class T>
concept ThreadBound = requires {
    { T::kUnsendablePath } -> std::convertible_to<std::string_view>;
};

template <class T>
struct Instance {
    PyObject_HEAD
    BorrowFlag borrow;
    std::uint64_t owner;  // the creating thread (checked for thread-bound values only)
    T value;
};

template <class T>
Instance<T>* instance_of(PyObject* o) {
    return reinterpret_cast<Instance<T>*>(o);
}

// The calling thread's number, never given to another thread of the process, even once this one
// has ended: the system's thread identifiers are handed on to threads started later, which would
// take a value made on an ended thread for their own.
std::uint64_t current_thread_id() noexcept;

// A thread-bound value used from another thread stops the call (internal fault).
template <class T>
void check_thread(const Instance<T>* inst) {
    if constexpr (ThreadBound<T>) {
        if (inst->owner != current_thread_id())
            throw Fault(std::string(T::kUnsendablePath) + " is unsendable, but sent to another thread");
    }
}

// Reports a thread-bound value dropped on another thread through the unraisable-exception
// hook; the caller then leaks its contents instead of destroying them there.
void report_dropped_on_other_thread(std::string_view type_path);

// tp_dealloc of Instance<T>.
template <class T>
void dealloc_instance(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    bool destroy = true;
    if constexpr (ThreadBound<T>) {
        if (instance_of<T>(self)->owner != current_thread_id()) {
            report_dropped_on_other_thread(T::kUnsendablePath);
            destroy = false;
        }
    }
    if (destroy) instance_of<T>(self)->value.~T();
    auto free_fn = reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free));
    free_fn(self);
    Py_DECREF(type);
}

// Allocates an instance of `type` (the class or a subclass) around `value`; a new reference.
template <class T>
PyResult<PyObject*> new_instance(PyTypeObject* type, T value) {
    auto alloc = reinterpret_cast<allocfunc>(PyType_GetSlot(type, Py_tp_alloc));
    PyObject* o = alloc(type, 0);
    if (!o) return PythonErrorPending{};
    auto* inst = instance_of<T>(o);
    inst->borrow = BorrowFlag{};
    inst->owner = current_thread_id();
    new (&inst->value) T(std::move(value));
    return o;
}

template <class T>
PyResult<PyObject*> new_instance(PyClass& cls, T value) {
    return new_instance<T>(cls.type(), std::move(value));
}

// The type-mismatch TypeError: "'<type>' object cannot be converted to '<class>'".
PythonErrorPending raise_type_mismatch(PyObject* obj, PyTypeObject* expected);
// Replaces a pending TypeError by "argument '<name>': <message>" with the first as its cause;
// other errors stay as they are.
PythonErrorPending name_argument_error(const char* name);

// Checks the type of `obj` against the class (subclasses accepted).
PyResult<PyTypeObject*> check_instance(PyObject* obj, PyClass& cls, const char* arg_name = nullptr);

// A shared borrow of an instance's value, with a strong reference to the instance, given back
// when it goes out of scope (the per-argument holder). Frozen classes take no borrow.
template <class T>
class Shared {
public:
    static PyResult<Shared> take(PyObject* obj, PyClass& cls, const char* arg_name = nullptr,
                                 bool frozen = false) {
        ORV_TRY(check_instance(obj, cls, arg_name));
        auto* inst = instance_of<T>(obj);
        check_thread(inst);
        if (!frozen) {
            if (inst->borrow.count == BorrowFlag::kExclusive) {
                PyErr_SetString(PyExc_RuntimeError, "Already mutably borrowed");
                return PythonErrorPending{};
            }
            ++inst->borrow.count;
        }
        return Shared(Ref::borrow(obj), !frozen);
    }
    Shared(Shared&& other) noexcept
        : obj_(std::move(other.obj_)), counted_(std::exchange(other.counted_, false)) {}
    Shared& operator=(Shared&&) = delete;
    ~Shared() {
        if (obj_ && counted_) --instance_of<T>(obj_.get())->borrow.count;
    }

    const T& operator*() const { return instance_of<T>(obj_.get())->value; }
    const T* operator->() const { return &instance_of<T>(obj_.get())->value; }
    PyObject* object() const { return obj_.get(); }

private:
    Shared(Ref obj, bool counted) : obj_(std::move(obj)), counted_(counted) {}
    Ref obj_;
    bool counted_;
};

// An exclusive borrow, for setters and changing methods.
template <class T>
class Exclusive {
public:
    static PyResult<Exclusive> take(PyObject* obj, PyClass& cls) {
        ORV_TRY(check_instance(obj, cls));
        auto* inst = instance_of<T>(obj);
        check_thread(inst);
        if (inst->borrow.count != 0) {
            PyErr_SetString(PyExc_RuntimeError, "Already borrowed");
            return PythonErrorPending{};
        }
        inst->borrow.count = BorrowFlag::kExclusive;
        return Exclusive(Ref::borrow(obj));
    }
    Exclusive(Exclusive&& other) noexcept : obj_(std::move(other.obj_)) {}
    Exclusive& operator=(Exclusive&&) = delete;
    ~Exclusive() {
        if (obj_) instance_of<T>(obj_.get())->borrow.count = 0;
    }

    T& operator*() const { return instance_of<T>(obj_.get())->value; }
    T* operator->() const { return &instance_of<T>(obj_.get())->value; }
    PyObject* object() const { return obj_.get(); }

private:
    explicit Exclusive(Ref obj) : obj_(std::move(obj)) {}
    Ref obj_;
};

// Copy form: an independent copy of the value, the shared borrow given back at once.
template <class T>
PyResult<T> copy_value(PyObject* obj, PyClass& cls) {
    auto shared = ORV_TRY(Shared<T>::take(obj, cls));
    return T(*shared);
}

}  // namespace orv::py
