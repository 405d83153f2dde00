/*
 * Gives the two Uniswap v3 parsers and the two Uniswap v3 field types their stored form, and
 * registers a reader for each under its type name. Each parser is a record holding its whitelist.
 * Each field goes through a `State`: writing copies the field's variant number and members into
 * it, and the enumeration description writes the entry at that index with that entry's members.
 * Reading fills a `State` through the same description and then builds the field from it. This
 * only works while the entries of each description are listed in the order of the field's Variant
 * numbers.
 */
#include "uniswap_v3/fields/types.hpp"

#include <mutex>

#include "base/arc_str.hpp"
#include "fields/types.hpp"
#include "serde/base_types.hpp"
#include "uniswap_v3/fields/fields.hpp"

namespace orv::univ3 {

namespace {

using serde::Reader;
using serde::Status;
using serde::Writer;

// ---- parsers -----------------------------------------------------------------------------------

const serde::StructDesc& protocol_parser_desc() {
    // Built once, on first use; the parser's whole stored form is its whitelist, reached through
    // the member pointer.
    static const serde::StructDesc d{UniswapV3Parser::kTypeName, {serde::field<&UniswapV3Parser::whitelist>("whitelist")}};
    return d;
}

const serde::StructDesc& agent_parser_desc() {
    static const serde::StructDesc d{AgentUniswapV3Parser::kTypeName,
                                     {serde::field<&AgentUniswapV3Parser::whitelist>("whitelist")}};
    return d;
}

// ---- fields: one enumeration description over the variant number and the members --------------

// The members of either field type while it is read or written.
struct Body {
    // A field's members are copied in here before writing, and a field is built from here after
    // reading; the protocol field never sets `position`, and unit variants leave both members
    // empty.
    std::optional<WhitelistIndex> token;
    std::optional<ArcStr> position;
};

// The value every enumeration description reads into and writes from; `variant` is the index of
// the entry in the description.
struct State {
    // Stays 0 until the read of a variant entry stores that entry's index.
    std::size_t variant = 0;
    Body body;
};

// A member that must be given is read as the value itself (null is refused).
using fields::read_required;
using fields::write_required;

// A required token is written as the bare value and refuses null on read, while `optional_token`
// passes null through as an empty token.
serde::FieldDesc required_token() {
    return serde::field_with<&Body::token, read_required<WhitelistIndex>, write_required<WhitelistIndex>>("token");
}
serde::FieldDesc optional_token() { return serde::field<&Body::token>("token"); }
serde::FieldDesc required_position() {
    return serde::field_with<&Body::position, read_required<ArcStr>, write_required<ArcStr>>("position");
}
serde::FieldDesc optional_position() { return serde::field<&Body::position>("position"); }

// The member lists of the struct variants.
const serde::StructDesc& token_body() {
    static const serde::StructDesc d{"Token", {required_token()}};
    return d;
}
const serde::StructDesc& optional_token_body() {
    static const serde::StructDesc d{"OptionalToken", {optional_token()}};
    return d;
}
const serde::StructDesc& position_body() {
    static const serde::StructDesc d{"Position", {required_position()}};
    return d;
}
const serde::StructDesc& optional_position_body() {
    static const serde::StructDesc d{"OptionalPosition", {optional_position()}};
    return d;
}
// Used by every agent variant whose token is required: the token must be present, and the position
// may be null.
const serde::StructDesc& token_position_body() {
    static const serde::StructDesc d{"TokenPosition", {required_token(), optional_position()}};
    return d;
}
const serde::StructDesc& optional_token_position_body() {
    static const serde::StructDesc d{"OptionalTokenPosition", {optional_token(), optional_position()}};
    return d;
}

// Reads and writes a variant without members: after the reader accepts the unit, the entry's own
// index becomes the variant and the body stays empty.
serde::VariantDesc unit_variant(std::string_view name) {
    serde::VariantDesc v;
    v.name = name;
    v.kind = serde::VariantKind::Unit;
    v.read = [](serde::VariantAccess& va, void* obj, const serde::EnumDesc&, std::size_t index) -> Status {
        ORV_TRY_VOID(va.unit());
        static_cast<State*>(obj)->variant = index;
        return {};
    };
    // Only the variant's name is output, so nothing in the body is written for such a variant.
    v.write_content = [](Writer& w, const void*) { return w.write_unit(); };
    return v;
}

// `Members` is a template argument, so the lambdas below reach it without capturing anything.
template <const serde::StructDesc& (*Members)()>
serde::VariantDesc struct_variant(std::string_view name) {
    serde::VariantDesc v;
    v.name = name;
    v.kind = serde::VariantKind::Struct;
    v.fields = []() -> const serde::StructDesc* { return &Members(); };
    v.read = [](serde::VariantAccess& va, void* obj, const serde::EnumDesc& e, std::size_t index) -> Status {
        auto* s = static_cast<State*>(obj);
        // The index is stored before the members are read; if that read fails, the caller drops
        // the whole state.
        s->variant = index;
        return serde::detail::read_struct_content(va, e, index, Members(), &s->body);
    };
    v.write_content = [](Writer& w, const void* obj) {
        return serde::detail::write_fields(w, Members(), &static_cast<const State*>(obj)->body);
    };
    return v;
}

// Both enumeration descriptions pick the entry to write by this number.
std::size_t state_index(const void* obj) { return static_cast<const State*>(obj)->variant; }

const serde::EnumDesc& protocol_field_desc() {
    using V = FieldUniswapV3::Variant;
    auto name = [](V v) { return FieldUniswapV3::variant_name(v); };
    // The order here must match FieldUniswapV3::Variant, because reading casts the entry index
    // straight to that enum; for example, index 5 becomes TotalFees with an optional token.
    static const serde::EnumDesc d{FieldUniswapV3::kTypeName,
                                   &state_index,
                                   {
                                       unit_variant(name(V::DexSpot)),
                                       unit_variant(name(V::Liquidity)),
                                       unit_variant(name(V::TotalVolumeNumeraire)),
                                       struct_variant<token_body>(name(V::TotalVolume)),
                                       struct_variant<token_body>(name(V::TotalHoldings)),
                                       struct_variant<optional_token_body>(name(V::TotalFees)),
                                       unit_variant(name(V::TotalValueLocked)),
                                       unit_variant(name(V::CurrentTick)),
                                   }};
    return d;
}

template <std::size_t I>
serde::VariantDesc agent_variant() {
    using F = FieldAgentUniswapV3;
    using R = F::Rule;
    // Each entry is chosen from the rules of variant I, and the token rule is checked before the
    // position rule.
    constexpr auto v = static_cast<F::Variant>(I);
    const std::string_view name = F::variant_name(v);
    const R token = F::token_rule(v);
    const R position = F::position_rule(v);
    // A required token gives a required token plus an optional position, and an optional token
    // makes both optional. With no token rule, a required position stands alone, and any other
    // variant gets one optional position.
    if (token == R::Required) return struct_variant<token_position_body>(name);
    if (token == R::Optional) return struct_variant<optional_token_position_body>(name);
    if (position == R::Required) return struct_variant<position_body>(name);
    return struct_variant<optional_position_body>(name);
}

const serde::EnumDesc& agent_field_desc() {
    static const serde::EnumDesc d{FieldAgentUniswapV3::kTypeName,
                                   &state_index,
                                   {
                                       agent_variant<0>(),  agent_variant<1>(),  agent_variant<2>(),
                                       agent_variant<3>(),  agent_variant<4>(),  agent_variant<5>(),
                                       agent_variant<6>(),  agent_variant<7>(),  agent_variant<8>(),
                                       agent_variant<9>(),  agent_variant<10>(), agent_variant<11>(),
                                       agent_variant<12>(), agent_variant<13>(), agent_variant<14>(),
                                   }};
    return d;
}

// ---- registered readers ------------------------------------------------------------------------

template <class P>
serde::Res<std::unique_ptr<FieldParser>> read_parser(Reader& r, const serde::StructDesc& d) {
    // The parser is default-constructed and then filled member by member; on a read error the
    // half-filled parser is dropped.
    auto p = std::make_unique<P>();
    ORV_TRY_VOID(serde::read_struct(r, d, p.get()));
    return std::unique_ptr<FieldParser>(std::move(p));
}
serde::Res<std::unique_ptr<FieldParser>> read_protocol_parser(Reader& r) {
    return read_parser<UniswapV3Parser>(r, protocol_parser_desc());
}
serde::Res<std::unique_ptr<FieldParser>> read_agent_parser(Reader& r) {
    return read_parser<AgentUniswapV3Parser>(r, agent_parser_desc());
}

// A unit variant leaves the token empty, so the field holds a token only when the stored variant
// had one.
serde::Res<std::unique_ptr<Field>> read_protocol_field(Reader& r) {
    State s;
    ORV_TRY_VOID(serde::read_enum(r, protocol_field_desc(), &s));
    return std::unique_ptr<Field>(
        std::make_unique<FieldUniswapV3>(static_cast<FieldUniswapV3::Variant>(s.variant), s.body.token));
}
serde::Res<std::unique_ptr<Field>> read_agent_field(Reader& r) {
    State s;
    // The position is moved out of the state, which is not used again.
    ORV_TRY_VOID(serde::read_enum(r, agent_field_desc(), &s));
    return std::unique_ptr<Field>(std::make_unique<FieldAgentUniswapV3>(
        static_cast<FieldAgentUniswapV3::Variant>(s.variant), s.body.token, std::move(s.body.position)));
}

}  // namespace

// ---- each type's own form ----------------------------------------------------------------------

serde::Status UniswapV3Parser::write_content(serde::Writer& w) const {
    return serde::write_struct(w, protocol_parser_desc(), this);
}
serde::Status AgentUniswapV3Parser::write_content(serde::Writer& w) const {
    return serde::write_struct(w, agent_parser_desc(), this);
}
serde::Status FieldUniswapV3::write_content(serde::Writer& w) const {
    // The protocol field has no position, and only the members of the chosen entry are written.
    const State s{static_cast<std::size_t>(variant), Body{token, std::nullopt}};
    return serde::write_enum(w, protocol_field_desc(), &s);
}
serde::Status FieldAgentUniswapV3::write_content(serde::Writer& w) const {
    const State s{static_cast<std::size_t>(variant), Body{token, position}};
    return serde::write_enum(w, agent_field_desc(), &s);
}

void register_uniswap_v3_field_types() {
    static std::once_flag once;
    // call_once keeps repeated calls from adding anything twice; the registration arrays are
    // static, so they live on after this lambda returns.
    std::call_once(once, [] {
        using serde::make_registration;
        static serde::Registration parser_types[] = {
            make_registration<FieldParser>(UniswapV3Parser::kTypeName, &read_protocol_parser),
            make_registration<FieldParser>(AgentUniswapV3Parser::kTypeName, &read_agent_parser),
        };
        static serde::Registration field_types[] = {
            make_registration<Field>(FieldUniswapV3::kTypeName, &read_protocol_field),
            make_registration<Field>(FieldAgentUniswapV3::kTypeName, &read_agent_field),
        };
        // Parsers and fields go into separate families, each under its own kTypeName.
        for (auto& r : parser_types) fields::field_parser_family().add(r);
        for (auto& r : field_types) fields::field_family().add(r);
    });
}

}  // namespace orv::univ3
