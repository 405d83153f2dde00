// Stored forms of the protocols and protocol states of the shared state: registered-type members
// of the families "Protocol" and "ProtocolState", each a one-entry map whose key is the object's
// registered type name and whose value is the object's own form ({"UniswapV3State": {...}},
// {"EmptyState": null}).
//
// EmptyState is registered with its family on first use; other protocol and state types add their
// registrations (register_<area>_types()) before the first read, since the table is built once,
// at the first look-up.
#pragma once

#include <unordered_map>

#include "serde/base_types.hpp"
#include "serde/describe.hpp"
#include "serde/registry.hpp"
#include "sim/shared_state/protocol.hpp"
#include "sim/shared_state/protocol_state.hpp"

namespace orv::sim {

// The families, trait names "ProtocolState" and "Protocol".
serde::Family<ProtocolState>& protocol_state_family();
serde::Family<Protocol>& protocol_family();

serde::Res<BoxedProtocolState> read_protocol_state(serde::Reader& r);
serde::Status write_protocol_state(serde::Writer& w, const ProtocolState& state);
serde::Res<BoxedProtocol> read_protocol(serde::Reader& r);
serde::Status write_protocol(serde::Writer& w, const Protocol& protocol);

// The shared state's maps from protocol id to its state and to the protocol itself: an object
// keyed by the id's text, each value a registered member; written in ascending id order. A key
// given twice keeps the later object.
serde::Status read_protocol_states(serde::Reader& r, std::unordered_map<IdentifierOrAddr, BoxedProtocolState>& out);
serde::Status write_protocol_states(serde::Writer& w, const std::unordered_map<IdentifierOrAddr, BoxedProtocolState>& m);
serde::Status read_protocols(serde::Reader& r, std::unordered_map<IdentifierOrAddr, BoxedProtocol>& out);
serde::Status write_protocols(serde::Writer& w, const std::unordered_map<IdentifierOrAddr, BoxedProtocol>& m);

}  // namespace orv::sim

namespace orv::serde {

template <>
struct Serde<sim::BoxedProtocolState> {
    static Status read(Reader& r, sim::BoxedProtocolState& out) {
        out = ORV_TRY(sim::read_protocol_state(r));
        return {};
    }
    static Status write(Writer& w, const sim::BoxedProtocolState& v);
};

template <>
struct Serde<sim::BoxedProtocol> {
    static Status read(Reader& r, sim::BoxedProtocol& out) {
        out = ORV_TRY(sim::read_protocol(r));
        return {};
    }
    static Status write(Writer& w, const sim::BoxedProtocol& v);
};

}  // namespace orv::serde
