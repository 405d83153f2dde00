/*
 * Backs the registered-type stored forms of protocols and their states. Two families built on
 * first use dispatch reads by type name. The writers wrap each object's write_content in a
 * one-entry map keyed by its type name. The map helpers turn the shared state's id-keyed maps into
 * objects. The base write_content refuses, so only types that override it, or a StateBox whose S
 * has write_state_content, can be written.
 */
#include "sim/shared_state/protocol_serde.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "sim/request/empty_state.hpp"
#include "sim/request/tx_request_serde.hpp"

namespace orv::sim {

// Reached when StateBox finds no write_state_content for its S. The message names the type, so a
// refused snapshot points at it.
serde::Status ProtocolState::write_content(serde::Writer&) const {
    return serde::custom("protocol state " + std::string(type_name()) + " has no stored form");
}

serde::Status Protocol::write_content(serde::Writer&) const {
    return serde::custom("protocol " + std::string(type_name()) + " has no stored form");
}

// Lets an EmptyState be written through its own Serde rather than refused.
serde::Status write_state_content(serde::Writer& w, const EmptyState& state) {
    return serde::Serde<EmptyState>::write(w, state);
}

namespace {

serde::Res<BoxedProtocolState> read_empty_state(serde::Reader& r) {
    EmptyState s;
    ORV_TRY_VOID(serde::Serde<EmptyState>::read(r, s));
    return box_state(s);
}

template <class Boxed>
serde::Status read_registered_map(serde::Reader& r, std::unordered_map<IdentifierOrAddr, Boxed>& out,
                                  serde::Res<Boxed> (*read)(serde::Reader&)) {
    // The value callback moves out the key the key callback just read, so each entry's key must be
    // read before its value.
    std::optional<IdentifierOrAddr> key;
    return serde::read_map_entries(
        r,
        [&](serde::Reader& kr) -> serde::Status {
            key.emplace(ORV_TRY(serde::Serde<IdentifierOrAddr>::read_new(kr)));
            return {};
        },
        [&](serde::Reader& vr) -> serde::Status {
            // A value that fails to read fails the whole map, and entries inserted before it stay
            // in out.
            Boxed v = ORV_TRY(read(vr));
            out.insert_or_assign(std::move(*key), std::move(v));  // a repeated key replaces
            return {};
        });
}

template <class Boxed, class WriteOne>
serde::Status write_registered_map(serde::Writer& w, const std::unordered_map<IdentifierOrAddr, Boxed>& m,
                                   WriteOne write_one) {
    // Sorts pointers instead of copying the unique_ptr entries. Ascending id order makes one map
    // write the same output whatever the hash order.
    std::vector<const std::pair<const IdentifierOrAddr, Boxed>*> entries;
    entries.reserve(m.size());
    for (const auto& e : m) entries.push_back(&e);
    std::sort(entries.begin(), entries.end(), [](auto* a, auto* b) { return a->first < b->first; });
    ORV_TRY_VOID(w.begin_map(m.size()));
    for (const auto* e : entries) {
        ORV_TRY_VOID(serde::Serde<IdentifierOrAddr>::write(w, e->first));
        // A null box fails the write, naming the id; its key has already been written by then.
        if (!e->second) return serde::custom("protocol " + e->first.to_string() + " holds nothing");
        ORV_TRY_VOID(write_one(w, *e->second));
    }
    return w.end_map();
}

}  // namespace

// Function-local statics, so the family and EmptyState's registration are made once, on the first
// call. The comma expression adds the registration exactly once.
serde::Family<ProtocolState>& protocol_state_family() {
    static serde::Family<ProtocolState> family("ProtocolState");
    static serde::Registration empty =
        serde::make_registration<ProtocolState>(EmptyState::kTypeName, &read_empty_state);
    static const bool registered = (family.add(empty), true);
    (void)registered;
    return family;
}

serde::Family<Protocol>& protocol_family() {
    static serde::Family<Protocol> family("Protocol");
    return family;
}

serde::Res<BoxedProtocolState> read_protocol_state(serde::Reader& r) { return protocol_state_family().read(r); }

serde::Status write_protocol_state(serde::Writer& w, const ProtocolState& state) {
    return serde::write_registered_entry(w, state.type_name(),
                                         [&](serde::Writer& vw) { return state.write_content(vw); });
}

serde::Res<BoxedProtocol> read_protocol(serde::Reader& r) { return protocol_family().read(r); }

serde::Status write_protocol(serde::Writer& w, const Protocol& protocol) {
    return serde::write_registered_entry(w, protocol.type_name(),
                                         [&](serde::Writer& vw) { return protocol.write_content(vw); });
}

serde::Status read_protocol_states(serde::Reader& r, std::unordered_map<IdentifierOrAddr, BoxedProtocolState>& out) {
    return read_registered_map(r, out, &read_protocol_state);
}

serde::Status write_protocol_states(serde::Writer& w,
                                    const std::unordered_map<IdentifierOrAddr, BoxedProtocolState>& m) {
    return write_registered_map(w, m, &write_protocol_state);
}

serde::Status read_protocols(serde::Reader& r, std::unordered_map<IdentifierOrAddr, BoxedProtocol>& out) {
    return read_registered_map(r, out, &read_protocol);
}

serde::Status write_protocols(serde::Writer& w, const std::unordered_map<IdentifierOrAddr, BoxedProtocol>& m) {
    return write_registered_map(w, m, &write_protocol);
}

}  // namespace orv::sim

namespace orv::serde {

// A null member fails the write instead of being written in some form.
Status Serde<sim::BoxedProtocolState>::write(Writer& w, const sim::BoxedProtocolState& v) {
    if (!v) return custom("a protocol state member holds nothing");
    return sim::write_protocol_state(w, *v);
}

Status Serde<sim::BoxedProtocol>::write(Writer& w, const sim::BoxedProtocol& v) {
    if (!v) return custom("a protocol member holds nothing");
    return sim::write_protocol(w, *v);
}

}  // namespace orv::serde
