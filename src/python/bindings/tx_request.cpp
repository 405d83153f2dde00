/*
 * Gives Python a TxRequest class and converts between it and the simulator's TxRequest. Python
 * builds a PyTxRequest through __new__, new_with_order or new_random, and reads or writes its five
 * attributes under shared or exclusive borrows of the instance. extract_tx_request_from_py reads
 * the same five fields by attribute from any object. try_into parses the text fields into an
 * identifier and an address, turns a mapping payload into a GenericPayload (name and args), and
 * keeps any other payload as the Python object. try_from goes back only for payloads held as
 * Python objects, and both conversions are traced under kTarget with their outcome.
 */
#include "python/bindings/tx_request.hpp"

#include <algorithm>
#include <optional>

#include "python/bindings/call.hpp"
#include "python/bindings/py_values.hpp"
#include "python/pyapi/args.hpp"
#include "python/simulator/pythonize.hpp"
#include "python/state/support.hpp"
#include "serde/error.hpp"
#include "sim/agents/address_book.hpp"
#include "sim/errors/debug.hpp"
#include "sim/request/tx_request_serde.hpp"

namespace orv::py::bindings {

namespace {

// The trace target under which try_into and try_from record each call and its outcome.
constexpr std::string_view kTarget = "orv_sdk::tx_request";

// ---------------------------------------------------------------------------------------------
// Construction

// (protocol, source, sender, order, payload) converted in the order given; a wrong type is
// reported against its argument's name.
PyResult<PyTxRequest> request_from_args(PyObject* protocol, PyObject* source, PyObject* sender, PyObject* order,
                                        PyObject* payload) {
    // A field passed as null keeps PyTxRequest's default: __new__ passes no order and new_random
    // no sender. The payload is only borrowed here; whether it can serve as a payload is settled
    // later, in try_into.
    PyTxRequest out;
    out.protocol = ORV_TRY(convert_arg(protocol, "protocol", to_text));
    out.source = ORV_TRY(convert_arg(source, "source", to_text));
    if (sender) out.sender = ORV_TRY(convert_arg(sender, "sender", to_text));
    if (order) out.order = ORV_TRY(convert_arg(order, "order", to_f64));
    out.payload = AnyPyClass(Ref::borrow(payload));
    return out;
}

// Made with the type Python passed, so a subclass gets its own type, while the two static
// constructors always make a plain TxRequest.
PyObject* tx_request_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    return call_boundary([&]() -> PyResult<PyObject*> {
        PyObject* v[4];
        ORV_TRY_VOID(state::parse_new_args({"TxRequest.__new__", {"protocol", "source", "sender", "payload"}, 4}, args,
                                           kwargs, v));
        auto request = ORV_TRY(request_from_args(v[0], v[1], v[2], nullptr, v[3]));
        return new_instance(type, std::move(request));
    });
}

PyObject* tx_request_new_with_order(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return call_boundary([&]() -> PyResult<PyObject*> {
        PyObject* v[5];
        ORV_TRY_VOID(parse_fast_args(
            {"TxRequest.new_with_order", {"protocol", "source", "sender", "order", "payload"}, 5}, args, nargs,
            kwnames, v));
        return new_tx_request(ORV_TRY(request_from_args(v[0], v[1], v[2], v[3], v[4])));
    });
}

PyObject* tx_request_new_random(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return call_boundary([&]() -> PyResult<PyObject*> {
        PyObject* v[3];
        ORV_TRY_VOID(
            parse_fast_args({"TxRequest.new_random", {"protocol", "source", "payload"}, 3}, args, nargs, kwnames, v));
        // The sender is left out of the argument conversion and then set to checksummed text,
        // which convert_into later parses like any given sender.
        auto request = ORV_TRY(request_from_args(v[0], v[1], nullptr, nullptr, v[2]));
        // The same source always gives the same sender: its first 32 bytes seed the generator
        // that derives agent addresses.
        request.sender = sim::address_from_name(request.source).to_checksum();
        return new_tx_request(std::move(request));
    });
}

// ---------------------------------------------------------------------------------------------
// Attributes

template <std::string PyTxRequest::*Member>
PyObject* get_text(PyObject* self, void*) {
    // One getter serves each text member through the member-pointer template; it takes a shared
    // borrow and makes a new str from the member's current text.
    return call_boundary([&]() -> PyResult<PyObject*> {
        auto request = ORV_TRY(Shared<PyTxRequest>::take(self, tx_request_class));
        return state::checked(new_str((*request).*Member));
    });
}

PyObject* get_order(PyObject* self, void*) {
    return call_boundary([&]() -> PyResult<PyObject*> {
        auto request = ORV_TRY(Shared<PyTxRequest>::take(self, tx_request_class));
        return state::checked(PyFloat_FromDouble(request->order));
    });
}

PyObject* get_payload(PyObject* self, void*) {
    return call_boundary([&]() -> PyResult<PyObject*> {
        auto request = ORV_TRY(Shared<PyTxRequest>::take(self, tx_request_class));
        // Hands the caller the stored payload object itself, with no conversion.
        return request->payload.ref().release();
    });
}

// A written value is converted first (a wrong type names the attribute and changes nothing),
// then the object is borrowed exclusively.
template <class Set>
int set_attribute(PyObject* self, Set&& set) {
    // Setters must return 0, or -1 with an exception set, while call_boundary yields an object or
    // null, so the None from a successful run is released and turned into 0.
    PyObject* done = call_boundary([&]() -> PyResult<PyObject*> {
        ORV_TRY_VOID(set());
        Py_RETURN_NONE;
    });
    if (!done) return -1;
    Py_DECREF(done);
    (void)self;
    return 0;
}

// Name is a template argument, so it must be an array with linkage rather than a string literal;
// hence kProtocol, kSource and kSender.
template <std::string PyTxRequest::*Member, const char* Name>
int set_text(PyObject* self, PyObject* value, void*) {
    return set_attribute(self, [&]() -> PyResult<void> {
        // Converting before the exclusive borrow means a wrong type fails with the attribute's
        // name while the request is untouched, and the borrow covers only the assignment.
        std::string text = ORV_TRY(convert_arg(value, Name, to_text));
        auto request = ORV_TRY(Exclusive<PyTxRequest>::take(self, tx_request_class));
        (*request).*Member = std::move(text);
        return {};
    });
}

int set_order(PyObject* self, PyObject* value, void*) {
    return set_attribute(self, [&]() -> PyResult<void> {
        const double order = ORV_TRY(convert_arg(value, "order", to_f64));
        auto request = ORV_TRY(Exclusive<PyTxRequest>::take(self, tx_request_class));
        request->order = order;
        return {};
    });
}

int set_payload(PyObject* self, PyObject* value, void*) {
    return set_attribute(self, [&]() -> PyResult<void> {
        AnyPyClass replaced(Ref::borrow(value));
        {
            auto request = ORV_TRY(Exclusive<PyTxRequest>::take(self, tx_request_class));
            // Releasing the old object's last reference can run Python finalizers, so replaced
            // holds it until the inner block has ended.
            std::swap(request->payload, replaced);
        }
        return {};  // the old payload is released after the borrow is given back
    });
}

constexpr char kProtocol[] = "protocol";
constexpr char kSource[] = "source";
constexpr char kSender[] = "sender";

// All five attributes have setters, and the two extra constructors are static methods called on
// the class.
ClassSpec describe_tx_request() {
    return ClassSpec{
        .name = "TxRequest",
        .doc = "mirror of [`simulator::TxRequest`]",
        .signature = "(protocol, source, sender, payload)",
        .basicsize = sizeof(Instance<PyTxRequest>),
        .slots = {{Py_tp_new, reinterpret_cast<void*>(tx_request_new)},
                  {Py_tp_dealloc, reinterpret_cast<void*>(dealloc_instance<PyTxRequest>)}},
        .methods = {{"new_with_order", as_cfunction(tx_request_new_with_order), METH_FASTCALL | METH_KEYWORDS | METH_STATIC,
                     "protocol, source, sender, order, payload"},
                    {"new_random", as_cfunction(tx_request_new_random), METH_FASTCALL | METH_KEYWORDS | METH_STATIC,
                     "protocol, source, payload"}},
        .properties = {{"protocol", get_text<&PyTxRequest::protocol>, set_text<&PyTxRequest::protocol, kProtocol>},
                       {"source", get_text<&PyTxRequest::source>, set_text<&PyTxRequest::source, kSource>},
                       {"sender", get_text<&PyTxRequest::sender>, set_text<&PyTxRequest::sender, kSender>},
                       {"order", get_order, set_order},
                       {"payload", get_payload, set_payload}},
    };
}

// ---------------------------------------------------------------------------------------------
// Reading a request from any object

template <class T, class Convert>
PyResult<T> extract_field(PyObject* o, const char* field, Convert convert) {
    // A missing attribute keeps Python's own error. A value that fails to convert is rewrapped as
    // a TypeError naming PyTxRequest.<field>, with the conversion's exception as its cause.
    Ref value = Ref::steal(PyObject_GetAttrString(o, field));
    if (!value) return PythonErrorPending{};
    auto converted = convert(value.get());
    if (!converted) {
        Ref cause = take_pending_exception();
        raise_with_cause(PyExc_TypeError, std::string("failed to extract field PyTxRequest.") + field, std::move(cause));
        return PythonErrorPending{};
    }
    return std::move(converted).value();
}

// ---------------------------------------------------------------------------------------------
// Conversions

template <class T>
std::string outcome_debug(const Result<T, Error>& r) {
    // The trace text is Ok(<the request's debug text>) or Err(<class name>(<quoted error text>)).
    if (!r) return "Err(" + std::string(r.error().class_name()) + "(" + sim::debug_text(r.error().to_string()) + "))";
    return "Ok(" + r->debug() + ")";
}

// A failure of the payload reader: its own text, or the Python exception a callback left.
Error payload_error(std::string text) { return Error::pythonize(std::move(text)); }
Error pending_payload_error() { return Error::pythonize(PythonErrorText::take().text); }

// The keys and the values of a mapping, as two lists walked position by position.
Result<std::pair<Ref, Ref>, Error> mapping_lists(PyObject* o) {
    // Keys and values come from two calls, and item i of one is paired with item i of the other,
    // so {"a": 1, "b": 2} gives ["a", "b"] and [1, 2]. Unequal lengths are refused.
    Ref keys = Ref::steal(PyMapping_Keys(o));
    if (!keys) return Unexpected(pending_payload_error());
    Ref values = Ref::steal(PyMapping_Values(o));
    if (!values) return Unexpected(pending_payload_error());
    if (PyList_GET_SIZE(keys.get()) != PyList_GET_SIZE(values.get()))
        return Unexpected(payload_error("the mapping changed while it was read"));
    return std::pair<Ref, Ref>(std::move(keys), std::move(values));
}

// Nothing for a mapping, else why not.
std::optional<Error> not_a_mapping(PyObject* o) {
    // is_mapping is negative on a Python error, zero for no and positive for yes.
    const int mapping = is_mapping(o);
    if (mapping < 0) return pending_payload_error();
    if (mapping == 0) return payload_error(type_mismatch_text(o, "Mapping"));
    return std::nullopt;
}

// A str made into an identifier: another type, or a text that is no identifier, is refused.
Result<SimpleIdentifier, Error> identifier_of(PyObject* o) {
    if (!PyUnicode_Check(o)) return Unexpected(payload_error(type_mismatch_text(o, "PyString")));
    Py_ssize_t size = 0;
    const char* text = PyUnicode_AsUTF8AndSize(o, &size);
    if (!text) return Unexpected(pending_payload_error());
    // The UTF-8 text must pass SimpleIdentifier::create, and that function's own error text is
    // kept.
    auto id = SimpleIdentifier::create(std::string_view(text, static_cast<std::size_t>(size)));
    if (!id) return Unexpected(payload_error(id.error().to_string()));
    return std::move(*id);
}

// The arguments, entry by entry in the mapping's order; a key met again keeps its first place
// and takes the later value.
Result<sim::GenericPayload::Args, Error> generic_args_from_py(PyObject* o) {
    // A key that is no identifier stops the read before its value is converted. Keys x, y, x with
    // values 1, 2, 3 give [(x, 3), (y, 2)].
    if (auto refused = not_a_mapping(o)) return Unexpected(std::move(*refused));
    auto [keys, values] = ORV_TRY(mapping_lists(o));
    sim::GenericPayload::Args out;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(keys.get()); ++i) {
        SimpleIdentifier key = ORV_TRY(identifier_of(PyList_GET_ITEM(keys.get(), i)));
        auto value = simulator::to_json_value(PyList_GET_ITEM(values.get(), i));
        if (!value) {
            // An Error carried in the conversion's failure is passed on as it is; without one, the
            // failure is a pending Python exception, which is taken as the error.
            if (value.error().error()) return Unexpected(*value.error().error());
            return Unexpected(pending_payload_error());
        }
        auto same = std::find_if(out.begin(), out.end(), [&](const auto& entry) { return entry.first == key; });
        if (same != out.end()) same->second = std::move(*value);
        else out.emplace_back(std::move(key), std::move(*value));
    }
    return out;
}

// A payload Python returned as a mapping (a dict or any collections.abc.Mapping), read as a
// generic payload: "name" and "args" taken where they stand, every other entry dropped, and the
// arguments kept in the order the mapping gives them.
Result<sim::GenericPayload, Error> generic_payload_from_py(PyObject* o) {
    // Every key must be a str, even one that is dropped. If name or args appears twice, the later
    // value is kept. Name is checked first, so a mapping with neither field reports name.
    auto [keys, values] = ORV_TRY(mapping_lists(o));
    std::optional<SimpleIdentifier> name;
    std::optional<sim::GenericPayload::Args> args;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(keys.get()); ++i) {
        PyObject* key = PyList_GET_ITEM(keys.get(), i);
        if (!PyUnicode_Check(key)) return Unexpected(payload_error(simulator::kDictKeyNotText));
        PyObject* value = PyList_GET_ITEM(values.get(), i);
        if (PyUnicode_CompareWithASCIIString(key, "name") == 0) name = ORV_TRY(identifier_of(value));
        else if (PyUnicode_CompareWithASCIIString(key, "args") == 0) args = ORV_TRY(generic_args_from_py(value));
    }
    if (!name) return Unexpected(payload_error(serde::missing_field("name").to_string()));
    if (!args) return Unexpected(payload_error(serde::missing_field("args").to_string()));
    return sim::GenericPayload(std::move(*name), std::move(*args));
}

Result<std::unique_ptr<sim::TxRequestPayload>, Error> payload_of(const AnyPyClass& payload) {
    // Holds the GIL because it reads Python objects. A mapping becomes a GenericPayload, which
    // must also pass check_payload_nesting, and that check's refusal becomes a pythonize error
    // with its text. Any other object is kept as a Python-object payload.
    return with_gil([&]() -> Result<std::unique_ptr<sim::TxRequestPayload>, Error> {
        PyObject* o = payload.get();
        const int mapping = is_mapping(o);
        if (mapping < 0) return Unexpected(pending_payload_error());
        if (mapping > 0) {
            auto generic = generic_payload_from_py(o);
            if (!generic) return Unexpected(std::move(generic).error());
            if (auto stored = sim::check_payload_nesting(*generic); !stored)
                return Unexpected(payload_error(stored.error().to_string()));
            return std::unique_ptr<sim::TxRequestPayload>(std::make_unique<sim::GenericPayload>(std::move(*generic)));
        }
        // Every Python object has a class; the lookup can only fail on a broken object.
        Ref cls = Ref::steal(PyObject_GetAttrString(o, "__class__"));
        if (!cls) {
            // The failed lookup's exception is cleared, and the request is refused as a payload
            // that cannot be cast.
            PyErr_Clear();
            return Unexpected(Error::down_cast_payload());
        }
        return std::unique_ptr<sim::TxRequestPayload>(std::make_unique<PayloadPyObject>(payload));
    });
}

Result<sim::TxRequest, Error> convert_into(PyTxRequest request) {
    // The fields are checked in the order protocol, sender, payload, so the first bad one decides
    // the error. The payload, the only step that reads Python objects, is looked at only after
    // both texts parse; the source is taken as given.
    auto protocol = IdentifierOrAddr::from_str(request.protocol);
    if (!protocol) return Unexpected(Error::parse(protocol.error().to_string()));
    ArcStr source(request.source);
    auto sender = sim::EthAddr::parse(request.sender);
    if (!sender) return Unexpected(Error::parse_addr(sender.error()));
    auto payload = ORV_TRY(payload_of(request.payload));
    return sim::TxRequest(std::move(*protocol), std::move(source), *sender, request.order, std::move(payload));
}

}  // namespace

PyClass tx_request_class{describe_tx_request};

// Gives the text that traces show: texts quoted, order through debug_f64, and the payload as its
// Python object's debug text.
std::string PyTxRequest::debug() const {
    return sim::debug_record("PyTxRequest", {{"protocol", sim::debug_text(protocol)},
                                             {"source", sim::debug_text(source)},
                                             {"sender", sim::debug_text(sender)},
                                             {"order", sim::debug_f64(order)},
                                             {"payload", state::py_object_debug(payload.get())}});
}

std::string PayloadPyObject::debug() const {
    return sim::debug_record("Payload", {{"inner", state::py_object_debug(object_.get())}});
}

// Always an instance of TxRequest itself, never a subclass.
PyResult<PyObject*> new_tx_request(PyTxRequest value) { return new_instance(tx_request_class, std::move(value)); }

// Works on any object that has the five attributes, read in the order shown, and the first one
// that fails decides the error. The payload is taken as it stands, so it fails only when the
// attribute is missing.
PyResult<PyTxRequest> extract_tx_request_from_py(PyObject* o) {
    PyTxRequest out;
    out.protocol = ORV_TRY(extract_field<std::string>(o, "protocol", to_text));
    out.source = ORV_TRY(extract_field<std::string>(o, "source", to_text));
    out.sender = ORV_TRY(extract_field<std::string>(o, "sender", to_text));
    out.order = ORV_TRY(extract_field<double>(o, "order", to_f64));
    out.payload = ORV_TRY(extract_field<AnyPyClass>(o, "payload", [](PyObject* v) -> PyResult<AnyPyClass> {
        return AnyPyClass(Ref::borrow(v));
    }));
    return out;
}

Result<sim::TxRequest, Error> try_into(PyTxRequest request) {
    // The outcome's debug text is handed to the trace as a callback rather than as built text.
    state::MethodTrace trace(kTarget, "try_into");
    auto out = convert_into(std::move(request));
    trace.result([&] { return outcome_debug(out); });
    return out;
}

// A missing payload or a generic one gives the down_cast_payload error. The sender is written as
// checksummed text, so a sender given in lowercase comes back in checksum form.
Result<PyTxRequest, Error> try_from(sim::TxRequest request) {
    state::MethodTrace trace(kTarget, "try_from");
    Result<PyTxRequest, Error> out = [&]() -> Result<PyTxRequest, Error> {
        const auto* payload = request.payload ? sim::payload_as<PayloadPyObject>(*request.payload) : nullptr;
        if (!payload) return Unexpected(Error::down_cast_payload());
        PyTxRequest py;
        py.protocol = request.protocol.to_string();
        py.source = std::string(request.source.str());
        py.sender = request.sender.to_checksum();
        py.order = request.order;
        py.payload = payload->object();
        return py;
    }();
    trace.result([&] { return outcome_debug(out); });
    return out;
}

serde::Res<std::unique_ptr<sim::TxRequestPayload>> read_py_object_payload(serde::Reader& r) {
    // The payload's stored dill form is read with read_dill, and the restored object is wrapped as
    // a Python-object payload.
    auto object = ORV_TRY(read_dill(r));
    return std::unique_ptr<sim::TxRequestPayload>(std::make_unique<PayloadPyObject>(std::move(object)));
}

}  // namespace orv::py::bindings
