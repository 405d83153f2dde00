// Stored forms of transaction requests (JSON snapshots, MessagePack) through the record framework.
//
// TxRequest {protocol, source, sender, order, payload}: every member required in both the object
// and the array form. The payload is a registered-type member: a one-entry map whose key is the
// payload's registered type name ("GenericPayload", ...) and whose value is the payload's own
// form, read through the process-wide "TxRequestPayload" family.
//
// GenericPayload {name, args}: args is a map from identifier to any JSON value, written in the
// payload's insertion order; a repeated key on reading keeps its first place and the last value.
//
// EmptyState, the state of a protocol that keeps none, is stored as null; under its registered
// name that is {"EmptyState": null}.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "serde/base_types.hpp"
#include "serde/describe.hpp"
#include "serde/registry.hpp"
#include "sim/request/empty_state.hpp"
#include "sim/request/tx_request.hpp"
#include "sim/wallet/wallet_serde.hpp"

namespace orv::serde {

template <>
inline constexpr bool kReadsNew<sim::TxRequest> = true;
template <>
inline constexpr bool kReadsNew<sim::GenericPayload> = true;

template <>
struct Serde<sim::GenericPayload> {
    static Res<sim::GenericPayload> read_new(Reader& r);
    static Status read(Reader& r, sim::GenericPayload& out) {
        out = ORV_TRY(read_new(r));
        return {};
    }
    static Status write(Writer& w, const sim::GenericPayload& v) { return v.write_content(w); }
};

template <>
struct Serde<sim::TxRequest> {
    static Res<sim::TxRequest> read_new(Reader& r);
    static Status read(Reader& r, sim::TxRequest& out) {
        out = ORV_TRY(read_new(r));
        return {};
    }
    static Status write(Writer& w, const sim::TxRequest& v);
};

template <>
struct Serde<sim::EmptyState> {
    // null only; anything else: "invalid type: ..., expected unit struct EmptyState".
    static Status read(Reader& r, sim::EmptyState& out);
    static Status write(Writer& w, const sim::EmptyState&) { return w.write_unit_struct(sim::EmptyState::kTypeName); }
};

}  // namespace orv::serde

namespace orv::sim {

// The registry of payload types, trait name "TxRequestPayload". GenericPayload is registered on
// first use; other payload types add their registration before the first request is read (the
// table is built once, at the first look-up).
serde::Family<TxRequestPayload>& tx_request_payload_family();

// The payload member: {type name: content}.
serde::Res<std::unique_ptr<TxRequestPayload>> read_tx_request_payload(serde::Reader& r);
serde::Status write_tx_request_payload(serde::Writer& w, const TxRequestPayload& payload);

// Whether a payload made outside a stored form (a configuration's action, a mapping a Python
// protocol returned) could be stored: its arguments may open at most kMaxPayloadArgsLevels
// levels of objects and arrays, the "args" object itself counting one, since a request stored in
// a snapshot sits up to 14 levels deep (in an agent's event) and a snapshot is read with a
// nesting budget of 128. A deeper one is refused, naming the argument.
inline constexpr std::size_t kMaxPayloadArgsLevels = 100;
serde::Status check_payload_nesting(const GenericPayload& payload);

// A configured request value read as a GenericPayload: an object {"name": identifier, "args":
// {identifier: value, ...}} (other keys ignored; arguments in the value's key order) or the
// array [name, args]; anything else, or a missing or wrong member, is the reading error, and so
// are arguments check_payload_nesting refuses.
serde::Res<GenericPayload> read_generic_payload_value(const serde::Value& value);

// The registered reader of "GenericPayload": the content under the name.
serde::Res<std::unique_ptr<TxRequestPayload>> read_generic_payload(serde::Reader& r);

// {"EmptyState": null}
serde::Status write_empty_state_entry(serde::Writer& w);

// One-call forms: compact JSON text, MessagePack (named or positional records).
serde::Res<std::string> tx_request_to_json(const TxRequest& request);
serde::Res<TxRequest> tx_request_from_json(std::string_view text);
serde::Res<std::string> tx_request_to_msgpack(const TxRequest& request, bool named);
serde::Res<TxRequest> tx_request_from_msgpack(std::string_view bytes);

}  // namespace orv::sim
