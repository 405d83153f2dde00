// A metric field resolved against the registry: the field alone (`BaseField`), under a protocol
// (`ProtocolField`) or under an agent and a protocol (`AgentProtocolField`). Members are
// declared, printed and stored in the order field, protocol, agent; the text is
// agent "." protocol "." field.
//
// Equality: same variant, fields by dyn_eq, protocols as IdentifierOrAddr (addresses by their
// 20 bytes), agents by text. The hash feeds the variant number (64-bit), the field, the protocol
// (its kind as a byte, then the identifier's text or the address's 20 bytes), then the agent.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <variant>

#include "base/eth_address.hpp"
#include "base/identifier.hpp"
#include "fields/field.hpp"

namespace orv::fields {

struct BaseField {
    DynField field;
    friend bool operator==(const BaseField&, const BaseField&) = default;
};
struct ProtocolField {
    DynField field;
    IdentifierOrAddr protocol;
    friend bool operator==(const ProtocolField&, const ProtocolField&) = default;
};
struct AgentProtocolField {
    DynField field;
    IdentifierOrAddr protocol;
    SimpleIdentifier agent;
    friend bool operator==(const AgentProtocolField&, const AgentProtocolField&) = default;
};

// Feeds an IdentifierOrAddr as the field hashing does: kind byte (0 address, 1 identifier), then
// the 20 bytes or the text.
void hash_identifier_or_addr(FieldHasher& h, const IdentifierOrAddr& v);

class SimulationField {
public:
    using Variant = std::variant<BaseField, ProtocolField, AgentProtocolField>;
    enum class Kind : std::uint8_t { BaseField = 0, ProtocolField = 1, AgentProtocolField = 2 };

    SimulationField() = default;  // a BaseField holding nothing, until a read fills it
    SimulationField(BaseField v) : v_(std::move(v)) {}           // NOLINT: each variant converts
    SimulationField(ProtocolField v) : v_(std::move(v)) {}       // NOLINT
    SimulationField(AgentProtocolField v) : v_(std::move(v)) {}  // NOLINT

    Kind kind() const { return static_cast<Kind>(v_.index()); }
    const Variant& variant() const { return v_; }
    Variant& variant() { return v_; }
    const DynField& field() const;
    // The protocol of a ProtocolField or AgentProtocolField; nullptr for a BaseField.
    const IdentifierOrAddr* protocol() const;
    // The agent of an AgentProtocolField; nullptr otherwise.
    const SimpleIdentifier* agent() const;

    void hash(FieldHasher& h) const;
    // BaseField { field: DynField(..) }, ProtocolField { field: .., protocol: Identifier(..) },
    // AgentProtocolField { field: .., protocol: .., agent: Identifier(..) }
    std::string debug() const;

    friend bool operator==(const SimulationField&, const SimulationField&) = default;

private:
    Variant v_;
};

}  // namespace orv::fields

template <>
struct std::hash<orv::fields::SimulationField> {
    std::size_t operator()(const orv::fields::SimulationField& f) const noexcept {
        orv::fields::WordHasher h;
        f.hash(h);
        return static_cast<std::size_t>(h.finish());
    }
};
