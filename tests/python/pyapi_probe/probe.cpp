// Test-only extension module `_orv_pyapi_probe`: small classes and functions built with the
// binding layer, so that its type machinery, argument handling, borrow guard and error
// mapping can be checked from Python before the module's own classes exist.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/eth_address.hpp"
#include "base/validation.hpp"
#include "python/pyapi/args.hpp"
#include "python/pyapi/class.hpp"
#include "python/pyapi/errors.hpp"

namespace orv::py::probe {
namespace {

// Native state behind the Python Counter class. Reads take a shared borrow and writes an exclusive
// one. The label is fixed when the object is made: "counter" from the constructor, "zero" from
// Counter.zero. No setter reaches it.
struct Counter {
    std::int64_t value = 0;
    std::string label;
};

// Carries no data that any shown code reads. Its type is handed to Python only through
// sealed_type(), and it is never added to the module.
struct Sealed {
    int unused = 0;
};

// Bound to the thread that made it.
struct Local {
    static constexpr std::string_view kUnsendablePath = "probe::local::Local";
    std::int64_t value = 0;
};

// Declared here so the functions below can check instances against it before the PyClass objects
// are defined after the describers.
extern PyClass counter_class;

// The tp_new slot. The only argument is the optional "start", parsed as a long long. For example,
// Counter(start=5) gives value 5 with label "counter". A parse failure leaves CPython's exception
// set, which PythonErrorPending passes on unchanged.
PyObject* new_counter(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    return call_boundary([&]() -> PyResult<PyObject*> {
        std::int64_t start = 0;
        static const char* kw[] = {"start", nullptr};
        long long raw = 0;
        // "|L" makes every argument optional. kw must end with nullptr, because
        // PyArg_ParseTupleAndKeywords reads the names up to that sentinel.
        if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|L", const_cast<char**>(kw), &raw))
            return PythonErrorPending{};
        start = raw;
        // Uses the type it was called with. Counter is not subclassable, so this is always
        // Counter's own type.
        return new_instance<Counter>(type, Counter{start, "counter"});
    });
}

PyObject* counter_get(PyObject* self, PyObject*) {
    return call_boundary([&]() -> PyResult<PyObject*> {
        // ORV_TRY returns early with whatever error take reports, so the value is read only while
        // the shared borrow is held.
        auto c = ORV_TRY(Shared<Counter>::take(self, counter_class));
        return PyLong_FromLongLong(c->value);
    });
}

PyObject* counter_add(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    // Parsing comes first, and values[1] stays null when "times" is not passed. The exclusive
    // borrow is then held through both conversions and the update. For example, with value 3,
    // add(2, times=4) gives 3 + 2·4 = 11.
    return call_boundary([&]() -> PyResult<PyObject*> {
        PyObject* values[2];
        ORV_TRY_VOID(parse_fast_args({"Counter.add", {"amount", "times"}, 1}, args, nargs, kwnames,
                                     values));
        auto c = ORV_TRY(Exclusive<Counter>::take(self, counter_class));
        std::int64_t amount = ORV_TRY(convert_arg(values[0], "amount", to_i64));
        // A missing "times" counts as 1, so add(amount) adds amount once.
        std::int64_t times = values[1] ? ORV_TRY(convert_arg(values[1], "times", to_i64)) : 1;
        c->value += amount * times;
        return PyLong_FromLongLong(c->value);
    });
}

// Calls fn(self) while holding a shared borrow.
PyObject* counter_with_shared(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                              PyObject* kwnames) {
    // Calls fn(self) while this shared borrow is still held. Any take that fn makes on the same
    // counter therefore meets this borrow, which lets Python tests observe the guard from inside a
    // callback.
    return call_boundary([&]() -> PyResult<PyObject*> {
        PyObject* values[1];
        ORV_TRY_VOID(parse_fast_args({"Counter.with_shared", {"fn"}, 1}, args, nargs, kwnames, values));
        auto c = ORV_TRY(Shared<Counter>::take(self, counter_class));
        // fn's result is returned as is. A null result means fn raised, and its exception is
        // passed on.
        PyObject* r = PyObject_CallOneArg(values[0], self);
        if (!r) return PythonErrorPending{};
        return r;
    });
}

// Calls fn(self) while holding the exclusive borrow.
PyObject* counter_with_exclusive(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                                 PyObject* kwnames) {
    // Same as with_shared, but the callback runs under the exclusive borrow. Even a read such as
    // counter.get() inside fn therefore meets a held borrow.
    return call_boundary([&]() -> PyResult<PyObject*> {
        PyObject* values[1];
        ORV_TRY_VOID(
            parse_fast_args({"Counter.with_exclusive", {"fn"}, 1}, args, nargs, kwnames, values));
        auto c = ORV_TRY(Exclusive<Counter>::take(self, counter_class));
        PyObject* r = PyObject_CallOneArg(values[0], self);
        if (!r) return PythonErrorPending{};
        return r;
    });
}

PyObject* counter_zero(PyObject*, PyObject*) {
    return call_boundary([&]() -> PyResult<PyObject*> {
        // A static method receives no type, so the instance is built from counter_class directly,
        // with label "zero".
        return new_instance<Counter>(counter_class, Counter{0, "zero"});
    });
}

PyObject* counter_value_get(PyObject* self, void*) {
    // Getter of the "value" property. It reads under a shared borrow, exactly like get().
    return call_boundary([&]() -> PyResult<PyObject*> {
        auto c = ORV_TRY(Shared<Counter>::take(self, counter_class));
        return PyLong_FromLongLong(c->value);
    });
}

int counter_value_set(PyObject* self, PyObject* value, void*) {
    // The setter slot must return an int. call_boundary yields a new reference to None on success,
    // or null with an exception set, and this maps that to 0 or -1. The value is converted before
    // the exclusive borrow is taken.
    PyObject* r = call_boundary([&]() -> PyResult<PyObject*> {
        std::int64_t v = ORV_TRY(to_i64(value));
        auto c = ORV_TRY(Exclusive<Counter>::take(self, counter_class));
        c->value = v;
        Py_RETURN_NONE;
    });
    if (!r) return -1;
    // Drops the None reference that Py_RETURN_NONE handed out.
    Py_DECREF(r);
    return 0;
}

PyObject* counter_label_get(PyObject* self, void*) {
    return call_boundary([&]() -> PyResult<PyObject*> {
        auto c = ORV_TRY(Shared<Counter>::take(self, counter_class));
        // new_str builds a Python str from the label. The property has no setter, so the label is
        // read-only from Python.
        return new_str(c->label);
    });
}

// counter[i] is value * i; counter[i] = v sets the value to v, del counter[i] to 0.
PyObject* counter_getitem(PyObject* self, PyObject* key) {
    // Converts the key before borrowing. With value 5, counter[3] gives 5·3 = 15.
    return call_boundary([&]() -> PyResult<PyObject*> {
        std::int64_t i = ORV_TRY(to_i64(key));
        auto c = ORV_TRY(Shared<Counter>::take(self, counter_class));
        return PyLong_FromLongLong(c->value * i);
    });
}

int counter_setitem(PyObject* self, PyObject* key, PyObject* value) {
    // Handles both assignment and deletion. The key must convert to an int64 but is otherwise
    // ignored, and a null value (del counter[i]) stores 0.
    PyObject* r = call_boundary([&]() -> PyResult<PyObject*> {
        ORV_TRY(to_i64(key));
        std::int64_t v = value ? ORV_TRY(to_i64(value)) : 0;
        auto c = ORV_TRY(Exclusive<Counter>::take(self, counter_class));
        c->value = v;
        Py_RETURN_NONE;
    });
    if (!r) return -1;
    Py_DECREF(r);
    return 0;
}

ClassSpec describe_counter() {
    // Not subclassable, so every instance new_counter builds is a plain Counter. The methods mix
    // calling conventions: NOARGS for get, FASTCALL with keywords for add and the two callback
    // methods, and a static NOARGS zero. "value" is read-write, while "label" is given only a
    // getter.
    return ClassSpec{
        .name = "Counter",
        .module = "orv_sdk",
        .doc = "mirror of a counter",
        .signature = "(start=0)",
        .subclassable = false,
        .basicsize = sizeof(Instance<Counter>),
        .slots = {{Py_tp_new, reinterpret_cast<void*>(new_counter)},
                  {Py_tp_dealloc, reinterpret_cast<void*>(dealloc_instance<Counter>)},
                  {Py_mp_subscript, reinterpret_cast<void*>(counter_getitem)},
                  {Py_mp_ass_subscript, reinterpret_cast<void*>(counter_setitem)}},
        .methods = {{"get", as_cfunction(counter_get), METH_NOARGS, "", ""},
                    {"add", as_cfunction(counter_add), METH_FASTCALL | METH_KEYWORDS,
                     "amount, times=1", "Add amount, times times"},
                    {"with_shared", as_cfunction(counter_with_shared), METH_FASTCALL | METH_KEYWORDS,
                     "fn"},
                    {"with_exclusive", as_cfunction(counter_with_exclusive),
                     METH_FASTCALL | METH_KEYWORDS, "fn"},
                    {"zero", as_cfunction(counter_zero), METH_NOARGS | METH_STATIC, "",
                     "A counter at zero"}},
        .properties = {{"value", counter_value_get, counter_value_set, "the current value"},
                       {"label", counter_label_get}},
    };
}

ClassSpec describe_sealed() {
    // Marked subclassable, with no module name, and its only slot is dealloc.
    return ClassSpec{
        .name = "Sealed",
        .module = nullptr,
        .subclassable = true,
        .basicsize = sizeof(Instance<Sealed>),
        .slots = {{Py_tp_dealloc, reinterpret_cast<void*>(dealloc_instance<Sealed>)}},
    };
}

// Forward declaration for local_get and local_set, like counter_class above.
extern PyClass local_class;

PyObject* local_get(PyObject* self, PyObject*) {
    return call_boundary([&]() -> PyResult<PyObject*> {
        auto l = ORV_TRY(Shared<Local>::take(self, local_class));
        return PyLong_FromLongLong(l->value);
    });
}

PyObject* local_set(PyObject* self, PyObject* arg) {
    // METH_O passes the single argument directly. The argument is converted before the exclusive
    // borrow is taken.
    return call_boundary([&]() -> PyResult<PyObject*> {
        std::int64_t v = ORV_TRY(to_i64(arg));
        auto l = ORV_TRY(Exclusive<Local>::take(self, local_class));
        l->value = v;
        Py_RETURN_NONE;
    });
}

ClassSpec describe_local() {
    // Sets only name, size, dealloc and two methods, leaving every other ClassSpec field at its
    // default.
    return ClassSpec{
        .name = "Local",
        .basicsize = sizeof(Instance<Local>),
        .slots = {{Py_tp_dealloc, reinterpret_cast<void*>(dealloc_instance<Local>)}},
        .methods = {{"get", as_cfunction(local_get), METH_NOARGS, ""},
                    {"set", as_cfunction(local_set), METH_O, "value"}},
    };
}

ClassSpec describe_broken() {
    // The interpreter refuses a slot id it does not know.
    return ClassSpec{.name = "Broken", .slots = {{9999, nullptr}}};
}

// Each PyClass holds the function that describes it. The type itself is obtained through type() or
// try_type(), as the functions below and the module init do.
PyClass counter_class{describe_counter};
PyClass sealed_class{describe_sealed};
PyClass broken_class{describe_broken};
PyClass local_class{describe_local};

// take_counter(counter, copy=False): the counter's value through the reference or copy form.
PyObject* fn_take_counter(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    // With a true "copy", copy_value gives the function a Counter of its own. Otherwise it reads
    // through a shared borrow, and "counter" is passed as the argument name for take's errors.
    return call_boundary([&]() -> PyResult<PyObject*> {
        PyObject* values[2];
        ORV_TRY_VOID(parse_fast_args({"take_counter", {"counter", "copy"}, 1}, args, nargs, kwnames,
                                     values));
        if (values[1] && PyObject_IsTrue(values[1])) {
            Counter c = ORV_TRY(copy_value<Counter>(values[0], counter_class));
            return PyLong_FromLongLong(c.value);
        }
        auto c = ORV_TRY(Shared<Counter>::take(values[0], counter_class, "counter"));
        return PyLong_FromLongLong(c->value);
    });
}

// raise_error(kind, payload): raises the variant `kind` (its index) with the payload text.
PyObject* fn_raise_error(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    // Both arguments are required. A kind outside 0 to kErrorKindCount−1, such as -1, raises
    // ValueError("no such variant") before any variant is built.
    return call_boundary([&]() -> PyResult<PyObject*> {
        PyObject* values[2];
        ORV_TRY_VOID(parse_fast_args({"raise_error", {"kind", "payload"}, 2}, args, nargs, kwnames,
                                     values));
        std::int64_t kind = ORV_TRY(convert_arg(values[0], "kind", to_i64));
        std::string payload = ORV_TRY(convert_arg(values[1], "payload", to_text));
        if (kind < 0 || kind >= static_cast<std::int64_t>(kErrorKindCount)) {
            PyErr_SetString(PyExc_ValueError, "no such variant");
            return PythonErrorPending{};
        }
        // The returned Error is the lambda's error result, and call_boundary turns it into the
        // Python exception.
        return Error::from_payload(static_cast<ErrorKind>(kind), payload);
    });
}

// raise_built(name): raises one error built with a named constructor.
PyObject* fn_raise_built(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    // Each name maps to one error constructor, and any other name raises ValueError("unknown").
    // "python" sets an exception before taking its text, while "python_none" takes it with none
    // set. Both report cases record one entry at a nested path and one at the root path.
    return call_boundary([&]() -> PyResult<PyObject*> {
        PyObject* values[1];
        ORV_TRY_VOID(parse_fast_args({"raise_built", {"name"}, 1}, args, nargs, kwnames, values));
        std::string name = ORV_TRY(convert_arg(values[0], "name", to_text));
        if (name == "chain0") return Error::simulator_build(ChainError("build failed"));
        if (name == "chain2")
            return Error::simulator_build(ChainError("root").context("middle").context("top"));
        if (name == "timestamp") return Error::invalid_timestamp(-5);
        if (name == "key_not_found")
            return Error::wallet(BindingWalletError::key_not_found("USDC"));
        if (name == "decimal")
            return Error::wallet(BindingWalletError::decimal_conversion("1e99", "overflow"));
        if (name == "uninitialized") return BindingWalletError::uninitialized_wallet();
        if (name == "validation") {
            orv::ValidationReport report;
            report.add(ValidationPath().key("common").key("tokens"), "empty");
            report.add(ValidationPath(), "bad");
            return Error::validation(report);
        }
        if (name == "guard") return Error::guard_dropped();
        if (name == "addr") return EthAddress::create("0x12").error();
        if (name == "report_parse") {
            orv::ValidationReport report;
            report.add(ValidationPath().key("pair").index(0), "empty");
            report.add(ValidationPath(), "bad");
            return Error::parse(report);
        }
        if (name == "u128") return DecimalU128Error::Negative;
        if (name == "python") {
            PyErr_SetString(PyExc_ValueError, "inner text");
            return Error::binding(PythonErrorText::take());
        }
        if (name == "python_none") return Error::binding(PythonErrorText::take());
        if (name == "stack") {
            PyErr_SetString(PyExc_KeyError, "k");
            return Error::stack_binding(PythonErrorText::take(), "Traceback...\n");
        }
        PyErr_SetString(PyExc_ValueError, "unknown");
        return PythonErrorPending{};
    });
}

// wrap_exception(exc): raises BindingError rendering the given exception instance.
PyObject* fn_wrap_exception(PyObject*, PyObject* exc) {
    // Sets exc as the current exception under its own type, so that PythonErrorText::take captures
    // its rendering inside a binding error.
    return call_boundary([&]() -> PyResult<PyObject*> {
        PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exc)), exc);
        return Error::binding(PythonErrorText::take());
    });
}

PyObject* fn_fault(PyObject*, PyObject* arg) {
    // Throws a C++ exception out of the lambda, so Python tests can see how call_boundary maps a
    // thrown Fault. A non-text argument fails its conversion before any throw.
    return call_boundary([&]() -> PyResult<PyObject*> {
        std::string message = ORV_TRY(to_text(arg));
        throw Fault(message);
    });
}

PyObject* fn_sealed_type(PyObject*, PyObject*) {
    return call_boundary([&]() -> PyResult<PyObject*> {
        // Returns a new reference to the Sealed type, so it is incremented here. The caller owns
        // the result.
        PyTypeObject* t = sealed_class.type();
        Py_INCREF(t);
        return reinterpret_cast<PyObject*>(t);
    });
}

PyObject* fn_make_local(PyObject*, PyObject* arg) {
    // Builds a Local with the given value. Per the note on Local, it is bound to the calling
    // thread.
    return call_boundary([&]() -> PyResult<PyObject*> {
        std::int64_t v = ORV_TRY(to_i64(arg));
        return new_instance<Local>(local_class, Local{v});
    });
}

PyObject* fn_broken_try(PyObject*, PyObject*) {
    return call_boundary([&]() -> PyResult<PyObject*> {
        // try_type is relied on to return null with an exception set. broken_use calls type()
        // instead, so its handling of the same failure can be seen from Python.
        if (!broken_class.try_type()) return PythonErrorPending{};
        Py_RETURN_NONE;
    });
}

PyObject* fn_broken_use(PyObject*, PyObject*) {
    return call_boundary([&]() -> PyResult<PyObject*> {
        broken_class.type();
        Py_RETURN_NONE;
    });
}

// kwarg(kwargs, keyword, kind): required_kwarg with one of the conversions.
PyObject* fn_kwarg(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    // All three arguments are required. Each "kind" picks one converter for required_kwarg, and an
    // unknown kind raises ValueError("unknown kind").
    return call_boundary([&]() -> PyResult<PyObject*> {
        PyObject* v[3];
        ORV_TRY_VOID(parse_fast_args({"kwarg", {"kwargs", "keyword", "kind"}, 3}, args, nargs, kwnames, v));
        std::string keyword = ORV_TRY(to_text(v[1]));
        std::string kind = ORV_TRY(to_text(v[2]));
        // None stands for the null keyword dictionary of a call without keywords.
        PyObject* d = v[0] == Py_None ? nullptr : v[0];
        // k points into keyword's buffer, which lives until the lambda returns.
        const char* k = keyword.c_str();
        if (kind == "text") return new_str(ORV_TRY(required_kwarg(d, k, to_text)));
        if (kind == "u8") return PyLong_FromLong(ORV_TRY(required_kwarg(d, k, to_u8)));
        if (kind == "i32") return PyLong_FromLong(ORV_TRY(required_kwarg(d, k, to_i32)));
        if (kind == "f64") return PyFloat_FromDouble(ORV_TRY(required_kwarg(d, k, to_f64)));
        if (kind == "big") return new_str(ORV_TRY(required_kwarg(d, k, to_big_unsigned)));
        if (kind == "decimal") return new_str(ORV_TRY(required_kwarg(d, k, to_decimal)).to_string());
        if (kind == "map_decimal") {
            // Returns a list of (key, decimal text) pairs. Ref::steal takes ownership, so each
            // early return releases what has been built so far, and release() hands the finished
            // list to the caller.
            auto entries = ORV_TRY(required_kwarg(d, k, [](PyObject* o) { return to_str_map(o, to_decimal); }));
            Ref out = Ref::steal(PyList_New(0));
            if (!out) return PythonErrorPending{};
            for (const auto& [key, value] : entries) {
                Ref pair = Ref::steal(Py_BuildValue("(ss)", key.c_str(), value.to_string().c_str()));
                if (!pair || PyList_Append(out.get(), pair.get()) < 0) return PythonErrorPending{};
            }
            return out.release();
        }
        if (kind == "map_object") {
            // Rebuilds a dict from the converted entries. PyDict_SetItemString adds its own
            // reference to each value.
            auto entries = ORV_TRY(required_kwarg(d, k, [](PyObject* o) { return to_str_map(o, to_object); }));
            Ref out = Ref::steal(PyDict_New());
            if (!out) return PythonErrorPending{};
            for (const auto& [key, value] : entries)
                if (PyDict_SetItemString(out.get(), key.c_str(), value.get()) < 0) return PythonErrorPending{};
            return out.release();
        }
        if (kind == "list_counter") {
            // Each list element is copied out of its Counter, so the resulting list holds plain
            // values, not borrows.
            auto copy = [](PyObject* o) { return copy_value<Counter>(o, counter_class); };
            auto counters = ORV_TRY(required_kwarg(d, k, [&](PyObject* o) { return to_list(o, copy); }));
            Ref out = Ref::steal(PyList_New(0));
            if (!out) return PythonErrorPending{};
            for (const auto& c : counters) {
                Ref value = Ref::steal(PyLong_FromLongLong(c.value));
                if (!value || PyList_Append(out.get(), value.get()) < 0) return PythonErrorPending{};
            }
            return out.release();
        }
        if (kind == "token") {
            std::string text = ORV_TRY(required_kwarg(d, k, to_text));
            return new_str(ORV_TRY(py_str_to_token_symbol(text)).as_str());
        }
        if (kind == "ident") {
            std::string text = ORV_TRY(required_kwarg(d, k, to_text));
            return new_str(ORV_TRY(py_str_to_identifier(text)).as_str());
        }
        PyErr_SetString(PyExc_ValueError, "unknown kind");
        return PythonErrorPending{};
    });
}

// The table ends at the null entry. Each docstring begins "name(args)\n--\n\n", the CPython form
// from which __text_signature__ is taken. The METH_O and METH_NOARGS functions already have
// PyCFunction's type, so they are listed without as_cfunction.
PyMethodDef kFunctions[] = {
    {"take_counter", as_cfunction(fn_take_counter), METH_FASTCALL | METH_KEYWORDS,
     "take_counter(counter, copy=False)\n--\n\n"},
    {"raise_error", as_cfunction(fn_raise_error), METH_FASTCALL | METH_KEYWORDS,
     "raise_error(kind, payload)\n--\n\n"},
    {"raise_built", as_cfunction(fn_raise_built), METH_FASTCALL | METH_KEYWORDS,
     "raise_built(name)\n--\n\n"},
    {"kwarg", as_cfunction(fn_kwarg), METH_FASTCALL | METH_KEYWORDS,
     "kwarg(kwargs, keyword, kind)\n--\n\n"},
    {"fault", fn_fault, METH_O, "fault(message)\n--\n\n"},
    {"wrap_exception", fn_wrap_exception, METH_O, "wrap_exception(exc)\n--\n\n"},
    {"sealed_type", fn_sealed_type, METH_NOARGS, "sealed_type()\n--\n\n"},
    {"make_local", fn_make_local, METH_O, "make_local(value)\n--\n\n"},
    {"broken_try", fn_broken_try, METH_NOARGS, "broken_try()\n--\n\n"},
    {"broken_use", fn_broken_use, METH_NOARGS, "broken_use()\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

// m_size 0 gives the module no per-module state. Its only functions are the ones in kFunctions.
PyModuleDef kModule{PyModuleDef_HEAD_INIT, "_orv_pyapi_probe", "", 0, kFunctions,
                    nullptr, nullptr, nullptr, nullptr};

}  // namespace
}  // namespace orv::py::probe

PyMODINIT_FUNC PyInit__orv_pyapi_probe(void) {
    using namespace orv::py::probe;
    // Only Counter is added as a module attribute. Sealed and Local are reachable through
    // sealed_type and make_local, and Broken is never built here.
    PyObject* m = PyModule_Create(&kModule);
    if (!m) return nullptr;
    PyTypeObject* counter = counter_class.try_type();
    // PyModule_AddObjectRef does not steal the type reference. On failure, the half-built module
    // is released and null is returned with the exception set.
    if (!counter || PyModule_AddObjectRef(m, "Counter", reinterpret_cast<PyObject*>(counter)) < 0) {
        Py_DECREF(m);
        return nullptr;
    }
    return m;
}
