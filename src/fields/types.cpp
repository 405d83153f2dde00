/*
 * Connects the field and field-parser types to the serde layer. Each concrete type gets a
 * StructDesc or EnumDesc, or a hand-written reader and writer. Private form structs stand in
 * wherever the stored shape differs from the in-memory type. Writing goes through each type's
 * write_content, wrapped by write_registered_entry under its type_name. Reading goes through
 * field_family or field_parser_family, which dispatch on those same names to the readers that
 * register_fields_types adds, so it has to run before such a read can find them. Every descriptor
 * is a function-local static, built once on first use.
 */
#include "fields/types.hpp"

#include <mutex>
#include <optional>

#include "fields/builtin_parsers.hpp"
#include "fields/config_parser.hpp"
#include "serde/base_types.hpp"

namespace orv::fields {

namespace {

using serde::Reader;
using serde::Status;
using serde::Writer;

// A record around one value: its content directly, or the first element where a source shows
// the record as a sequence.
Status read_wrapper(Reader& r, std::string_view name, serde::FnRef<Status(Reader&)> inner) {
    // Accepts two stored shapes for the same record: the newtype form, where the content is read
    // directly, and a sequence form, where only the first element is read through the same inner
    // reader.
    class V final : public serde::Visitor {
    public:
        V(std::string_view name, serde::FnRef<Status(Reader&)> inner) : name_(name), inner_(inner) {}
        // The text lands in error messages, for example "tuple struct Whitelist" when the input
        // has neither accepted shape.
        void expecting(std::string& out) const override {
            out += "tuple struct ";
            out += name_;
        }
        Status visit_newtype(Reader& r) override { return inner_(r); }
        Status visit_seq(serde::SeqAccess& s) override {
            // next returns whether an element was present; ORV_TRY passes a read failure straight
            // out before the length check.
            bool got = ORV_TRY(s.next([&](Reader& e) { return inner_(e); }));
            // An empty sequence becomes a length error that reports 0 elements found against the
            // one expected.
            if (!got) return serde::invalid_length(0, "tuple struct " + std::string(name_) + " with 1 element");
            return {};
        }

    private:
        // A view of the caller's name; this holds because v lives only for this call.
        std::string_view name_;
        serde::FnRef<Status(Reader&)> inner_;
    } v(name, inner);
    // The reader decides which visit method runs; the name goes along so formats that record names
    // can use it.
    return r.read_newtype_struct(name, v);
}

// The unit marker of a whitelist position.
Status read_unit_marker(Reader& r) {
    // Accepts the unit shape and also the none shape, so either empty value stored in that slot
    // reads as the marker.
    class V final : public serde::Visitor {
    public:
        void expecting(std::string& out) const override { out += "unit"; }
        Status visit_unit(serde::Flavor) override { return {}; }
        Status visit_none(serde::Flavor) override { return {}; }
    } v;
    // "PhantomData" is the struct name handed to the reader for this slot.
    return r.read_unit_struct("PhantomData", v);
}

// ---- parsers' members ------------------------------------------------------------------------

struct OptionForm {
    // Set by read_struct; the default only matters until the type entry is read.
    ConfigFieldParameterType type = ConfigFieldParameterType::Token;
    // Optional so the form can be default-built before reading; read_required and write_required
    // are its reader and writer, and read_new unwraps it afterwards.
    std::optional<SimpleIdentifier> name;
    bool positional = false;
    // The field names here are the stored keys of a ConfigFieldParserOption record.
    static const serde::StructDesc& serde_desc() {
        static const serde::StructDesc d{
            "ConfigFieldParserOption",
            {
                serde::field<&OptionForm::type>("type"),
                serde::field_with<&OptionForm::name, read_required<SimpleIdentifier>, write_required<SimpleIdentifier>>("name"),
                serde::field<&OptionForm::positional>("positional"),
            }};
        return d;
    }
};

// Declared ahead so config_parser_desc can name them; they are defined in the later anonymous
// namespace of orv::fields.
Status read_declarations(Reader& r, std::vector<ConfigFieldParser::FieldDecl>& out);
Status write_declarations(Writer& w, const std::vector<ConfigFieldParser::FieldDecl>& v);

// The skip_if predicate below: with no declarations the "fields" key is left out on write.
bool no_declarations(const std::vector<ConfigFieldParser::FieldDecl>& v) { return v.empty(); }

// A ConfigFieldParser is stored as "components" plus an optional "fields" list of declarations.
const serde::StructDesc& config_parser_desc() {
    static const serde::StructDesc d{
        "ConfigFieldParser",
        {
            serde::field<&ConfigFieldParser::components>("components"),
            serde::skip_if<&ConfigFieldParser::fields, no_declarations>(
                serde::field_with<&ConfigFieldParser::fields, read_declarations, write_declarations>(
                    "fields", serde::Presence::Defaulted)),
        }};
    return d;
}

// Both whitelist parsers store a single "whitelist" key, each under its own struct name.
const serde::StructDesc& common_parser_desc() {
    static const serde::StructDesc d{"CommonFieldParser", {serde::field<&CommonFieldParser::whitelist>("whitelist")}};
    return d;
}

const serde::StructDesc& any_protocol_parser_desc() {
    static const serde::StructDesc d{"AgentAnyProtocolFieldParser",
                                     {serde::field<&AgentAnyProtocolFieldParser::whitelist>("whitelist")}};
    return d;
}

const serde::StructDesc& global_parser_desc() {
    // Built from an explicit empty initializer_list, so GlobalFieldParser is a record with no
    // keys.
    static const serde::StructDesc d("GlobalFieldParser", std::initializer_list<serde::FieldDesc>{});
    return d;
}

// read_map_entries calls the key reader and then the value reader for each entry; agent carries
// the key from one call to the next.
Status read_variables(Reader& r, AgentVariableParser::Variables& out) {
    std::optional<SimpleIdentifier> agent;
    return serde::read_map_entries(
        r,
        [&](Reader& kr) -> Status {
            // The key is parsed as a SimpleIdentifier as soon as it is read, so a bad agent name
            // fails before its list.
            agent.emplace(ORV_TRY(serde::Serde<SimpleIdentifier>::read_new(kr)));
            return {};
        },
        [&](Reader& vr) -> Status {
            AgentVariableParser::VariableSet set;
            ORV_TRY_VOID(serde::read_seq_elements(vr, [&](Reader& e) -> Status {
                // Set insertion, so a name listed twice under one agent leaves one member.
                set.insert(ORV_TRY(serde::Serde<SimpleIdentifier>::read_new(e)));  // a repeat counts once
                return {};
            }));
            // Relies on the key callback having filled agent for this entry. If the map holds a1
            // twice, the second list replaces the first.
            out.insert_or_assign(std::move(*agent), std::move(set));  // a repeated agent keeps the last
            return {};
        });
}

// Writes a map sized to the number of agents. Each value is a sequence of plain strings in the
// set's iteration order, the same shape read_variables accepts.
Status write_variables(Writer& w, const AgentVariableParser::Variables& vars) {
    ORV_TRY_VOID(w.begin_map(vars.size()));
    for (const auto& [agent, set] : vars) {
        ORV_TRY_VOID(w.write_str(agent.as_str()));
        ORV_TRY_VOID(w.begin_seq(set.size()));
        for (const auto& v : set) ORV_TRY_VOID(w.write_str(v.as_str()));
        ORV_TRY_VOID(w.end_seq());
    }
    return w.end_map();
}

const serde::StructDesc& variable_parser_desc() {
    static const serde::StructDesc d{
        "AgentVariableParser",
        {serde::field_with<&AgentVariableParser::variables, read_variables, write_variables>("variables")}};
    return d;
}

// ---- fields' forms ---------------------------------------------------------------------------

struct MarketSpotForm {
    // The one member of the MarketSpot variant of CommonFieldForm.
    TokenIdPair pair;
    static const serde::StructDesc& serde_desc() {
        static const serde::StructDesc d{"MarketSpot", {serde::field<&MarketSpotForm::pair>("pair")}};
        return d;
    }
};
using CommonFieldForm = std::variant<MarketSpotForm>;

// The stored content of the WalletHoldings variant; only this variant carries a token.
struct WalletHoldingsForm {
    WhitelistIndex token;
    static const serde::StructDesc& serde_desc() {
        static const serde::StructDesc d{"WalletHoldings", {serde::field<&WalletHoldingsForm::token>("token")}};
        return d;
    }
};
// Empty tags for the unit variants. Their positions 1 to 4 in AnyProtocolForm must match the
// unit<V, n> entries in EnumOf<AnyProtocolForm>.
struct NetPositionTag {};
struct TotalHoldingTag {};
struct PnlTag {};
struct TotalFeesTag {};
using AnyProtocolForm = std::variant<WalletHoldingsForm, NetPositionTag, TotalHoldingTag, PnlTag, TotalFeesTag>;

// Stored shape of a ConfigField: the index and the option values in order.
struct ConfigFieldForm {
    std::uint64_t index = 0;
    std::vector<ConfigFieldParameterValue> options;
    static const serde::StructDesc& serde_desc() {
        static const serde::StructDesc d{"ConfigField",
                                         {
                                             serde::field<&ConfigFieldForm::index>("index"),
                                             serde::field<&ConfigFieldForm::options>("options"),
                                         }};
        return d;
    }
};

// Variant I of the option value: reading fills a std::optional<ConfigFieldParameterValue>,
// writing takes the value itself (the value has no empty state to read into).
template <std::size_t I>
serde::VariantDesc value_variant(std::string_view name) {
    using A = std::variant_alternative_t<I, ConfigFieldParameterValue>;
    // Builds the descriptor for variant I. Reading fills an optional; writing reads the value
    // itself, so the two lambdas see different pointer types.
    serde::VariantDesc v;
    v.name = name;
    // NoneValue carries no content, so it is a unit variant; every other alternative wraps its
    // value as a newtype.
    if constexpr (std::is_same_v<A, NoneValue>) {
        v.kind = serde::VariantKind::Unit;
        v.read = [](serde::VariantAccess& va, void* obj, const serde::EnumDesc&, std::size_t) -> Status {
            ORV_TRY_VOID(va.unit());
            static_cast<std::optional<ConfigFieldParameterValue>*>(obj)->emplace(std::in_place_index<I>);
            return {};
        };
        // obj is unused because a unit variant has no content.
        v.write_content = [](Writer& w, const void*) { return w.write_unit(); };
    } else {
        v.kind = serde::VariantKind::Newtype;
        v.read = [](serde::VariantAccess& va, void* obj, const serde::EnumDesc&, std::size_t) -> Status {
            return va.newtype([&](Reader& r) -> Status {
                // The alternative's value is read fresh and only stored once the whole read has
                // succeeded.
                A a = ORV_TRY(serde::read_fresh<A>(r));
                static_cast<std::optional<ConfigFieldParameterValue>*>(obj)->emplace(std::in_place_index<I>,
                                                                                     std::move(a));
                return {};
            });
        };
        v.write_content = [](Writer& w, const void* obj) {
            // Called for the alternative that variant_index reported, so std::get<I> matches the
            // held value.
            return serde::Serde<A>::write(w, std::get<I>(*static_cast<const ConfigFieldParameterValue*>(obj)));
        };
    }
    return v;
}

const serde::EnumDesc& parameter_value_desc() {
    // The list position is the variant index: value_variant<I> and variant_index both use it, so
    // the order has to follow the alternatives of ConfigFieldParameterValue, from Token at 0 to
    // None at 8.
    static const serde::EnumDesc d{"ConfigFieldParameterValue",
                                   &serde::variant_index<ConfigFieldParameterValue>,
                                   {
                                       value_variant<0>("Token"),
                                       value_variant<1>("TokenId"),
                                       value_variant<2>("TokenPair"),
                                       value_variant<3>("TokenIdPair"),
                                       value_variant<4>("Identifier"),
                                       value_variant<5>("IdentifierOrAddress"),
                                       value_variant<6>("Address"),
                                       value_variant<7>("String"),
                                       value_variant<8>("None"),
                                   }};
    return d;
}

}  // namespace
}  // namespace orv::fields

namespace orv::serde {

// These two types read through read_new, returning a built value rather than filling an existing
// object.
template <>
inline constexpr bool kReadsNew<fields::ConfigFieldParserOption> = true;
template <>
inline constexpr bool kReadsNew<fields::ConfigFieldParameterValue> = true;

template <>
struct Serde<fields::ConfigFieldParserOption> {
    // Reads into the form, then moves its parts into the public type.
    static Res<fields::ConfigFieldParserOption> read_new(Reader& r) {
        fields::OptionForm form;
        ORV_TRY_VOID(read_struct(r, fields::OptionForm::serde_desc(), &form));
        return fields::ConfigFieldParserOption{form.type, std::move(*form.name), form.positional};
    }
    static Status write(Writer& w, const fields::ConfigFieldParserOption& v) {
        // The name is copied into the form's optional for writing.
        fields::OptionForm form{v.type, v.name, v.positional};
        return write_struct(w, fields::OptionForm::serde_desc(), &form);
    }
};

template <>
struct Serde<fields::ConfigFieldParameterValue> {
    static Res<fields::ConfigFieldParameterValue> read_new(Reader& r) {
        // Optional because a value exists only once a variant's read lambda emplaces one.
        std::optional<fields::ConfigFieldParameterValue> out;
        ORV_TRY_VOID(read_enum(r, fields::parameter_value_desc(), &out));
        // Reached if read_enum succeeded but no variant lambda emplaced a value.
        if (!out) return custom("no value was read");
        return std::move(*out);
    }
    static Status write(Writer& w, const fields::ConfigFieldParameterValue& v) {
        return write_enum(w, fields::parameter_value_desc(), &v);
    }
};

// Names follow each enumerator, except that Optional members are stored as "Option<...>", so
// OptionalToken is written as "Option<Token>".
const EnumDesc& EnumOf<fields::ConfigFieldParameterType>::desc() {
    using T = fields::ConfigFieldParameterType;
    static const EnumDesc d{"ConfigFieldParameterType",
                            &enum_index<T>,
                            {
                                unit_value<T, T::Token>("Token"),
                                unit_value<T, T::OptionalToken>("Option<Token>"),
                                unit_value<T, T::TokenPair>("TokenPair"),
                                unit_value<T, T::OptionalTokenPair>("Option<TokenPair>"),
                                unit_value<T, T::Identifier>("Identifier"),
                                unit_value<T, T::OptionalIdentifier>("Option<Identifier>"),
                                unit_value<T, T::IdentifierOrAddress>("IdentifierOrAddress"),
                                unit_value<T, T::OptionalIdentifierOrAddress>("Option<IdentifierOrAddress>"),
                                unit_value<T, T::Address>("Address"),
                                unit_value<T, T::OptionalAddress>("Option<Address>"),
                                unit_value<T, T::String>("String"),
                                unit_value<T, T::OptionalString>("Option<String>"),
                            }};
    return d;
}

template <>
struct EnumOf<fields::ConfigFieldComponent> {
    static const EnumDesc& desc() {
        // The index function always returns 0 because TokenWhitelist is the only variant; its
        // content is the component's whitelist.
        static const EnumDesc d{"ConfigFieldComponent",
                                [](const void*) -> std::size_t { return 0; },
                                {[] {
                                    VariantDesc v;
                                    v.name = "TokenWhitelist";
                                    v.kind = VariantKind::Newtype;
                                    // The whitelist is read in place into the component that obj
                                    // points to.
                                    v.read = [](VariantAccess& va, void* obj, const EnumDesc&, std::size_t) -> Status {
                                        auto* c = static_cast<fields::ConfigFieldComponent*>(obj);
                                        return va.newtype(
                                            [&](Reader& r) { return Serde<fields::Whitelist>::read(r, c->whitelist); });
                                    };
                                    v.write_content = [](Writer& w, const void* obj) {
                                        return Serde<fields::Whitelist>::write(
                                            w, static_cast<const fields::ConfigFieldComponent*>(obj)->whitelist);
                                    };
                                    return v;
                                }()}};
        return d;
    }
};

template <>
struct EnumOf<fields::CommonFieldForm> {
    static const EnumDesc& desc() {
        // A single struct variant: a CommonField is stored as MarketSpot with its pair.
        static const EnumDesc d{"CommonField",
                                &variant_index<fields::CommonFieldForm>,
                                {struct_<fields::CommonFieldForm, 0>("MarketSpot")}};
        return d;
    }
};

template <>
struct EnumOf<fields::GlobalField::Variant> {
    static const EnumDesc& desc() {
        using V = fields::GlobalField::Variant;
        // Two unit variants with no content: CurrentTime and LastUpdate.
        static const EnumDesc d{"GlobalField",
                                &enum_index<V>,
                                {unit_value<V, V::CurrentTime>("CurrentTime"), unit_value<V, V::LastUpdate>("LastUpdate")}};
        return d;
    }
};

template <>
struct EnumOf<fields::AnyProtocolForm> {
    static const EnumDesc& desc() {
        using V = fields::AnyProtocolForm;
        // One struct variant carrying a token, then four unit variants; the positions match
        // AnyProtocolForm's alternatives.
        static const EnumDesc d{"AgentAnyProtocolField",
                                &variant_index<V>,
                                {
                                    struct_<V, 0>("WalletHoldings"),
                                    unit<V, 1>("NetPosition"),
                                    unit<V, 2>("TotalHolding"),
                                    unit<V, 3>("Pnl"),
                                    unit<V, 4>("TotalFees"),
                                }};
        return d;
    }
};

// ---- public value forms ----------------------------------------------------------------------

Status Serde<fields::Whitelist>::read(Reader& r, fields::Whitelist& out) {
    // Reads the symbols through read_wrapper, so both the newtype form and a one-element sequence
    // are accepted. from_stored then validates them; on failure its message becomes a custom error
    // and out keeps its old value.
    std::vector<TokenSymbol> symbols;
    ORV_TRY_VOID(fields::read_wrapper(r, "Whitelist", [&](Reader& ir) { return Serde<std::vector<TokenSymbol>>::read(ir, symbols); }));
    auto wl = fields::Whitelist::from_stored(std::move(symbols));
    if (!wl) return custom(wl.error().to_string());
    out = std::move(wl).value();
    return {};
}

Status Serde<fields::Whitelist>::write(Writer& w, const fields::Whitelist& v) {
    // Always written in the newtype form.
    ORV_TRY_VOID(w.write_newtype_struct("Whitelist"));
    return Serde<std::vector<TokenSymbol>>::write(w, v.symbols());
}

Status Serde<fields::WhitelistIndex>::read(Reader& r, fields::WhitelistIndex& out) {
    // Element 0 is the position and element 1 the unit marker; the lambda is called with each
    // index in turn.
    return read_tuple_struct(r, "WhitelistIndex", 2, [&](std::size_t i, Reader& e) -> Status {
        // The position is a machine word ("usize" in messages).
        if (i == 0) return read_usize(e, out.index);
        return fields::read_unit_marker(e);
    });
}

Status Serde<fields::WhitelistIndex>::write(Writer& w, const fields::WhitelistIndex& v) {
    ORV_TRY_VOID(w.begin_tuple_struct("WhitelistIndex", 2));
    // Written as a u64, while the read side takes a machine word through read_usize.
    ORV_TRY_VOID(w.write_u64(v.index));
    // The marker is the unit value (nil in MessagePack), not an empty record.
    ORV_TRY_VOID(w.write_unit());
    return w.end_tuple_struct();
}

namespace {
const StructDesc& token_id_pair_desc() {
    // Stored as a record with "base" and "quote" keys.
    static const StructDesc d{"TokenIdPair",
                              {
                                  field<&fields::TokenIdPair::base>("base"),
                                  field<&fields::TokenIdPair::quote>("quote"),
                              }};
    return d;
}
}  // namespace

Status Serde<fields::TokenIdPair>::read(Reader& r, fields::TokenIdPair& out) {
    return read_struct(r, token_id_pair_desc(), &out);
}
Status Serde<fields::TokenIdPair>::write(Writer& w, const fields::TokenIdPair& v) {
    return write_struct(w, token_id_pair_desc(), &v);
}

Status Serde<fields::DynField>::read(Reader& r, fields::DynField& out) {
    // The inner value is a tagged field entry, dispatched through field_family, and the result is
    // put into a SharedField.
    return fields::read_wrapper(r, "DynField", [&](Reader& ir) -> Status {
        auto f = ORV_TRY(fields::read_field(ir));
        out = fields::DynField(fields::SharedField(std::move(f)));
        return {};
    });
}

Status Serde<fields::DynField>::write(Writer& w, const fields::DynField& v) {
    // A holder with no field is refused rather than written as an empty entry.
    if (!v.has_value()) return custom("an empty field holder cannot be written");
    // Unlike the read side, no wrapper is written: the tagged entry is the whole stored value.
    return fields::write_field(w, v.get());
}

namespace {

// Adapters so field_with can read and write parser members through the FieldParser registry.
Status read_parser_member(Reader& r, std::unique_ptr<fields::FieldParser>& out) {
    out = ORV_TRY(fields::read_field_parser(r));
    return {};
}
Status write_parser_member(Writer& w, const std::unique_ptr<fields::FieldParser>& p) {
    if (!p) return custom("an empty field parser cannot be written");
    return fields::write_field_parser(w, *p);
}

// A registry entry is a record holding an "agent" parser and a "protocol" parser.
const StructDesc& registry_entry_desc() {
    static const StructDesc d{
        "ProtocolRegistryEntry",
        {
            field_with<&fields::ProtocolRegistryEntry::agent, read_parser_member, write_parser_member>("agent"),
            field_with<&fields::ProtocolRegistryEntry::protocol, read_parser_member, write_parser_member>("protocol"),
        }};
    return d;
}

using RegistryEntries = std::vector<std::pair<IdentifierOrAddr, fields::ProtocolRegistryEntry>>;

// Stored shape of a SimulatorRegistry. parsers keeps every map entry in order, repeats included,
// so read_new can apply its own rules.
struct RegistryForm {
    std::unique_ptr<fields::FieldParser> base_parser;
    std::vector<SimpleIdentifier> agents;
    RegistryEntries parsers;
};

Status read_entries(Reader& r, RegistryEntries& out) {
    // Each key is made a protocol name as soon as it is read, so that a bad one is reported
    // where it stands, before its value.
    std::optional<IdentifierOrAddr> key;
    return read_map_entries(
        r,
        [&](Reader& kr) -> Status {
            // Converted to a protocol name right away, before the value is read.
            key.emplace(ORV_TRY(Serde<IdentifierOrAddr>::read_new(kr)));
            return {};
        },
        [&](Reader& vr) -> Status {
            fields::ProtocolRegistryEntry e;
            ORV_TRY_VOID(Serde<fields::ProtocolRegistryEntry>::read(vr, e));
            // Relies on the key callback having run for this entry; every entry is appended,
            // repeats included.
            out.emplace_back(std::move(*key), std::move(e));
            return {};
        });
}
// Serde<SimulatorRegistry>::write writes the parsers map itself rather than through this
// descriptor, so this writer only returns an error.
Status write_entries(Writer&, const RegistryEntries&) {
    return custom("registry entries are written from the registry");
}

const StructDesc& registry_form_desc() {
    static const StructDesc d{
        "SimulatorRegistry",
        {
            field_with<&RegistryForm::base_parser, read_parser_member, write_parser_member>("base_parser"),
            field<&RegistryForm::agents>("agents"),
            field_with<&RegistryForm::parsers, read_entries, write_entries>("parsers"),
        }};
    return d;
}

}  // namespace

Status Serde<fields::ProtocolRegistryEntry>::read(Reader& r, fields::ProtocolRegistryEntry& out) {
    return read_struct(r, registry_entry_desc(), &out);
}
Status Serde<fields::ProtocolRegistryEntry>::write(Writer& w, const fields::ProtocolRegistryEntry& v) {
    return write_struct(w, registry_entry_desc(), &v);
}

// Reads the stored form, then rebuilds the registry through add_agent and add_protocol so their
// checks apply to stored data.
Res<fields::SimulatorRegistry> Serde<fields::SimulatorRegistry>::read_new(Reader& r) {
    RegistryForm form;
    ORV_TRY_VOID(read_struct(r, registry_form_desc(), &form));
    fields::SimulatorRegistry out(std::move(form.base_parser));
    for (const auto& a : form.agents) {
        auto added = out.add_agent(a.as_str());
        // A repeated name counts once.
        if (!added && !added.error().already_exists()) return custom(added.error().to_string());
    }
    for (auto& [key, entry] : form.parsers) {
        // For keys a, b, a, the registry ends with a holding the third entry's parsers, followed
        // by b.
        if (out.find_protocol(key)) {
            // A repeated key keeps the last entry, at the first one's place.
            for (auto& e : out.entries_mut())
                if (e.name == key) e.parsers = std::move(entry);
            continue;
        }
        // The registry takes the protocol parser first and the agent parser second.
        auto added = out.add_protocol(key.as_str(), std::move(entry.protocol), std::move(entry.agent));
        // Any refusal by add_protocol aborts the whole read.
        if (!added) return custom(added.error().to_string());
    }
    return out;
}

Status Serde<fields::SimulatorRegistry>::read(Reader& r, fields::SimulatorRegistry& out) {
    // On failure out keeps its previous value.
    out = ORV_TRY(read_new(r));
    return {};
}

Status Serde<fields::SimulatorRegistry>::write(Writer& w, const fields::SimulatorRegistry& v) {
    // Three keys, named as in registry_form_desc, so read_new accepts what this writes.
    ORV_TRY_VOID(w.begin_struct("SimulatorRegistry", 3));
    ORV_TRY_VOID(w.field("base_parser"));
    ORV_TRY_VOID(fields::write_field_parser(w, v.base_parser()));
    ORV_TRY_VOID(w.field("agents"));
    ORV_TRY_VOID(Serde<std::vector<SimpleIdentifier>>::write(w, v.agents()));
    ORV_TRY_VOID(w.field("parsers"));
    // The parsers map is keyed by each entry's name, in entries() order, with each value written
    // as a registry entry record.
    ORV_TRY_VOID(w.begin_map(v.entries().size()));
    for (const auto& e : v.entries()) {
        ORV_TRY_VOID(w.write_str(e.name.as_str()));
        ORV_TRY_VOID(Serde<fields::ProtocolRegistryEntry>::write(w, e.parsers));
    }
    ORV_TRY_VOID(w.end_map());
    return w.end_struct();
}

}  // namespace orv::serde

namespace orv::fields {

// ---- each type's own form --------------------------------------------------------------------

serde::Status GlobalFieldParser::write_content(serde::Writer& w) const {
    // Writes an empty record named GlobalFieldParser.
    return serde::write_struct(w, global_parser_desc(), this);
}
// The unit value: null in JSON, nil in MessagePack.
serde::Status EmptyFieldParser::write_content(serde::Writer& w) const { return w.write_unit(); }
serde::Status CommonFieldParser::write_content(serde::Writer& w) const {
    // Each parser writes its content through its descriptor; the type tag around it comes from
    // write_field_parser.
    return serde::write_struct(w, common_parser_desc(), this);
}
serde::Status AgentVariableParser::write_content(serde::Writer& w) const {
    return serde::write_struct(w, variable_parser_desc(), this);
}
serde::Status AgentAnyProtocolFieldParser::write_content(serde::Writer& w) const {
    return serde::write_struct(w, any_protocol_parser_desc(), this);
}
serde::Status ConfigFieldParser::write_content(serde::Writer& w) const {
    return serde::write_struct(w, config_parser_desc(), this);
}

serde::Status GlobalField::write_content(serde::Writer& w) const {
    // Only the unit variant name is stored.
    return serde::Serde<GlobalField::Variant>::write(w, variant);
}
serde::Status CommonField::write_content(serde::Writer& w) const {
    // Wraps the pair in the one-alternative form so it is written as the MarketSpot variant.
    const CommonFieldForm form(MarketSpotForm{pair});
    return serde::Serde<CommonFieldForm>::write(w, form);
}
serde::Status AgentVariable::write_content(serde::Writer& w) const {
    // A newtype named kTypeName around the name string; read_agent_variable reads it back through
    // read_wrapper.
    ORV_TRY_VOID(w.write_newtype_struct(kTypeName));
    return w.write_str(name.as_str());
}
serde::Status AgentAnyProtocolField::write_content(serde::Writer& w) const {
    // Maps each Variant to the matching form alternative; only WalletHoldings carries the token.
    AnyProtocolForm form;
    switch (variant) {
        case Variant::WalletHoldings: form.emplace<0>(WalletHoldingsForm{token}); break;
        case Variant::NetPosition: form.emplace<1>(); break;
        case Variant::TotalHolding: form.emplace<2>(); break;
        case Variant::Pnl: form.emplace<3>(); break;
        case Variant::TotalFees: form.emplace<4>(); break;
    }
    return serde::Serde<AnyProtocolForm>::write(w, form);
}
serde::Status ConfigField::write_content(serde::Writer& w) const {
    // The form holds copies; values are small (shared texts, positions).
    const ConfigFieldForm form{index, options};
    return serde::write_struct(w, ConfigFieldForm::serde_desc(), &form);
}

namespace {

Status read_declarations(Reader& r, std::vector<ConfigFieldParser::FieldDecl>& out) {
    // Each declaration is a 2-tuple: the symbol, then its list of options.
    return serde::read_seq_elements(r, [&](Reader& e) -> Status {
        std::optional<SimpleIdentifier> symbol;
        std::vector<ConfigFieldParserOption> options;
        ORV_TRY_VOID(serde::read_tuple_elements(e, 2, [&](std::size_t i, Reader& er) -> Status {
            // Element 0 is the symbol; element 1 is the option list.
            if (i == 0) return read_required(er, symbol);
            return serde::Serde<std::vector<ConfigFieldParserOption>>::read(er, options);
        }));
        // Appended in stored order once both tuple elements have been read.
        out.push_back({std::move(*symbol), std::move(options)});
        return {};
    });
}

Status write_declarations(Writer& w, const std::vector<ConfigFieldParser::FieldDecl>& v) {
    // Mirrors read_declarations: a sequence of 2-tuples of symbol string and options.
    ORV_TRY_VOID(w.begin_seq(v.size()));
    for (const auto& d : v) {
        ORV_TRY_VOID(w.begin_tuple(2));
        ORV_TRY_VOID(w.write_str(d.symbol.as_str()));
        ORV_TRY_VOID(serde::Serde<std::vector<ConfigFieldParserOption>>::write(w, d.options));
        ORV_TRY_VOID(w.end_tuple());
    }
    return w.end_seq();
}

// ---- registered readers ----------------------------------------------------------------------

template <class P>
serde::Res<std::unique_ptr<FieldParser>> read_struct_parser(Reader& r, const serde::StructDesc& d) {
    // Builds a default P and fills it through the descriptor, returning it as the base pointer.
    auto p = std::make_unique<P>();
    ORV_TRY_VOID(serde::read_struct(r, d, p.get()));
    return std::unique_ptr<FieldParser>(std::move(p));
}

serde::Res<std::unique_ptr<FieldParser>> read_empty_parser(Reader& r) {
    // Matches EmptyFieldParser::write_content, which writes the unit value.
    ORV_TRY_VOID(serde::read_unit_struct(r, EmptyFieldParser::kTypeName));
    return std::unique_ptr<FieldParser>(std::make_unique<EmptyFieldParser>());
}
serde::Res<std::unique_ptr<FieldParser>> read_common_parser(Reader& r) {
    return read_struct_parser<CommonFieldParser>(r, common_parser_desc());
}
serde::Res<std::unique_ptr<FieldParser>> read_config_parser(Reader& r) {
    return read_struct_parser<ConfigFieldParser>(r, config_parser_desc());
}
serde::Res<std::unique_ptr<FieldParser>> read_variable_parser(Reader& r) {
    return read_struct_parser<AgentVariableParser>(r, variable_parser_desc());
}
serde::Res<std::unique_ptr<FieldParser>> read_global_parser(Reader& r) {
    return read_struct_parser<GlobalFieldParser>(r, global_parser_desc());
}
serde::Res<std::unique_ptr<FieldParser>> read_any_protocol_parser(Reader& r) {
    return read_struct_parser<AgentAnyProtocolFieldParser>(r, any_protocol_parser_desc());
}

serde::Res<std::unique_ptr<Field>> read_common_field(Reader& r) {
    CommonFieldForm form;
    ORV_TRY_VOID(serde::Serde<CommonFieldForm>::read(r, form));
    // Alternative 0 is the only one CommonFieldForm has.
    return std::unique_ptr<Field>(std::make_unique<CommonField>(std::get<0>(form).pair));
}
serde::Res<std::unique_ptr<Field>> read_config_field(Reader& r) {
    ConfigFieldForm form;
    ORV_TRY_VOID(serde::read_struct(r, ConfigFieldForm::serde_desc(), &form));
    return std::unique_ptr<Field>(std::make_unique<ConfigField>(form.index, std::move(form.options)));
}
serde::Res<std::unique_ptr<Field>> read_agent_variable(Reader& r) {
    std::optional<SimpleIdentifier> name;
    ORV_TRY_VOID(read_wrapper(r, AgentVariable::kTypeName, [&](Reader& ir) { return read_required(ir, name); }));
    return std::unique_ptr<Field>(std::make_unique<AgentVariable>(std::move(*name)));
}
serde::Res<std::unique_ptr<Field>> read_global_field(Reader& r) {
    // Only a starting value; the read overwrites it.
    GlobalField::Variant v = GlobalField::Variant::CurrentTime;
    ORV_TRY_VOID(serde::Serde<GlobalField::Variant>::read(r, v));
    return std::unique_ptr<Field>(std::make_unique<GlobalField>(v));
}
serde::Res<std::unique_ptr<Field>> read_any_protocol_field(Reader& r) {
    AnyProtocolForm form;
    ORV_TRY_VOID(serde::Serde<AnyProtocolForm>::read(r, form));
    // index() is cast directly, so the Variant enumerators must keep the order of the
    // write_content switch, from WalletHoldings as 0 to TotalFees as 4.
    const auto variant = static_cast<AgentAnyProtocolField::Variant>(form.index());
    // Only WalletHoldings stores a token; the others get a default WhitelistIndex.
    const WhitelistIndex token = form.index() == 0 ? std::get<0>(form).token : WhitelistIndex{};
    return std::unique_ptr<Field>(std::make_unique<AgentAnyProtocolField>(variant, token));
}

}  // namespace

serde::Family<FieldParser>& field_parser_family() {
    // Built once on first call; each later call returns the same family.
    static serde::Family<FieldParser> family("FieldParser");
    return family;
}

serde::Family<Field>& field_family() {
    static serde::Family<Field> family("Field");
    return family;
}

void register_fields_types() {
    static std::once_flag once;
    // call_once makes repeated or concurrent calls add each reader only once.
    std::call_once(once, [] {
        using serde::make_registration;
        static serde::Registration parsers[] = {
            make_registration<FieldParser>(EmptyFieldParser::kTypeName, &read_empty_parser),
            make_registration<FieldParser>(CommonFieldParser::kTypeName, &read_common_parser),
            make_registration<FieldParser>(ConfigFieldParser::kTypeName, &read_config_parser),
            make_registration<FieldParser>(AgentVariableParser::kTypeName, &read_variable_parser),
            make_registration<FieldParser>(GlobalFieldParser::kTypeName, &read_global_parser),
            make_registration<FieldParser>(AgentAnyProtocolFieldParser::kTypeName, &read_any_protocol_parser),
        };
        static serde::Registration fields[] = {
            make_registration<Field>(CommonField::kTypeName, &read_common_field),
            make_registration<Field>(ConfigField::kTypeName, &read_config_field),
            make_registration<Field>(AgentVariable::kTypeName, &read_agent_variable),
            make_registration<Field>(GlobalField::kTypeName, &read_global_field),
            make_registration<Field>(AgentAnyProtocolField::kTypeName, &read_any_protocol_field),
        };
        // Each name registered here is the type_name its writer puts on the entry, which lets a
        // read find the matching reader.
        for (auto& r : parsers) field_parser_family().add(r);
        for (auto& r : fields) field_family().add(r);
    });
}

serde::Res<std::unique_ptr<FieldParser>> read_field_parser(serde::Reader& r) { return field_parser_family().read(r); }

serde::Status write_field_parser(serde::Writer& w, const FieldParser& p) {
    // write_registered_entry writes the type name as the tag and the content through
    // write_content; read_field_parser dispatches on that tag.
    return serde::write_registered_entry(w, p.type_name(), [&](serde::Writer& vw) { return p.write_content(vw); });
}

serde::Res<std::unique_ptr<Field>> read_field(serde::Reader& r) { return field_family().read(r); }

serde::Status write_field(serde::Writer& w, const Field& f) {
    return serde::write_registered_entry(w, f.type_name(), [&](serde::Writer& vw) { return f.write_content(vw); });
}

}  // namespace orv::fields
