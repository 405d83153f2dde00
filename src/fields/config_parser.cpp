/*
 * Converts metric references into ConfigField values and writes them back as text, driven by the
 * declarations held as data in ConfigFieldParser::fields. parse finds a declaration by symbol and
 * matches the reference's positional and named options against it in declaration order. It
 * converts each option's text by its type through convert_parameter, which turns tokens and pairs
 * into whitelist positions when the parser has a component. write reverses this: it finds the
 * declaration again by the stored index and renders each value, resolving whitelist positions back
 * to symbols through the same first-component whitelist. A field therefore reads back as it was
 * parsed only through a parser with the same fields and whitelist.
 */
#include "fields/config_parser.hpp"

#include <algorithm>

#include "fields/metric_text.hpp"
#include "fields/simulation_field.hpp"

namespace orv::fields {

namespace {

// Indexed by the enum value, so its order must follow ConfigFieldParameterType exactly, with each
// required type just before its Option form.
constexpr std::string_view kTypeNames[kConfigFieldParameterTypeCount] = {
    "Token",
    "Option<Token>",
    "TokenPair",
    "Option<TokenPair>",
    "Identifier",
    "Option<Identifier>",
    "IdentifierOrAddress",
    "Option<IdentifierOrAddress>",
    "Address",
    "Option<Address>",
    "String",
    "Option<String>",
};

// Indexed by ConfigFieldParameterValue::index(), so its order must follow the variant's
// alternatives; None is index 8.
constexpr std::string_view kValueNames[] = {"Token",      "TokenId",             "TokenPair",
                                            "TokenIdPair", "Identifier",         "IdentifierOrAddress",
                                            "Address",    "String",              "None"};

// Option types by kind (a type and its optional form share one).
enum class BaseKind : std::uint8_t { Token, TokenPair, Identifier, IdentifierOrAddress, Address, String };
// Each required type and its Option form are adjacent, with the required one even, so halving the
// enum value gives the kind: OptionalIdentifier (5) / 2 = 2 = Identifier. This relies on BaseKind
// listing the kinds in the enum's order.
BaseKind base_kind(ConfigFieldParameterType t) { return static_cast<BaseKind>(static_cast<unsigned>(t) / 2); }

// Keeps only the display text of a value type's own parse error, as a ValueParse error.
template <class E>
FieldError parse_failure(const E& e) {
    return FieldError::value_parse(e.to_string());
}

}  // namespace

std::string_view text_name(ConfigFieldParameterType t) { return kTypeNames[static_cast<std::size_t>(t)]; }

// Linear search over the twelve names; the match is byte-exact, so a difference in case or spacing
// yields nothing.
std::optional<ConfigFieldParameterType> parameter_type_from_text(std::string_view text) {
    for (std::size_t i = 0; i < kConfigFieldParameterTypeCount; ++i)
        if (kTypeNames[i] == text) return static_cast<ConfigFieldParameterType>(i);
    return std::nullopt;
}

std::string_view value_variant_name(const ConfigFieldParameterValue& v) { return kValueNames[v.index()]; }

// Gives the variant name followed by the value's own debug text in parentheses; None has no inner
// text, so it prints as plain None.
std::string value_debug(const ConfigFieldParameterValue& v) {
    std::string out(value_variant_name(v));
    std::string inner = std::visit(
        [](const auto& x) -> std::string {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, NoneValue>) return {};
            else return x.debug();
        },
        v);
    if (!inner.empty()) {
        out += '(';
        out += inner;
        out += ')';
    }
    return out;
}

Result<ConfigFieldParameterValue, FieldError> convert_parameter(ConfigFieldParameterType type,
                                                                std::optional<std::string_view> text,
                                                                const Whitelist* whitelist) {
    // An absent text becomes None whatever the type, because the check that a required option is
    // present is made by parse before this call.
    if (!text) return ConfigFieldParameterValue(NoneValue{});
    switch (base_kind(type)) {
        case BaseKind::Token: {
            // With a whitelist, the token is stored as its position (the TokenId alternative)
            // rather than as a symbol, and a failed lookup is kept as a TokenLookup error.
            if (whitelist) {
                auto i = whitelist->index_of(*text);
                if (!i) return FieldError(i.error());
                return ConfigFieldParameterValue(*i);
            }
            auto s = TokenSymbol::create(*text);
            if (!s) return parse_failure(s.error());
            return ConfigFieldParameterValue(std::move(s).value());
        }
        case BaseKind::TokenPair: {
            // Likewise, a pair becomes a TokenIdPair of two whitelist positions, and a failed
            // lookup is kept as a PairLookup error.
            if (whitelist) {
                auto p = whitelist->pair_of(*text);
                if (!p) return FieldError(p.error());
                return ConfigFieldParameterValue(*p);
            }
            auto p = TokenSymbolPair::from_str(*text);
            if (!p) return parse_failure(p.error());
            return ConfigFieldParameterValue(std::move(p).value());
        }
        case BaseKind::Identifier: {
            auto id = SimpleIdentifier::create(*text);
            if (!id) return parse_failure(id.error());
            return ConfigFieldParameterValue(std::move(id).value());
        }
        case BaseKind::IdentifierOrAddress: {
            auto v = IdentifierOrAddr::from_str(*text);
            if (!v) return parse_failure(v.error());
            return ConfigFieldParameterValue(std::move(v).value());
        }
        case BaseKind::Address: {
            auto a = EthAddress::create(*text);
            if (!a) return parse_failure(a.error());
            return ConfigFieldParameterValue(std::move(a).value());
        }
        // A string takes the text as it is, with no validation, so this branch cannot fail.
        case BaseKind::String: return ConfigFieldParameterValue(ArcStr(*text));
    }
    // Reached only for an enum value outside the twelve declared types.
    return ConfigFieldParameterValue(NoneValue{});
}

std::string ConfigFieldParserOption::debug() const {
    return "ConfigFieldParserOption { type: " + std::string(text_name(type)) + ", name: " + name.debug() +
           ", positional: " + (positional ? "true" : "false") + " }";
}

std::string ConfigFieldComponent::debug() const { return "TokenWhitelist(" + whitelist.debug() + ")"; }

// ---- field -----------------------------------------------------------------------------------

bool ConfigField::dyn_eq(const Field& other) const {
    // Equal only when the other field is also a ConfigField with the same declaration index and
    // equal values in the same order.
    const auto* o = other.as<ConfigField>();
    return o && o->index == index && o->options == options;
}

void ConfigField::dyn_hash(FieldHasher& h) const {
    // The index and the option count go in first, so fields of different declarations or lengths
    // start from different input.
    h.write_u64(index);
    h.write_u64(options.size());
    for (const auto& v : options) {
        // The variant index goes in before each value, so a Token and an Identifier with the same
        // text hash differently; None adds nothing beyond its index.
        h.write_u64(v.index());
        std::visit(
            [&](const auto& x) {
                using T = std::decay_t<decltype(x)>;
                if constexpr (std::is_same_v<T, TokenSymbol> || std::is_same_v<T, SimpleIdentifier>) {
                    h.write_str(x.as_str());
                } else if constexpr (std::is_same_v<T, ArcStr>) {
                    h.write_str(x.str());
                } else if constexpr (std::is_same_v<T, WhitelistIndex>) {
                    h.write_u64(x.index);
                } else if constexpr (std::is_same_v<T, TokenSymbolPair>) {
                    h.write_str(x.base().as_str());
                    h.write_str(x.quote().as_str());
                } else if constexpr (std::is_same_v<T, TokenIdPair>) {
                    h.write_u64(x.base.index);
                    h.write_u64(x.quote.index);
                } else if constexpr (std::is_same_v<T, IdentifierOrAddr>) {
                    hash_identifier_or_addr(h, x);
                } else if constexpr (std::is_same_v<T, EthAddress>) {
                    // Addresses are hashed by their bytes, not by a text form.
                    const auto b = x.to_bytes();
                    h.write(b.data(), b.size());
                }
            },
            v);
    }
}

std::string ConfigField::debug() const {
    std::string out = "ConfigField { index: " + std::to_string(index) + ", options: [";
    for (std::size_t i = 0; i < options.size(); ++i) {
        if (i) out += ", ";
        out += value_debug(options[i]);
    }
    out += "] }";
    return out;
}

// ---- parser ----------------------------------------------------------------------------------

namespace {

// The named options of a reference, one entry per name holding its last value.
struct NamedOption {
    // These are views into the reference's own strings, so entries stay valid only while that
    // ComposedIdentifier lives.
    std::string_view name;
    std::string_view value;
    // Set once parse gives this entry to an option; entries still untaken after the loop are
    // refused as unknown.
    bool taken = false;
};

// Collapses repeated names with a linear search, keeping the first occurrence's place but the last
// value: a=1, b=2, a=3 gives [a=3, b=2].
std::vector<NamedOption> named_lookup(const ComposedIdentifier& id) {
    std::vector<NamedOption> out;
    out.reserve(id.named_options.size());
    for (const auto& option : id.named_options) {
        const auto& k = option.first;
        const auto& v = option.second;
        auto it = std::find_if(out.begin(), out.end(), [&](const NamedOption& o) { return o.name == k; });
        if (it != out.end()) it->value = v;  // a later value replaces an earlier one
        else out.push_back({k, v});
    }
    return out;
}

// Only untaken entries match, so a name handed to one option cannot be matched again.
NamedOption* find_named(std::vector<NamedOption>& named, std::string_view name) {
    for (auto& o : named)
        if (!o.taken && o.name == name) return &o;
    return nullptr;
}

}  // namespace

Result<DynField, FieldError> ConfigFieldParser::parse(std::string_view symbol, const ComposedIdentifier& id) const {
    // The first declaration whose symbol has exactly these bytes is used, so a later declaration
    // with the same symbol is never reached.
    auto decl = std::find_if(fields.begin(), fields.end(), [&](const FieldDecl& d) { return d.symbol.as_str() == symbol; });
    if (decl == fields.end()) return FieldError::message("Invalid field " + std::string(symbol));
    const Whitelist* wl = whitelist();
    std::vector<NamedOption> named = named_lookup(id);
    const auto& positional = id.positional_options;
    // Marks the positional values handed to a positional declaration; any value left unmarked is
    // refused after the loop.
    std::vector<bool> consumed(positional.size(), false);
    std::vector<ConfigFieldParameterValue> values;
    values.reserve(decl->options.size());

    for (std::size_t i = 0; i < decl->options.size(); ++i) {
        const ConfigFieldParserOption& opt = decl->options[i];
        const std::string_view name = opt.name.as_str();
        std::optional<std::string_view> text;
        // A positional declaration reads the positional value at its own index in the declaration
        // list, not at a count of positional declarations. With declarations [venue (named), token
        // (positional)], token reads positional value 1 and value 0 stays unconsumed. When the
        // reference has too few positional values, the option falls back to lookup by name.
        if (opt.positional && i < positional.size()) {
            consumed[i] = true;
            // Given both ways: refused without comparing the two values.
            if (NamedOption* n = find_named(named, name))
                return FieldError(ParameterError::duplicate(opt.name.arc(), ArcStr(n->value), ArcStr(positional[i]), i));
            text = positional[i];
        } else if (NamedOption* n = find_named(named, name)) {
            // Marking the entry as taken keeps it from being reported as a leftover below.
            n->taken = true;
            text = n->value;
        }
        // An optional option with no text goes on to convert_parameter, which makes it None; the
        // position reported is the declaration index i.
        if (!text && is_required(opt.type)) return FieldError(ParameterError::missing_named_pos(opt.name.arc(), i));
        // A conversion failure ends parsing here, before any leftover check, so a bad value is
        // reported ahead of an unknown option.
        values.push_back(ORV_TRY(convert_parameter(opt.type, text, wl)));
    }

    // Of several leftover names, the one that sorts first by byte comparison is reported, so the
    // error does not depend on the order the reference gave them. Leftover named options are
    // reported before unconsumed positional values.
    const NamedOption* leftover = nullptr;
    for (const auto& o : named)
        if (!o.taken && (!leftover || o.name < leftover->name)) leftover = &o;
    if (leftover) return FieldError(ParameterError::unknown_named(ArcStr(leftover->name), ArcStr(leftover->value)));
    // The lowest unconsumed position is reported. Such a value is either past the last declaration
    // or at the index of a named declaration.
    for (std::size_t p = 0; p < positional.size(); ++p)
        if (!consumed[p]) return FieldError(ParameterError::unknown_positional(p, ArcStr(positional[p])));

    // The stored index is the declaration's position in fields, which write uses to find it again.
    return DynField::make(ConfigField(static_cast<std::uint64_t>(decl - fields.begin()), std::move(values)));
}

namespace {

FieldError outside(std::string_view what, std::uint64_t position) {
    return FieldError::write_error("Token position " + std::to_string(position) + " of " + std::string(what) +
                                   " lies outside the whitelist of ConfigFieldParser");
}

// Appends a value's text; false when it renders nothing (None).
Result<bool, FieldError> render(const ConfigFieldParameterValue& v, const Whitelist* wl, std::string_view option,
                                std::string& out) {
    // Resolves a stored whitelist position back to its symbol; without a whitelist, every position
    // counts as outside, since there is nothing to read it from.
    auto symbol_at = [&](WhitelistIndex i) -> Result<const TokenSymbol*, FieldError> {
        const TokenSymbol* s = wl ? wl->at(i) : nullptr;
        if (!s) return outside(option, i.index);
        return s;
    };
    // Cases follow the variant's alternative order, as in kValueNames; index 8 (None) falls to
    // default and appends nothing.
    switch (v.index()) {
        case 0: out += std::get<0>(v).as_str(); return true;
        case 1: out += ORV_TRY(symbol_at(std::get<1>(v)))->as_str(); return true;
        case 2: out += std::get<2>(v).to_string(); return true;
        // A TokenIdPair renders as base/quote; both positions are resolved before anything is
        // appended, so a failure leaves out untouched.
        case 3: {
            const TokenIdPair& p = std::get<3>(v);
            const TokenSymbol* base = ORV_TRY(symbol_at(p.base));
            const TokenSymbol* quote = ORV_TRY(symbol_at(p.quote));
            out += base->as_str();
            out += '/';
            out += quote->as_str();
            return true;
        }
        case 4: out += std::get<4>(v).as_str(); return true;
        case 5: out += std::get<5>(v).as_str(); return true;
        case 6: out += std::get<6>(v).as_str(); return true;
        case 7: out += std::get<7>(v).str(); return true;
        default: return false;
    }
}

}  // namespace

Result<void, FieldError> ConfigFieldParser::write(const Field& field, std::string& out) const {
    const auto* f = field.as<ConfigField>();
    if (!f) return parser_switched("Parser swapped during runtime: expected ConfigField");
    // A field restored from elsewhere may not match this parser: refuse rather than read past
    // the declarations.
    if (f->index >= fields.size())
        return FieldError::write_error("Field index " + std::to_string(f->index) +
                                       " lies outside the fields of ConfigFieldParser");
    const FieldDecl& decl = fields[f->index];
    // A field holding more or fewer values than declared would pair values with the wrong option
    // names, so it is refused before anything is rendered.
    if (f->options.size() != decl.options.size())
        return FieldError::write_error("Field " + decl.symbol.to_string() + " takes " +
                                       std::to_string(decl.options.size()) + " options, the field holds " +
                                       std::to_string(f->options.size()));
    // The text is built in a local string and appended to out only at the end, so any failure
    // below leaves out unchanged.
    std::string text(decl.symbol.as_str());
    // When every value is None, or no options are declared, only the bare symbol is written.
    const bool all_none =
        std::all_of(f->options.begin(), f->options.end(), [](const auto& v) { return v.index() == 8; });
    if (!all_none) {
        text += ":{";
        bool first = true;
        std::string value;
        for (std::size_t i = 0; i < f->options.size(); ++i) {
            value.clear();
            const std::string_view name = decl.options[i].name.as_str();
            // None values are skipped without a separator, and first tracks whether a comma is
            // owed. With values ETH, None, x under token, venue, label, the output is
            // sym:{token="ETH",label="x"}.
            if (!ORV_TRY(render(f->options[i], whitelist(), name, value))) continue;
            // Values go between double quotes with no escaping, so a value containing a double
            // quote is refused rather than written.
            if (value.find('"') != std::string::npos) return unwritable_value(name, value);
            if (!first) text += ',';
            first = false;
            text += name;
            text += "=\"";
            text += value;
            text += '"';
        }
        text += '}';
    }
    out += text;
    return {};
}

// Lists each component's debug text, then each declaration as (symbol, [option debug texts]).
std::string ConfigFieldParser::debug() const {
    std::string out = "ConfigFieldParser { components: [";
    for (std::size_t i = 0; i < components.size(); ++i) {
        if (i) out += ", ";
        out += components[i].debug();
    }
    out += "], fields: [";
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i) out += ", ";
        out += '(';
        out += fields[i].symbol.debug();
        out += ", [";
        for (std::size_t j = 0; j < fields[i].options.size(); ++j) {
            if (j) out += ", ";
            out += fields[i].options[j].debug();
        }
        out += "])";
    }
    out += "] }";
    return out;
}

}  // namespace orv::fields
