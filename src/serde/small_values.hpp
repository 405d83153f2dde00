// Small member readers shared by many records.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "base/time/utc_time.hpp"
#include "serde/describe.hpp"

namespace orv::serde {

// Block numbers: any integer, a negative one reads as 0
// ("integer with support for saturating semantics").
Status read_saturating_u64(Reader& r, std::uint64_t& out);

using Bytes20 = std::array<std::uint8_t, 20>;

// Hex text to exactly 20 bytes: optional "0x" (lower-case x only), then 40 hex digits of either
// case. Messages: "odd number of digits", "invalid string length",
// "invalid character 'g' at position 2" (position counted after the prefix).
Res<Bytes20> decode_hex20(std::string_view text);
// The same reading for any fixed length: exactly 2 * out.size() digits after the optional "0x".
Status decode_hex_exact(std::string_view text, std::span<std::uint8_t> out);

// A 20-byte address: a hex string as above, or an array of exactly 20 integers 0..255.
Status read_address20(Reader& r, Bytes20& out);
// Human-readable sinks get "0x" and 40 lower-case digits, others the 20 bytes.
Status write_address20(Writer& w, const Bytes20& v);

// A date-time: a string in lenient RFC 3339 form with any offset (see `parse_rfc3339`), held in
// UTC; expected "an RFC 3339 formatted date and time string", a text the parser refuses fails
// with the parser's message. Written as `UtcTime::to_rfc3339` text in every sink.
Status read_utc_time(Reader& r, UtcTime& out);
Status write_utc_time(Writer& w, const UtcTime& v);

template <>
struct Serde<UtcTime> {
    static Status read(Reader& r, UtcTime& out) { return read_utc_time(r, out); }
    static Status write(Writer& w, const UtcTime& v) { return write_utc_time(w, v); }
};

}  // namespace orv::serde
