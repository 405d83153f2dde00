// Exact decimals of any size and the text parsers they are read with: the decimals of market-data
// rows and of the stored loaders that fetch them, kept at this level so that the simulator and
// the protocols can hold them too.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "sim/wallet/big_uint.hpp"

namespace orv::sim {

// An exact decimal: value = digits * 10^-scale, keeping the scale its text had (1.50 has
// scale 2). Equality compares digits and scale, so 1.5 and 1.50 differ.
struct BigDecimal {
    BigInt digits;
    std::int64_t scale = 0;

    // Plain notation with `scale` digits after the point (0.5, 1.50, 12), unless more than 5
    // zeros would stand between the point and the first significant digit (then "1.23E-8") or
    // more than 15 zeros would follow the last digit of an integer (then "1e16").
    std::string to_string() const;
    // BigDecimal(sign=Plus, scale=2, digits=[150]): the digits as 64-bit words, least
    // significant first.
    std::string debug() const;
    friend bool operator==(const BigDecimal&, const BigDecimal&) = default;
};

// ---- the texts parsers, with the messages of their failures --------------------------------

// An unsigned decimal integer of any size: one optional leading "+", digits, "_" skipped after
// the first digit. "cannot parse integer from empty string", "invalid digit found in string".
Result<BigUint, std::string> parse_biguint(std::string_view text);
// The same with an optional leading "-"; minus zero reads as zero.
Result<BigInt, std::string> parse_bigint(std::string_view text);
// An exact decimal: [sign] digits [. digits] [(e|E) exponent]; an empty text: "Failed to parse empty string".
Result<BigDecimal, std::string> parse_decimal(std::string_view text);
// A signed 64-bit integer: optional sign, decimal digits. "cannot parse integer from empty
// string", "invalid digit found in string", "number too large to fit in target type",
// "number too small to fit in target type".
Result<std::int64_t, std::string> parse_i64(std::string_view text);

}  // namespace orv::sim
