/*
 * Checks texts against the three name patterns by hand, and builds validated TokenSymbol,
 * SimpleIdentifier and TokenSymbolPair values whose failures go into a ValidationReport at index
 * 0. The ArcStr overload of create builds the value first and runs its own validate. The
 * string_view overload checks the raw text and copies it only once it passes.
 * TokenSymbolPair::from_str splits at the first slash and makes both symbols through the
 * string_view path, so a bad side comes back as InvalidToken with that report.
 */
#include "base/identifier.hpp"

#include "base/hex.hpp"
#include "base/utf8.hpp"

namespace orv {

// Text that is not UTF-8 cannot match a character pattern; it is refused like any mismatch.
bool matches_token_symbol_pattern(std::string_view text) {
    return !text.empty() && text.find('/') == std::string_view::npos && is_utf8(text);
}

bool matches_identifier_pattern(std::string_view text) {
    // The empty text fails here, and so does a leading digit such as "1a"; digits are allowed only
    // after the first character.
    if (text.empty() || !is_identifier_start(text[0])) return false;
    for (char c : text.substr(1))
        if (!is_identifier_char(c)) return false;
    return true;
}

bool matches_eth_address_pattern(std::string_view text) {
    // The length 42 is the "0x" prefix plus forty hexadecimal digits of either case, the {40} of
    // kEthAddressPattern.
    if (text.size() != 42 || text[0] != '0' || text[1] != 'x') return false;
    for (char c : text.substr(2))
        if (hex_digit_value(c) < 0) return false;
    return true;
}

std::string pattern_mismatch_message(std::string_view pattern) {
    std::string m = "does not match pattern /";
    m += pattern;
    m += '/';
    return m;
}

// ---- TokenSymbol ----

void TokenSymbol::validate(const ValidationPath& path, ValidationReport& report) const {
    // The message is filed under index 0 below the given path, the text's element, not at the path
    // itself.
    if (!matches_token_symbol_pattern(text_.str()))
        report.add(path.index(0), pattern_mismatch_message(kTokenSymbolPattern));
}

Result<TokenSymbol, ValidationReport> TokenSymbol::create(ArcStr text) {
    TokenSymbol value(std::move(text));
    ValidationReport report;
    value.validate(ValidationPath{}, report);
    if (!report.empty()) return report;
    return value;
}

Result<TokenSymbol, ValidationReport> TokenSymbol::create(std::string_view text) {
    // Check before copying so a refused text allocates nothing that outlives the call.
    if (!matches_token_symbol_pattern(text)) {
        ValidationReport report;
        report.add(ValidationPath{}.index(0), pattern_mismatch_message(kTokenSymbolPattern));
        return report;
    }
    return TokenSymbol(ArcStr(text));
}

// ---- SimpleIdentifier ----

void SimpleIdentifier::validate(const ValidationPath& path, ValidationReport& report) const {
    if (!matches_identifier_pattern(text_.str()))
        report.add(path.index(0), pattern_mismatch_message(kIdentifierPattern));
}

Result<SimpleIdentifier, ValidationReport> SimpleIdentifier::create(ArcStr text) {
    SimpleIdentifier value(std::move(text));
    ValidationReport report;
    value.validate(ValidationPath{}, report);
    if (!report.empty()) return report;
    return value;
}

Result<SimpleIdentifier, ValidationReport> SimpleIdentifier::create(std::string_view text) {
    if (!matches_identifier_pattern(text)) {
        ValidationReport report;
        report.add(ValidationPath{}.index(0), pattern_mismatch_message(kIdentifierPattern));
        return report;
    }
    return SimpleIdentifier(ArcStr(text));
}

// ---- TokenSymbolPair ----

std::string TokenSymbolPairError::to_string() const {
    switch (kind) {
        case Kind::InvalidFormat: return text + " is not a valid token pair";
        case Kind::TokensCannotBeTheSame:
            // symbol holds the one text that both sides share, so "ETH/ETH" reads back as the pair
            // ETH/ETH.
            return "Tokens in token pair " + symbol + "/" + symbol + " cannot be the same";
        case Kind::InvalidToken: return report.to_string();
    }
    // This is reached only when kind holds a value outside the three enumerators, and it gives an
    // empty message.
    return {};
}

Result<TokenSymbolPair, TokenSymbolPairError> TokenSymbolPair::from_str(std::string_view text) {
    const auto slash = text.find('/');
    if (slash == std::string_view::npos)
        return TokenSymbolPairError{TokenSymbolPairError::Kind::InvalidFormat, std::string(text), {}, {}};
    auto base = TokenSymbol::create(text.substr(0, slash));
    if (!base)
        return TokenSymbolPairError{TokenSymbolPairError::Kind::InvalidToken, {}, {}, std::move(base).error()};
    // Everything after the first slash is the quote, so "A/B/C" fails here with InvalidToken
    // because the quote "B/C" holds a slash, and "A/" fails because its quote is empty.
    auto quote = TokenSymbol::create(text.substr(slash + 1));
    if (!quote)
        return TokenSymbolPairError{TokenSymbolPairError::Kind::InvalidToken, {}, {}, std::move(quote).error()};
    // Uses the defaulted equality on the texts; only two valid symbols get this far.
    if (*base == *quote)
        return TokenSymbolPairError{TokenSymbolPairError::Kind::TokensCannotBeTheSame, {},
                                    base->to_string(), {}};
    return TokenSymbolPair(std::move(base).value(), std::move(quote).value());
}

std::string TokenSymbolPair::to_string() const {
    std::string s(base_.as_str());
    s += '/';
    s += quote_.as_str();
    return s;
}

void TokenSymbolPair::validate(const ValidationPath& path, ValidationReport& report) const {
    base_.validate(path.key("base"), report);
    quote_.validate(path.key("quote"), report);
}

}  // namespace orv
