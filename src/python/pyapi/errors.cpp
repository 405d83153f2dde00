#include "python/pyapi/errors.hpp"

#include <array>
#include <atomic>

#include "python/pyapi/args.hpp"
#include "serde/error.hpp"

namespace orv::py {

namespace {

struct VariantText {
    std::string_view class_name;
    std::string_view prefix;  // before the payload's text
    std::string_view suffix;  // after it (only for the attribute-name variants)
};

// Indexed by ErrorKind; the texts are the system's own.
constexpr std::array<VariantText, kErrorKindCount> kVariants{{
    {"SetGlobalDefaultError", "Error setting global default subscriber: ", ""},
    {"SimulatorBuilderError", "Error when creating builder: ", ""},
    {"SimulatorBuildError", "Error when building simulator: ", ""},
    {"SimulatorRunError", "Error when running simulator: ", ""},
    {"PythonizeError", "Error Pythonize: ", ""},
    {"FactoryError", "Error factory: ", ""},
    {"FactoryAttrNotCallableError", "Error creating factory impl: ", " attr is not callable"},
    {"BindingError", "Error binding: ", ""},
    {"StackBindingError", "Error binding: ", ""},
    {"AttrNotCallableError", "Error binding impl: ", " attr is not callable"},
    {"GuardDroppedError", "Guard has been dropped and so the value is no longer available", ""},
    {"SimulatorError", "Error running simulator: ", ""},
    {"ParametersError", "Error using parameter: ", ""},
    {"JsonError", "Error json: ", ""},
    {"YamlError", "Error yaml: ", ""},
    {"RmpSerError", "Error encoding RMP: ", ""},
    {"RmpDeError", "Error decoding RMP: ", ""},
    {"DownCastPayloadError",
     "Can't downcast payload: tx_request.payload come from another protocol ?", ""},
    {"DownCastProtocolError", "Can't downcast protocol: protocol is not a python protocol ?", ""},
    {"MutexLockFailedError", "Mutex lock failed", ""},
    {"MicroLanguageError", "Error MicroLanguage: ", ""},
    {"ParseError", "Parsing error: ", ""},
    {"ParseAddrError", "Parsing error: ", ""},
    {"GardeError", "Validation error: ", ""},
    {"ValidationError", "Validation error: ", ""},
    {"InvalidTimeStampError", "Invalid timestamp: ", ""},
    {"PyWalletError", "wallet: ", ""},
    {"DecimalConversionError", "conversion error: ", ""},
    {"LedraDataProviderError", "LedraDataProvider error: ", ""},
}};

// One slot per variant: empty until the first raise of that variant, then kept for good.
std::array<std::atomic<PyObject*>, kErrorKindCount> g_exception_slots{};
std::atomic<PyObject*> g_fault_class{nullptr};
std::atomic<PyObject*> g_restorer{nullptr};
std::atomic<PyObject*> g_dispatch_table{nullptr};

constexpr std::string_view kFaultName = "PanicException";
constexpr const char* kFaultDoc =
    "An internal fault stopped a call of the library.\n\n"
    "It derives from BaseException, so `except Exception` does not catch it.";

// Publishes an object made by this thread unless another made one meanwhile; the stored one
// is returned (borrowed).
PyObject* publish(std::atomic<PyObject*>& slot, PyObject* made) {
    PyObject* expected = nullptr;
    if (slot.compare_exchange_strong(expected, made, std::memory_order_acq_rel)) return made;
    Py_DECREF(made);
    return expected;
}

// Pickling. The classes are no attributes of the module, so pickle cannot find one by its name:
// each class gets a reducer in copyreg's dispatch table when it is made, which pickle,
// multiprocessing's pickler and cloudpickle all consult, and the class itself gains no
// attribute. An instance reduces as BaseException.__reduce__ would reduce it, its class named
// by text: the module's private function _restore_error, called with the class's name and the
// instance's args, gives an instance of the class of that name in the unpickling process, the
// one its raises use (made there if it was not yet), and the instance's attributes (its
// __notes__, say) are its state.

// The reducer of one class; `name` is the class's name.
PyObject* reduce_error(PyObject* name, PyObject* exception) {
    return call_boundary([&]() -> PyResult<PyObject*> {
        PyObject* restorer = error_restorer();
        if (!restorer) return PythonErrorPending{};
        Ref args = Ref::steal(PyObject_GetAttrString(exception, "args"));
        if (!args) return PythonErrorPending{};
        Ref state = Ref::steal(PyObject_GetAttrString(exception, "__dict__"));
        if (!state) return PythonErrorPending{};
        Ref call = Ref::steal(PyTuple_Pack(2, name, args.get()));
        if (!call) return PythonErrorPending{};
        const bool stateless = PyDict_Check(state.get()) && PyDict_GET_SIZE(state.get()) == 0;
        PyObject* reduced = stateless ? PyTuple_Pack(2, restorer, call.get())
                                      : PyTuple_Pack(3, restorer, call.get(), state.get());
        if (!reduced) return PythonErrorPending{};
        return reduced;
    });
}

PyMethodDef g_reduce_def{"_reduce_error", reduce_error, METH_O, nullptr};

// copyreg's dispatch table (borrowed), fetched once, as pickle itself does; null with the
// interpreter's error pending when it cannot be.
PyObject* dispatch_table() {
    if (PyObject* table = g_dispatch_table.load(std::memory_order_acquire)) return table;
    Ref copyreg = Ref::steal(PyImport_ImportModule("copyreg"));
    if (!copyreg) return nullptr;
    PyObject* table = PyObject_GetAttrString(copyreg.get(), "dispatch_table");
    if (!table) return nullptr;
    return publish(g_dispatch_table, table);
}

bool add_reducer(PyObject* cls, std::string_view name) {
    PyObject* table = dispatch_table();
    if (!table) return false;
    Ref text = Ref::steal(new_str(name));
    if (!text) return false;
    Ref reducer = Ref::steal(PyCFunction_NewEx(&g_reduce_def, text.get(), nullptr));
    return reducer && PyObject_SetItem(table, cls, reducer.get()) == 0;
}

// Makes the class "orv_sdk.<name>" and its reducer, and publishes it in `slot` unless another
// thread published one meanwhile; the stored class is returned (borrowed). Null with the
// interpreter's error pending when it cannot be made.
PyObject* make_class(std::atomic<PyObject*>& slot, std::string_view name, PyObject* base, const char* doc) {
    const std::string full_name = "orv_sdk." + std::string(name);
    PyObject* made = PyErr_NewExceptionWithDoc(full_name.c_str(), doc, base, nullptr);
    if (!made) return nullptr;
    // A class whose reducer cannot be added (no memory left, or copyreg gone at the interpreter's
    // end) is raised all the same: only its exceptions do not pickle.
    const bool reduced = add_reducer(made, name);
    if (!reduced) PyErr_Clear();
    PyObject* expected = nullptr;
    if (slot.compare_exchange_strong(expected, made, std::memory_order_acq_rel)) return made;
    // Another thread's class is kept: this one's reducer goes with it.
    if (reduced && PyObject_DelItem(dispatch_table(), made) < 0) PyErr_Clear();
    Py_DECREF(made);
    return expected;
}

PyObject* fault_class() {
    if (PyObject* cls = g_fault_class.load(std::memory_order_acquire)) return cls;
    return make_class(g_fault_class, kFaultName, PyExc_BaseException, kFaultDoc);
}

// _restore_error(class_name, args): an instance of the class of that name, `args` its arguments.
PyObject* restore_error(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return call_boundary([&]() -> PyResult<PyObject*> {
        PyObject* values[2];
        ORV_TRY_VOID(parse_fast_args({"_restore_error", {"class_name", "args"}, 2}, args, nargs, kwnames, values));
        const std::string name = ORV_TRY(convert_arg(values[0], "class_name", to_text));
        Ref call_args = ORV_TRY(convert_arg(values[1], "args", [](PyObject* o) -> PyResult<Ref> {
            if (!PyTuple_Check(o)) return type_mismatch_error(o, "PyTuple");
            return Ref::borrow(o);
        }));
        PyObject* cls = nullptr;
        if (name == kFaultName) {
            cls = fault_class();
            if (!cls) return PythonErrorPending{};
        } else {
            for (std::size_t i = 0; i < kErrorKindCount && !cls; ++i) {
                if (kVariants[i].class_name != name) continue;
                cls = exception_class(static_cast<ErrorKind>(i));
                if (!cls) return PythonErrorPending{};
            }
        }
        if (!cls) {
            PyErr_Format(PyExc_ValueError, "orv_sdk has no exception class named %R", values[0]);
            return PythonErrorPending{};
        }
        PyObject* restored = PyObject_Call(cls, call_args.get(), nullptr);
        if (!restored) return PythonErrorPending{};
        return restored;
    });
}

PyMethodDef g_restore_def{
    "_restore_error", as_cfunction(restore_error), METH_FASTCALL | METH_KEYWORDS,
    "_restore_error(class_name, args)\n--\n\n"
    "An exception of the module rebuilt from its pickled form: the class of that name, made on\n"
    "first use, called with args."};

}  // namespace

std::string_view exception_class_name(ErrorKind kind) {
    return kVariants[static_cast<std::size_t>(kind)].class_name;
}

ChainError ChainError::context(std::string message) const {
    std::vector<std::string> causes;
    causes.reserve(causes_.size() + 1);
    causes.push_back(message_);
    causes.insert(causes.end(), causes_.begin(), causes_.end());
    return ChainError(std::move(message), std::move(causes));
}

std::string ChainError::to_string() const {
    std::string out = message_;
    for (const auto& cause : causes_) {
        out += ": ";
        out += cause;
    }
    return out;
}

std::string BindingWalletError::to_string() const {
    switch (kind_) {
        case Kind::Wallet: return "Wallet error: " + a_;
        case Kind::TokenSymbolConversion: return "TokenSymbol conversion error: " + a_;
        case Kind::IdentifierConversion: return "Identifier conversion error: " + a_;
        case Kind::EthAddrConversion: return "EthAddr conversion error: " + a_;
        case Kind::Serialization: return "Serialization error: " + a_;
        case Kind::UninitializedWallet: return "Uninitialized Wallet constructor without set_state";
        case Kind::KeyNotFound: return "Key not found map: `" + a_ + "`";
        case Kind::DecimalConversion:
            return "failed to convert decimal value: `" + a_ + " to decimal` due to `" + b_ + "`";
    }
    return {};
}

PythonErrorText PythonErrorText::take() {
    Ref value = take_pending_exception();
    if (!value) return {"SystemError: attempted to fetch exception but none was set"};
    return of(value.get());
}

PythonErrorText PythonErrorText::of(PyObject* exception) {
    PyObject* value = exception;
    std::string text = "<unknown>";
    Ref qualname = Ref::steal(PyType_GetQualName(Py_TYPE(value)));
    if (!qualname || !str_of(qualname.get(), text)) {
        PyErr_Clear();
        text = "<unknown>";
    }
    std::string value_text;
    if (str_of(value, value_text)) {
        text += ": ";
        text += value_text;
    } else {
        text += ": <exception str() failed>";
    }
    return {std::move(text)};
}

std::string Error::to_string() const {
    const VariantText& v = kVariants[static_cast<std::size_t>(kind_)];
    switch (kind_) {
        case ErrorKind::GuardDropped:
        case ErrorKind::DownCastPayload:
        case ErrorKind::DownCastProtocol:
        case ErrorKind::MutexLockFailed:
            return std::string(v.prefix);  // fixed texts, no payload
        default:
            break;
    }
    std::string out;
    out.reserve(v.prefix.size() + payload_.size() + v.suffix.size());
    out += v.prefix;
    out += payload_;
    out += v.suffix;
    return out;
}

std::string Error::debug() const {
    static constexpr std::array<std::string_view, kErrorKindCount> kNames{
        "SetGlobalDefault", "SimulatorBuilder", "SimulatorBuild", "SimulatorRun", "Pythonize", "ProtocolFactory",
        "FactoryAttrNotCallable", "Binding", "StackBinding", "AttrNotCallable", "GuardDropped", "Simulator",
        "Parameters", "Json", "Yaml", "RmpSer", "RmpDe", "DownCastPayload", "DownCastProtocol", "MutexLockFailed",
        "MicroLanguage", "Parse", "ParseAddr", "Garde", "Validation", "InvalidTimeStamp", "Wallet", "ConversionU128",
        "LedraDataProvider"};
    const std::string name(kNames[static_cast<std::size_t>(kind_)]);
    // The payload is kept as its text: it shows as that text, quoted.
    const auto member = [&](std::string_view key, const std::string& value) {
        return name + " { " + std::string(key) + ": " + value + " }";
    };
    switch (kind_) {
        case ErrorKind::GuardDropped:
        case ErrorKind::DownCastPayload:
        case ErrorKind::DownCastProtocol:
        case ErrorKind::MutexLockFailed:
            return name;
        case ErrorKind::FactoryAttrNotCallable:
        case ErrorKind::AttrNotCallable:
            return member("name", serde::debug_quoted(payload_));
        case ErrorKind::InvalidTimeStamp:
            return member("timestamp", payload_);
        case ErrorKind::Wallet:
        case ErrorKind::ConversionU128:
            return member("error", serde::debug_quoted(payload_));
        case ErrorKind::StackBinding: {
            // The Python error's text, a line feed, the traceback.
            const auto cut = payload_.find('\n');
            const std::string source = payload_.substr(0, cut);
            const std::string trace = cut == std::string::npos ? std::string() : payload_.substr(cut + 1);
            return name + " { source: " + serde::debug_quoted(source) + ", stacktrace: " + serde::debug_quoted(trace) +
                   " }";
        }
        default:
            return member("source", serde::debug_quoted(payload_));
    }
}

PyObject* exception_class(ErrorKind kind) {
    auto& slot = g_exception_slots[static_cast<std::size_t>(kind)];
    if (PyObject* cls = slot.load(std::memory_order_acquire)) return cls;
    PyObject* cls = make_class(slot, exception_class_name(kind), PyExc_Exception, nullptr);
    if (!cls) {
        PyErr_Clear();
        raise_fault("Failed to initialize new exception type.");
    }
    return cls;
}

PyObject* error_restorer() {
    if (PyObject* restorer = g_restorer.load(std::memory_order_acquire)) return restorer;
    // Named orv_sdk._restore_error, where pickle finds it: the module adds it under that name.
    Ref module_name = Ref::steal(new_str("orv_sdk"));
    if (!module_name) return nullptr;
    PyObject* made = PyCFunction_NewEx(&g_restore_def, nullptr, module_name.get());
    if (!made) return nullptr;
    return publish(g_restorer, made);
}

PyObject* raise(const Error& error) {
    PyObject* cls = exception_class(error.kind());
    if (!cls) return nullptr;
    Ref message = Ref::steal(new_str(error.to_string()));
    if (!message) return nullptr;
    PyErr_SetObject(cls, message.get());
    return nullptr;
}

PyObject* raise(const CallError& error) {
    if (error.error()) return raise(*error.error());
    if (!PyErr_Occurred())
        PyErr_SetString(PyExc_SystemError, "attempted to fetch exception but none was set");
    return nullptr;
}

Ref take_pending_exception() {
#if PY_VERSION_HEX >= 0x030C0000
    // The three-part fetch is deprecated from 3.12 on.
    return Ref::steal(PyErr_GetRaisedException());
#else
    PyObject *type = nullptr, *value = nullptr, *tb = nullptr;
    PyErr_Fetch(&type, &value, &tb);
    if (!type) return {};
    PyErr_NormalizeException(&type, &value, &tb);
    if (tb && value) PyException_SetTraceback(value, tb);
    Py_XDECREF(type);
    Py_XDECREF(tb);
    return Ref::steal(value);
#endif
}

void restore_exception(Ref exception) {
    if (!exception) return;
#if PY_VERSION_HEX >= 0x030C0000
    PyErr_SetRaisedException(exception.release());
#else
    PyObject* value = exception.release();
    PyObject* type = reinterpret_cast<PyObject*>(Py_TYPE(value));
    Py_INCREF(type);
    PyErr_Restore(type, value, PyException_GetTraceback(value));
#endif
}

void raise_with_cause(PyObject* type, const std::string& message, Ref cause) {
    PyErr_SetString(type, message.c_str());
    if (!cause) return;
    Ref raised = take_pending_exception();
    if (!raised) return;
    PyException_SetCause(raised.get(), cause.release());  // steals the cause
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(raised.get())), raised.get());
}

void raise_fault(std::string_view message) {
    PyObject* cls = fault_class();
    if (!cls) return;  // the interpreter's own error stays pending
    Ref text = Ref::steal(new_str(message));
    if (!text) return;
    PyErr_SetObject(cls, text.get());
}

}  // namespace orv::py
