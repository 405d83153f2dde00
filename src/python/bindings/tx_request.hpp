// The Python class TxRequest, the payload that carries a Python object inside the simulator's
// requests, and the conversions between the Python and the simulator's request.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "python/bindings/any_py.hpp"
#include "python/pyapi/class.hpp"
#include "python/pyapi/errors.hpp"
#include "sim/request/tx_request.hpp"

namespace orv::py::bindings {

// The content of a TxRequest object. The texts are kept as given and checked only when the
// request is converted for the simulator (try_into).
struct PyTxRequest {
    std::string protocol;
    std::string source;
    std::string sender;
    AnyPyClass payload;
    double order = 0.0;

    // PyTxRequest { protocol: "..", source: "..", sender: "..", order: 0.0, payload: Py(0x..) }
    std::string debug() const;
};

extern PyClass tx_request_class;

// A new TxRequest object around the value.
PyResult<PyObject*> new_tx_request(PyTxRequest value);

// A request read from any object by its attributes protocol, source, sender, order and payload,
// in that order: a missing attribute is the lookup's AttributeError, a wrong type the TypeError
// "failed to extract field PyTxRequest.<field>" (its cause the conversion error).
PyResult<PyTxRequest> extract_tx_request_from_py(PyObject* o);

// The Python request as the simulator's: protocol an identifier or address (ParseError), sender
// 40 hexadecimal digits (ParseAddrError), a dict payload as a GenericPayload (PythonizeError when
// it is not one), any other payload as the Python-object payload.
Result<sim::TxRequest, Error> try_into(PyTxRequest request);
// The simulator's request back; DownCastPayloadError when its payload is not a Python object.
Result<PyTxRequest, Error> try_from(sim::TxRequest request);

// A payload holding a Python object, registered as "PyObject"; stored as the dill bytes.
class PayloadPyObject final : public sim::TxRequestPayload {
public:
    static constexpr std::string_view kTypeName = "PyObject";
    explicit PayloadPyObject(AnyPyClass object) : object_(std::move(object)) {}

    const AnyPyClass& object() const { return object_; }
    void replace(AnyPyClass object) { object_ = std::move(object); }

    // Payload { inner: Py(0x..) }
    std::string debug() const override;
    std::unique_ptr<sim::TxRequestPayload> clone() const override { return std::make_unique<PayloadPyObject>(*this); }
    serde::Value json_value() const override { return {}; }
    std::string_view type_name() const override { return kTypeName; }
    serde::Status write_content(serde::Writer& w) const override { return write_dill(w, object_); }

private:
    AnyPyClass object_;
};

// The registered reader of "PyObject".
serde::Res<std::unique_ptr<sim::TxRequestPayload>> read_py_object_payload(serde::Reader& r);

}  // namespace orv::py::bindings
