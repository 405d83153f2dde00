#include "python/bindings/any_py.hpp"

#include <mutex>
#include <vector>

#include "base/process_fork.hpp"
#include "python/bindings/call.hpp"
#include "python/pyapi/args.hpp"
#include "python/state/support.hpp"
#include "serde/describe.hpp"

namespace orv::py::bindings {

namespace {

std::mutex g_parked_mutex;
std::vector<PyObject*> g_parked;

// Objects are parked by threads without the interpreter lock (a worker, say): the lock is held
// across a fork, and a child releases the parent's parked references as its own.
void install_parked_fork_handlers() {
    at_fork::install(at_fork::Stage::parked_objects, {
        [] { g_parked_mutex.lock(); },
        [] { g_parked_mutex.unlock(); },
        [] { g_parked_mutex.unlock(); },
    });
}

InternedName kDill{"dill"};

// dill.<name>, or null with the exception pending.
Ref dill_function(const char* name) {
    PyObject* module_name = kDill.get();
    if (!module_name) return {};
    Ref module = Ref::steal(PyImport_Import(module_name));
    if (!module) return {};
    return Ref::steal(PyObject_GetAttrString(module.get(), name));
}

// The byte values of a dumps() result: a str is refused, any other sequence is read item by
// item, each an integer 0..255 (a bytes object among them).
bool byte_values(PyObject* o, std::string& out) {
    if (PyBytes_Check(o)) {
        out.assign(PyBytes_AS_STRING(o), static_cast<std::size_t>(PyBytes_GET_SIZE(o)));
        return true;
    }
    auto values = to_list(o, to_u8);
    if (!values) return false;
    out.assign(values->begin(), values->end());
    return true;
}

}  // namespace

AnyPyClass::AnyPyClass(const AnyPyClass& other) : object_(other.object_) {
    if (!object_) return;
    if (PyGILState_Check()) {
        Py_INCREF(object_);
        return;
    }
    // The simulator copies its bindings under the lock; a copy made elsewhere takes it.
    GilHold gil;
    Py_INCREF(object_);
}

AnyPyClass::~AnyPyClass() {
    if (!object_) return;
    if (PyGILState_Check()) {
        drop_reference(object_);
        return;
    }
    install_parked_fork_handlers();
    std::lock_guard lock(g_parked_mutex);
    g_parked.push_back(object_);
}

std::string AnyPyClass::debug() const { return "AnyPyClass { object: " + state::py_object_debug(object_) + " }"; }

void release_parked_references() {
    std::vector<PyObject*> parked;
    {
        std::lock_guard lock(g_parked_mutex);
        if (g_parked.empty()) return;
        parked.swap(g_parked);
    }
    for (PyObject* o : parked) drop_reference(o);
}

serde::Status write_dill(serde::Writer& w, const AnyPyClass& object) {
    std::string bytes;
    ORV_TRY_VOID(with_gil([&]() -> serde::Status {
        Ref dumps = dill_function("dumps");
        if (!dumps) return Unexpected(serde::custom(PythonErrorText::take().text));
        Ref dumped = Ref::steal(PyObject_CallOneArg(dumps.get(), object.get()));
        if (!dumped) return Unexpected(serde::custom(callback_error().to_string()));
        if (!byte_values(dumped.get(), bytes)) return Unexpected(serde::custom(PythonErrorText::take().text));
        return {};
    }));
    ORV_TRY_VOID(w.begin_seq(bytes.size()));
    for (char c : bytes) ORV_TRY_VOID(w.write_u64(static_cast<unsigned char>(c)));
    return w.end_seq();
}

serde::Res<AnyPyClass> read_dill(serde::Reader& r) {
    std::vector<std::uint8_t> bytes;
    ORV_TRY_VOID(serde::Serde<std::vector<std::uint8_t>>::read(r, bytes));
    return with_gil([&]() -> serde::Res<AnyPyClass> {
        Ref data = Ref::steal(PyBytes_FromStringAndSize(reinterpret_cast<const char*>(bytes.data()),
                                                        static_cast<Py_ssize_t>(bytes.size())));
        if (!data) return Unexpected(serde::custom(PythonErrorText::take().text));
        Ref loads = dill_function("loads");
        if (!loads) return Unexpected(serde::custom(PythonErrorText::take().text));
        Ref loaded = Ref::steal(PyObject_CallOneArg(loads.get(), data.get()));
        if (!loaded) return Unexpected(serde::custom(callback_error().to_string()));
        return AnyPyClass(std::move(loaded));
    });
}

}  // namespace orv::py::bindings
