// Validated names: TokenSymbol, SimpleIdentifier and TokenSymbolPair.
//
// Each holds its text in an ArcStr, is checked once when made and never again; copies only
// count a reference.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "base/arc_str.hpp"
#include "base/result.hpp"
#include "base/validation.hpp"

namespace orv {

inline constexpr std::string_view kTokenSymbolPattern = "^[^/]+$";
inline constexpr std::string_view kIdentifierPattern = "^[a-zA-Z_][a-zA-Z0-9_]*$";
inline constexpr std::string_view kEthAddressPattern = "^0x[0-9a-fA-F]{40}$";

// Characters of the identifier pattern: the first one, and each one after it.
constexpr bool is_identifier_start(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
constexpr bool is_identifier_char(char c) { return is_identifier_start(c) || (c >= '0' && c <= '9'); }

// The three patterns are simple enough to check by hand; these match whole texts exactly as
// the anchored expressions do (character semantics, "$" only at the very end).
bool matches_token_symbol_pattern(std::string_view text);
bool matches_identifier_pattern(std::string_view text);
bool matches_eth_address_pattern(std::string_view text);

// "does not match pattern /" + pattern + "/"
std::string pattern_mismatch_message(std::string_view pattern);

class TokenSymbol {
public:
    static constexpr std::string_view kSchemaName = "TokenSymbol";
    static constexpr std::string_view kSchemaId = "simulator_types::token_symbol::TokenSymbol";

    static Result<TokenSymbol, ValidationReport> create(std::string_view text);
    static Result<TokenSymbol, ValidationReport> create(ArcStr text);

    std::string_view as_str() const { return text_.str(); }
    const ArcStr& arc() const { return text_; }
    std::string to_string() const { return text_.to_string(); }
    // TokenSymbol(ArcStr("ETH"))
    std::string debug() const { return "TokenSymbol(" + text_.debug() + ")"; }
    void validate(const ValidationPath& path, ValidationReport& report) const;

    friend bool operator==(const TokenSymbol&, const TokenSymbol&) = default;
    // Byte order of the texts; used for ordered maps keyed by symbol.
    friend std::strong_ordering operator<=>(const TokenSymbol& a, const TokenSymbol& b) {
        return a.text_ <=> b.text_;
    }

private:
    explicit TokenSymbol(ArcStr t) : text_(std::move(t)) {}
    ArcStr text_;
};

class SimpleIdentifier {
public:
    // Its JSON-schema definition is named "Identifier" (another type from the metric
    // language's identifier).
    static constexpr std::string_view kSchemaName = "Identifier";
    static constexpr std::string_view kSchemaId = "simulator_types::identifier::Identifier";

    static Result<SimpleIdentifier, ValidationReport> create(std::string_view text);
    static Result<SimpleIdentifier, ValidationReport> create(ArcStr text);

    std::string_view as_str() const { return text_.str(); }
    const ArcStr& arc() const { return text_; }
    std::string to_string() const { return text_.to_string(); }
    // Identifier(ArcStr("alice"))
    std::string debug() const { return "Identifier(" + text_.debug() + ")"; }
    void validate(const ValidationPath& path, ValidationReport& report) const;

    friend bool operator==(const SimpleIdentifier&, const SimpleIdentifier&) = default;
    friend std::strong_ordering operator<=>(const SimpleIdentifier& a, const SimpleIdentifier& b) {
        return a.text_ <=> b.text_;
    }

private:
    explicit SimpleIdentifier(ArcStr t) : text_(std::move(t)) {}
    ArcStr text_;
};

struct TokenSymbolPairError {
    enum class Kind { InvalidFormat, TokensCannotBeTheSame, InvalidToken };
    Kind kind;
    std::string text;              // InvalidFormat: the whole text as given
    std::string symbol;            // TokensCannotBeTheSame: the symbol on both sides
    ValidationReport report;       // InvalidToken

    std::string to_string() const;
};

class TokenSymbolPair {
public:
    TokenSymbolPair(TokenSymbol base, TokenSymbol quote)
        : base_(std::move(base)), quote_(std::move(quote)) {}

    // base "/" quote; the first "/" splits, later ones stay in the quote.
    static Result<TokenSymbolPair, TokenSymbolPairError> from_str(std::string_view text);

    const TokenSymbol& base() const { return base_; }
    const TokenSymbol& quote() const { return quote_; }
    std::string to_string() const;
    // TokenSymbolPair { base: TokenSymbol(..), quote: TokenSymbol(..) }
    std::string debug() const {
        return "TokenSymbolPair { base: " + base_.debug() + ", quote: " + quote_.debug() + " }";
    }
    // base at path.base, then quote at path.quote; does not compare the two.
    void validate(const ValidationPath& path, ValidationReport& report) const;

    friend bool operator==(const TokenSymbolPair&, const TokenSymbolPair&) = default;
    friend std::strong_ordering operator<=>(const TokenSymbolPair&, const TokenSymbolPair&) = default;

private:
    TokenSymbol base_;
    TokenSymbol quote_;
};

}  // namespace orv

template <>
struct std::hash<orv::TokenSymbol> {
    std::size_t operator()(const orv::TokenSymbol& s) const noexcept {
        return std::hash<orv::ArcStr>{}(s.arc());
    }
};
template <>
struct std::hash<orv::SimpleIdentifier> {
    std::size_t operator()(const orv::SimpleIdentifier& s) const noexcept {
        return std::hash<orv::ArcStr>{}(s.arc());
    }
};
template <>
struct std::hash<orv::TokenSymbolPair> {
    std::size_t operator()(const orv::TokenSymbolPair& p) const noexcept {
        std::size_t h = std::hash<orv::TokenSymbol>{}(p.base());
        return h ^ (std::hash<orv::TokenSymbol>{}(p.quote()) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
    }
};

