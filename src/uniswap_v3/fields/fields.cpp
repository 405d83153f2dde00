/*
 * Turns metric symbols for pool-wide and per-agent pool fields into typed field objects and writes
 * them back as text, with equality, hashing and debug text for both kinds. Parsing looks the
 * symbol up in a fixed table whose index is the variant, takes the optional or required token
 * option through the whitelist, takes the named position for agent fields, and then rejects any
 * option that was not taken. Writing goes the other way, turning the stored whitelist index back
 * into a symbol. Hash, equality and debug all follow the same per-variant token and position
 * rules, so None and a present value never collide. The key and view types at the end wrap these
 * two field kinds for lookup and for typed access.
 */
#include "uniswap_v3/fields/fields.hpp"

#include <array>

#include "fields/metric_text.hpp"
#include "fields/option_match.hpp"

namespace orv::univ3 {

namespace {

using fields::MetricOption;
using fields::ParameterError;
namespace detail = fields::detail;

// Indexed by the variant's numeric value: symbol() and variant_name() cast the variant to an
// index, and parse casts the found index back, so both tables must follow the enum order and stay
// aligned with each other. For example, "current_tick" at index 7 is variant 7, named
// "CurrentTick".
constexpr std::array<std::string_view, FieldUniswapV3::kVariants> kProtocolSymbols = {
    "dex_spot",      "liquidity",  "total_volume_numeraire", "total_volume",
    "total_holdings", "total_fees", "total_value_locked",     "current_tick",
};
constexpr std::array<std::string_view, FieldUniswapV3::kVariants> kProtocolNames = {
    "DexSpot", "Liquidity", "TotalVolumeNumeraire", "TotalVolume", "TotalHoldings", "TotalFees", "TotalValueLocked",
    "CurrentTick",
};

// Same alignment rule as the protocol tables, with one entry for each agent variant in both the
// symbol and name tables.
constexpr std::array<std::string_view, FieldAgentUniswapV3::kVariants> kAgentSymbols = {
    "active_liquidity",      "liquidity",        "token_amount",
    "net_position",          "total_fees",       "fees_not_collected",
    "fees_collected",        "abs_impermanent_loss", "perc_impermanent_loss",
    "static_ptf_value",      "permanent_loss",   "loss_versus_rebalancing",
    "total_fees_relative_to_lvr", "lower_bound_price", "upper_bound_price",
};
constexpr std::array<std::string_view, FieldAgentUniswapV3::kVariants> kAgentNames = {
    "ActiveLiquidity",     "Liquidity",      "TokenAmount",          "NetPosition",
    "TotalFees",           "FeesNotCollected", "FeesCollected",      "AbsImpermanentLoss",
    "PercImpermanentLoss", "StaticPtfValue", "PermanentLoss",        "LossVersusRebalancing",
    "TotalFeesRelativeToLvr", "LowerBoundPrice", "UpperBoundPrice",
};

constexpr std::string_view kToken = "token";
constexpr std::string_view kPosition = "position";

// The index of `symbol` in `symbols` (exact bytes), or the table's size.
template <std::size_t N>
std::size_t find_symbol(const std::array<std::string_view, N>& symbols, std::string_view symbol) {
    // A plain linear scan on exact bytes, so the first match wins and no case folding is done. A
    // result equal to N means not found, which callers test against size().
    std::size_t i = 0;
    while (i < N && symbols[i] != symbol) ++i;
    return i;
}

using Rule = FieldAgentUniswapV3::Rule;

// The token option (step one of the option frame): at position 0 or by name, looked up in the
// whitelist. Position 0 belongs to the token whenever the symbol has one.
Result<std::optional<WhitelistIndex>, FieldError> take_token(const Whitelist& whitelist, const ComposedIdentifier& id,
                                                             Rule rule) {
    // With no token rule nothing is read, so a token written for such a symbol stays in the
    // identifier and refuse_rest rejects it.
    if (rule == Rule::None) return std::optional<WhitelistIndex>();
    auto text = detail::take_position0_option(id, kToken);
    if (!text) return FieldError(std::move(text).error());
    // The outer result carries read errors and the inner optional carries absence; only a Required
    // rule turns absence into a missing-option error at position 0.
    if (!*text) {
        if (rule == Rule::Required) return FieldError(ParameterError::missing_named_pos(ArcStr(kToken), 0));
        return std::optional<WhitelistIndex>();
    }
    // A symbol that is not in the whitelist is reported as an error of the "token" option, not as
    // an unknown field.
    auto index = whitelist.index_of(**text);
    if (!index) return detail::option_error(kToken, index.error());
    return std::optional<WhitelistIndex>(*index);
}

// Steps four and five: named options other than those taken, then positional values not taken.
Result<void, FieldError> refuse_rest(const ComposedIdentifier& id, Rule token, bool takes_position) {
    // When a token may be present, position 0 is its slot, so free positional values are counted
    // from 1. Otherwise they are counted from 0, and the accepted named keys are exactly the ones
    // that were taken.
    const std::size_t first_free = token == Rule::None ? 0 : 1;
    std::optional<ParameterError> e;
    if (token != Rule::None && takes_position) e = detail::refuse_leftovers(id, {kToken, kPosition}, first_free);
    else if (token != Rule::None) e = detail::refuse_leftovers(id, {kToken}, first_free);
    else if (takes_position) e = detail::refuse_leftovers(id, {kPosition}, first_free);
    else e = detail::refuse_leftovers(id, {}, first_free);
    if (e) return FieldError(std::move(*e));
    return {};
}

// The whitelist's symbol at a stored position, or the Write error naming the parser.
Result<std::string_view, FieldError> symbol_at(const Whitelist& whitelist, WhitelistIndex i, std::string_view parser) {
    const TokenSymbol* s = whitelist.at(i);
    // A stored index past the whitelist makes write fail instead of emitting text.
    if (!s) return detail::outside_whitelist(parser, i);
    return std::string_view(s->as_str());
}

std::string optional_debug(const std::optional<WhitelistIndex>& v) {
    return v ? "Some(" + v->debug() + ")" : std::string("None");
}
std::string optional_debug(const std::optional<ArcStr>& v) {
    return v ? "Some(" + v->debug() + ")" : std::string("None");
}

// The presence flag comes before the index, so None and Some(index 0) hash differently.
void hash_optional_token(FieldHasher& h, const std::optional<WhitelistIndex>& t) {
    h.write_u64(t ? 1 : 0);
    if (t) h.write_u64(t->index);
}

}  // namespace

// ---- FieldUniswapV3 ---------------------------------------------------------------------------

FieldUniswapV3::FieldUniswapV3(Variant v, std::optional<WhitelistIndex> t) : variant(v), token(has_token(v) ? t : std::nullopt) {}

std::string_view FieldUniswapV3::symbol(Variant v) { return kProtocolSymbols[static_cast<std::size_t>(v)]; }
std::string_view FieldUniswapV3::variant_name(Variant v) { return kProtocolNames[static_cast<std::size_t>(v)]; }

bool FieldUniswapV3::dyn_eq(const Field& other) const {
    const auto* o = other.as<FieldUniswapV3>();
    return o && o->variant == variant && o->token == token;
}

void FieldUniswapV3::dyn_hash(FieldHasher& h) const {
    // TotalFees is the only protocol variant that parse gives an optional token, so it hashes a
    // presence flag. Other token variants hash the bare index, or 0 when absent.
    h.write_u64(static_cast<std::uint64_t>(variant));
    if (variant == Variant::TotalFees) hash_optional_token(h, token);
    else if (has_token(variant)) h.write_u64(token ? token->index : 0);
}

std::string FieldUniswapV3::debug() const {
    std::string out(variant_name(variant));
    if (!has_token(variant)) return out;
    out += " { token: ";
    // Same split as the hash: TotalFees prints Some(..) or None, while other token variants print
    // the index, default-constructed if absent.
    if (variant == Variant::TotalFees) out += optional_debug(token);
    else out += token.value_or(WhitelistIndex{}).debug();
    out += " }";
    return out;
}

Result<DynField, FieldError> UniswapV3Parser::parse(std::string_view symbol, const ComposedIdentifier& id) const {
    const std::size_t v = find_symbol(kProtocolSymbols, symbol);
    if (v == kProtocolSymbols.size()) return FieldError(fields::UnknownField{ArcStr(symbol)});
    const auto variant = static_cast<FieldUniswapV3::Variant>(v);
    // TotalFees accepts a token, other variants that have_token require one, and the rest take
    // none.
    const Rule rule = variant == FieldUniswapV3::Variant::TotalFees ? Rule::Optional
                      : FieldUniswapV3::has_token(variant)           ? Rule::Required
                                                                     : Rule::None;
    auto token = take_token(whitelist, id, rule);
    if (!token) return std::move(token).error();
    // False because protocol fields take no position, so a "position" option here is a leftover
    // and is rejected.
    if (auto rest = refuse_rest(id, rule, false); !rest) return std::move(rest).error();
    return DynField::make(FieldUniswapV3(variant, *token));
}

Result<void, FieldError> UniswapV3Parser::write(const Field& field, std::string& out) const {
    const auto* f = field.as<FieldUniswapV3>();
    if (!f) return fields::parser_switched();
    // A single token option, given a value only when the field holds a token.
    MetricOption option{kToken, std::nullopt};
    // ORV_TRY returns the whitelist lookup error straight out of write.
    if (f->token) option.value = ORV_TRY(symbol_at(whitelist, *f->token, kTypeName));
    return fields::write_metric_text(out, FieldUniswapV3::symbol(f->variant), std::span(&option, 1));
}

std::string UniswapV3Parser::debug() const { return "UniswapV3Parser { whitelist: " + whitelist.debug() + " }"; }

// ---- FieldAgentUniswapV3 ----------------------------------------------------------------------

FieldAgentUniswapV3::Rule FieldAgentUniswapV3::token_rule(Variant v) {
    // TokenAmount needs a token, the two fee variants accept one, and every other variant takes
    // none; the constructor drops any token given for those.
    switch (v) {
        case Variant::TokenAmount: return Rule::Required;
        case Variant::FeesNotCollected:
        case Variant::FeesCollected: return Rule::Optional;
        default: return Rule::None;
    }
}

FieldAgentUniswapV3::Rule FieldAgentUniswapV3::position_rule(Variant v) {
    // Liquidity and the two bound prices need a position; every other variant accepts one
    // optionally.
    switch (v) {
        case Variant::Liquidity:
        case Variant::LowerBoundPrice:
        case Variant::UpperBoundPrice: return Rule::Required;
        default: return Rule::Optional;
    }
}

std::string_view FieldAgentUniswapV3::symbol(Variant v) { return kAgentSymbols[static_cast<std::size_t>(v)]; }
std::string_view FieldAgentUniswapV3::variant_name(Variant v) { return kAgentNames[static_cast<std::size_t>(v)]; }

FieldAgentUniswapV3::FieldAgentUniswapV3(Variant v, std::optional<WhitelistIndex> t, std::optional<ArcStr> p)
    : variant(v), token(token_rule(v) == Rule::None ? std::nullopt : t), position(std::move(p)) {}

bool FieldAgentUniswapV3::dyn_eq(const Field& other) const {
    const auto* o = other.as<FieldAgentUniswapV3>();
    // ArcStr compares by text (same block, or same length and bytes).
    return o && o->variant == variant && o->token == token && o->position == position;
}

void FieldAgentUniswapV3::dyn_hash(FieldHasher& h) const {
    h.write_u64(static_cast<std::uint64_t>(variant));
    switch (token_rule(variant)) {
        // A required token hashes its index alone, as 0 when absent, matching the protocol field's
        // scheme.
        case Rule::Required: h.write_u64(token ? token->index : 0); break;
        case Rule::Optional: hash_optional_token(h, token); break;
        case Rule::None: break;
    }
    if (position_rule(variant) == Rule::Required) {
        // A required position hashes its text alone, as empty text when absent. An optional one
        // hashes a presence flag first, so None and an empty name differ.
        h.write_str(position ? std::string_view(position->str()) : std::string_view());
    } else {
        h.write_u64(position ? 1 : 0);
        if (position) h.write_str(position->str());
    }
}

std::string FieldAgentUniswapV3::debug() const {
    std::string out(variant_name(variant));
    out += " { ";
    switch (token_rule(variant)) {
        // The debug layout follows the hash rules: required values print bare, optional ones print
        // as Some(..) or None, and the token is left out entirely for Rule::None.
        case Rule::Required: out += "token: " + token.value_or(WhitelistIndex{}).debug() + ", "; break;
        case Rule::Optional: out += "token: " + optional_debug(token) + ", "; break;
        case Rule::None: break;
    }
    out += "position: ";
    if (position_rule(variant) == Rule::Required) out += position.value_or(ArcStr()).debug();
    else out += optional_debug(position);
    out += " }";
    return out;
}

Result<DynField, FieldError> AgentUniswapV3Parser::parse(std::string_view symbol, const ComposedIdentifier& id) const {
    const std::size_t v = find_symbol(kAgentSymbols, symbol);
    if (v == kAgentSymbols.size()) return FieldError(fields::UnknownField{ArcStr(symbol)});
    const auto variant = static_cast<FieldAgentUniswapV3::Variant>(v);
    const Rule rule = FieldAgentUniswapV3::token_rule(variant);
    auto token = take_token(whitelist, id, rule);
    if (!token) return std::move(token).error();
    // The position is named only; a missing required one fails before any leftover is looked at.
    std::optional<ArcStr> position;
    // The position is read by name only, never from a positional slot.
    if (auto p = detail::last_named(id, kPosition)) position.emplace(*p);
    else if (FieldAgentUniswapV3::position_rule(variant) == Rule::Required)
        return FieldError(ParameterError::missing_named(ArcStr(kPosition)));
    // True because a named position is accepted here, so only other names and untaken positional
    // values are refused.
    if (auto rest = refuse_rest(id, rule, true); !rest) return std::move(rest).error();
    return DynField::make(FieldAgentUniswapV3(variant, *token, std::move(position)));
}

Result<void, FieldError> AgentUniswapV3Parser::write(const Field& field, std::string& out) const {
    const auto* f = field.as<FieldAgentUniswapV3>();
    if (!f) return fields::parser_switched();
    // Sorted by name when written: position before token.
    MetricOption options[2] = {{kToken, std::nullopt}, {kPosition, std::nullopt}};
    if (f->token) options[0].value = ORV_TRY(symbol_at(whitelist, *f->token, kTypeName));
    if (f->position) options[1].value = std::string_view(f->position->str());
    return fields::write_metric_text(out, FieldAgentUniswapV3::symbol(f->variant), options);
}

std::string AgentUniswapV3Parser::debug() const {
    return "AgentUniswapV3Parser { whitelist: " + whitelist.debug() + " }";
}

// ---- keys and views ---------------------------------------------------------------------------

void UniswapV3FieldKey::hash(FieldHasher& h) const {
    // The alternative index is hashed first, so a protocol key and an agent key never share a hash
    // prefix.
    h.write_u64(v_.index());
    if (const auto* p = protocol()) {
        p->dyn_hash(h);
    } else {
        // The agent's name text is hashed before its field, so the same field held by different
        // agents hashes differently.
        h.write_str(agent()->agent.str());
        agent()->field.dyn_hash(h);
    }
}

std::string UniswapV3FieldKey::debug() const {
    if (const auto* p = protocol()) return "Protocol(" + p->debug() + ")";
    return "Agent(" + agent()->agent.debug() + ", " + agent()->field.debug() + ")";
}

bool operator==(const UniswapV3FieldKey& a, const UniswapV3FieldKey& b) {
    // Keys of different alternatives are never equal. Equal indices also guarantee that
    // b.protocol() is non-null whenever a.protocol() is.
    if (a.v_.index() != b.v_.index()) return false;
    if (const auto* p = a.protocol()) return *p == *b.protocol();
    return a.agent()->agent == b.agent()->agent && a.agent()->field == b.agent()->field;
}

// Returns monostate when the simulation field is neither of this file's field types, for example a
// field belonging to another protocol.
UniswapV3FieldView uniswap_v3_field_view(const fields::SimulationField& field) {
    const auto& v = field.variant();
    if (const auto* p = std::get_if<fields::ProtocolField>(&v)) {
        if (const auto* f = p->field.as<FieldUniswapV3>()) return UniswapV3ProtocolFieldView{f, &p->protocol};
    } else if (const auto* a = std::get_if<fields::AgentProtocolField>(&v)) {
        if (const auto* f = a->field.as<FieldAgentUniswapV3>())
            return UniswapV3AgentFieldView{f, &a->protocol, &a->agent};
    }
    return std::monostate{};
}

}  // namespace orv::univ3
