// Member readers shared by the decoded-call records: fixed-width integers read from a JSON
// integer or from text, and the texts of integer parse failures.
//
// Unsigned members take a non-negative JSON integer (up to 2^64 - 1) or a text: an optional base
// prefix ("0x"/"0X" 16, "0o"/"0O" 8, "0b"/"0B" 2, otherwise 10), then digits of that base in
// either letter case, "_" skipped anywhere; the value must fit the width. A refused text is an
// invalid value, any other JSON kind (a negative or floating-point number included) an invalid
// type; the expected part is "a 16 byte hex string" (128 bits) or "a 32 byte hex string" (256).
// Signed 256-bit members take any JSON integer or such a text after an optional "+" or "-";
// other kinds fail as invalid type expecting "a 256 bit signed integer", a refused text with the
// text of signed_text_error.
#pragma once

#include <string>
#include <string_view>

#include "base/uint/uint.hpp"
#include "serde/describe.hpp"

namespace orv::univ3 {

serde::Status read_u128_member(serde::Reader& r, U128& out);
serde::Status read_u256_member(serde::Reader& r, U256& out);
serde::Status read_i256_member(serde::Reader& r, I256& out);

// Decimal texts.
serde::Status write_u128_decimal(serde::Writer& w, const U128& v);
serde::Status write_u256_decimal(serde::Writer& w, const U256& v);
serde::Status write_i256_decimal(serde::Writer& w, const I256& v);
// "0x" and lower-case digits without leading zeros ("0x0" for zero).
serde::Status write_u256_hex(serde::Writer& w, const U256& v);

// Why a text is no signed 256-bit integer (after an optional sign and base prefix): "invalid
// digit: c" for a character that is no digit, letter or "_"; "digit d is out of range for base
// b" for a digit the base does not have; "cannot parse integer from empty string" without any
// digit; otherwise "number does not fit in the integer size". Meant for texts the parser refused.
std::string signed_text_error(std::string_view text);

}  // namespace orv::univ3
