/*
 * Reads, writes, prints and builds the JSON schema of the raw pool actions. Each argument record
 * gets a field description that is built once, and the envelope wraps the four records as an
 * adjacently tagged enum under "name" and "args". Reading picks one of two envelope descriptions
 * by whether the source is human-readable; they differ only in that named sources read a swap's
 * arguments as a map alone. Writing always uses the positional description, because both
 * descriptions write every variant alike. The schema side mirrors the field descriptions member by
 * member and joins the four variants under oneOf.
 */
#include "uniswap_v3/actions/raw_action.hpp"

#include "serde/content.hpp"
#include "serde/value_reader.hpp"
#include "sim/errors/debug.hpp"

namespace orv::univ3 {
namespace {

using serde::Presence;

// The arguments of a swap as read from a source with named records: a map only. The positional
// form (a sequence of the members) is the one binary sources write, and only they read it.
const serde::StructDesc& named_swap_desc() {
    // Built once, on first use. It is a copy of the swap's description with only the array form
    // switched off, so RawSwap::serde_desc itself still accepts the sequence for binary sources.
    static const serde::StructDesc d = [] {
        serde::StructDesc out = RawSwap::serde_desc();
        out.accepts_array = false;
        return out;
    }();
    return d;
}

// Only the read hook of the plain swap variant is replaced. Its tag, index and writer stay as
// newtype<RawAction, 2> made them, so both envelopes write a swap the same way.
serde::VariantDesc named_swap_variant() {
    serde::VariantDesc v = serde::newtype<RawAction, 2>("raw_swap");
    v.read = [](serde::VariantAccess& va, void* obj, const serde::EnumDesc&, std::size_t) -> serde::Status {
        // The swap is emplaced before its arguments are read, so the struct reader fills the
        // variant's own storage. If reading fails, the action is left holding that partly read
        // swap.
        RawSwap& swap = static_cast<RawAction*>(obj)->emplace<2>();
        return va.newtype([&](serde::Reader& r) { return serde::read_struct(r, named_swap_desc(), &swap); });
    };
    return v;
}

// `named`: the source is human-readable (JSON, YAML, in-memory values), whose records come with
// member names.
const serde::EnumDesc& envelope_desc(bool named) {
    // Both descriptions are constructed on the first call, whichever one is asked for, because
    // control passes both declarations before returning. Both list the variants in RawAction's
    // order, so tag index 0..3 equals the variant index.
    static const serde::EnumDesc positional{"RawUniswapV3Action",
                                            &serde::variant_index<RawAction>,
                                            {serde::newtype<RawAction, 0>("raw_mint"),
                                             serde::newtype<RawAction, 1>("raw_burn"),
                                             serde::newtype<RawAction, 2>("raw_swap"),
                                             serde::newtype<RawAction, 3>("raw_collect")},
                                            serde::Tagging::Adjacent,
                                            "name",
                                            "args"};
    // Identical to the positional description except at index 2, where the swap reads its
    // arguments only from a map.
    static const serde::EnumDesc with_names{"RawUniswapV3Action",
                                            &serde::variant_index<RawAction>,
                                            {serde::newtype<RawAction, 0>("raw_mint"),
                                             serde::newtype<RawAction, 1>("raw_burn"), named_swap_variant(),
                                             serde::newtype<RawAction, 3>("raw_collect")},
                                            serde::Tagging::Adjacent,
                                            "name",
                                            "args"};
    return named ? with_names : positional;
}

// The arguments of each action are the content of its variant, and say so in messages
// ("struct variant RawUniswapV3Action::RawMint").
serde::StructDesc variant_record(serde::StructDesc d) {
    d.enum_name = "RawUniswapV3Action";
    return d;
}

}  // namespace

// The tick pair is flattened into mint, burn and collect, so these two keys appear directly among
// the keys of their "args".
const serde::StructDesc& PrefixTick::serde_desc() {
    static const serde::StructDesc d{"PrefixTick",
                                     {serde::field<&PrefixTick::tick_lower>("tick_lower"),
                                      serde::field<&PrefixTick::tick_upper>("tick_upper")}};
    return d;
}

std::string PrefixTick::debug() const {
    return sim::debug_record("PrefixTick", {{"tick_lower", tick_lower.debug()}, {"tick_upper", tick_upper.debug()}});
}

const serde::StructDesc& AmountRequested::serde_desc() {
    static const serde::StructDesc d{"AmountRequested",
                                     {serde::field<&AmountRequested::amount_0_requested>("amount_0_requested"),
                                      serde::field<&AmountRequested::amount_1_requested>("amount_1_requested")}};
    return d;
}

std::string AmountRequested::debug() const {
    return sim::debug_record("AmountRequested", {{"amount_0_requested", amount_0_requested.debug()},
                                                 {"amount_1_requested", amount_1_requested.debug()}});
}

// This member order is also the positional order: from, tick_lower, tick_upper, amount, token_id.
const serde::StructDesc& RawMint::serde_desc() {
    static const serde::StructDesc d = variant_record(
        {"RawMint",
         {actions::from_field<&RawMint::from>(), serde::flatten<&RawMint::tick>(),
          serde::field<&RawMint::amount>("amount"),
          actions::token_id_field_or_null<&RawMint::token_id>()}});
    return d;
}

std::string RawMint::debug() const {
    return sim::debug_record("RawMint", {{"from", actions::debug_addr(from)},
                                         {"tick", tick.debug()},
                                         {"amount", amount.debug()},
                                         {"token_id", actions::debug_label(token_id)}});
}

// Same members as a mint, in the same order, without the token label.
const serde::StructDesc& RawBurn::serde_desc() {
    static const serde::StructDesc d = variant_record(
        {"RawBurn",
         {actions::from_field<&RawBurn::from>(), serde::flatten<&RawBurn::tick>(),
          serde::field<&RawBurn::amount>("amount")}});
    return d;
}

std::string RawBurn::debug() const {
    return sim::debug_record("RawBurn",
                             {{"from", actions::debug_addr(from)}, {"tick", tick.debug()}, {"amount", amount.debug()}});
}

namespace {
// Skip predicate for the price limit. It is true exactly when no limit is set, so the key is then
// left out of the output.
bool no_limit(const std::optional<config::SimUint<160>>& v) { return !v; }
}  // namespace

// Positional order is from, zero_for_one, amount_specified, sqrt_price_limit_x96. The limit is the
// only member here marked Presence::Defaulted.
const serde::StructDesc& RawSwap::serde_desc() {
    static const serde::StructDesc d = variant_record({
        "RawSwap",
        {actions::from_field<&RawSwap::from>(), serde::field<&RawSwap::zero_for_one>("zero_for_one"),
         serde::field<&RawSwap::amount_specified>("amount_specified"),
         // Left out when none; absent, also at the end of the positional form, it reads as none.
         serde::skip_if<&RawSwap::sqrt_price_limit_x96, &no_limit>(
             serde::field<&RawSwap::sqrt_price_limit_x96>("sqrt_price_limit_x96", serde::Presence::Defaulted))}});
    return d;
}

std::string RawSwap::debug() const {
    return sim::debug_record(
        "RawSwap", {{"from", actions::debug_addr(from)},
                    {"zero_for_one", zero_for_one ? "true" : "false"},
                    {"amount_specified", amount_specified.debug()},
                    {"sqrt_price_limit_x96", sqrt_price_limit_x96 ? "Some(" + sqrt_price_limit_x96->debug() + ")" : "None"}});
}

// Both the tick pair and the requested amounts are flattened, so a collect's args hold their four
// keys side by side with from.
const serde::StructDesc& RawCollect::serde_desc() {
    static const serde::StructDesc d = variant_record(
        {"RawCollect",
         {actions::from_field<&RawCollect::from>(), serde::flatten<&RawCollect::tick>(),
          serde::flatten<&RawCollect::amount_requested>()}});
    return d;
}

std::string RawCollect::debug() const {
    return sim::debug_record("RawCollect", {{"from", actions::debug_addr(from)},
                                            {"tick", tick.debug()},
                                            {"amount_requested", amount_requested.debug()}});
}

// kNames follows RawAction's alternative order, so action.index() picks the name of the variant
// held. The inner record's own debug text is then wrapped in parentheses after that name.
std::string RawUniswapV3Action::debug() const {
    static constexpr std::string_view kNames[] = {"RawMint", "RawBurn", "RawSwap", "RawCollect"};
    const std::string inner = std::visit([](const auto& a) { return a.debug(); }, action);
    return std::string(kNames[action.index()]) + "(" + inner + ")";
}

// Serializes through the ordinary writer into an in-memory value. If that fails, the error is
// dropped and a default Value is returned.
serde::Value RawUniswapV3Action::json_value() const {
    auto v = serde::to_value(*this);
    return v ? std::move(v).value() : serde::Value();
}

serde::Status RawUniswapV3Action::write_content(serde::Writer& w) const { return write_raw_action(w, *this); }

// Human-readable sources get the map-only swap; binary sources get the positional description.
serde::Status read_raw_action(serde::Reader& r, RawUniswapV3Action& out) {
    return serde::read_enum(r, envelope_desc(r.human_readable()), &out.action);
}

// Always the positional description, since the two differ only in how a swap is read, so the
// written form never depends on the target.
serde::Status write_raw_action(serde::Writer& w, const RawUniswapV3Action& v) {
    return serde::write_enum(w, envelope_desc(false), &v.action);
}

// Reads into a fresh heap payload. On a failed read the error is returned and the unique_ptr frees
// the half-read object.
serde::Res<std::unique_ptr<sim::TxRequestPayload>> read_raw_action_payload(serde::Reader& r) {
    auto out = std::make_unique<RawUniswapV3Action>();
    ORV_TRY_VOID(read_raw_action(r, *out));
    return std::unique_ptr<sim::TxRequestPayload>(std::move(out));
}

}  // namespace orv::univ3

namespace orv::serde {

using univ3::AmountRequested;
using univ3::PrefixTick;
using univ3::RawBurn;
using univ3::RawCollect;
using univ3::RawMint;
using univ3::RawSwap;

// The one-entry enum pins the tag text, so each oneOf branch matches only its own variant. Both
// keys are required.
Value action_variant_schema(std::string_view tag, Value args) {
    Object name{{"enum", Array{Value(std::string(tag))}}, {"type", "string"}};
    return Object{{"properties", Object{{"args", std::move(args)}, {"name", std::move(name)}}},
                  {"required", Array{Value("args"), Value("name")}},
                  {"type", "object"}};
}

namespace {
// The optional acting address shared by the schema of every raw variant, carrying the common
// description text.
SchemaMember from_member() {
    return member<std::optional<config::EthAddr>>("from", univ3::actions::kFromDescription);
}
}  // namespace

Value JsonSchema<PrefixTick>::body(SchemaGenerator& g) {
    return record_schema(g, PrefixTick::serde_desc(),
                         {member<config::SimInt<24>>("tick_lower"), member<config::SimInt<24>>("tick_upper")});
}

Value JsonSchema<AmountRequested>::body(SchemaGenerator& g) {
    return record_schema(g, AmountRequested::serde_desc(),
                         {member<config::SimUint<128>>("amount_0_requested"),
                          member<config::SimUint<128>>("amount_1_requested")});
}

// Each member list mirrors the fields and types of the matching serde_desc. flattened<PrefixTick>
// merges the tick keys into the record instead of nesting them.
Value JsonSchema<RawMint>::body(SchemaGenerator& g) {
    return record_schema(g, RawMint::serde_desc(),
                         {from_member(), flattened<PrefixTick>(), member<config::SimUint<128>>("amount"),
                          member<std::optional<ArcStr>>("token_id", univ3::actions::kTokenIdDescription)});
}

Value JsonSchema<RawBurn>::body(SchemaGenerator& g) {
    return record_schema(g, RawBurn::serde_desc(),
                         {from_member(), flattened<PrefixTick>(), member<config::SimUint<128>>("amount")});
}

// The limit is declared as an optional 160-bit value, the same type as the member.
Value JsonSchema<RawSwap>::body(SchemaGenerator& g) {
    return record_schema(g, RawSwap::serde_desc(),
                         {from_member(), member<bool>("zero_for_one"), member<config::SimInt<256>>("amount_specified"),
                          member<std::optional<config::SimUint<160>>>("sqrt_price_limit_x96")});
}

Value JsonSchema<RawCollect>::body(SchemaGenerator& g) {
    return record_schema(g, RawCollect::serde_desc(),
                         {from_member(), flattened<PrefixTick>(), flattened<AmountRequested>()});
}

// Branches are listed in variant order and use the same tags as the envelope.
Value JsonSchema<univ3::RawUniswapV3Action>::body(SchemaGenerator& g) {
    return Object{{"oneOf", Array{action_variant_schema("raw_mint", g.subschema<RawMint>()),
                                  action_variant_schema("raw_burn", g.subschema<RawBurn>()),
                                  action_variant_schema("raw_swap", g.subschema<RawSwap>()),
                                  action_variant_schema("raw_collect", g.subschema<RawCollect>())}}};
}

}  // namespace orv::serde
