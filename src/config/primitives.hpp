// Value types that configuration values are written in: unsigned amounts (UIntAmount), decimal
// amounts (Amount, AmountRatio), 20-byte addresses (EthAddr), time terms (TimeExpr) and unix
// timestamps (Timestamp), with their readings, written and debug forms and schema definitions.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <span>
#include <variant>
#include <vector>

#include "base/decimal.hpp"
#include "base/eth_address.hpp"
#include "base/identifier.hpp"
#include "base/typed_decimal.hpp"
#include "base/validation.hpp"
#include "sim/checksum/eth_addr.hpp"
#include "serde/describe.hpp"
#include "serde/schema.hpp"

namespace orv::config {

using serde::Reader;
using serde::Status;
using serde::Writer;

// ---- the unsigned integer form (UIntAmount) ---------------------------------------------------

// Text part: "_" removed, digits with an optional "e"/"E" and decimal exponent ("1_000", "1e18");
// nothing when malformed or beyond 64 bits.
std::optional<std::uint64_t> parse_uint_amount(std::string_view text);

// One document value: an unsigned integer, a non-negative signed one, a whole float below 2^64
// or a text of the form above. Refusals expect "a Decimal type representing a fixed-point number".
Status read_uint_amount(Reader& r, std::uint64_t& out);
Status write_uint_amount(Writer& w, const std::uint64_t& v);
Status read_opt_uint_amount(Reader& r, std::optional<std::uint64_t>& out);
Status write_opt_uint_amount(Writer& w, const std::optional<std::uint64_t>& v);

// Schema tag of the unsigned amount: members held as std::uint64_t describe themselves with it.
struct UIntAmount {};

// ---- the decimal value form ------------------------------------------------------------------

// The decimal value as every record reads it (integers exactly, floats through the float
// conversion, texts through the decimal parser); member readers of the configuration records.
Status read_decimal_value(Reader& r, Decimal& out);
Status write_decimal_value(Writer& w, const Decimal& v);

struct Amount {
    Decimal value;

    std::string to_string() const { return value.to_string(); }
    // Amount(Normal(1.5)) / Amount(NaN)
    std::string debug() const { return "Amount(" + value.debug() + ")"; }
    // The range rule at path[0]: NaN passes, below 0 gives "lower than 0".
    void validate(const ValidationPath& path, ValidationReport& report) const;
    friend bool operator==(const Amount&, const Amount&) = default;
};

struct AmountRatio {
    Decimal value;

    std::string to_string() const { return value.to_string(); }
    std::string debug() const { return "AmountRatio(" + value.debug() + ")"; }
    friend bool operator==(const AmountRatio&, const AmountRatio&) = default;
};

// Both read by the decimal value form and written as the one-member record of their name around
// the decimal's text ("NaN" for NaN), which JSON shows as the text alone.
Status read_amount(Reader& r, Amount& out);
Status write_amount(Writer& w, const Amount& v);
Status read_amount_ratio(Reader& r, AmountRatio& out);
Status write_amount_ratio(Writer& w, const AmountRatio& v);

// ---- EthAddr ----------------------------------------------------------------------------------

// The 20-byte account address, the same value the simulator core keys wallets and senders by.
using EthAddr = sim::EthAddr;

// Newtype struct "EthAddr" over the address text (expectation "tuple struct EthAddr").
Status read_eth_addr(Reader& r, EthAddr& out);
// Text in human-readable sinks, the 20 bytes in binary ones.
Status write_eth_addr(Writer& w, const EthAddr& v);

// ---- Timestamp --------------------------------------------------------------------------------

// Whole seconds since 1970-01-01 00:00:00 UTC, within the years -262143 to 262142.
struct Timestamp {
    std::int64_t secs = 0;

    static constexpr std::string_view kExpecting = "a unix timestamp in seconds";
    static bool is_legal(std::int64_t secs);
    friend bool operator==(const Timestamp&, const Timestamp&) = default;
    friend auto operator<=>(const Timestamp&, const Timestamp&) = default;
};

// Integers only; an instant outside the range: "value is not a legal timestamp: <n>".
Status read_timestamp(Reader& r, Timestamp& out);
Status write_timestamp(Writer& w, const Timestamp& v);
Status read_opt_timestamp(Reader& r, std::optional<Timestamp>& out);
Status write_opt_timestamp(Writer& w, const std::optional<Timestamp>& v);

// ---- TimeExpr ---------------------------------------------------------------------------------

struct TimeExpr {
    enum class Unit : std::uint8_t { Weeks, Days, Hours, Minutes };
    Unit unit = Unit::Days;
    std::int64_t count = 0;

    std::string_view unit_name() const;
    // Days(1)
    std::string debug() const;
    friend bool operator==(const TimeExpr&, const TimeExpr&) = default;
};

// Newtype variant of enum "TimeExpr": {"Days": 1} in JSON.
Status read_time_expr(Reader& r, TimeExpr& out);
Status write_time_expr(Writer& w, const TimeExpr& v);

// ---- value types of the base layer, as configuration members ----------------------------------

// Texts made into the validated types; a refused text is a custom error with its display text.
Status read_token_symbol(Reader& r, TokenSymbol& out);
Status write_token_symbol(Writer& w, const TokenSymbol& v);
Status read_opt_token_symbol(Reader& r, std::optional<TokenSymbol>& out);
Status write_opt_token_symbol(Writer& w, const std::optional<TokenSymbol>& v);
Status read_token_symbols(Reader& r, std::vector<TokenSymbol>& out);
Status write_token_symbols(Writer& w, const std::vector<TokenSymbol>& v);
Status read_simple_identifier(Reader& r, SimpleIdentifier& out);
Status write_simple_identifier(Writer& w, const SimpleIdentifier& v);
Status read_identifier_or_addr(Reader& r, IdentifierOrAddr& out);
Status write_identifier_or_addr(Writer& w, const IdentifierOrAddr& v);
Status read_token_symbol_pair(Reader& r, TokenSymbolPair& out);
Status write_token_symbol_pair(Writer& w, const TokenSymbolPair& v);

// Texts made into token symbols, in order; the report of the first text that is not a valid
// symbol (the texts after it are not looked at).
Result<std::vector<TokenSymbol>, ValidationReport> token_symbols_from_texts(const std::vector<ArcStr>& texts);

// Stand-ins that let records holding these types be built empty before they are read; a read
// that succeeds always replaces them.
TokenSymbol unset_token_symbol();
SimpleIdentifier unset_identifier();
TokenSymbolPair unset_token_pair();

// ---- rule helpers -----------------------------------------------------------------------------

// The range rule of decimal fields: records "lower than <lo>" / "greater than <hi>" at `path`.
void check_amount_range(const Decimal& value, std::optional<double> lower, std::optional<double> upper,
                        const ValidationPath& path, ValidationReport& report);
// The common case of it: not below 0 ("lower than 0"); NaN passes.
void check_non_negative(const Decimal& value, const ValidationPath& path, ValidationReport& report);

}  // namespace orv::config

// ---- schema definitions -----------------------------------------------------------------------

namespace orv::serde {

template <>
struct JsonSchema<config::UIntAmount> {
    static std::string name() { return "UIntAmount"; }
    static std::string id() { return "UIntAmount"; }
    static constexpr bool kReferenceable = true;
    static Value body(SchemaGenerator& g);
};
template <>
struct JsonSchema<Decimal> {
    static std::string name() { return std::string(kDecimalSchemaName); }
    static std::string id() { return std::string(kDecimalSchemaName); }
    static constexpr bool kReferenceable = true;
    static Value body(SchemaGenerator& g);
};
template <>
struct JsonSchema<config::Amount> {
    static std::string name() { return "Amount"; }
    static std::string id() { return "simulator::config::primitives::amount::Amount"; }
    static constexpr bool kReferenceable = true;
    static Value body(SchemaGenerator& g) { return g.subschema<Decimal>(); }
};
template <>
struct JsonSchema<config::AmountRatio> {
    static std::string name() { return "AmountRatio"; }
    static std::string id() { return "simulator::config::primitives::amount_ratio::AmountRatio"; }
    static constexpr bool kReferenceable = true;
    static Value body(SchemaGenerator& g) { return g.subschema<Decimal>(); }
};
template <>
struct JsonSchema<config::EthAddr> {
    static std::string name() { return "EthAddr"; }
    static std::string id() { return "simulator::config::eth::EthAddr"; }
    static constexpr bool kReferenceable = true;
    static Value body(SchemaGenerator&) { return Object{{"type", "string"}}; }
};
template <>
struct JsonSchema<config::Timestamp> {
    static std::string name() { return "Timestamp"; }
    static std::string id() { return "simulator::config::timestamp::Timestamp"; }
    static constexpr bool kReferenceable = true;
    static Value body(SchemaGenerator& g) { return g.subschema<std::int64_t>(); }
};
template <>
struct JsonSchema<ArcStr> {
    static std::string name() { return std::string(ArcStr::kSchemaName); }
    static std::string id() { return std::string(ArcStr::kSchemaId); }
    static constexpr bool kReferenceable = true;
    static Value body(SchemaGenerator&) {
        return Object{{"description", std::string(ArcStr::kSchemaDescription)}, {"type", "string"}};
    }
};
template <>
struct JsonSchema<TokenSymbol> {
    static std::string name() { return std::string(TokenSymbol::kSchemaName); }
    static std::string id() { return std::string(TokenSymbol::kSchemaId); }
    static constexpr bool kReferenceable = true;
    static Value body(SchemaGenerator& g) { return g.subschema<ArcStr>(); }
};
template <>
struct JsonSchema<SimpleIdentifier> {
    static std::string name() { return std::string(SimpleIdentifier::kSchemaName); }
    static std::string id() { return std::string(SimpleIdentifier::kSchemaId); }
    static constexpr bool kReferenceable = true;
    static Value body(SchemaGenerator& g);
};
template <>
struct JsonSchema<EthAddress> {
    static std::string name() { return std::string(EthAddress::kSchemaName); }
    static std::string id() { return std::string(EthAddress::kSchemaId); }
    static constexpr bool kReferenceable = true;
    static Value body(SchemaGenerator& g) { return g.subschema<ArcStr>(); }
};
template <>
struct JsonSchema<IdentifierOrAddr> {
    static std::string name() { return std::string(IdentifierOrAddr::kSchemaName); }
    static std::string id() { return std::string(IdentifierOrAddr::kSchemaId); }
    static constexpr bool kReferenceable = true;
    static Value body(SchemaGenerator& g) {
        return Object{{"anyOf", Array{g.subschema<EthAddress>(), g.subschema<SimpleIdentifier>()}}};
    }
};

}  // namespace orv::serde
