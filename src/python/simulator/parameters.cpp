/*
 * Python classes that expose the simulation's parameters and metric names. Parameters holds a
 * mutable loan of a lang::Parameters record. Each of its methods converts its arguments, then
 * locks the record, then adds a protocol or the common token whitelist. SealedParameters reads
 * sealed parameters from one of three places (an owned RunParameters, a ParametersSource, or a
 * loan), and it turns metric names into text and back. MetricName wraps a SimulationField and
 * gives it equality, hashing and a text form. ObservableDescription holds three text lists, which
 * observable_description_from_py resolves against a sealed registry.
 */
#include "python/simulator/parameters.hpp"

#include <algorithm>
#include <functional>
#include <utility>

#include "base/siphash.hpp"
#include "fields/aggregation_fields.hpp"
#include "fields/protocol_documents.hpp"
#include "fields/registry.hpp"
#include "lang/builtin_protocols.hpp"
#include "python/bindings/metric_name_forms.hpp"
#include "python/pyapi/args.hpp"
#include "python/simulator/pythonize.hpp"
#include "python/state/parameters_source.hpp"
#include "python/state/support.hpp"

namespace orv::py::simulator {

namespace {

using state::checked;
// Fast-call convention with keyword names, shared by every method here that takes arguments.
constexpr int kArgs = METH_FASTCALL | METH_KEYWORDS;
using Args = PyObject* const*;

// =============================================================================================
// Parameters

struct ParametersValue {
    // A loan of the simulation's Parameters record; each method locks it through
    // exclusive_loan_access, which fails once the loan has ended.
    std::unique_ptr<sim::RefMutHandle<lang::Parameters>> handle;
};

// Both error kinds become a Python parameters error that carries the chained text from
// alternate().
Error parameters_error(const sim::ContextError& e) { return Error::parameters(ChainError(e.alternate())); }
Error parameters_error(const fields::FieldError& e) { return Error::parameters(ChainError(e.alternate())); }

// The method sequence: arguments bound, receiver borrowed exclusively, arguments converted by
// `convert`, the simulation's record locked, `work` done on it.
template <std::size_t N, class Convert, class Work>
PyObject* parameters_method(PyObject* self, Args args, Py_ssize_t nargs, PyObject* kwnames, const FunctionSignature& sig,
                            Convert&& convert, Work&& work) {
    return call_boundary([&]() -> PyResult<PyObject*> {
        PyObject* values[N];
        ORV_TRY_VOID(parse_fast_args(sig, args, nargs, kwnames, values));
        // The receiver is borrowed exclusively before any argument is converted, so a second
        // borrow or a wrong receiver is reported first.
        auto v = ORV_TRY(Exclusive<ParametersValue>::take(self, parameters_class));
        // Arguments are converted before the record is locked, so a conversion error returns
        // without touching the record.
        auto converted = ORV_TRY(convert(values));
        auto access = state::exclusive_loan_access(*v->handle);
        // A Parameters object kept beyond its `register` call: the record is gone.
        if (!access) throw Fault(access.error().message());
        // An error from `work` goes back to Python as it is; on success the method returns None.
        ORV_TRY_VOID(work(**access, std::move(converted)));
        Py_RETURN_NONE;
    });
}

PyResult<std::vector<std::string>> text_list(PyObject* o) { return to_list(o, to_text); }

PyObject* add_uniswap_v3_protocol(PyObject* self, Args args, Py_ssize_t nargs, PyObject* kwnames) {
    struct In {
        std::string name, token0, token1;
    };
    // N is the number of parameter names in the signature and sizes the array that receives the
    // bound arguments.
    return parameters_method<3>(
        self, args, nargs, kwnames, {"add_uniswap_v3_protocol", {"name", "token0", "token1"}, 3},
        [](PyObject** v) -> PyResult<In> {
            return In{ORV_TRY(convert_arg(v[0], "name", to_text)), ORV_TRY(convert_arg(v[1], "token0", to_text)),
                      ORV_TRY(convert_arg(v[2], "token1", to_text))};
        },
        [](lang::Parameters& p, In in) -> PyResult<void> {
            // The builtin adder checks the name and tokens against the parameters; its
            // ContextError becomes a Python parameters error.
            auto added = lang::add_builtin_uniswap_v3_protocol(p, in.name, in.token0, in.token1);
            if (!added) return parameters_error(added.error());
            return {};
        });
}

PyObject* add_compound_v2_protocol(PyObject* self, Args args, Py_ssize_t nargs, PyObject* kwnames) {
    return parameters_method<1>(
        self, args, nargs, kwnames, {"add_compound_v2_protocol", {"tokens"}, 1},
        [](PyObject** v) { return convert_arg(v[0], "tokens", text_list); },
        [](lang::Parameters& p, std::vector<std::string> tokens) -> PyResult<void> {
            auto added = lang::add_builtin_compound_v2_protocol(p, std::move(tokens));
            if (!added) return parameters_error(added.error());
            return {};
        });
}

// add_yaml_protocol / add_json_protocol: the definition is read first, then the component
// values are converted, then the protocol is added.
template <bool Yaml>
PyObject* add_document_protocol(PyObject* self, Args args, Py_ssize_t nargs, PyObject* kwnames) {
    struct In {
        std::string config, name;
        std::vector<Ref> params;
    };
    return parameters_method<3>(
        self, args, nargs, kwnames,
        {Yaml ? "add_yaml_protocol" : "add_json_protocol", {"config", "name", "params"}, 3},
        [](PyObject** v) -> PyResult<In> {
            return In{ORV_TRY(convert_arg(v[0], "config", to_text)), ORV_TRY(convert_arg(v[1], "name", to_text)),
                      ORV_TRY(convert_arg(v[2], "params", [](PyObject* o) { return to_list(o, to_object); }))};
        },
        [](lang::Parameters& p, In in) -> PyResult<void> {
            auto definition = Yaml ? fields::read_protocol_definition_yaml(in.config)
                                   : fields::read_protocol_definition_json(in.config);
            // A definition that does not parse is reported as a YAML or JSON error, matching the
            // template argument, and nothing is added.
            if (!definition) return Yaml ? Error::yaml(definition.error().to_string()) : Error::json(definition.error().to_string());
            std::vector<serde::Value> values;
            values.reserve(in.params.size());
            // Each Python value becomes a serde JSON value in list order; the first one that fails
            // to convert ends the call before anything is added.
            for (const Ref& item : in.params) values.push_back(ORV_TRY(to_json_value(item.get())));
            // The definition, the protocol name and the converted component values go in together,
            // so the protocol is added in one step or not at all.
            auto added = lang::add_protocol_parsers(p, *definition, in.name, std::move(values));
            if (!added) return parameters_error(added.error());
            return {};
        });
}

PyObject* add_common(PyObject* self, Args args, Py_ssize_t nargs, PyObject* kwnames) {
    return parameters_method<1>(
        self, args, nargs, kwnames, {"add_common", {"tokens"}, 1},
        [](PyObject** v) { return convert_arg(v[0], "tokens", text_list); },
        [](lang::Parameters& p, std::vector<std::string> tokens) -> PyResult<void> {
            // Sets the registry's common whitelist from the token list; its FieldError becomes a
            // Python parameters error.
            auto added = fields::set_common_whitelist(p.registry, tokens);
            if (!added) return parameters_error(added.error());
            return {};
        });
}

ClassSpec describe_parameters() {
    return ClassSpec{
        .name = "Parameters",
        .doc = "mirror of [`simulator::Parameters`]",
        .basicsize = sizeof(Instance<ParametersValue>),
        .slots = {{Py_tp_dealloc, reinterpret_cast<void*>(dealloc_instance<ParametersValue>)}},
        .methods = {{"add_uniswap_v3_protocol", as_cfunction(add_uniswap_v3_protocol), kArgs, "name, token0, token1"},
                    {"add_compound_v2_protocol", as_cfunction(add_compound_v2_protocol), kArgs, "tokens"},
                    {"add_yaml_protocol", as_cfunction(add_document_protocol<true>), kArgs, "config, name, params"},
                    {"add_json_protocol", as_cfunction(add_document_protocol<false>), kArgs, "config, name, params"},
                    {"add_common", as_cfunction(add_common), kArgs, "tokens"}},
    };
}

// =============================================================================================
// SealedParameters

// The sealed parameters the object reads: held by the object, or read through a loan (a
// shared-state handle's get_parameters(), a call into Python), which works only while the loan
// lasts.
struct SealedValue {
    // Owned run parameters; read through lang::sealed_parameters, which may find none, in which
    // case the read raises a Fault.
    std::shared_ptr<const sim::RunParameters> held;
    // A source that lends the run parameters for the duration of one read callback.
    std::unique_ptr<state::ParametersSource> source;
    // A loan of the sealed parameters themselves; it is valid only while the lender keeps it open.
    std::unique_ptr<sim::RefHandle<lang::SealedParameters>> loan;

    // Tries loan first, then source, then held. Each constructor in this file fills exactly one of
    // the three, so exactly one branch applies.
    PyResult<void> read(const std::function<PyResult<void>(const lang::SealedParameters&)>& use) const {
        if (loan) {
            // read_loan fails once the loan has ended, and that error is returned instead of
            // calling `use`.
            auto sealed = ORV_TRY(state::read_loan(*loan));
            return use(*sealed);
        }
        auto with = [&](const sim::RunParameters* run) -> PyResult<void> {
            const lang::SealedParameters* sealed = lang::sealed_parameters(run);
            if (!sealed) throw Fault("the simulation holds no sealed parameters");
            return use(*sealed);
        };
        // The source decides how the run parameters are reached and calls `with` on them.
        if (source) return source->read(with);
        return with(held.get());
    }
};

PyResult<PyObject*> sealed_from_source(std::unique_ptr<state::ParametersSource> source) {
    return new_instance(sealed_parameters_class, SealedValue{nullptr, std::move(source), nullptr});
}

PyObject* metric_to_str(PyObject* self, Args args, Py_ssize_t nargs, PyObject* kwnames) {
    return call_boundary([&]() -> PyResult<PyObject*> {
        PyObject* values[1];
        ORV_TRY_VOID(parse_fast_args({"metric_to_str", {"metric"}, 1}, args, nargs, kwnames, values));
        auto v = ORV_TRY(Shared<SealedValue>::take(self, sealed_parameters_class));
        // The argument is checked as a MetricName before the parameters are read, so a wrong type
        // is reported without touching the loan.
        const fields::SimulationField field = ORV_TRY(extract_metric_name(values[0], "metric"));
        std::string text;
        ORV_TRY_VOID(v->read([&](const lang::SealedParameters& p) -> PyResult<void> {
            auto written = p.metric_to_str(field);
            // A field the parameters cannot name becomes a micro-language error carrying the
            // chained text.
            if (!written) return Error::micro_language(ChainError(written.error().alternate()));
            text = std::move(*written);
            return {};
        }));
        return checked(new_str(text));
    });
}

PyObject* str_to_metric(PyObject* self, Args args, Py_ssize_t nargs, PyObject* kwnames) {
    return call_boundary([&]() -> PyResult<PyObject*> {
        PyObject* values[1];
        ORV_TRY_VOID(parse_fast_args({"str_to_metric", {"str"}, 1}, args, nargs, kwnames, values));
        auto v = ORV_TRY(Shared<SealedValue>::take(self, sealed_parameters_class));
        const std::string text = ORV_TRY(convert_arg(values[0], "str", to_text));
        fields::SimulationField field;
        ORV_TRY_VOID(v->read([&](const lang::SealedParameters& p) -> PyResult<void> {
            auto resolved = p.str_to_metric(text);
            if (!resolved) {
                // The error is wrapped with the text it came from; for example, "foo" yields the
                // context "trying to parse metric: foo".
                const sim::ContextError e("trying to parse metric: " + text, resolved.error().to_lang_error());
                return Error::micro_language(ChainError(e.alternate()));
            }
            field = std::move(*resolved);
            return {};
        }));
        return new_metric_name(std::move(field));
    });
}

PyObject* all_agents(PyObject* self, PyObject*) {
    return call_boundary([&]() -> PyResult<PyObject*> {
        auto v = ORV_TRY(Shared<SealedValue>::take(self, sealed_parameters_class));
        std::vector<std::string> names;
        ORV_TRY_VOID(v->read([&](const lang::SealedParameters& p) -> PyResult<void> {
            // Agent names in the order the registry returns them, as plain strings.
            for (const auto& a : p.registry().agents()) names.emplace_back(a.as_str());
            return {};
        }));
        return checked(state::py_text_list(names));
    });
}

ClassSpec describe_sealed_parameters() {
    return ClassSpec{
        .name = "SealedParameters",
        .doc = "mirror of [`simulator::SealedParameters`]",
        .basicsize = sizeof(Instance<SealedValue>),
        .slots = {{Py_tp_dealloc, reinterpret_cast<void*>(dealloc_instance<SealedValue>)}},
        .methods = {{"metric_to_str", as_cfunction(metric_to_str), kArgs, "metric"},
                    {"str_to_metric", as_cfunction(str_to_metric), kArgs, "str"},
                    {"all_agents", as_cfunction(all_agents), METH_NOARGS, ""}},
    };
}

// =============================================================================================
// MetricName

// SipHash-1-3 under zero keys, fed the field's parts in declaration order.
class SipFeed final : public fields::FieldHasher {
public:
    void write(const void* data, std::size_t size) override { h.write(data, size); }
    // Keyed by the two zero arguments; only the fed bytes vary the hash.
    SipHasher13 h{0, 0};
};

// Feeds the kind, then the field, then the protocol and agent when present, and reduces the 64-bit
// result to a Py_hash_t.
Py_hash_t metric_hash(PyObject* self) {
    SipFeed feed;
    const auto& f = instance_of<fields::SimulationField>(self)->value;
    feed.write_u64(static_cast<std::uint64_t>(f.kind()));
    f.field().hash(feed);
    if (const IdentifierOrAddr* p = f.protocol()) {
        if (const EthAddress* a = p->address()) {
            // An address starts with tag 0 and its byte count 20, and an identifier with tag 1, so
            // the two forms feed different sequences even when their texts look alike.
            feed.write_u64(0);
            feed.write_u64(20);
            const auto bytes = a->to_bytes();
            feed.write(bytes.data(), bytes.size());
        } else {
            feed.write_u64(1);
            feed.write_str(p->as_str());
        }
    }
    // The agent comes after the protocol; absent parts feed nothing.
    if (const SimpleIdentifier* agent = f.agent()) feed.write_str(agent->as_str());
    const auto h = static_cast<Py_hash_t>(feed.h.finish());
    // Python treats -1 from a hash function as an error signal, so a result of -1 is returned as
    // -2.
    return h == -1 ? -2 : h;
}

PyObject* metric_richcompare(PyObject* self, PyObject* other, int op) {
    return call_boundary([&]() -> PyResult<PyObject*> {
        const int is = PyObject_IsInstance(other, reinterpret_cast<PyObject*>(metric_name_class.type()));
        // A failed isinstance check leaves a Python error set, which is passed on.
        if (is < 0) return PythonErrorPending{};
        // Another type, or an ordering operator, returns NotImplemented, which lets Python try the
        // reflected operation or fall back to its default.
        if (!is || (op != Py_EQ && op != Py_NE)) Py_RETURN_NOTIMPLEMENTED;
        const bool equal = instance_of<fields::SimulationField>(self)->value == instance_of<fields::SimulationField>(other)->value;
        // For Py_EQ this returns `equal`; for Py_NE it returns its negation.
        return checked(PyBool_FromLong((op == Py_EQ) == equal));
    });
}

std::string protocol_debug(const IdentifierOrAddr& p) {
    if (const EthAddress* a = p.address()) return "Address(" + a->debug() + ")";
    return "Identifier(" + p.identifier()->debug() + ")";
}

// Renders a debug-style record chosen by kind; a protocol field with an address reads
// "ProtocolField { field: F, protocol: Address(A) }".
PyObject* metric_str(PyObject* self) {
    return call_boundary([&]() -> PyResult<PyObject*> {
        const auto& f = instance_of<fields::SimulationField>(self)->value;
        std::string text;
        const std::string field = f.field().debug();
        switch (f.kind()) {
            case fields::SimulationField::Kind::BaseField: text = "BaseField { field: " + field + " }"; break;
            case fields::SimulationField::Kind::ProtocolField:
                text = "ProtocolField { field: " + field + ", protocol: " + protocol_debug(*f.protocol()) + " }";
                break;
            case fields::SimulationField::Kind::AgentProtocolField:
                text = "AgentProtocolField { field: " + field + ", protocol: " + protocol_debug(*f.protocol()) +
                       ", agent: " + f.agent()->debug() + " }";
                break;
        }
        return checked(new_str(text));
    });
}

// MetricName(parameters, name) resolves the name the same way str_to_metric does, but its error
// carries no "trying to parse metric" context.
PyObject* new_metric_name_py(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    return call_boundary([&]() -> PyResult<PyObject*> {
        PyObject* values[2];
        ORV_TRY_VOID(state::parse_new_args({"MetricName", {"parameters", "name"}, 2}, args, kwargs, values));
        const std::string text = ORV_TRY(convert_arg(values[1], "name", to_text));
        fields::SimulationField field;
        // Checks that `parameters` is a SealedParameters and reads it through whichever of its
        // three sources it holds.
        ORV_TRY_VOID(with_sealed_parameters(values[0], "parameters", [&](const lang::SealedParameters& p) -> PyResult<void> {
            auto resolved = p.str_to_metric(text);
            if (!resolved) return Error::micro_language(ChainError(resolved.error().to_lang_error().alternate()));
            field = std::move(*resolved);
            return {};
        }));
        // The instance is created for the `type` handed to tp_new.
        return new_instance(type, std::move(field));
    });
}

ClassSpec describe_metric_name() {
    return ClassSpec{
        .name = "MetricName",
        .signature = "(parameters, name)",
        .basicsize = sizeof(Instance<fields::SimulationField>),
        .slots = {{Py_tp_new, reinterpret_cast<void*>(new_metric_name_py)},
                  {Py_tp_dealloc, reinterpret_cast<void*>(dealloc_instance<fields::SimulationField>)},
                  {Py_tp_str, reinterpret_cast<void*>(metric_str)},
                  {Py_tp_richcompare, reinterpret_cast<void*>(metric_richcompare)},
                  {Py_tp_hash, reinterpret_cast<void*>(metric_hash)}},
        .methods = {{"__reduce__", as_cfunction(bindings::metric_name_reduce), METH_NOARGS, ""},
                    {"deserialize", as_cfunction(bindings::metric_name_deserialize), kArgs | METH_STATIC, "data"}},
    };
}

// =============================================================================================
// ObservableDescription

using Texts = ObservableDescriptionTexts;

PyObject* new_description(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    return call_boundary([&]() -> PyResult<PyObject*> {
        PyObject* values[3];
        ORV_TRY_VOID(state::parse_new_args(
            {"ObservableDescription", {"protocol_ids", "aggregation_targets", "aggregation_outputs"}, 3}, args, kwargs,
            values));
        // The three lists are converted in signature order; the first that is not a list of str
        // stops construction.
        Texts t{ORV_TRY(convert_arg(values[0], "protocol_ids", text_list)),
                ORV_TRY(convert_arg(values[1], "aggregation_targets", text_list)),
                ORV_TRY(convert_arg(values[2], "aggregation_outputs", text_list))};
        return new_instance(type, std::move(t));
    });
}

// Getter shared by the three properties; each call builds a new Python list from the stored texts.
template <std::vector<std::string> Texts::*Member>
PyObject* get_texts(PyObject* self, void*) {
    return call_boundary([&]() -> PyResult<PyObject*> {
        auto v = ORV_TRY(Shared<Texts>::take(self, observable_description_class));
        return checked(state::py_text_list((*v).*Member));
    });
}

// Name labels conversion errors with the property's own name.
template <std::vector<std::string> Texts::*Member, const char* Name>
int set_texts(PyObject* self, PyObject* value, void*) {
    PyObject* done = call_boundary([&]() -> PyResult<PyObject*> {
        // The value is converted before the exclusive borrow, so a rejected value leaves the
        // stored list unchanged.
        auto texts = ORV_TRY(convert_arg(value, Name, text_list));
        auto v = ORV_TRY(Exclusive<Texts>::take(self, observable_description_class));
        (*v).*Member = std::move(texts);
        Py_RETURN_NONE;
    });
    // Setter convention: -1 with the Python error set, or 0 after the None result is released.
    if (!done) return -1;
    Py_DECREF(done);
    return 0;
}

// Named arrays with static storage, because a string literal cannot be a template argument but
// these arrays can be passed as Name.
constexpr char kProtocolIds[] = "protocol_ids";
constexpr char kTargets[] = "aggregation_targets";
constexpr char kOutputs[] = "aggregation_outputs";

ClassSpec describe_observable_description() {
    return ClassSpec{
        .name = "ObservableDescription",
        .signature = "(protocol_ids, aggregation_targets, aggregation_outputs)",
        .basicsize = sizeof(Instance<Texts>),
        .slots = {{Py_tp_new, reinterpret_cast<void*>(new_description)},
                  {Py_tp_dealloc, reinterpret_cast<void*>(dealloc_instance<Texts>)}},
        .properties = {{kProtocolIds, get_texts<&Texts::protocol_ids>, set_texts<&Texts::protocol_ids, kProtocolIds>,
                        "all the different protocol ids for metrics, should generally be the protocol id"},
                       {kTargets, get_texts<&Texts::aggregation_targets>, set_texts<&Texts::aggregation_targets, kTargets>,
                        "all the different exclusively owned fields that are legal to aggregate into, and which algo "
                        "they should use"},
                       {kOutputs, get_texts<&Texts::aggregation_outputs>, set_texts<&Texts::aggregation_outputs, kOutputs>,
                        "all the different metrics that will be output into aggregations"}},
    };
}

}  // namespace

PyClass parameters_class{describe_parameters};
PyClass sealed_parameters_class{describe_sealed_parameters};
PyClass metric_name_class{describe_metric_name};
PyClass observable_description_class{describe_observable_description};

// The object works only while the loan lasts; after that every method raises a Fault.
PyResult<PyObject*> new_parameters(std::unique_ptr<sim::RefMutHandle<lang::Parameters>> handle) {
    return new_instance(parameters_class, ParametersValue{std::move(handle)});
}

PyResult<PyObject*> new_sealed_parameters(std::shared_ptr<const sim::RunParameters> parameters) {
    return new_instance(sealed_parameters_class, SealedValue{std::move(parameters), nullptr, nullptr});
}

// The loan is read directly, without going through RunParameters.
PyResult<PyObject*> new_sealed_parameters(std::unique_ptr<sim::RefHandle<lang::SealedParameters>> loan) {
    return new_instance(sealed_parameters_class, SealedValue{nullptr, nullptr, std::move(loan)});
}

// Lets other modules read any SealedParameters argument, with type errors reported under arg_name.
PyResult<void> with_sealed_parameters(PyObject* o, const char* arg_name,
                                      const std::function<PyResult<void>(const lang::SealedParameters&)>& use) {
    auto v = ORV_TRY(Shared<SealedValue>::take(o, sealed_parameters_class, arg_name));
    return v->read(use);
}

PyResult<PyObject*> new_metric_name(fields::SimulationField field) {
    return new_instance(metric_name_class, std::move(field));
}

PyResult<fields::SimulationField> extract_metric_name(PyObject* o, const char* arg_name) {
    // The type check is reported under arg_name; the field is returned as a copy, so the Python
    // object keeps its own.
    ORV_TRY(check_instance(o, metric_name_class, arg_name));
    return instance_of<fields::SimulationField>(o)->value;
}

PyResult<ObservableDescriptionTexts> copy_observable_description(PyObject* o) {
    return copy_value<ObservableDescriptionTexts>(o, observable_description_class);
}

// Resolves the three text lists against the sealed registry; a text the registry cannot resolve
// comes back as a ContextError.
Result<lang::ObservableDescription, sim::ContextError> observable_description_from_py(
    const ObservableDescriptionTexts& texts, const lang::SealedParameters& parameters) {
    return fields::observable_description_from_texts(texts.protocol_ids, texts.aggregation_targets,
                                                     texts.aggregation_outputs, parameters.registry());
}

// Registers sealed_from_source with the state layer, which then uses it to create SealedParameters
// objects that wrap a ParametersSource.
void install_sealed_parameters() { state::set_sealed_parameters_factory(sealed_from_source); }

}  // namespace orv::py::simulator
