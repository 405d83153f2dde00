/*
 * Adapts a Python protocol-factory object to the core's factory interface and exposes any factory
 * to Python through the ProtocolFactoryAdapter class. from_python_class checks that the five
 * methods are callable, reads and validates id(), and calls each schema method once, so a bad
 * schema already fails when the adapter is made. Every schema accessor calls Python again under
 * the lock and parses the JSON it returns. build validates the config against freshly fetched
 * schemas, lends the time and builder state for the call, then binds the returned objects. Inside
 * this file errors are the bindings' Error, and they become the core's ContextError at its
 * interface.
 */
#include "python/bindings/factory_binding.hpp"

#include <vector>

#include "python/bindings/frame.hpp"
#include "python/bindings/generator_binding.hpp"
#include "python/bindings/observable_calls.hpp"
#include "python/bindings/protocol_binding.hpp"
#include "python/bindings/py_values.hpp"
#include "python/pyapi/args.hpp"
#include "python/state/support.hpp"
#include "serde/codec.hpp"
#include "serde/json_schema_validate.hpp"
#include "sim/errors/debug.hpp"
#include "sim/shared_state/state_debug.hpp"
#include "uniswap_v3/pool/native_factory.hpp"

namespace orv::py::bindings {

namespace {

// Trace target for the factory binding's method traces and message events; kAdapterTarget traces
// only the adapter's constructor.
constexpr std::string_view kTarget = "orv_sdk::object_binding::protocol_factory_binding";
constexpr std::string_view kAdapterTarget = "orv_sdk::adapters::protocol_factory";

// The FactoryError whose text is `text` ("Error factory: " + text).
Error factory_error(std::string text) { return Error::from_payload(ErrorKind::ProtocolFactory, std::move(text)); }

// str() of the pending exception: the binding layer's conversion error as FactoryError shows it.
std::string pending_message() {
    // Taking the exception clears it. With no exception pending, or when str() of it fails, the
    // text is "<unknown>".
    Ref e = take_pending_exception();
    std::string text;
    if (!e || !str_of(e.get(), text)) text = "<unknown>";
    return text;
}

// One schema method's document. The factory is named in every failure.
Result<serde::Value, Error> schema_of(PyObject* factory, InternedName& method, std::string_view factory_id) {
    // For factory id "uni" and common_schema, every failure text starts "factory uni:
    // common_schema() ", and the cause follows.
    const std::string where = "factory " + std::string(factory_id) + ": " + method.text() + "() ";
    return with_gil([&]() -> Result<serde::Value, Error> {
        Ref result = Ref::steal(call_method(factory, method));
        // callback_error consumes the pending exception, so its whole formatted text, traceback
        // included, is nested inside the FactoryError.
        if (!result) return Unexpected(factory_error(where + "raised " + callback_error().to_string()));
        auto text = to_text(result.get());
        if (!text) return Unexpected(factory_error(where + "did not return a str: " + pending_message()));
        auto document = serde::from_json<serde::Value>(*text);
        if (!document) return Unexpected(factory_error(where + "did not return JSON: " + document.error().to_string()));
        // Only a JSON object or a boolean is accepted as a schema. Any other JSON value fails here
        // with the returned text quoted.
        if (!document->get<serde::Object>() && !document->get<bool>())
            return Unexpected(factory_error(where + "did not return a JSON-schema document: " + *text));
        return std::move(document).value();
    });
}

// Wraps schema_of in a MethodTrace that records Ok with the document or Err with the text. The
// error then reaches the core as text only.
Result<serde::Value, sim::ContextError> traced_schema(const AnyPyClass& inner, InternedName& method,
                                                      const SimpleIdentifier& id) {
    state::MethodTrace trace(kTarget, method.text());
    auto document = schema_of(inner.get(), method, id.as_str());
    trace.result([&] {
        if (!document) return "Err(" + sim::debug_text(document.error().to_string()) + ")";
        return "Ok(" + sim::json_value_debug(*document) + ")";
    });
    if (!document) return Unexpected(core_error(document.error()));
    return std::move(document).value();
}

// Checks a section against a schema; the section itself is handed on unchanged.
Result<void, sim::ContextError> check_section(const serde::Value& section, const serde::Value& schema,
                                              const SimpleIdentifier& id) {
    // The validator's error becomes the cause under a message that names the factory id.
    auto checked = serde::validate_json_against_schema(section, schema);
    if (checked) return {};
    return Unexpected(sim::ContextError("Protocol provided an invalid config for " + id.to_string(),
                                        sim::ContextError(checked.error())));
}

// Generators bound from a factory's build, handed over when the assembly asks for them.
class BoundGenerators final : public lang::GeneratorSource {
public:
    explicit BoundGenerators(std::vector<lang::BoxedGenerator> generators) : generators_(std::move(generators)) {}
    Result<std::vector<lang::BoxedGenerator>, sim::ContextError> generators(const sim::SimulationTime&,
                                                                            sim::BuilderSharedState&) override {
        // The generators are moved out, so they are handed over once. A later call returns the
        // moved-from vector.
        return std::move(generators_);
    }

private:
    std::vector<lang::BoxedGenerator> generators_;
};

// The two lists of a build() result; any other shape is the FactoryError carrying the
// conversion's text.
Result<std::pair<std::vector<Ref>, std::vector<Ref>>, Error> build_lists(PyObject* result) {
    // The conversions run inside a lambda so that a failure in pair_of or either to_list returns
    // early to one shared check.
    auto lists = [&]() -> PyResult<std::pair<std::vector<Ref>, std::vector<Ref>>> {
        auto [protocols, generators] = ORV_TRY(pair_of(result));
        auto p = ORV_TRY(to_list(protocols, to_object));
        auto g = ORV_TRY(to_list(generators, to_object));
        return std::pair{std::move(p), std::move(g)};
    }();
    // For example, a build() that returns a single list instead of a pair fails here with the
    // FactoryError carrying str() of the conversion's exception.
    if (!lists) return Unexpected(factory_error(pending_message()));
    return std::move(lists).value();
}

// The objects bound one by one, in order; the first failure ends the conversion (the bindings
// made so far are dropped, the objects not yet bound released).
Result<lang::FactoryBuild, Error> bind_lists(std::vector<Ref> protocols, std::vector<Ref> generators) {
    lang::FactoryBuild out;
    out.protocols.reserve(protocols.size());
    // ORV_TRY returns the first binding failure. Bindings already made die with out, and the
    // remaining Refs are released with the parameter vectors.
    for (auto& p : protocols) out.protocols.push_back(ORV_TRY(protocol_binding_from_py(std::move(p))));
    std::vector<lang::BoxedGenerator> bound;
    bound.reserve(generators.size());
    for (auto& g : generators) bound.push_back(ORV_TRY(tx_generator_binding_from_py(std::move(g))));
    // A source is added only when there are generators, so generator_sources ends up holding
    // either no source or exactly one.
    if (!bound.empty()) out.generator_sources.push_back(std::make_unique<BoundGenerators>(std::move(bound)));
    return out;
}

// For the build trace, this prints the protocols' debug texts and only the count of generator
// sources.
std::string build_debug(const lang::FactoryBuild& b) {
    std::vector<std::string> protocols;
    for (const auto& p : b.protocols) protocols.push_back(p->debug());
    return "(" + sim::debug_list(protocols) + ", " + std::to_string(b.generator_sources.size()) + " generator sources)";
}

}  // namespace

std::string ProtocolFactoryBinding::debug() const {
    return sim::debug_record("ProtocolFactoryBinding",
                             {{"inner", state::py_object_debug(inner_.get())}, {"id", id_.debug()}});
}

// Nothing is cached: each accessor calls the Python method again.
Result<serde::Value, sim::ContextError> ProtocolFactoryBinding::simulation_schema() const {
    return traced_schema(inner_, factory_methods().simulation_schema, id_);
}
Result<serde::Value, sim::ContextError> ProtocolFactoryBinding::backtest_schema() const {
    return traced_schema(inner_, factory_methods().backtest_schema, id_);
}
Result<serde::Value, sim::ContextError> ProtocolFactoryBinding::common_schema() const {
    return traced_schema(inner_, factory_methods().common_schema, id_);
}

Result<lang::FactoryBuild, sim::ContextError> ProtocolFactoryBinding::build(const sim::SimulationTime& time,
                                                                            sim::BuilderSharedState& state,
                                                                            const serde::Value& common, bool backtest,
                                                                            const serde::Value& section) const {
    // Every entry is checked against the factory's schemas, asked anew for each entry.
    const serde::Value common_document = ORV_TRY(common_schema());
    // The common section is checked first, so when both sections are bad only the common
    // violations are reported.
    ORV_TRY_VOID(check_section(common, common_document, id_));
    // backtest selects backtest_schema(); otherwise simulation_schema() is used.
    const serde::Value section_document = ORV_TRY(backtest ? backtest_schema() : simulation_schema());
    ORV_TRY_VOID(check_section(section, section_document, id_));

    // A config rejected above returns before this trace is opened, so no build trace records it.
    state::MethodTrace trace(kTarget, "build");
    // These events record the section, the time (stop_block printed as Some(n) or None) and the
    // builder state before the call.
    message_event(kTarget, [&] { return sim::json_value_debug(section); });
    message_event(kTarget, [&] {
        return sim::debug_record("SimulationTime", {{"start_block", std::to_string(time.start_block)},
                                                    {"stop_block", time.stop_block ? "Some(" + std::to_string(*time.stop_block) + ")"
                                                                                   : std::string("None")}});
    });
    message_event(kTarget, [&] { return sim::shared_state_debug(state); });
    Result<lang::FactoryBuild, Error> out = with_gil([&]() -> Result<lang::FactoryBuild, Error> {
        std::pair<std::vector<Ref>, std::vector<Ref>> lists;
        {
            // The Python objects lent for the time and the builder state stay usable only until
            // end_loans. The call's result is captured as a value first, so the loans end whether
            // or not the call succeeded.
            state::Loans loans;
            auto called = [&]() -> Result<std::pair<std::vector<Ref>, std::vector<Ref>>, Error> {
                auto builder_object = loans.builder_shared_state(state);
                if (!builder_object) return Unexpected(binding_error(builder_object.error()));
                auto time_object = loans.simulation_time(time);
                if (!time_object) return Unexpected(binding_error(time_object.error()));
                auto common_object = pythonize(common);
                // A config that cannot be turned into Python is the Pythonize error, not a Binding
                // error.
                if (!common_object) return Unexpected(Error::pythonize(common_object.error()));
                auto section_object = pythonize(section);
                if (!section_object) return Unexpected(Error::pythonize(section_object.error()));
                Ref result = Ref::steal(call_method(inner_.get(), factory_methods().build,
                                                    {time_object->get(), builder_object->get(), common_object->get(),
                                                     backtest ? Py_True : Py_False, section_object->get()}));
                // A build() that raises becomes the StackBinding error with Python's traceback.
                if (!result) return Unexpected(callback_error());
                return build_lists(result.get());
            }();
            end_loans(loans);
            // The failure is returned only after end_loans, so it never skips ending the loans.
            lists = ORV_TRY(std::move(called));
        }
        // The objects are bound after the loans have ended, still under the lock.
        return bind_lists(std::move(lists.first), std::move(lists.second));
    });
    trace.result([&] {
        if (!out) return "Err(" + sim::debug_text(out.error().to_string()) + ")";
        return "Ok(" + build_debug(*out) + ")";
    });
    if (!out) return Unexpected(core_error(out.error()));
    return std::move(out).value();
}

Result<std::shared_ptr<ProtocolFactoryBinding>, Error> from_python_class(Ref object) {
    // The interned names are process-wide. The check below and the later calls use the same str
    // objects.
    FactoryMethods& methods = factory_methods();
    // All five methods are checked before id() is called. A missing method gives the Binding error
    // carrying AttributeError, and a non-callable one gives AttrNotCallable.
    if (auto checked = check_callable_attrs(object.get(), methods.list()); !checked)
        return Unexpected(binding_error(checked.error()));
    Ref id_object = Ref::steal(call_method(object.get(), methods.id));
    if (!id_object) return Unexpected(callback_error());
    auto text = to_text(id_object.get());
    // id() must return a str itself, with no str() applied. Any other value is the FactoryError
    // with the conversion's text.
    if (!text) return Unexpected(factory_error(pending_message()));
    auto id = SimpleIdentifier::create(*text);
    // A rejected id is quoted in debug form together with the error from SimpleIdentifier::create.
    if (!id) return Unexpected(factory_error("factory id " + sim::debug_text(*text) + " is not an identifier: " +
                                             id.error().to_string()));
    // Each schema is fetched, validated and then discarded. A bad one returns its FactoryError, so
    // the factory never gets an adapter, and build fetches the schemas again.
    for (InternedName* schema : {&methods.simulation_schema, &methods.backtest_schema, &methods.common_schema})
        ORV_TRY(schema_of(object.get(), *schema, id->as_str()));
    return std::make_shared<ProtocolFactoryBinding>(AnyPyClass(std::move(object)), std::move(*id));
}

// ---------------------------------------------------------------------------------------------
// ProtocolFactoryAdapter

namespace {

// The instance data of the Python class: a shared handle on any factory, Python or built-in.
struct PyProtocolFactoryAdapter {
    lang::SharedProtocolFactory inner;
};

PyObject* adapter_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    return call_boundary([&]() -> PyResult<PyObject*> {
        PyObject* values[1];
        // The constructor takes the single argument py_object.
        ORV_TRY_VOID(state::parse_new_args({"ProtocolFactoryAdapter.__new__", {"py_object"}, 1}, args, kwargs, values));
        state::MethodTrace trace(kAdapterTarget, "from_python_class");
        // The object is borrowed here; the binding holds its own reference, and the caller keeps
        // its reference.
        auto binding = from_python_class(Ref::borrow(values[0]));
        trace.result([&] {
            // An error is traced with its class name, in the form "Err(FactoryError(...))".
            if (!binding) return "Err(" + std::string(binding.error().class_name()) + "(" +
                                 sim::debug_text(binding.error().to_string()) + "))";
            return "Ok(" + (*binding)->debug() + ")";
        });
        if (!binding) return binding.error();
        // The instance is made of `type`, so a subclass of the adapter gets an instance of the
        // subclass.
        return new_instance(type, PyProtocolFactoryAdapter{std::move(*binding)});
    });
}

// The class defines only construction and deallocation; Python sees no methods or attributes on
// it.
ClassSpec describe_adapter() {
    return ClassSpec{
        .name = "ProtocolFactoryAdapter",
        .signature = "(py_object)",
        .basicsize = sizeof(Instance<PyProtocolFactoryAdapter>),
        .slots = {{Py_tp_new, reinterpret_cast<void*>(adapter_new)},
                  {Py_tp_dealloc, reinterpret_cast<void*>(dealloc_instance<PyProtocolFactoryAdapter>)}},
    };
}

// This wraps the built-in Uniswap V3 factory directly, with no Python factory behind it.
// METH_NOARGS means the second argument is unused.
PyObject* uniswap_v3_native_factory(PyObject*, PyObject*) {
    return call_boundary([]() -> PyResult<PyObject*> {
        return new_instance(factory_adapter_class,
                            PyProtocolFactoryAdapter{std::make_shared<univ3::NativeUniswapV3Factory>()});
    });
}

}  // namespace

PyClass factory_adapter_class{describe_adapter};

PyMethodDef uniswap_v3_native_factory_def{"uniswap_v3_native_factory", uniswap_v3_native_factory, METH_NOARGS,
                                          "uniswap_v3_native_factory()\n--\n\n"};

PyResult<lang::SharedProtocolFactory> extract_factory(PyObject* o, const char* arg_name) {
    // take accepts the adapter class or a subclass. Returning inner copies the shared_ptr, which
    // gives the caller a new handle on the same factory.
    auto adapter = ORV_TRY(Shared<PyProtocolFactoryAdapter>::take(o, factory_adapter_class, arg_name));
    return adapter->inner;
}

}  // namespace orv::py::bindings
