/*
 * Implements equality, hashing and debug text for the built-in fields, and parse and write for
 * their parsers. Each parse checks the symbol first and returns UnknownField for one it does not
 * own. It then handles options through the detail helpers, resolves option text against the
 * parser's whitelist or variable map, and wraps the field in a DynField. Each write downcasts with
 * as<>, answers a field of another type with parser_switched, and maps whitelist indices back to
 * symbols before emitting metric text, so parse and write agree on symbols and option names.
 * dyn_hash writes exactly the data dyn_eq compares, so equal fields hash equally.
 */
#include "fields/builtin_parsers.hpp"

#include "fields/metric_text.hpp"
#include "fields/option_match.hpp"

namespace orv::fields {

namespace {

// Used by both parse and write, so the text written for a CommonField is the symbol its parser
// accepts.
constexpr std::string_view kMarketSpot = "market_spot";

using detail::option_error;
using detail::outside_whitelist;

}  // namespace

// ---- global ----------------------------------------------------------------------------------

bool GlobalField::dyn_eq(const Field& other) const {
    // as<> gives null for a field of another type, so fields of different types never compare
    // equal, whatever their payload.
    const auto* o = other.as<GlobalField>();
    return o && o->variant == variant;
}

// CurrentTime feeds 0 and LastUpdate 1, the enum's values.
void GlobalField::dyn_hash(FieldHasher& h) const { h.write_u64(static_cast<std::uint64_t>(variant)); }

std::string GlobalField::debug() const {
    return variant == Variant::CurrentTime ? "CurrentTime" : "LastUpdate";
}

std::string_view GlobalField::symbol() const {
    return variant == Variant::CurrentTime ? "current_time" : "last_update";
}

Result<DynField, FieldError> GlobalFieldParser::parse(std::string_view symbol, const ComposedIdentifier& id) const {
    GlobalField::Variant v;
    if (symbol == "current_time") v = GlobalField::Variant::CurrentTime;
    else if (symbol == "last_update") v = GlobalField::Variant::LastUpdate;
    else return FieldError(UnknownField{ArcStr(symbol)});
    if (auto e = detail::refuse_options(id)) return FieldError(std::move(*e));
    return DynField::make(GlobalField(v));
}

// Only the symbol is written, since parse accepts no options; reading the text back gives the same
// variant.
Result<void, FieldError> GlobalFieldParser::write(const Field& field, std::string& out) const {
    const auto* f = field.as<GlobalField>();
    if (!f) return parser_switched();
    return write_metric_text(out, f->symbol());
}

// ---- empty -----------------------------------------------------------------------------------

Result<DynField, FieldError> EmptyFieldParser::parse(std::string_view symbol, const ComposedIdentifier&) const {
    return FieldError(UnknownField{ArcStr(symbol)});
}

Result<void, FieldError> EmptyFieldParser::write(const Field&, std::string&) const {
    return FieldError::write_error("EmptyFieldParser has no field to write");
}

// ---- common ----------------------------------------------------------------------------------

bool CommonField::dyn_eq(const Field& other) const {
    const auto* o = other.as<CommonField>();
    return o && o->pair == pair;
}

// Base is fed before quote, covering the whole pair that dyn_eq compares, so equal pairs give
// identical hash input.
void CommonField::dyn_hash(FieldHasher& h) const {
    h.write_u64(pair.base.index);
    h.write_u64(pair.quote.index);
}

std::string CommonField::debug() const { return "MarketSpot { pair: " + pair.debug() + " }"; }

// Takes the single `pair` option, resolves it with whitelist.pair_of, and only then refuses other
// options, passing pair as the consumed name. A pair_of failure is reported under the option name
// pair. write rebuilds the same text as base symbol, '/', quote symbol, e.g. "A/B".
Result<DynField, FieldError> CommonFieldParser::parse(std::string_view symbol, const ComposedIdentifier& id) const {
    if (symbol != kMarketSpot) return FieldError(UnknownField{ArcStr(symbol)});
    auto text = detail::take_single_option(id, "pair");
    if (!text) return FieldError(std::move(text).error());
    auto pair = whitelist.pair_of(*text);
    if (!pair) return option_error("pair", pair.error());
    if (auto e = detail::refuse_leftovers(id, {"pair"})) return FieldError(std::move(*e));
    return DynField::make(CommonField(*pair));
}

Result<void, FieldError> CommonFieldParser::write(const Field& field, std::string& out) const {
    const auto* f = field.as<CommonField>();
    if (!f) return parser_switched();
    // Each index is looked up separately and base is checked first, so when both are missing the
    // error names the base index.
    const TokenSymbol* base = whitelist.at(f->pair.base);
    if (!base) return outside_whitelist(kTypeName, f->pair.base);
    const TokenSymbol* quote = whitelist.at(f->pair.quote);
    if (!quote) return outside_whitelist(kTypeName, f->pair.quote);
    std::string pair(base->as_str());
    pair += '/';
    pair += quote->as_str();
    // The span covers this one local option, which views the local pair string.
    const MetricOption option{"pair", pair};
    return write_metric_text(out, kMarketSpot, std::span(&option, 1));
}

std::string CommonFieldParser::debug() const { return "CommonFieldParser { whitelist: " + whitelist.debug() + " }"; }

// ---- agent variables -------------------------------------------------------------------------

bool AgentVariable::dyn_eq(const Field& other) const {
    const auto* o = other.as<AgentVariable>();
    return o && o->name == name;
}

void AgentVariable::dyn_hash(FieldHasher& h) const { h.write_str(name.as_str()); }

std::string AgentVariable::debug() const { return "AgentVariable(" + name.debug() + ")"; }

// The symbol argument is unused; the shape comes from the identifier's components, so
// "alice.variables.x" yields agent alice and variable x.
Result<DynField, FieldError> AgentVariableParser::parse(std::string_view, const ComposedIdentifier& id) const {
    if (auto e = detail::refuse_options(id)) return FieldError(std::move(*e));
    if (id.components.size() != 3 || id.components[1] != "variables")
        return FieldError::message(
            "Agent variable parser only supports three-part identifiers: <agent>.variables.<name>");
    const std::string_view agent = id.components[0];
    const std::string_view name = id.components[2];
    // IdentifierLess is transparent, so find looks up by string_view without building a
    // SimpleIdentifier.
    auto it = variables.find(agent);
    if (it != variables.end()) {
        auto var = it->second.find(name);
        // The set holds checked identifiers: the one found is the field's name, text shared.
        if (var != it->second.end()) return DynField::make(AgentVariable(*var));
    }
    // Reached both when the agent is absent and when its set lacks the name; the message does not
    // say which.
    std::string text = "Agent ";
    text += agent;
    text += " doesn't possess variable ";
    text += name;
    return FieldError::message(std::move(text));
}

Result<void, FieldError> AgentVariableParser::write(const Field& field, std::string& out) const {
    const auto* f = field.as<AgentVariable>();
    // Unlike the other parsers, this one passes its own message to parser_switched.
    if (!f) return parser_switched("Parser has been changed during runtime");
    out += f->name.as_str();
    return {};
}

std::string AgentVariableParser::debug() const {
    std::string out = "AgentVariableParser { variables: {";
    bool first = true;
    // Agents and their variables appear in text order, the order IdentifierLess gives the map and
    // the sets.
    for (const auto& [agent, set] : variables) {
        if (!first) out += ", ";
        first = false;
        out += agent.debug();
        out += ": {";
        bool first_var = true;
        for (const auto& v : set) {
            if (!first_var) out += ", ";
            first_var = false;
            out += v.debug();
        }
        out += '}';
    }
    out += "} }";
    return out;
}

// ---- agent any-protocol fields ---------------------------------------------------------------

namespace {

// Parallel tables indexed by the Variant value, from 0 WalletHoldings to 4 TotalFees. Their order
// must match the enum's numbering, because symbol(), debug() and parse's index-to-variant cast all
// index them directly.
constexpr std::string_view kAnyProtocolSymbols[] = {"wallet_holdings", "net_position", "total_holding", "pnl",
                                                     "total_fees"};
constexpr std::string_view kAnyProtocolNames[] = {"WalletHoldings", "NetPosition", "TotalHolding", "Pnl",
                                                   "TotalFees"};

}  // namespace

bool AgentAnyProtocolField::dyn_eq(const Field& other) const {
    const auto* o = other.as<AgentAnyProtocolField>();
    if (!o || o->variant != variant) return false;
    // token counts only for WalletHoldings; other variants ignore it. dyn_hash likewise feeds
    // token only for WalletHoldings, so equal fields hash equally.
    return variant != Variant::WalletHoldings || o->token == token;
}

void AgentAnyProtocolField::dyn_hash(FieldHasher& h) const {
    h.write_u64(static_cast<std::uint64_t>(variant));
    if (variant == Variant::WalletHoldings) h.write_u64(token.index);
}

std::string AgentAnyProtocolField::debug() const {
    if (variant == Variant::WalletHoldings) return "WalletHoldings { token: " + token.debug() + " }";
    return std::string(kAnyProtocolNames[static_cast<std::size_t>(variant)]);
}

std::string_view AgentAnyProtocolField::symbol() const { return kAnyProtocolSymbols[static_cast<std::size_t>(variant)]; }

Result<DynField, FieldError> AgentAnyProtocolFieldParser::parse(std::string_view symbol,
                                                                const ComposedIdentifier& id) const {
    // Linear search whose stopping position is the variant: "pnl" stops at v = 3, which is Pnl.
    // Reaching the end means the symbol is none of the five.
    std::size_t v = 0;
    while (v < std::size(kAnyProtocolSymbols) && kAnyProtocolSymbols[v] != symbol) ++v;
    if (v == std::size(kAnyProtocolSymbols)) return FieldError(UnknownField{ArcStr(symbol)});
    const auto variant = static_cast<AgentAnyProtocolField::Variant>(v);
    // Only WalletHoldings takes an option; every other variant refuses any.
    if (variant != AgentAnyProtocolField::Variant::WalletHoldings) {
        if (auto e = detail::refuse_options(id)) return FieldError(std::move(*e));
        return DynField::make(AgentAnyProtocolField(variant));
    }
    // The token is resolved to its whitelist index before leftover options are refused, so a bad
    // token is reported ahead of an extra option.
    auto text = detail::take_single_option(id, "token");
    if (!text) return FieldError(std::move(text).error());
    auto index = whitelist.index_of(*text);
    if (!index) return option_error("token", index.error());
    if (auto e = detail::refuse_leftovers(id, {"token"})) return FieldError(std::move(*e));
    return DynField::make(AgentAnyProtocolField::wallet_holdings(*index));
}

Result<void, FieldError> AgentAnyProtocolFieldParser::write(const Field& field, std::string& out) const {
    const auto* f = field.as<AgentAnyProtocolField>();
    if (!f) return parser_switched();
    // Variants other than WalletHoldings are written as their bare symbol, matching parse refusing
    // options for them.
    if (f->variant != AgentAnyProtocolField::Variant::WalletHoldings) return write_metric_text(out, f->symbol());
    const TokenSymbol* token = whitelist.at(f->token);
    if (!token) return outside_whitelist(kTypeName, f->token);
    const MetricOption option{"token", token->as_str()};
    return write_metric_text(out, f->symbol(), std::span(&option, 1));
}

std::string AgentAnyProtocolFieldParser::debug() const {
    return "AgentAnyProtocolFieldParser { whitelist: " + whitelist.debug() + " }";
}

}  // namespace orv::fields
