// The token whitelist of a field parser: the tokens a parser accepts, each named in fields by
// its position. Positions never change once given out: the list only grows at its end.
//
// Metric text carries a token between double quotes without escapes, so a symbol holding a
// double quote could never be read back from the text a field is written as: such symbols are
// refused where they would enter a whitelist (building, extending, reading a stored list).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/identifier.hpp"
#include "base/result.hpp"
#include "fields/errors.hpp"

namespace orv::fields {

// A position in one whitelist of token symbols. Stored as [position, null].
struct WhitelistIndex {
    std::uint64_t index = 0;

    // WhitelistIndex(0, PhantomData<TokenSymbol>)
    std::string debug() const;
    friend bool operator==(const WhitelistIndex&, const WhitelistIndex&) = default;
};

// A token pair by positions in one whitelist.
struct TokenIdPair {
    WhitelistIndex base;
    WhitelistIndex quote;

    // TokenIdPair { base: .., quote: .. }
    std::string debug() const;
    friend bool operator==(const TokenIdPair&, const TokenIdPair&) = default;
};

// Text for a symbol that metric text cannot carry, or nothing when it can.
std::optional<std::string> metric_text_refusal(std::string_view symbol);

class Whitelist {
public:
    Whitelist() = default;

    // Each distinct symbol once, at its first occurrence, in the given order. Fails for a symbol
    // holding a double quote (see above).
    static Result<Whitelist, FieldError> from_symbols(std::span<const TokenSymbol> symbols);
    // A stored list as it was stored (order and repeats kept); fails as from_symbols does.
    static Result<Whitelist, FieldError> from_stored(std::vector<TokenSymbol> symbols);

    // Appends the texts' symbols that are not yet held, in order. Every text is checked first
    // (token symbol, then metric text); the first failure is returned and nothing changes.
    Result<void, FieldError> extend(std::span<const std::string_view> texts);
    Result<void, FieldError> extend(std::span<const std::string> texts);

    // The first position holding the symbol the text names.
    Result<WhitelistIndex, TokenLookupError> index_of(std::string_view text) const;
    // Base then quote, both by their first position; the first one missing is reported.
    Result<TokenIdPair, PairLookupError> pair_of(std::string_view text) const;
    // The symbol at a position; nullptr beyond the list.
    const TokenSymbol* at(WhitelistIndex i) const {
        return i.index < symbols_.size() ? &symbols_[i.index] : nullptr;
    }
    // The position of a symbol already validated, or nothing.
    std::optional<std::uint64_t> find(const TokenSymbol& symbol) const;

    const std::vector<TokenSymbol>& symbols() const { return symbols_; }
    std::size_t size() const { return symbols_.size(); }
    bool empty() const { return symbols_.empty(); }

    // Whitelist([TokenSymbol(..), ..])
    std::string debug() const;
    friend bool operator==(const Whitelist&, const Whitelist&) = default;

private:
    explicit Whitelist(std::vector<TokenSymbol> s) : symbols_(std::move(s)) {}
    std::vector<TokenSymbol> symbols_;
};

// Appends the symbols of `more` that `list` does not hold yet (nor an earlier element of
// `more`), in order.
void extend_unique_symbols(std::vector<TokenSymbol>& list, std::span<const TokenSymbol> more);

}  // namespace orv::fields
