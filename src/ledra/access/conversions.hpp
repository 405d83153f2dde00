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
#include "sim/wallet/big_decimal.hpp"
#include "sim/wallet/big_uint.hpp"

namespace orv::ledra {

// Exact decimals and the text parsers live with the simulator's values (sim/wallet/big_decimal.hpp).
using sim::BigDecimal;
using sim::parse_bigint;
using sim::parse_biguint;
using sim::parse_decimal;
using sim::parse_i64;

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
// The same for a field of a reply, named by its key ("blockNumber") or, in a column record, by
// its key and entry ("number[2]"): "error occurred while decoding field {field}: out of range
// integral type conversion attempted".
Result<std::uint64_t, LedraError> field_i64_to_u64(std::string_view field, std::int64_t v);
Result<std::uint64_t, LedraError> entry_i64_to_u64(std::string_view field, std::size_t index, std::int64_t v);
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
