/*
 * Reads, writes, prints and builds the JSON schema of the user-level pool actions, whose arguments
 * come in interchangeable forms: a tick pair or a price range, and several amount and limit forms.
 * Each form is a small record of decimal members with its own field description. The argument
 * records mark the forms as flattened, so their keys stand directly among the keys of "args" and
 * the untagged form enums tell alternatives apart by those keys alone. Writing goes through
 * write_args, which counts the keys of the held forms first, then writes them in member order and
 * refuses positional output. The swap limit has its own reader that looks up its keys in the
 * captured map, and the schema merges the form alternatives into one args object per action.
 */
#include "uniswap_v3/actions/user_action.hpp"

#include "serde/content.hpp"
#include "serde/value_reader.hpp"
#include "sim/errors/debug.hpp"

namespace orv::univ3 {
namespace {

using serde::Presence;
using serde::Status;

// Maps each decimal wrapper to its read and write functions. Only Amount and AmountRatio are
// specialized, so any other V given to decimal_field fails to compile.
template <class V>
struct DecimalIo;
template <>
struct DecimalIo<config::Amount> {
    static constexpr auto read = &config::read_amount;
    static constexpr auto write = &config::write_amount;
};
template <>
struct DecimalIo<config::AmountRatio> {
    static constexpr auto read = &config::read_amount_ratio;
    static constexpr auto write = &config::write_amount_ratio;
};

// Binds member M to the decimal reader and writer chosen for V, so the field goes through those
// functions in both directions.
template <auto M, class V>
serde::FieldDesc decimal_field(std::string_view key) {
    return serde::field_with<M, DecimalIo<V>::read, DecimalIo<V>::write>(key);
}

// A member whose form stands flat among the keys of "args" and is read from the entries the
// record did not take for itself, without using them up.
template <auto M>
serde::FieldDesc flat_form() {
    // The key is empty because a flattened member owns no key of its own. Required makes a form
    // that cannot be found an error rather than a default.
    serde::FieldDesc f = serde::field<M>("", Presence::Required);
    f.flatten = true;
    return f;
}

}  // namespace

// ---- form records -----------------------------------------------------------------------------

const serde::StructDesc& PriceRange::serde_desc() {
    // Named "Price", not "PriceRange", and that name is the one debug_decimal_record prints, e.g.
    // "Price { price_lower: a, price_upper: b }".
    static const serde::StructDesc d{"Price",
                                     {decimal_field<&PriceRange::price_lower, config::Amount>("price_lower"),
                                      decimal_field<&PriceRange::price_upper, config::Amount>("price_upper")}};
    return d;
}

// Key and Name are pointers to string_views passed as template arguments. Each single-amount form
// is therefore a distinct type with one member, value, under its own key and record name.
template <const std::string_view* Key, const std::string_view* Name, class V>
const serde::StructDesc& OneAmount<Key, Name, V>::serde_desc() {
    static const serde::StructDesc d{*Name, {decimal_field<&OneAmount::value, V>(*Key)}};
    return d;
}

const serde::StructDesc& AmountDesired::serde_desc() {
    using A = AmountDesired;
    static const serde::StructDesc d{"AmountDesired",
                                     {decimal_field<&A::amount0_desired, config::Amount>("amount0_desired"),
                                      decimal_field<&A::amount1_desired, config::Amount>("amount1_desired"),
                                      decimal_field<&A::amount0_min, config::Amount>("amount0_min"),
                                      decimal_field<&A::amount1_min, config::Amount>("amount1_min")}};
    return d;
}

const serde::StructDesc& CollectNormal::serde_desc() {
    static const serde::StructDesc d{"Normal",
                                     {decimal_field<&CollectNormal::amount0, config::Amount>("amount0"),
                                      decimal_field<&CollectNormal::amount1, config::Amount>("amount1")}};
    return d;
}

const serde::StructDesc& CollectRatio::serde_desc() {
    static const serde::StructDesc d{
        "Ratio",
        {decimal_field<&CollectRatio::amount_ratio_0, config::AmountRatio>("amount_ratio_0"),
         decimal_field<&CollectRatio::amount_ratio_1, config::AmountRatio>("amount_ratio_1")}};
    return d;
}

// ---- argument records --------------------------------------------------------------------------

// Named so that a value of the wrong kind reads "expected struct variant PyUniswapV3Action::Mint".
const serde::StructDesc& MintArgs::serde_desc() {
    // Reading order is from, the tick form, the amount form, then token_id. Both flat forms draw
    // on the same leftover entries of "args".
    static const serde::StructDesc d{"variant PyUniswapV3Action::Mint",
                                     {actions::from_field<&MintArgs::from>(), flat_form<&MintArgs::tick>(),
                                      flat_form<&MintArgs::amount>(), actions::token_id_field<&MintArgs::token_id>()}};
    return d;
}
const serde::StructDesc& BurnArgs::serde_desc() {
    static const serde::StructDesc d{"variant PyUniswapV3Action::Burn",
                                     {actions::from_field<&BurnArgs::from>(), flat_form<&BurnArgs::tick>(),
                                      flat_form<&BurnArgs::amount>()}};
    return d;
}
// A swap has a limit form where the others have a tick form. Its reader further below gives no
// limit when neither limit key is present.
const serde::StructDesc& SwapArgs::serde_desc() {
    static const serde::StructDesc d{"variant PyUniswapV3Action::Swap",
                                     {actions::from_field<&SwapArgs::from>(), flat_form<&SwapArgs::limit>(),
                                      flat_form<&SwapArgs::amount>()}};
    return d;
}
const serde::StructDesc& CollectArgs::serde_desc() {
    static const serde::StructDesc d{"variant PyUniswapV3Action::Collect",
                                     {actions::from_field<&CollectArgs::from>(), flat_form<&CollectArgs::tick>(),
                                      flat_form<&CollectArgs::amount>()}};
    return d;
}

namespace {

// ---- writing ----------------------------------------------------------------------------------

// The keys of a flat form, written into the enclosing "args" map.
Status write_keys(serde::Writer& w, const PyUniswapV3Ticks& t) {
    // The ticks enum lists two alternatives, so when the tick pair is not held, std::get takes the
    // price range. Ticks are written as signed integers and prices as decimal amounts.
    if (const auto* ticks = std::get_if<PrefixTick>(&t)) {
        ORV_TRY_VOID(w.field("tick_lower"));
        ORV_TRY_VOID(config::write_sim_int(w, ticks->tick_lower));
        ORV_TRY_VOID(w.field("tick_upper"));
        return config::write_sim_int(w, ticks->tick_upper);
    }
    const auto& prices = std::get<PriceRange>(t);
    ORV_TRY_VOID(w.field("price_lower"));
    ORV_TRY_VOID(config::write_amount(w, prices.price_lower));
    ORV_TRY_VOID(w.field("price_upper"));
    return config::write_amount(w, prices.price_upper);
}

// Any record of decimal members: each member as a key with its value.
template <class R>
Status write_decimal_record(serde::Writer& w, const R& record) {
    // Works from the field description, so the keys and their order match what the reader expects.
    // Each field's own writer is given the record's address.
    for (const serde::FieldDesc& f : R::serde_desc().fields) {
        ORV_TRY_VOID(w.field(f.key));
        ORV_TRY_VOID(f.write(w, &record));
    }
    return {};
}

// For ticks and the swap limit, the non-template overloads win over this template in overload
// resolution. The template serves the amount variants, whose alternatives are all decimal records.
template <class... Forms>
Status write_keys(serde::Writer& w, const std::variant<Forms...>& form) {
    return std::visit([&w](const auto& f) { return write_decimal_record(w, f); }, form);
}

// NoLimit falls through both checks and writes no key, which matches the zero that key_count gives
// it.
Status write_keys(serde::Writer& w, const PyUniswapV3SwapLimit& limit) {
    if (const auto* p = std::get_if<PriceLimit>(&limit)) return write_decimal_record(w, *p);
    if (const auto* s = std::get_if<SqrtPriceLimitX96>(&limit)) {
        ORV_TRY_VOID(w.field("sqrt_price_limit_x96"));
        return config::write_sim_uint(w, s->sqrt_price_limit_x96);
    }
    return {};
}

template <class V>
std::size_t key_count(const V& form) {
    // A record with a field description counts its fields, NoLimit counts none, and any other
    // alternative counts one key. Example: an AmountDesired counts 4 and a PrefixTick counts 2.
    return std::visit([](const auto& f) -> std::size_t {
        if constexpr (requires { std::remove_cvref_t<decltype(f)>::serde_desc(); })
            return std::remove_cvref_t<decltype(f)>::serde_desc().fields.size();
        else if constexpr (std::is_same_v<std::remove_cvref_t<decltype(f)>, NoLimit>)
            return 0;
        else
            return 1;
    }, form);
}

template <class Args>
Status write_args(serde::Writer& w, std::string_view name, const Args& a) {
    // The forms are told apart by their keys alone, which the positional form drops.
    if (w.positional())
        return serde::custom("cannot write struct " + std::string(name) + " in the positional form: it has a flattened member");
    // begin_struct needs the entry count before any key is written, and this count must agree with
    // the writes that follow. Example: a mint with a from address, a tick pair, an AmountDesired
    // and a token label gives 1 + 2 + 4 + 1 = 8.
    std::size_t n = (a.from ? 1 : 0) + key_count(a.amount);
    // The requires checks choose members at compile time: mint, burn and collect have a tick form,
    // a swap has a limit, and only a mint has a token label.
    if constexpr (requires { a.tick; }) n += key_count(a.tick);
    if constexpr (requires { a.limit; }) n += key_count(a.limit);
    if constexpr (requires { a.token_id; }) n += a.token_id ? 1 : 0;
    ORV_TRY_VOID(w.begin_struct(name, n));
    if (a.from) {
        ORV_TRY_VOID(w.field("from"));
        ORV_TRY_VOID(config::write_eth_addr(w, *a.from));
    }
    // Keys are written in the order from, tick or limit, amount, token_id, the same order as the
    // argument records' field descriptions.
    if constexpr (requires { a.tick; }) ORV_TRY_VOID(write_keys(w, a.tick));
    if constexpr (requires { a.limit; }) ORV_TRY_VOID(write_keys(w, a.limit));
    ORV_TRY_VOID(write_keys(w, a.amount));
    if constexpr (requires { a.token_id; }) {
        if (a.token_id) {
            ORV_TRY_VOID(w.field("token_id"));
            ORV_TRY_VOID(serde::write_value(w, *a.token_id));
        }
    }
    return w.end_struct();
}

// ---- debug forms ------------------------------------------------------------------------------

template <class R>
std::string debug_decimal_record(const R& record) {
    // Every member of these records is a decimal wrapper with its own debug form.
    std::string out = std::string(R::serde_desc().name) + " { ";
    bool first = true;
    // Puts ", " before every member except the first.
    auto member = [&](std::string_view key, const std::string& text) {
        if (!first) out += ", ";
        first = false;
        out += std::string(key) + ": " + text;
    };
    // The branches go by record type, and the final branch prints CollectRatio's members. Example:
    // a CollectNormal prints "Normal { amount0: x, amount1: y }", with the name taken from its
    // field description.
    if constexpr (requires { record.value; }) {
        // A single-amount form is labelled with its one field key, the Key it was instantiated
        // with.
        member(R::serde_desc().fields[0].key, record.value.debug());
    } else if constexpr (std::is_same_v<R, PriceRange>) {
        member("price_lower", record.price_lower.debug());
        member("price_upper", record.price_upper.debug());
    } else if constexpr (std::is_same_v<R, AmountDesired>) {
        member("amount0_desired", record.amount0_desired.debug());
        member("amount1_desired", record.amount1_desired.debug());
        member("amount0_min", record.amount0_min.debug());
        member("amount1_min", record.amount1_min.debug());
    } else if constexpr (std::is_same_v<R, CollectNormal>) {
        member("amount0", record.amount0.debug());
        member("amount1", record.amount1.debug());
    } else {
        member("amount_ratio_0", record.amount_ratio_0.debug());
        member("amount_ratio_1", record.amount_ratio_1.debug());
    }
    return out + " }";
}

// Tick pairs reuse PrefixTick::debug. Price ranges go through the decimal printer, giving
// "Price(Price { price_lower: ..., price_upper: ... })".
std::string debug_form(const PyUniswapV3Ticks& t) {
    if (const auto* ticks = std::get_if<PrefixTick>(&t)) return "Tick(" + ticks->debug() + ")";
    return "Price(" + debug_decimal_record(std::get<PriceRange>(t)) + ")";
}
// The price limit is labelled price_limit by hand here rather than through its field description.
std::string debug_form(const PyUniswapV3SwapLimit& limit) {
    if (const auto* p = std::get_if<PriceLimit>(&limit)) return "PriceLimit { price_limit: " + p->value.debug() + " }";
    if (const auto* s = std::get_if<SqrtPriceLimitX96>(&limit))
        return "SqrtPriceLimitX96 { sqrt_price_limit_x96: " + s->sqrt_price_limit_x96.debug() + " }";
    return "None";
}
template <class... Forms>
std::string debug_form(const std::variant<Forms...>& form) {
    return std::visit([](const auto& f) { return debug_decimal_record(f); }, form);
}

std::string debug_args(std::string_view name, const MintArgs& a) {
    return sim::debug_record(name, {{"from", actions::debug_addr(a.from)},
                                    {"tick", debug_form(a.tick)},
                                    {"amount", debug_form(a.amount)},
                                    {"token_id", actions::debug_label(a.token_id)}});
}
std::string debug_args(std::string_view name, const BurnArgs& a) {
    return sim::debug_record(name, {{"from", actions::debug_addr(a.from)},
                                    {"tick", debug_form(a.tick)},
                                    {"amount", debug_form(a.amount)}});
}
std::string debug_args(std::string_view name, const SwapArgs& a) {
    return sim::debug_record(name, {{"from", actions::debug_addr(a.from)},
                                    {"limit", debug_form(a.limit)},
                                    {"amount", debug_form(a.amount)}});
}
std::string debug_args(std::string_view name, const CollectArgs& a) {
    return sim::debug_record(name, {{"from", actions::debug_addr(a.from)},
                                    {"tick", debug_form(a.tick)},
                                    {"amount", debug_form(a.amount)}});
}

// Indexed by the action's variant index, so the order must stay mint, burn, swap, collect, as in
// envelope_desc.
constexpr std::string_view kVariantNames[] = {"Mint", "Burn", "Swap", "Collect"};

// One adjacently tagged description serves both reading and writing. Tags are lower-case, unlike
// the capitalised names used in debug output and by write_user_args.
const serde::EnumDesc& envelope_desc() {
    static const serde::EnumDesc d{"PyUniswapV3Action",
                                   &serde::variant_index<UserAction>,
                                   {serde::newtype<UserAction, 0>("mint"), serde::newtype<UserAction, 1>("burn"),
                                    serde::newtype<UserAction, 2>("swap"), serde::newtype<UserAction, 3>("collect")},
                                   serde::Tagging::Adjacent,
                                   "name",
                                   "args"};
    return d;
}

}  // namespace

// ---- the action ---------------------------------------------------------------------------------

std::string PyUniswapV3Action::debug() const {
    // Example: a held BurnArgs has index 1, so its record prints under the name "Burn".
    const std::string_view name = kVariantNames[action.index()];
    return std::visit([name](const auto& a) { return debug_args(name, a); }, action);
}

// If serializing fails, the error is dropped and a default Value is returned.
serde::Value PyUniswapV3Action::json_value() const {
    auto v = serde::to_value(*this);
    return v ? std::move(v).value() : serde::Value();
}

serde::Status PyUniswapV3Action::write_content(serde::Writer& w) const { return write_user_action(w, *this); }

serde::Status read_user_action(serde::Reader& r, PyUniswapV3Action& out) {
    return serde::read_enum(r, envelope_desc(), &out.action);
}

serde::Status write_user_action(serde::Writer& w, const PyUniswapV3Action& v) {
    return serde::write_enum(w, envelope_desc(), &v.action);
}

// Each argument type writes under its capitalised variant name through write_args.
serde::Status write_user_args(serde::Writer& w, const MintArgs& a) { return write_args(w, "Mint", a); }
serde::Status write_user_args(serde::Writer& w, const BurnArgs& a) { return write_args(w, "Burn", a); }
serde::Status write_user_args(serde::Writer& w, const SwapArgs& a) { return write_args(w, "Swap", a); }
serde::Status write_user_args(serde::Writer& w, const CollectArgs& a) { return write_args(w, "Collect", a); }

// Allocates the payload, reads into it and returns it upcast. A failed read returns the error and
// frees the object.
serde::Res<std::unique_ptr<sim::TxRequestPayload>> read_user_action_payload(serde::Reader& r) {
    auto out = std::make_unique<PyUniswapV3Action>();
    ORV_TRY_VOID(read_user_action(r, *out));
    return std::unique_ptr<sim::TxRequestPayload>(std::move(out));
}

}  // namespace orv::univ3

namespace orv::serde {

using namespace univ3;

// Untagged: the value carries no tag, so the alternative is recognised by the keys present. Tick
// is index 0 and Price is index 1.
const EnumDesc& EnumOf<PyUniswapV3Ticks>::desc() {
    using V = PyUniswapV3Ticks;
    static const EnumDesc d{"PyUniswapV3Ticks", &variant_index<V>, {struct_<V, 0>("Tick"), struct_<V, 1>("Price")},
                            Tagging::Untagged};
    return d;
}

// The alternatives are listed in variant index order, the same order the amount schema choices
// below follow.
const EnumDesc& EnumOf<PyUniswapV3MintAmount>::desc() {
    using V = PyUniswapV3MintAmount;
    static const EnumDesc d{"PyUniswapV3MintAmount",
                            &variant_index<V>,
                            {struct_<V, 0>("Amount"), struct_<V, 1>("Amount0"), struct_<V, 2>("Amount1"),
                             struct_<V, 3>("AmountDesired")},
                            Tagging::Untagged};
    return d;
}

const EnumDesc& EnumOf<PyUniswapV3BurnAmount>::desc() {
    using V = PyUniswapV3BurnAmount;
    static const EnumDesc d{"PyUniswapV3BurnAmount",
                            &variant_index<V>,
                            {struct_<V, 0>("Amount"), struct_<V, 1>("Amount0"), struct_<V, 2>("Amount1"),
                             struct_<V, 3>("AmountRatio")},
                            Tagging::Untagged};
    return d;
}

const EnumDesc& EnumOf<PyUniswapV3CollectAmount>::desc() {
    using V = PyUniswapV3CollectAmount;
    static const EnumDesc d{"PyUniswapV3CollectAmount", &variant_index<V>,
                            {struct_<V, 0>("Normal"), struct_<V, 1>("Ratio")}, Tagging::Untagged};
    return d;
}

const EnumDesc& EnumOf<PyUniswapV3SwapAmount>::desc() {
    using V = PyUniswapV3SwapAmount;
    static const EnumDesc d{"PyUniswapV3SwapAmount",
                            &variant_index<V>,
                            {struct_<V, 0>("Amount0In"), struct_<V, 1>("Amount1In"), struct_<V, 2>("Amount0Out"),
                             struct_<V, 3>("Amount1Out")},
                            Tagging::Untagged};
    return d;
}

// Captures the whole value first, so the limit is chosen by which keys exist anywhere in the map,
// not by the first key met.
Status Serde<PyUniswapV3SwapLimit>::read(Reader& r, PyUniswapV3SwapLimit& out) {
    Content c;
    ORV_TRY_VOID(capture(r, c));
    if (c.kind != Content::Kind::Map) return invalid_type(found_of(c), "a map", r.flavor());
    // A captured map's items alternate key and value, so keys sit at even positions with their
    // value right after. Non-text keys are passed over.
    auto find = [&c](std::string_view key) -> const Content* {
        for (std::size_t i = 0; i < c.items.size(); i += 2)
            if (c.items[i].is_text() && c.items[i].s == key) return &c.items[i + 1];
        return nullptr;
    };
    // A price limit decides, whatever else is there; its failure is final.
    if (const Content* price = find("price_limit")) {
        // The captured value is read through a content reader that keeps the outer reader's
        // flavor.
        ContentReader cr(*price, r.flavor());
        PriceLimit limit;
        ORV_TRY_VOID(config::read_amount(cr, limit.value));
        out = limit;
        return {};
    }
    // Reached only when price_limit is absent, so a map holding both keys always yields the price
    // limit.
    if (const Content* sqrt = find("sqrt_price_limit_x96")) {
        ContentReader cr(*sqrt, r.flavor());
        SqrtPriceLimitX96 limit;
        ORV_TRY_VOID(config::read_sim_uint(cr, limit.sqrt_price_limit_x96));
        out = limit;
        return {};
    }
    // A map with no limit key at all, including one holding only other keys of "args", reads as
    // NoLimit rather than failing.
    out = NoLimit{};
    return {};
}

namespace {

// The alternatives of a flat form: each an object that requires its keys.
template <class R>
Value form_schema(SchemaGenerator& g, std::vector<SchemaMember> members) {
    return record_schema(g, R::serde_desc(), members);
}

Value tick_choice(SchemaGenerator& g) {
    return Object{{"anyOf", Array{form_schema<PrefixTick>(g, {member<config::SimInt<24>>("tick_lower"),
                                                               member<config::SimInt<24>>("tick_upper")}),
                                  form_schema<PriceRange>(g, {member<config::Amount>("price_lower"),
                                                              member<config::Amount>("price_upper")})}}};
}

template <class Form>
Value one_amount_schema(SchemaGenerator& g) {
    // The member type comes from the form's value member and the key from the description's one
    // field, so both follow the form's definition.
    const auto& d = Form::serde_desc();
    using V = decltype(Form::value);
    return record_schema(g, d, {member<V>(d.fields[0].key)});
}

// An untagged choice: {"anyOf": [one object per variant, in variant order]}.
Value choice_schema(Array alternatives) { return Object{{"anyOf", std::move(alternatives)}}; }

// Alternatives appear in the same order as the PyUniswapV3MintAmount variants.
Value mint_amount_choice(SchemaGenerator& g) {
    return choice_schema(Array{one_amount_schema<AmountForm>(g), one_amount_schema<Amount0Form>(g),
                               one_amount_schema<Amount1Form>(g),
                               form_schema<AmountDesired>(g, {member<config::Amount>("amount0_desired"),
                                                              member<config::Amount>("amount1_desired"),
                                                              member<config::Amount>("amount0_min"),
                                                              member<config::Amount>("amount1_min")})});
}

Value burn_amount_choice(SchemaGenerator& g) {
    return choice_schema(Array{one_amount_schema<AmountForm>(g), one_amount_schema<Amount0Form>(g),
                               one_amount_schema<Amount1Form>(g), one_amount_schema<AmountRatioForm>(g)});
}

Value collect_amount_choice(SchemaGenerator& g) {
    return choice_schema(
        Array{form_schema<CollectNormal>(g, {member<config::Amount>("amount0"), member<config::Amount>("amount1")}),
              form_schema<CollectRatio>(g, {member<config::AmountRatio>("amount_ratio_0"),
                                            member<config::AmountRatio>("amount_ratio_1")})});
}

Value swap_amount_choice(SchemaGenerator& g) {
    return choice_schema(Array{one_amount_schema<Amount0In>(g), one_amount_schema<Amount1In>(g),
                               one_amount_schema<Amount0Out>(g), one_amount_schema<Amount1Out>(g)});
}

// The limit admits either key, both or neither; which one decides is the reader's business.
Value swap_limit_schema(SchemaGenerator& g) {
    // There is no required list, matching the reader, which takes an args map without either key
    // as no limit.
    return Object{{"properties", Object{{"price_limit", g.subschema<config::Amount>()},
                                        {"sqrt_price_limit_x96", g.subschema<config::SimUint<160>>()}}},
                  {"type", "object"}};
}

// The own members ("from", and "token_id" for a mint), then the flattened parts merged in
// declaration order. A merge joins properties and required names but keeps an alternative list
// already there: the tick-range alternatives, merged first, stand and the amount alternatives
// are dropped (the readers check the amount keys); a swap's limit brings no list, so its amount
// alternatives stand.
Value user_args_schema(SchemaGenerator& g, bool token_id, std::vector<Value> flattened_parts) {
    // from is always a property; token_id is added only when asked for, which happens for a mint.
    Object properties{
        {"from", with_metadata(g.subschema<std::optional<config::EthAddr>>(), actions::kFromDescription)}};
    if (token_id)
        properties.insert_or_assign(
            "token_id", with_metadata(g.subschema<std::optional<ArcStr>>(), actions::kTokenIdDescription));
    Object args{{"properties", std::move(properties)}, {"type", "object"}};
    for (const Value& part : flattened_parts) merge_flattened(args, part);
    return args;
}

}  // namespace

// Each branch pairs the envelope's lower-case tag with its merged args object. Mint, burn and
// collect pass the tick choice first, while a swap passes its limit first.
Value JsonSchema<PyUniswapV3Action>::body(SchemaGenerator& g) {
    return Object{
        {"oneOf",
         Array{action_variant_schema("mint", user_args_schema(g, true, {tick_choice(g), mint_amount_choice(g)})),
               action_variant_schema("burn", user_args_schema(g, false, {tick_choice(g), burn_amount_choice(g)})),
               action_variant_schema("swap",
                                     user_args_schema(g, false, {swap_limit_schema(g), swap_amount_choice(g)})),
               action_variant_schema("collect",
                                     user_args_schema(g, false, {tick_choice(g), collect_amount_choice(g)}))}}};
}

}  // namespace orv::serde
