// Start-up of the extension module orv_sdk and its module functions.
//
// The module object is made once per process: importing it again (even after it was removed
// from sys.modules) gives the same object. The body adds the module-level classes in the
// order of kModuleClasses, then the submodules implementations, ledra and test_common, then
// the functions version, full_version and activate_log, each name appended to __all__, then the
// private function _restore_error through which the exceptions pickle (not in __all__), and
// ends with the trace event "Init orv_sdk module".
//
// Adding a class of another area: declare its PyClass in that area's header, include it here
// and put its address into the entry of its name. Entries without class are skipped.

#include <atomic>
#include <cstdint>
#include <span>

#include "fields/types.hpp"
#include "lang/register.hpp"
#include "ledra/register.hpp"
#include "log/log.hpp"
#include "python/build_report.hpp"
#include "python/pyapi/class.hpp"
#include "python/pyapi/errors.hpp"
#include "python/pyapi/object.hpp"
#include "uniswap_v3/register.hpp"
#include "uniswap_v3/fields/types.hpp"
#include "python/simulator/classes.hpp"
#include "python/state/classes.hpp"
#include "python/bindings/classes.hpp"
#include "python/ledra/provider.hpp"
#include "python/ledra/rows.hpp"

namespace orv::py {

namespace {

constexpr int kModuleApiVersion = 1013;

// One entry of a module's contents: a class or a function, by name.
struct ModuleEntry {
    const char* name;
    PyClass* cls = nullptr;
    PyMethodDef* function = nullptr;
};

// ---------------------------------------------------------------------------------------------
// Module functions

PyObject* str_result(const std::string& text) {
    return call_boundary([&]() -> PyResult<PyObject*> {
        PyObject* s = new_str(text);
        if (!s) return PythonErrorPending{};
        return s;
    });
}

PyObject* fn_version(PyObject*, PyObject*) {
    return str_result(std::string(library_build_info().version));
}

PyObject* fn_full_version(PyObject*, PyObject*) {
    return str_result(build_report(library_build_info()));
}

PyObject* fn_activate_log(PyObject*, PyObject*) {
    return call_boundary([]() -> PyResult<PyObject*> {
        auto installed = log::activate_log();
        if (!installed) return installed.error();
        Py_RETURN_NONE;
    });
}

PyObject* fn_ledra_full_version(PyObject*, PyObject*) {
    return str_result(build_report(ledra_build_info()));
}

PyMethodDef g_version_def{"version", fn_version, METH_NOARGS,
                          "version()\n--\n\nReturn the version of the library"};
PyMethodDef g_full_version_def{
    "full_version", fn_full_version, METH_NOARGS,
    "full_version()\n--\n\nFull version and build info\n\nReturn all build details about the library."};
PyMethodDef g_activate_log_def{"activate_log", fn_activate_log, METH_NOARGS, "activate_log()\n--\n\n"};
PyMethodDef g_ledra_full_version_def{"full_version", fn_ledra_full_version, METH_NOARGS,
                                     "full_version()\n--\n\n"};

// ---------------------------------------------------------------------------------------------
// Contents, in the order they are added

ModuleEntry kModuleClasses[] = {
    {"ProtocolFactoryAdapter", &bindings::factory_adapter_class},
    {"MetricName", &simulator::metric_name_class},
    {"ObservableDescription", &simulator::observable_description_class},
    {"Metrics", &bindings::metrics_class},
    {"Parameters", &simulator::parameters_class},
    {"SealedParameters", &simulator::sealed_parameters_class},
    {"MutBuilderSharedState", &state::mut_builder_shared_state_class},
    {"MutSharedState", &state::mut_shared_state_class},
    {"RefSharedState", &state::ref_shared_state_class},
    {"RevertibleSharedState", &state::revertible_shared_state_class},
    {"SimulationClock", &state::simulation_clock_class},
    {"SimulationTime", &state::simulation_time_class},
    {"Simulator", &simulator::simulator_class},
    {"SimulatorBuilder", &simulator::simulator_builder_class},
    {"TxRequest", &bindings::tx_request_class},
    {"LPTokenUniv3", &state::lp_token_univ3_class},
    {"StateERC721", &state::state_erc721_class},
    {"TokenMetadata", &state::token_metadata_class},
    {"WalletState", &state::wallet_state_class},
    {"Wallet", &state::wallet_class},
};

ModuleEntry kModuleFunctions[] = {
    {"version", nullptr, &g_version_def},
    {"full_version", nullptr, &g_full_version_def},
    {"activate_log", nullptr, &g_activate_log_def},
};

ModuleEntry kImplementationsContents[] = {
    {"uniswap_v3_native_factory", nullptr, &bindings::uniswap_v3_native_factory_def},
};

ModuleEntry kLedraContents[] = {
    {"BlockNumberOrTimestamp", &ledra_py::block_number_or_timestamp_class},
    {"full_version", nullptr, &g_ledra_full_version_def},
    {"LedraDataProvider", &ledra_py::ledra_data_provider_class},
};

ModuleEntry kTestCommonContents[] = {
    {"assert_protocol_native", nullptr, &simulator::assert_protocol_native_def},
};

// ---------------------------------------------------------------------------------------------
// Adding to a module

PyResult<void> append_to_all(PyObject* module, PyObject* name) {
    PyObject* dict = PyModule_GetDict(module);  // borrowed
    PyObject* all = PyDict_GetItemString(dict, "__all__");
    Ref created;
    if (!all) {
        created = Ref::steal(PyList_New(0));
        if (!created || PyDict_SetItemString(dict, "__all__", created.get()) < 0)
            return PythonErrorPending{};
        all = created.get();
    }
    if (PyList_Append(all, name) < 0) return PythonErrorPending{};
    return {};
}

PyResult<void> add_named(PyObject* module, PyObject* name, PyObject* value) {
    ORV_TRY_VOID(append_to_all(module, name));
    if (PyObject_SetAttr(module, name, value) < 0) return PythonErrorPending{};
    return {};
}

PyResult<void> add_entries(PyObject* module, std::span<const ModuleEntry> entries) {
    Ref module_name = Ref::steal(PyModule_GetNameObject(module));
    if (!module_name) return PythonErrorPending{};
    for (const auto& entry : entries) {
        if (entry.cls) {
            PyTypeObject* type = entry.cls->try_type();
            if (!type) return PythonErrorPending{};
            Ref name = Ref::steal(PyUnicode_FromString(entry.name));
            if (!name) return PythonErrorPending{};
            ORV_TRY_VOID(add_named(module, name.get(), reinterpret_cast<PyObject*>(type)));
        } else if (entry.function) {
            Ref fn = Ref::steal(PyCFunction_NewEx(entry.function, module, module_name.get()));
            if (!fn) return PythonErrorPending{};
            Ref name = Ref::steal(PyObject_GetAttrString(fn.get(), "__name__"));
            if (!name) return PythonErrorPending{};
            ORV_TRY_VOID(add_named(module, name.get(), fn.get()));
        }
    }
    return {};
}

// ---------------------------------------------------------------------------------------------
// Module objects, each made once per process

struct ModuleCell {
    PyModuleDef def;
    PyResult<void> (*body)(PyObject*);
    std::atomic<std::int64_t> interpreter{-1};
    std::atomic<PyObject*> module{nullptr};
};

// A new reference to the cell's module, made and filled on first use.
PyResult<PyObject*> module_of(ModuleCell& cell) {
    std::int64_t id = PyInterpreterState_GetID(PyInterpreterState_Get());
    if (id == -1) return PythonErrorPending{};
    std::int64_t expected = -1;
    if (!cell.interpreter.compare_exchange_strong(expected, id) && expected != id) {
        PyErr_SetString(PyExc_ImportError,
                        "orv_sdk cannot be loaded into sub-interpreters of the process");
        return PythonErrorPending{};
    }
    if (PyObject* m = cell.module.load(std::memory_order_acquire)) {
        Py_INCREF(m);
        return m;
    }
    Ref module = Ref::steal(PyModule_Create2(&cell.def, kModuleApiVersion));
    if (!module) return PythonErrorPending{};
    ORV_TRY_VOID(cell.body(module.get()));
    PyObject* stored = nullptr;
    if (!cell.module.compare_exchange_strong(stored, module.get())) {
        Py_INCREF(stored);
        return stored;
    }
    Py_INCREF(module.get());  // the cell keeps one reference for the life of the process
    return module.release();
}

PyResult<void> implementations_body(PyObject* m) { return add_entries(m, kImplementationsContents); }
PyResult<void> ledra_body(PyObject* m) { return add_entries(m, kLedraContents); }
PyResult<void> test_common_body(PyObject* m) {
    ORV_TRY_VOID(add_entries(m, kTestCommonContents));
    ORV_TRY_VOID(simulator::add_test_support(m));
    ORV_TRY_VOID(bindings::add_test_support(m));
    ORV_TRY_VOID(state::add_test_support(m));
    return ledra_py::add_test_support(m);
}
PyResult<void> orv_sdk_body(PyObject* m);

ModuleCell g_orv_sdk{
    {PyModuleDef_HEAD_INIT, "orv_sdk",
     "This module is the python Binding API.\nIt's expose every public item available for python.",
     0, nullptr, nullptr, nullptr, nullptr, nullptr},
    orv_sdk_body};
ModuleCell g_implementations{
    {PyModuleDef_HEAD_INIT, "implementations", "", 0, nullptr, nullptr, nullptr, nullptr, nullptr},
    implementations_body};
ModuleCell g_ledra{
    {PyModuleDef_HEAD_INIT, "ledra", "", 0, nullptr, nullptr, nullptr, nullptr, nullptr}, ledra_body};
ModuleCell g_test_common{
    {PyModuleDef_HEAD_INIT, "test_common", "", 0, nullptr, nullptr, nullptr, nullptr, nullptr},
    test_common_body};

PyResult<void> orv_sdk_body(PyObject* m) {
    // The shared-state handles' get_parameters() returns SealedParameters objects.
    simulator::install_sealed_parameters();
    ORV_TRY_VOID(add_entries(m, kModuleClasses));
    for (ModuleCell* sub : {&g_implementations, &g_ledra, &g_test_common}) {
        Ref submodule = Ref::steal(ORV_TRY(module_of(*sub)));
        Ref name = Ref::steal(PyModule_GetNameObject(submodule.get()));
        if (!name) return PythonErrorPending{};
        ORV_TRY_VOID(add_named(m, name.get(), submodule.get()));
    }
    ORV_TRY_VOID(add_entries(m, kModuleFunctions));
    // Where pickle finds what rebuilds the module's exceptions (pyapi/errors.hpp): private, so
    // not in __all__.
    PyObject* restorer = error_restorer();
    if (!restorer || PyObject_SetAttrString(m, "_restore_error", restorer) < 0) return PythonErrorPending{};
    ORV_EVENT(log::Level::trace, "orv_sdk::orv_sdk", "Init orv_sdk module");
    return {};
}

}  // namespace

}  // namespace orv::py

PyMODINIT_FUNC PyInit_orv_sdk(void) {
    // Type families are filled before anything can be read.
    orv::fields::register_fields_types();
    orv::lang::register_lang_types();
    orv::univ3::register_uniswap_v3_types();
    orv::ledra::register_ledra_types();
    orv::univ3::register_uniswap_v3_field_types();
    orv::py::bindings::register_python_binding_types();
    return orv::py::call_boundary([] { return orv::py::module_of(orv::py::g_orv_sdk); });
}
