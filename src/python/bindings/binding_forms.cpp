/*
 * Gives the Python protocol and transaction-generator bindings their stored form. Each write
 * copies the binding's object, identifier and flags into a private Stored struct whose StructDesc
 * names the members. Each read fills such a struct and builds a new binding from it. The inner
 * object goes through write_dill and read_dill, the identifier through the optional-based helpers
 * below, and the flags through the plain field form. register_python_binding_types adds the three
 * readers to their families.
 */
#include "python/bindings/binding_forms.hpp"

#include <optional>

#include "python/bindings/tx_request.hpp"
#include "serde/base_types.hpp"
#include "serde/describe.hpp"
#include "serde/registry.hpp"
#include "lang/generator_forms.hpp"
#include "sim/request/tx_request_serde.hpp"
#include "sim/shared_state/protocol_serde.hpp"

namespace orv::py::bindings {

namespace {

// Move-assigns the loaded object; the by-value assignment swaps, so any object out held before is
// released when the parameter is destroyed.
serde::Status read_inner(serde::Reader& r, AnyPyClass& out) {
    out = ORV_TRY(read_dill(r));
    return {};
}

// The identifier is held in an optional because the stored struct is default-constructed before
// reading; a successful read always sets it.
template <class T>
serde::Status read_required(serde::Reader& r, std::optional<T>& out) {
    out = ORV_TRY(serde::Serde<T>::read_new(r));
    return {};
}

// Requires v to hold a value; the write functions build the stored struct from
// binding.identifier(), so id is always set there.
template <class T>
serde::Status write_present(serde::Writer& w, const std::optional<T>& v) {
    return serde::Serde<T>::write(w, *v);
}

struct StoredProtocolBinding {
    AnyPyClass inner;
    std::optional<IdentifierOrAddr> id;
    bool is_observable = false;

    // Built once, on first use, and shared by every read and write of this struct.
    static const serde::StructDesc& serde_desc() {
        static const serde::StructDesc d{
            "ProtocolBinding",
            {serde::field_with<&StoredProtocolBinding::inner, read_inner, write_dill>("inner"),
             serde::field_with<&StoredProtocolBinding::id, read_required<IdentifierOrAddr>,
                               write_present<IdentifierOrAddr>>("id"),
             serde::field<&StoredProtocolBinding::is_observable>("is_observable")}};
        return d;
    }
};

struct StoredTxGeneratorBinding {
    AnyPyClass inner;
    std::optional<SimpleIdentifier> id;
    bool is_observable = false;
    bool is_observable_consumer = false;

    static const serde::StructDesc& serde_desc() {
        static const serde::StructDesc d{
            "TxGeneratorBinding",
            {serde::field_with<&StoredTxGeneratorBinding::inner, read_inner, write_dill>("inner"),
             serde::field_with<&StoredTxGeneratorBinding::id, read_required<SimpleIdentifier>,
                               write_present<SimpleIdentifier>>("id"),
             serde::field<&StoredTxGeneratorBinding::is_observable>("is_observable"),
             serde::field<&StoredTxGeneratorBinding::is_observable_consumer>("is_observable_consumer")}};
        return d;
    }
};

}  // namespace

serde::Status write_protocol_binding(serde::Writer& w, const ProtocolBinding& binding) {
    // Copying inner takes a new reference to the Python object, so the binding keeps its own.
    const StoredProtocolBinding stored{binding.inner(), binding.identifier(), binding.is_observable()};
    return serde::write_value(w, stored);
}

serde::Res<std::unique_ptr<sim::Protocol>> read_protocol_binding(serde::Reader& r) {
    StoredProtocolBinding stored;
    ORV_TRY_VOID(serde::read_value(r, stored));
    // The flags are taken as written; the object's methods are not checked again.
    return std::unique_ptr<sim::Protocol>(
        std::make_unique<ProtocolBinding>(std::move(*stored.id), std::move(stored.inner), stored.is_observable));
}

serde::Status write_tx_generator_binding(serde::Writer& w, const TxGeneratorBinding& binding) {
    const StoredTxGeneratorBinding stored{binding.inner(), binding.identifier(), binding.is_observable(),
                                          binding.is_observable_consumer()};
    return serde::write_value(w, stored);
}

serde::Res<std::unique_ptr<lang::TxGenerator>> read_tx_generator_binding(serde::Reader& r) {
    StoredTxGeneratorBinding stored;
    ORV_TRY_VOID(serde::read_value(r, stored));
    return std::unique_ptr<lang::TxGenerator>(std::make_unique<TxGeneratorBinding>(
        std::move(stored.inner), std::move(*stored.id), stored.is_observable, stored.is_observable_consumer));
}

// Both write_content overrides forward to the free functions, so each binding's stored form is
// defined in one place.
serde::Status ProtocolBinding::write_content(serde::Writer& w) const { return write_protocol_binding(w, *this); }

serde::Status TxGeneratorBinding::write_content(serde::Writer& w) const { return write_tx_generator_binding(w, *this); }

// Function-local statics are initialised once, even with concurrent callers, so the comma
// expression adds the three registrations only on the first call, and later calls do nothing.
void register_python_binding_types() {
    static serde::Registration payload =
        serde::make_registration<sim::TxRequestPayload>(PayloadPyObject::kTypeName, &read_py_object_payload);
    static serde::Registration protocol =
        serde::make_registration<sim::Protocol>(ProtocolBinding::kTypeName, &read_protocol_binding);
    static serde::Registration generator =
        serde::make_registration<lang::TxGenerator>(TxGeneratorBinding::kTypeName, &read_tx_generator_binding);
    static const bool registered = (sim::tx_request_payload_family().add(payload), sim::protocol_family().add(protocol),
                                    lang::tx_generator_family().add(generator), true);
    (void)registered;
}

}  // namespace orv::py::bindings
