/*
 * Describes SimulationField to the generic enum reader and writer, with one shared Members record
 * behind all three variants. A variant's description lists a growing prefix of the members: field,
 * then protocol, then agent. Reading fills a fresh Members through that description and then
 * builds the concrete variant. Writing copies the variant's parts into Members and writes the
 * described members. The index from kind() picks both the description and the constructor, so
 * kind's values must be 0, 1 and 2 in the order base, protocol, agent.
 */
#include "fields/field_forms.hpp"

#include <optional>
#include <utility>

#include "fields/types.hpp"
#include "serde/base_types.hpp"

namespace orv::serde {

namespace {

using fields::SimulationField;

// The members of a variant as they are read; protocol and agent have no empty state, so they
// are held optional until the record is complete (every member is required).
struct Members {
    fields::DynField field;
    std::optional<IdentifierOrAddr> protocol;
    std::optional<SimpleIdentifier> agent;
};

template <class T>
Status read_name(Reader& r, std::optional<T>& out) {
    // On a read failure ORV_TRY returns the error and out stays empty.
    out.emplace(ORV_TRY(Serde<T>::read_new(r)));
    return {};
}
template <class T>
Status write_name(Writer& w, const std::optional<T>& v) {
    // Dereferences without a check: the optional must be filled, which to_members does for every
    // part the field has.
    return Serde<T>::write(w, *v);
}

FieldDesc field_member() { return serde::field<&Members::field>("field"); }
FieldDesc protocol_member() {
    return field_with<&Members::protocol, read_name<IdentifierOrAddr>, write_name<IdentifierOrAddr>>("protocol");
}
FieldDesc agent_member() {
    return field_with<&Members::agent, read_name<SimpleIdentifier>, write_name<SimpleIdentifier>>("agent");
}

// The descriptions are built once, on first use; an index of 2 or above gives the agent
// description.
const StructDesc& members_desc(std::size_t variant) {
    static const StructDesc base{"BaseField", {field_member()}};
    static const StructDesc protocol{"ProtocolField", {field_member(), protocol_member()}};
    static const StructDesc agent{"AgentProtocolField", {field_member(), protocol_member(), agent_member()}};
    switch (variant) {
        case 0: return base;
        case 1: return protocol;
        default: return agent;
    }
}

// Relies on every member being required, so a successful read of variant 1 or 2 has filled
// protocol and, for 2, agent.
SimulationField from_members(std::size_t variant, Members&& m) {
    switch (variant) {
        case 0: return fields::BaseField{std::move(m.field)};
        case 1: return fields::ProtocolField{std::move(m.field), std::move(*m.protocol)};
        default: return fields::AgentProtocolField{std::move(m.field), std::move(*m.protocol), std::move(*m.agent)};
    }
}

// Only the parts the field actually has are filled; for a base field both optionals stay empty.
Members to_members(const SimulationField& f) {
    Members m{f.field(), std::nullopt, std::nullopt};
    if (const auto* p = f.protocol()) m.protocol.emplace(*p);
    if (const auto* a = f.agent()) m.agent.emplace(*a);
    return m;
}

template <std::size_t I>
VariantDesc variant(std::string_view name) {
    VariantDesc v;
    v.name = name;
    v.kind = VariantKind::Struct;
    v.fields = []() -> const StructDesc* { return &members_desc(I); };
    // Member counts 1, 2 and 3 match the sizes of the three descriptions above.
    v.written_fields = [](const void*) -> std::size_t { return I + 1; };
    v.read = [](VariantAccess& va, void* obj, const EnumDesc& e, std::size_t index) -> Status {
        Members m;
        // The whole variant is assigned only after a successful read, so a failure leaves obj
        // unchanged.
        ORV_TRY_VOID(detail::read_struct_content(va, e, index, members_desc(I), &m));
        *static_cast<SimulationField*>(obj) = from_members(I, std::move(m));
        return {};
    };
    v.write_content = [](Writer& w, const void* obj) -> Status {
        const Members m = to_members(*static_cast<const SimulationField*>(obj));
        return detail::write_fields(w, members_desc(I), &m);
    };
    return v;
}

const EnumDesc& simulation_field_desc() {
    static const EnumDesc d{
        "SimulationField",
        [](const void* obj) { return static_cast<std::size_t>(static_cast<const SimulationField*>(obj)->kind()); },
        {variant<0>("BaseField"), variant<1>("ProtocolField"), variant<2>("AgentProtocolField")}};
    return d;
}

}  // namespace

Status Serde<fields::SimulationField>::read(Reader& r, fields::SimulationField& out) {
    return read_enum(r, simulation_field_desc(), &out);
}

Status Serde<fields::SimulationField>::write(Writer& w, const fields::SimulationField& v) {
    return write_enum(w, simulation_field_desc(), &v);
}

}  // namespace orv::serde
