/*
 * Implements the accessors, hash and debug text of SimulationField on top of its variant. field()
 * reads the member shared by all three alternatives. protocol() and agent() return pointers only
 * for the alternatives that carry one. hash and debug both go through these accessors in the order
 * field, protocol, agent.
 */
#include "fields/simulation_field.hpp"

namespace orv::fields {

void hash_identifier_or_addr(FieldHasher& h, const IdentifierOrAddr& v) {
    if (const auto* a = v.address()) {
        // The kind byte comes first, so an address and an identifier can never feed the same byte
        // sequence.
        h.write_u8(0);
        const auto bytes = a->to_bytes();
        h.write(bytes.data(), bytes.size());
    } else {
        h.write_u8(1);
        h.write_str(v.identifier()->as_str());
    }
}

const DynField& SimulationField::field() const {
    return std::visit([](const auto& f) -> const DynField& { return f.field; }, v_);
}

const IdentifierOrAddr* SimulationField::protocol() const {
    if (const auto* p = std::get_if<ProtocolField>(&v_)) return &p->protocol;
    if (const auto* a = std::get_if<AgentProtocolField>(&v_)) return &a->protocol;
    return nullptr;
}

const SimpleIdentifier* SimulationField::agent() const {
    if (const auto* a = std::get_if<AgentProtocolField>(&v_)) return &a->agent;
    return nullptr;
}

void SimulationField::hash(FieldHasher& h) const {
    // Hashing the variant index first makes a BaseField and a ProtocolField with the same field
    // hash differently.
    h.write_u64(v_.index());
    field().hash(h);
    if (const auto* p = protocol()) hash_identifier_or_addr(h, *p);
    if (const auto* a = agent()) h.write_str(a->as_str());
}

std::string SimulationField::debug() const {
    std::string out;
    switch (kind()) {
        case Kind::BaseField: out = "BaseField { field: "; break;
        case Kind::ProtocolField: out = "ProtocolField { field: "; break;
        case Kind::AgentProtocolField: out = "AgentProtocolField { field: "; break;
    }
    // The field's own debug text comes first, then the protocol and agent only when the
    // alternative has them.
    out += field().debug();
    if (const auto* p = protocol()) out += ", protocol: " + p->debug();
    if (const auto* a = agent()) out += ", agent: " + a->debug();
    out += " }";
    return out;
}

}  // namespace orv::fields
