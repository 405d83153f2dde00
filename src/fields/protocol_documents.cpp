/*
 * Reads a protocol definition document, in YAML or JSON, into a checked ProtocolParserConfig.
 * Parameter and metric records are first read into local forms whose required names wait in
 * std::optional. The read_new specialisations then move those forms into the real records. The
 * top-level ProtocolParserConfigUnchecked is read in place through definition_desc. Both entry
 * points end in checked, which runs check_protocol_definition on the whole record, and any attempt
 * to write the metric lists fails.
 */
#include "fields/protocol_documents.hpp"

#include <optional>

#include "fields/types.hpp"
#include "serde/base_types.hpp"
#include "serde/json_reader.hpp"
#include "serde/yaml_reader.hpp"

namespace orv::fields {

namespace {

using serde::Presence;

// Lists of records that have no empty state (each element is read fresh).
template <class T>
serde::Status read_list(serde::Reader& r, std::vector<T>& out) {
    // Delegates to the vector's own Serde, so each element is built through its type's read_new
    // rather than filled into an existing value.
    return serde::Serde<std::vector<T>>::read(r, out);
}
// Definitions are only read.
template <class T>
serde::Status write_nothing(serde::Writer&, const std::vector<T>&) {
    // Used as the writer of the list fields, so writing a definition that reaches these lists
    // always fails with this custom error.
    return serde::custom("protocol definitions are not written");
}

// The records as read; the validated names are held in std::optional until the record is whole.
struct ParameterForm {
    // Declared through read_required, so it has no default; read_new dereferences it once
    // read_struct has returned success.
    std::optional<SimpleIdentifier> name;
    // Only the starting value: "type" has no Presence::Defaulted, so a document must give it.
    ConfigFieldParameterType type = ConfigFieldParameterType::Token;
    // Defaulted, so an absent "optional_name" leaves it false.
    bool optional_name = false;

    // Built once, on the first call, as a function-local static and shared by every later read;
    // the first string is the record name the reader reports.
    static const serde::StructDesc& serde_desc() {
        static const serde::StructDesc d{
            "ProtocolParserFieldParameterConfig",
            {
                serde::field_with<&ParameterForm::name, read_required<SimpleIdentifier>, write_required<SimpleIdentifier>>(
                    "name"),
                serde::field<&ParameterForm::type>("type"),
                serde::field<&ParameterForm::optional_name>("optional_name", Presence::Defaulted),
            }};
        return d;
    }
};

struct MetricForm {
    std::optional<ArcStr> name;
    std::optional<ArcStr> doc;
    std::optional<SimpleIdentifier> symbol;
    // Read through read_list and defaulted, so an absent "parameters" key leaves the list empty.
    std::vector<ProtocolParserFieldParameterConfig> parameters;

    static const serde::StructDesc& serde_desc() {
        static const serde::StructDesc d{
            "ProtocolParserFieldConfig",
            {
                serde::field<&MetricForm::name>("name", Presence::Defaulted),
                serde::field<&MetricForm::doc>("doc", Presence::Defaulted),
                serde::field_with<&MetricForm::symbol, read_required<SimpleIdentifier>, write_required<SimpleIdentifier>>(
                    "symbol"),
                serde::field_with<&MetricForm::parameters, read_list<ProtocolParserFieldParameterConfig>,
                                  write_nothing<ProtocolParserFieldParameterConfig>>("parameters", Presence::Defaulted),
            }};
        return d;
    }
};

// The top-level record needs no intermediate form, because its members are read straight into the
// caller's object. Only "name" lacks a default here.
const serde::StructDesc& definition_desc() {
    using D = ProtocolParserConfigUnchecked;
    static const serde::StructDesc d{
        "ProtocolParserConfigUnchecked",
        {
            serde::field<&D::name>("name"),
            serde::field<&D::singleton>("singleton", Presence::Defaulted),
            serde::field<&D::components>("components", Presence::Defaulted),
            serde::field_with<&D::protocol_metrics, read_list<ProtocolParserFieldConfig>,
                              write_nothing<ProtocolParserFieldConfig>>("protocol_metrics", Presence::Defaulted),
            serde::field_with<&D::agent_metrics, read_list<ProtocolParserFieldConfig>,
                              write_nothing<ProtocolParserFieldConfig>>("agent_metrics", Presence::Defaulted),
        }};
    return d;
}

}  // namespace

}  // namespace orv::fields

namespace orv::serde {

// The enum has a single accepted value, TokenWhitelist, spelled by kTokenWhitelistComponentText.
const EnumDesc& EnumOf<fields::ConfigFieldComponentType>::desc() {
    using T = fields::ConfigFieldComponentType;
    static const EnumDesc d{"ConfigFieldComponentType",
                            &enum_index<T>,
                            {unit_value<T, T::TokenWhitelist>(fields::kTokenWhitelistComponentText)}};
    return d;
}

Res<fields::ProtocolParserFieldParameterConfig> Serde<fields::ProtocolParserFieldParameterConfig>::read_new(Reader& r) {
    fields::ParameterForm form;
    ORV_TRY_VOID(read_struct(r, fields::ParameterForm::serde_desc(), &form));
    // Dereferences name without a test; this relies on read_struct having failed, and ORV_TRY_VOID
    // having returned, whenever the required name was not read.
    return fields::ProtocolParserFieldParameterConfig{std::move(*form.name), form.type, form.optional_name};
}

Res<fields::ProtocolParserFieldConfig> Serde<fields::ProtocolParserFieldConfig>::read_new(Reader& r) {
    fields::MetricForm form;
    ORV_TRY_VOID(read_struct(r, fields::MetricForm::serde_desc(), &form));
    // name and doc stay optional in the record, while symbol is dereferenced on the same reasoning
    // as the parameter's name.
    return fields::ProtocolParserFieldConfig{std::move(form.name), std::move(form.doc), std::move(*form.symbol),
                                             std::move(form.parameters)};
}

Status Serde<fields::ProtocolParserConfigUnchecked>::read(Reader& r, fields::ProtocolParserConfigUnchecked& out) {
    return read_struct(r, fields::definition_desc(), &out);
}

}  // namespace orv::serde

namespace orv::fields {

namespace {

// The check's refusal becomes an error of the document's reader, without a position.
Result<ProtocolParserConfig, serde::Error> checked(serde::Res<ProtocolParserConfigUnchecked> read) {
    // A reader error passes through unchanged, keeping whatever position it carries.
    if (!read) return std::move(read).error();
    auto d = check_protocol_definition(std::move(read).value());
    // The check's error is reduced to its text inside a custom reader error, so its own type and
    // any position are lost.
    if (!d) return serde::custom(d.error().to_string());
    return std::move(d).value();
}

}  // namespace

Result<ProtocolParserConfig, serde::Error> read_protocol_definition_yaml(std::string_view text) {
    // from_yaml builds a fresh record from the whole text before the check.
    return checked(serde::from_yaml<ProtocolParserConfigUnchecked>(text));
}

Result<ProtocolParserConfig, serde::Error> read_protocol_definition_json(std::string_view text) {
    ProtocolParserConfigUnchecked d;
    // The JSON reader hands its reader to the callback, which fills d in place; a failure here
    // comes from parsing or reading, before any check.
    auto st = serde::read_json_document(text, [&](serde::Reader& r) { return serde::Serde<ProtocolParserConfigUnchecked>::read(r, d); });
    if (!st) return std::move(st).error();
    return checked(std::move(d));
}

}  // namespace orv::fields
