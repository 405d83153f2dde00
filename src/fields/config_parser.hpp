// The configurable field parser: fields declared as data by a protocol definition (a symbol and
// typed options per metric), parsed into `ConfigField` {index, options}.
//
// Options are matched in declaration order: a positional declaration takes the positional value
// at its own place in the declaration list (a value there and the same name given too is a
// DuplicateParameter); otherwise the option is taken by name. A required option found neither
// way is MissingNamedPosParameter(name, i). Then leftover named options (the name sorting
// first) and unconsumed positional values (the lowest position) are refused.
//
// A field is written as symbol ":{" name="value" ("," between options, declaration order) "}",
// or the bare symbol when every value is None.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/arc_str.hpp"
#include "base/eth_address.hpp"
#include "base/identifier.hpp"
#include "fields/field.hpp"
#include "fields/whitelist.hpp"

namespace orv::fields {

// The twelve option types; the required ones have even indexes.
enum class ConfigFieldParameterType : std::uint8_t {
    Token = 0,
    OptionalToken = 1,
    TokenPair = 2,
    OptionalTokenPair = 3,
    Identifier = 4,
    OptionalIdentifier = 5,
    IdentifierOrAddress = 6,
    OptionalIdentifierOrAddress = 7,
    Address = 8,
    OptionalAddress = 9,
    String = 10,
    OptionalString = 11,
};
inline constexpr std::size_t kConfigFieldParameterTypeCount = 12;

// "Token", "Option<Token>", ..., "Option<String>"
std::string_view text_name(ConfigFieldParameterType t);
// The type a text name denotes (exact bytes), or nothing.
std::optional<ConfigFieldParameterType> parameter_type_from_text(std::string_view text);
constexpr bool is_required(ConfigFieldParameterType t) { return (0x555u >> static_cast<unsigned>(t)) & 1u; }

// The value of one option of a parsed field; `None` for an optional option not given.
struct NoneValue {
    friend bool operator==(const NoneValue&, const NoneValue&) = default;
};
using ConfigFieldParameterValue = std::variant<TokenSymbol,       // 0 Token
                                               WhitelistIndex,    // 1 TokenId
                                               TokenSymbolPair,   // 2 TokenPair
                                               TokenIdPair,       // 3 TokenIdPair
                                               SimpleIdentifier,  // 4 Identifier
                                               IdentifierOrAddr,  // 5 IdentifierOrAddress
                                               EthAddress,        // 6 Address
                                               ArcStr,            // 7 String
                                               NoneValue>;        // 8 None
// Token, TokenId, TokenPair, TokenIdPair, Identifier, IdentifierOrAddress, Address, String, None
std::string_view value_variant_name(const ConfigFieldParameterValue& v);
// Token(TokenSymbol(..)), TokenId(WhitelistIndex(..)), ..., None
std::string value_debug(const ConfigFieldParameterValue& v);

// Converts an option's text (absent for an optional option not given) by its type; token and
// pair texts are looked up in the whitelist when there is one.
Result<ConfigFieldParameterValue, FieldError> convert_parameter(ConfigFieldParameterType type,
                                                                std::optional<std::string_view> text,
                                                                const Whitelist* whitelist);

// The declaration of one option of one field.
struct ConfigFieldParserOption {
    ConfigFieldParameterType type = ConfigFieldParameterType::Token;
    SimpleIdentifier name;
    bool positional = false;

    // ConfigFieldParserOption { type: Token, name: Identifier(..), positional: true }
    std::string debug() const;
    friend bool operator==(const ConfigFieldParserOption&, const ConfigFieldParserOption&) = default;
};

// A parser component; the only kind is a token whitelist.
struct ConfigFieldComponent {
    Whitelist whitelist;  // TokenWhitelist(..)
    std::string debug() const;
    friend bool operator==(const ConfigFieldComponent&, const ConfigFieldComponent&) = default;
};

class ConfigField final : public Field {
public:
    static constexpr std::string_view kTypeName = "ConfigField";

    ConfigField(std::uint64_t i, std::vector<ConfigFieldParameterValue> o) : index(i), options(std::move(o)) {}
    std::uint64_t index;                             // position of the field in the parser's `fields`
    std::vector<ConfigFieldParameterValue> options;  // one per declared option, in declaration order

    std::string_view type_name() const override { return kTypeName; }
    bool dyn_eq(const Field& other) const override;
    void dyn_hash(FieldHasher& h) const override;
    std::unique_ptr<Field> clone() const override { return std::make_unique<ConfigField>(*this); }
    // ConfigField { index: 3, options: [..] }
    std::string debug() const override;
    serde::Status write_content(serde::Writer& w) const override;
};

class ConfigFieldParser final : public FieldParser {
public:
    static constexpr std::string_view kTypeName = "ConfigFieldParser";
    struct FieldDecl {
        SimpleIdentifier symbol;
        std::vector<ConfigFieldParserOption> options;
        friend bool operator==(const FieldDecl&, const FieldDecl&) = default;
    };

    ConfigFieldParser() = default;
    ConfigFieldParser(std::vector<ConfigFieldComponent> c, std::vector<FieldDecl> f)
        : components(std::move(c)), fields(std::move(f)) {}
    std::vector<ConfigFieldComponent> components;
    std::vector<FieldDecl> fields;

    // The first component's whitelist, or nullptr without components.
    const Whitelist* whitelist() const { return components.empty() ? nullptr : &components.front().whitelist; }

    // Unknown symbol: "Invalid field " + symbol.
    Result<DynField, FieldError> parse(std::string_view symbol, const ComposedIdentifier& id) const override;
    // A field of another type ("Parser swapped during runtime: expected ConfigField"), an index
    // outside `fields`, an option count that differs from the declarations, or a position
    // outside the whitelist is refused with a Write error.
    Result<void, FieldError> write(const Field& field, std::string& out) const override;
    std::string_view type_name() const override { return kTypeName; }
    std::unique_ptr<FieldParser> clone() const override { return std::make_unique<ConfigFieldParser>(*this); }
    std::string debug() const override;
    serde::Status write_content(serde::Writer& w) const override;
};

}  // namespace orv::fields
