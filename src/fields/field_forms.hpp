// Stored forms of a resolved metric field, `SimulationField`.
//
// An externally tagged enumeration "SimulationField" of three struct variants, members in the
// order field, protocol, agent: {"BaseField":{"field":F}}, {"ProtocolField":{"field":F,
// "protocol":P}}, {"AgentProtocolField":{"field":F,"protocol":P,"agent":A}}, with F the field's
// one-entry map {type name: body}, P the protocol's identifier or address text and A the agent's
// identifier text. Every member is required; a variant's members also read from a sequence in
// that order. The protocol text must be an identifier or an address, the agent an identifier:
// a refused text fails with the value type's own message.
#pragma once

#include "fields/simulation_field.hpp"
#include "serde/describe.hpp"

namespace orv::serde {

template <>
struct Serde<fields::SimulationField> {
    static Status read(Reader& r, fields::SimulationField& out);
    static Status write(Writer& w, const fields::SimulationField& v);
};

}  // namespace orv::serde
