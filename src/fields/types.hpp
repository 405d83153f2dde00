// The "FieldParser" and "Field" type families, and the stored form of a polymorphic parser or
// field: a one-entry map {registered type name: the type's own form}.
//
// register_fields_types() enters every parser and field type of this area in its family; it is
// called at module import and in the test mains, before anything is read, and may be called
// again (later calls do nothing). Other areas add their own types to the same families through
// field_parser_family() / field_family() before the first read.
#pragma once

#include <memory>
#include <optional>

#include "fields/config_parser.hpp"
#include "fields/field.hpp"
#include "fields/registry.hpp"
#include "fields/whitelist.hpp"
#include "serde/describe.hpp"
#include "serde/registry.hpp"

namespace orv::fields {

serde::Family<FieldParser>& field_parser_family();
serde::Family<Field>& field_family();

void register_fields_types();

serde::Res<std::unique_ptr<FieldParser>> read_field_parser(serde::Reader& r);
serde::Status write_field_parser(serde::Writer& w, const FieldParser& p);
serde::Res<std::unique_ptr<Field>> read_field(serde::Reader& r);
serde::Status write_field(serde::Writer& w, const Field& f);

// A required member held in std::optional while its record is read, for types without an empty
// state (validated names) or records that build their value after reading.
template <class T>
serde::Status read_required(serde::Reader& r, std::optional<T>& out) {
    out.emplace(ORV_TRY(serde::read_fresh<T>(r)));
    return {};
}
template <class T>
serde::Status write_required(serde::Writer& w, const std::optional<T>& v) {
    if (!v) return serde::custom("a required member holds no value");
    return serde::Serde<T>::write(w, *v);
}

}  // namespace orv::fields

namespace orv::serde {

// The twelve parameter types, written by their texts ("Token", "Option<Token>", ...).
template <>
struct EnumOf<fields::ConfigFieldParameterType> {
    static const EnumDesc& desc();
};

// Whitelist: the list of its symbols (a newtype "Whitelist"); a read list keeps order and
// repeats, and refuses a symbol metric text cannot carry.
template <>
struct Serde<fields::Whitelist> {
    static Status read(Reader& r, fields::Whitelist& out);
    static Status write(Writer& w, const fields::Whitelist& v);
};
// WhitelistIndex: [position, null] ("tuple struct WhitelistIndex").
template <>
struct Serde<fields::WhitelistIndex> {
    static Status read(Reader& r, fields::WhitelistIndex& out);
    static Status write(Writer& w, const fields::WhitelistIndex& v);
};
// TokenIdPair: {base, quote}.
template <>
struct Serde<fields::TokenIdPair> {
    static Status read(Reader& r, fields::TokenIdPair& out);
    static Status write(Writer& w, const fields::TokenIdPair& v);
};

// DynField: written as the held field's one-entry map; read through the "Field" family into a
// new shared holder. Where a reader presents a sequence, the field is its first element
// ("tuple struct DynField").
template <>
struct Serde<fields::DynField> {
    static Status read(Reader& r, fields::DynField& out);
    static Status write(Writer& w, const fields::DynField& v);
};

// ProtocolRegistryEntry {agent, protocol}: each parser as its one-entry map.
template <>
struct Serde<fields::ProtocolRegistryEntry> {
    static Status read(Reader& r, fields::ProtocolRegistryEntry& out);
    static Status write(Writer& w, const fields::ProtocolRegistryEntry& v);
};

// SimulatorRegistry {base_parser, agents (a sequence of names), parsers (a map from the
// protocol name's text to its entry)}.
template <>
inline constexpr bool kReadsNew<fields::SimulatorRegistry> = true;
template <>
struct Serde<fields::SimulatorRegistry> {
    static Res<fields::SimulatorRegistry> read_new(Reader& r);
    static Status read(Reader& r, fields::SimulatorRegistry& out);
    static Status write(Writer& w, const fields::SimulatorRegistry& v);
};

}  // namespace orv::serde
