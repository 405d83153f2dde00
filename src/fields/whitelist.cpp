/*
 * Builds and queries the token whitelist. Every symbol entering by construction or extend passes
 * check_for_metrics first, and extend_unique_symbols then appends only unseen ones, so positions
 * already given keep their symbol. from_stored instead keeps repeats, so a stored list reads back
 * as it was. Lookups scan the list in order and return the first match.
 */
#include "fields/whitelist.hpp"

namespace orv::fields {

std::string WhitelistIndex::debug() const {
    return "WhitelistIndex(" + std::to_string(index) + ", PhantomData<TokenSymbol>)";
}

std::string TokenIdPair::debug() const {
    std::string out = "TokenIdPair { base: ";
    out += base.debug();
    out += ", quote: ";
    out += quote.debug();
    out += " }";
    return out;
}

std::optional<std::string> metric_text_refusal(std::string_view symbol) {
    // Only a double quote is refused; every other character passes.
    if (symbol.find('"') == std::string_view::npos) return std::nullopt;
    std::string out = "Token symbol ";
    out += symbol;
    out += " cannot be used in metrics: metric text cannot hold a double quote";
    return out;
}

namespace {

Result<void, FieldError> check_for_metrics(const TokenSymbol& s) {
    if (auto refusal = metric_text_refusal(s.as_str())) return FieldError::message(std::move(*refusal));
    return {};
}

}  // namespace

Result<Whitelist, FieldError> Whitelist::from_symbols(std::span<const TokenSymbol> symbols) {
    std::vector<TokenSymbol> list;
    list.reserve(symbols.size());
    // Every symbol is checked before any is added, so a failure returns no list.
    for (const TokenSymbol& s : symbols) ORV_TRY_VOID(check_for_metrics(s));
    // For example, [A, B, A] becomes [A, B].
    extend_unique_symbols(list, symbols);
    return Whitelist(std::move(list));
}

Result<Whitelist, FieldError> Whitelist::from_stored(std::vector<TokenSymbol> symbols) {
    // Repeats are not removed here, so the positions recorded against the stored list stay as they
    // were.
    for (const TokenSymbol& s : symbols) ORV_TRY_VOID(check_for_metrics(s));
    return Whitelist(std::move(symbols));
}

namespace {

template <class Text>
Result<void, FieldError> extend_with(std::vector<TokenSymbol>& list, std::span<const Text> texts) {
    // Every text is checked before anything is appended, so a refused list changes nothing.
    std::vector<TokenSymbol> symbols;
    symbols.reserve(texts.size());
    for (const auto& t : texts) {
        auto s = TokenSymbol::create(std::string_view(t));
        // The token-symbol check comes before the metric-text check, and fails as a value parse
        // error.
        if (!s) return FieldError::value_parse(s.error().to_string());
        ORV_TRY_VOID(check_for_metrics(*s));
        symbols.push_back(std::move(s).value());
    }
    // Duplicates inside the texts are also dropped, since extend_unique_symbols sees its own
    // earlier additions.
    extend_unique_symbols(list, symbols);
    return {};
}

}  // namespace

Result<void, FieldError> Whitelist::extend(std::span<const std::string_view> texts) {
    return extend_with(symbols_, texts);
}
Result<void, FieldError> Whitelist::extend(std::span<const std::string> texts) { return extend_with(symbols_, texts); }

std::optional<std::uint64_t> Whitelist::find(const TokenSymbol& symbol) const {
    for (std::size_t i = 0; i < symbols_.size(); ++i)
        if (symbols_[i] == symbol) return i;
    return std::nullopt;
}

Result<WhitelistIndex, TokenLookupError> Whitelist::index_of(std::string_view text) const {
    // The valid, found text allocates nothing; the symbol is only made for an error.
    if (!matches_token_symbol_pattern(text)) return TokenLookupError(TokenSymbol::create(text).error());
    for (std::size_t i = 0; i < symbols_.size(); ++i)
        if (symbols_[i].as_str() == text) return WhitelistIndex{i};
    return TokenLookupError(SymbolNotFound{TokenSymbol::create(text).value()});
}

Result<TokenIdPair, PairLookupError> Whitelist::pair_of(std::string_view text) const {
    auto pair = TokenSymbolPair::from_str(text);
    // The pair text's own parse error comes first, then a missing base, then a missing quote.
    if (!pair) return PairLookupError(std::move(pair).error());
    const auto base = find(pair->base());
    if (!base) return PairLookupError(SymbolNotFound{pair->base()});
    const auto quote = find(pair->quote());
    if (!quote) return PairLookupError(SymbolNotFound{pair->quote()});
    return TokenIdPair{{*base}, {*quote}};
}

std::string Whitelist::debug() const {
    std::string out = "Whitelist([";
    for (std::size_t i = 0; i < symbols_.size(); ++i) {
        if (i) out += ", ";
        out += symbols_[i].debug();
    }
    out += "])";
    return out;
}

// Each symbol is compared with the whole list, which grows as it goes: list [A] with more [B, A,
// B] becomes [A, B].
void extend_unique_symbols(std::vector<TokenSymbol>& list, std::span<const TokenSymbol> more) {
    for (const TokenSymbol& s : more) {
        bool present = false;
        for (const TokenSymbol& held : list) {
            if (held == s) {
                present = true;
                break;
            }
        }
        if (!present) list.push_back(s);
    }
}

}  // namespace orv::fields
