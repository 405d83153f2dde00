// Conversions of query results: texts of GraphQL rows and SQL columns into addresses, big
// integers, 256-bit integers and exact decimals, and query arguments into the texts that
// GraphQL variables carry. Each failure is a plain LedraError with the message given below.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/eth_address.hpp"
#include "base/result.hpp"
#include "base/uint/uint.hpp"
#include "ledra/access/error.hpp"
#include "sim/checksum/eth_addr.hpp"
#include "sim/market_data/market_data_source.hpp"
#include "sim/wallet/big_uint.hpp"

namespace orv::ledra {

// An exact decimal: value = digits * 10^-scale, keeping the scale its text had (1.50 has
// scale 2). Equality compares digits and scale, so 1.5 and 1.50 differ.
struct BigDecimal {
    sim::BigInt digits;
    std::int64_t scale = 0;

    // Plain notation with `scale` digits after the point (0.5, 1.50, 12), unless more than 5
    // zeros would stand between the point and the first significant digit (then "1.23E-8") or
    // more than 15 zeros would follow the last digit of an integer (then "1e16"). Zero is "0"
    // whatever its scale.
    std::string to_string() const;
    friend bool operator==(const BigDecimal&, const BigDecimal&) = default;
};

// ---- the texts parsers, with the messages of their failures --------------------------------

// An unsigned decimal integer of any size: one optional leading "+", digits, "_" skipped after
// the first digit. "cannot parse integer from empty string", "invalid digit found in string".
Result<sim::BigUint, std::string> parse_biguint(std::string_view text);
// The same with an optional leading "-"; minus zero reads as zero.
Result<sim::BigInt, std::string> parse_bigint(std::string_view text);
// An exact decimal: [sign] digits [. digits] [(e|E) exponent]; see option_string_to_decimal.
Result<BigDecimal, std::string> parse_decimal(std::string_view text);
// A signed 64-bit integer: optional sign, decimal digits. "cannot parse integer from empty
// string", "invalid digit found in string", "number too large to fit in target type",
// "number too small to fit in target type".
Result<std::int64_t, std::string> parse_i64(std::string_view text);

// ---- the conversions ---------------------------------------------------------------------------

// "0x" and exactly 40 hexadecimal digits of either case. "input string has an invalid prefix",
// "input string has an invalid number of bytes", "Invalid byte {c} at position {i}".
Result<sim::EthAddr, LedraError> string_to_address(std::string text);
Result<sim::BigInt, LedraError> string_to_bigint(std::string text);
Result<sim::BigUint, LedraError> string_to_biguint(std::string text);
// An empty text fails with "Failed to parse empty string"; a scale beyond 64 bits with
// "Exponent overflow when parsing '{text}'".
Result<std::optional<BigDecimal>, LedraError> option_string_to_decimal(std::optional<std::string> text);
// Decimal digits, "_" skipped, empty reads as 0, no sign. "the value is too large to fit the
// target type", "digit {v} is out of range for base 10" (a letter), "invalid digit: {c}".
Result<std::optional<U256>, LedraError> option_string_to_u256(std::optional<std::string> text);
// "out of range integral type conversion attempted" for a negative value.
Result<std::uint64_t, LedraError> i64_to_u64(std::int64_t v);
// An address as "0x" and 40 lower-case digits, an identifier as its text.
std::optional<std::string> option_to_display_string(const std::optional<IdentifierOrAddr>& v);
// A block number in decimal; a time as "2024-03-01 12:00:00.250 UTC" (a fraction only when not
// zero: 3, 6 or 9 digits).
std::optional<std::string> option_time_to_string(const std::optional<sim::BlockNumberOrTimestamp>& v);
std::vector<std::string> addresses_to_strings(std::vector<sim::EthAddr> addresses);

template <class T>
std::optional<T> option_from_raw(bool present, T value) {
    if (!present) return std::nullopt;
    return std::optional<T>(std::move(value));
}

// The decimal as the nearest 64-bit float; a value beyond the float range fails with
// "F64ConversionError: Unable convert '{decimal}'".
Result<double, LedraError> decimal_to_f64(const BigDecimal& d);

}  // namespace orv::ledra
