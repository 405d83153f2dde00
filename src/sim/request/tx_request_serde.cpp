/*
 * Reads and writes transaction requests and their payloads as JSON and MessagePack through serde
 * descriptors. A payload is stored as a one-entry object keyed by its type name: it is written
 * through write_registered_entry with the payload's write_content and read through the
 * TxRequestPayload family, where GenericPayload registers its reader on the first call to
 * tx_request_payload_family. GenericPayload is read into GenericPayloadForm, because its name has
 * no empty state, and is built once both fields are present. EmptyState is written and read as a
 * unit struct.
 */
#include "sim/request/tx_request_serde.hpp"

#include <optional>
#include <utility>

#include "serde/json_reader.hpp"
#include "serde/codec.hpp"
#include "serde/json_writer.hpp"
#include "serde/msgpack_reader.hpp"
#include "serde/msgpack_writer.hpp"
#include "serde/value_reader.hpp"

namespace orv::sim {

namespace {

// Built once; TxRequest::read_new needs an identifier to construct the request before read_struct
// fills it.
const SimpleIdentifier& placeholder_identifier() {
    static const SimpleIdentifier s = *SimpleIdentifier::create("_");
    return s;
}

// GenericPayload as it is read: its members without an empty state are held as optionals until
// the record is complete (both are required, so a finished read has set them).
struct GenericPayloadForm {
    std::optional<SimpleIdentifier> name;
    GenericPayload::Args args;
};

// read_new is used because SimpleIdentifier has no default value; the optional holds it until the
// read succeeds.
serde::Status read_name(serde::Reader& r, std::optional<SimpleIdentifier>& out) {
    out.emplace(ORV_TRY(serde::Serde<SimpleIdentifier>::read_new(r)));
    return {};
}
serde::Status write_name(serde::Writer& w, const std::optional<SimpleIdentifier>& v) {
    return w.write_str(v ? v->as_str() : std::string_view());
}

// Keys and values arrive in separate callbacks, so each key waits in `key` until its value is read
// as a general JSON value. Example: {"a":1,"b":2,"a":3} gives [(a,3),(b,2)].
serde::Status read_args(serde::Reader& r, GenericPayload::Args& out) {
    std::optional<SimpleIdentifier> key;
    return serde::read_map_entries(
        r,
        [&](serde::Reader& kr) -> serde::Status {
            key.emplace(ORV_TRY(serde::Serde<SimpleIdentifier>::read_new(kr)));
            return {};
        },
        [&](serde::Reader& vr) -> serde::Status {
            serde::Value v;
            ORV_TRY_VOID(serde::read_json_value(vr, v));
            for (auto& [k, old] : out) {
                if (k == *key) {
                    old = std::move(v);  // a repeated key keeps its place, takes the new value
                    return {};
                }
            }
            out.emplace_back(std::move(*key), std::move(v));
            return {};
        });
}

// Writes in the order of args, which is the insertion order read_args kept, so reading and then
// writing preserves it.
serde::Status write_args(serde::Writer& w, const GenericPayload::Args& args) {
    ORV_TRY_VOID(w.begin_map(args.size()));
    for (const auto& [k, v] : args) {
        ORV_TRY_VOID(w.write_str(k.as_str()));
        ORV_TRY_VOID(serde::write_json_value(w, v));
    }
    return w.end_map();
}

// In this file it is used only to read into GenericPayloadForm; GenericPayload::write_content
// writes the same shape by hand.
const serde::StructDesc& generic_payload_desc() {
    static const serde::StructDesc d{"GenericPayload",
                                     {
                                         serde::field_with<&GenericPayloadForm::name, read_name, write_name>("name"),
                                         serde::field_with<&GenericPayloadForm::args, read_args, write_args>("args"),
                                     }};
    return d;
}

// Delegates to the payload family, which dispatches on the entry's type-name key.
serde::Status read_payload_member(serde::Reader& r, std::unique_ptr<TxRequestPayload>& out) {
    out = ORV_TRY(read_tx_request_payload(r));
    return {};
}
// A null payload is refused, so every written request has a payload entry to read back.
serde::Status write_payload_member(serde::Writer& w, const std::unique_ptr<TxRequestPayload>& p) {
    if (!p) return serde::custom("a transaction request without payload cannot be written");
    return write_tx_request_payload(w, *p);
}

// payload goes through the registered-entry adapters above; the other four fields use their own
// Serde specializations.
const serde::StructDesc& tx_request_desc() {
    static const serde::StructDesc d{
        "TxRequest",
        {
            serde::field<&TxRequest::protocol>("protocol"),
            serde::field<&TxRequest::source>("source"),
            serde::field<&TxRequest::sender>("sender"),
            serde::field<&TxRequest::order>("order"),
            serde::field_with<&TxRequest::payload, read_payload_member, write_payload_member>("payload"),
        }};
    return d;
}

// Accepts only a unit value; expecting supplies the error text for anything else.
class UnitStruct final : public serde::Visitor {
public:
    void expecting(std::string& out) const override { out += "unit struct EmptyState"; }
    serde::Status visit_unit(serde::Flavor) override { return {}; }
};

}  // namespace

serde::Status TxRequestPayload::write_content(serde::Writer& w) const {
    // A payload without a JSON value would be written as null and could not be read back under
    // its type name: refuse rather than write a snapshot that cannot be restored.
    const serde::Value v = json_value();
    if (v.is_null()) return serde::custom("payload " + std::string(type_name()) + " has no stored form");
    return serde::write_json_value(w, v);
}

// Written by hand rather than through json_value, so the arguments keep their insertion order; the
// field names match generic_payload_desc, so the result reads back.
serde::Status GenericPayload::write_content(serde::Writer& w) const {
    ORV_TRY_VOID(w.begin_struct(kTypeName, 2));
    ORV_TRY_VOID(w.field("name"));
    ORV_TRY_VOID(w.write_str(name_.as_str()));
    ORV_TRY_VOID(w.field("args"));
    ORV_TRY_VOID(write_args(w, args_));
    return w.end_struct();
}

// The static locals register GenericPayload once, on the first call, before the family is
// returned; reading payloads through this function ensures that registration has happened.
serde::Family<TxRequestPayload>& tx_request_payload_family() {
    static serde::Family<TxRequestPayload> family("TxRequestPayload");
    static serde::Registration generic =
        serde::make_registration<TxRequestPayload>(GenericPayload::kTypeName, &read_generic_payload);
    static const bool registered = (family.add(generic), true);
    (void)registered;
    return family;
}

// Reports each top-level key other than name and args, each with those two as the known keys; a
// non-object gives an empty list. Example: {"name":..,"args":..,"x":1} gives one entry, key x, at
// "".
std::vector<UnreadArgument> generic_payload_unread_arguments(const serde::Value& args) {
    std::vector<UnreadArgument> out;
    const auto* object = args.get<serde::Object>();
    if (!object) return out;
    for (const auto& [key, value] : *object)
        if (key != "name" && key != "args") out.push_back({"", key, {"name", "args"}});
    return out;
}

// Reads from an in-memory value instead of text, through the same Serde as the other readers.
serde::Res<GenericPayload> read_generic_payload_value(const serde::Value& value) {
    serde::ValueReader r(value);
    return serde::Serde<GenericPayload>::read_new(r);
}

serde::Res<std::unique_ptr<TxRequestPayload>> read_generic_payload(serde::Reader& r) {
    auto p = ORV_TRY(serde::Serde<GenericPayload>::read_new(r));
    return std::unique_ptr<TxRequestPayload>(std::make_unique<GenericPayload>(std::move(p)));
}

serde::Res<std::unique_ptr<TxRequestPayload>> read_tx_request_payload(serde::Reader& r) {
    return tx_request_payload_family().read(r);
}

// Writes {type_name: content}; the type name must match a registration in the family for the entry
// to read back.
serde::Status write_tx_request_payload(serde::Writer& w, const TxRequestPayload& payload) {
    return serde::write_registered_entry(w, payload.type_name(),
                                         [&](serde::Writer& vw) { return payload.write_content(vw); });
}

// Writes EmptyState in the same one-entry form as a payload, with the unit content from
// Serde<EmptyState>::write.
serde::Status write_empty_state_entry(serde::Writer& w) {
    return serde::write_registered_entry(w, EmptyState::kTypeName, [](serde::Writer& vw) {
        return serde::Serde<EmptyState>::write(vw, EmptyState{});
    });
}

serde::Res<std::string> tx_request_to_json(const TxRequest& request) { return serde::to_json(request); }

// out is set only when the callback succeeds, so it is dereferenced only after st reports success.
serde::Res<TxRequest> tx_request_from_json(std::string_view text) {
    std::optional<TxRequest> out;
    serde::Status st = serde::read_json_document(text, [&](serde::Reader& r) -> serde::Status {
        out.emplace(ORV_TRY(serde::Serde<TxRequest>::read_new(r)));
        return {};
    });
    if (!st) return std::move(st).error();
    return std::move(*out);
}

// On a write error the error is returned and the bytes already in out are dropped.
serde::Res<std::string> tx_request_to_msgpack(const TxRequest& request, bool named) {
    std::string out;
    serde::MsgpackOptions opts;
    opts.named = named;
    // The sender is a byte string (bin) in binary forms, not an array of byte values.
    opts.bytes_as_bin = true;
    serde::MsgpackWriter w(out, opts);
    ORV_TRY_VOID(serde::Serde<TxRequest>::write(w, request));
    return out;
}

serde::Res<TxRequest> tx_request_from_msgpack(std::string_view bytes) {
    serde::MsgpackReader r(bytes);
    return serde::Serde<TxRequest>::read_new(r);
}

}  // namespace orv::sim

namespace orv::serde {

// name is a required field, so form.name is set whenever read_struct succeeds and can be
// dereferenced here.
Res<sim::GenericPayload> Serde<sim::GenericPayload>::read_new(Reader& r) {
    sim::GenericPayloadForm form;
    ORV_TRY_VOID(read_struct(r, sim::generic_payload_desc(), &form));
    return sim::GenericPayload(std::move(*form.name), std::move(form.args));
}

Res<sim::TxRequest> Serde<sim::TxRequest>::read_new(Reader& r) {
    // The payload family's table exists once a request has been read, whether or not the
    // request holds a payload (a missing one is then reported as a missing field).
    (void)sim::tx_request_payload_family().table();
    // The constructor needs a value for every member; read_struct overwrites them, and payload
    // starts null until its field is read.
    sim::TxRequest out(IdentifierOrAddr(sim::placeholder_identifier()), ArcStr(), sim::EthAddr(), 0.0, nullptr);
    ORV_TRY_VOID(read_struct(r, sim::tx_request_desc(), &out));
    return out;
}

Status Serde<sim::TxRequest>::write(Writer& w, const sim::TxRequest& v) {
    return write_struct(w, sim::tx_request_desc(), &v);
}

// EmptyState holds no data, so reading only checks for a unit struct named EmptyState and leaves
// the argument untouched.
Status Serde<sim::EmptyState>::read(Reader& r, sim::EmptyState&) {
    sim::UnitStruct v;
    return r.read_unit_struct(sim::EmptyState::kTypeName, v);
}

}  // namespace orv::serde
