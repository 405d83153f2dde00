// Fixed-width integers of payloads and configuration (SimUint of 128 and 160 bits, SimInt of 24
// and 256 bits), read from a number or a text (decimal with an exponent, or with a 0x/0o/0b
// prefix) and written as hexadecimal (SimUint) or decimal (SimInt) text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/uint/uint.hpp"
#include "serde/describe.hpp"
#include "serde/schema.hpp"

namespace orv::config {

// Digits with an optional "e"/"E" exponent, "_" removed; nothing when malformed or too wide.
template <unsigned Bits>
std::optional<Uint<Bits>> parse_uint_with_exponent(std::string_view text);

// Whole text in radix 16 ("0x"), 8 ("0o"), 2 ("0b") or 10, "_" skipped. A text without any
// digit ("", "0x", "_") is refused rather than read as 0.
template <unsigned Bits>
std::optional<Uint<Bits>> parse_radix_uint(std::string_view text);

// The scientific form of a wide value: every "_" removed, then a mantissa and, after the first
// "e" or "E", an exponent, each in the plain form (a radix prefix allowed, an empty part read
// as 0, but not both empty). 10^exponent must fit the width on its own, and so must the product.
// "1.5e3", "1e-5" and "1e+5" are refused.
template <unsigned Bits>
std::optional<Uint<Bits>> parse_scientific_uint(std::string_view text);

// The text reading of a wide unsigned value: the plain (radix) form first, then the scientific
// form, so "0x1e3" is hexadecimal.
template <unsigned Bits>
std::optional<Uint<Bits>> parse_sim_uint_text(std::string_view text);
// The text reading of a wide signed value: an optional sign before the plain form, then an
// optional "-" before the scientific form; the value must fit the signed width.
template <unsigned Bits>
std::optional<Int<Bits>> parse_sim_int_text(std::string_view text);

// Type-erased readers: fill `out` (a Uint<Bits> / Int<Bits>) or fail with
// "data did not match any variant of untagged enum UintParser" / "IntParser" or
// "Invalid number: <text>".
serde::Status read_wide_uint(serde::Reader& r, unsigned bits, void* out);
serde::Status read_wide_int(serde::Reader& r, unsigned bits, void* out);

template <unsigned Bits>
struct SimUint {
    static_assert(Bits == 128 || Bits == 160);
    Uint<Bits> value;

    // SimUint(255)
    std::string debug() const { return "SimUint(" + value.to_string() + ")"; }
    friend bool operator==(const SimUint&, const SimUint&) = default;
};

template <unsigned Bits>
struct SimInt {
    static_assert(Bits == 24 || Bits == 256);
    Int<Bits> value;

    // SimInt(-3)
    std::string debug() const { return "SimInt(" + value.to_string() + ")"; }
    friend bool operator==(const SimInt&, const SimInt&) = default;
};

template <unsigned Bits>
serde::Status read_sim_uint(serde::Reader& r, SimUint<Bits>& out) {
    return read_wide_uint(r, Bits, &out.value);
}
template <unsigned Bits>
serde::Status read_sim_int(serde::Reader& r, SimInt<Bits>& out) {
    return read_wide_int(r, Bits, &out.value);
}

// Newtype struct "SimUint": "0x.." text in human-readable sinks, the big-endian bytes otherwise.
template <unsigned Bits>
serde::Status write_sim_uint(serde::Writer& w, const SimUint<Bits>& v) {
    ORV_TRY_VOID(w.write_newtype_struct("SimUint"));
    if (w.human_readable()) return w.write_str(v.value.to_hex());
    const auto bytes = v.value.to_be_bytes();
    return w.write_bytes(bytes);
}
// Newtype struct "SimInt" over the decimal text, in every sink.
template <unsigned Bits>
serde::Status write_sim_int(serde::Writer& w, const SimInt<Bits>& v) {
    ORV_TRY_VOID(w.write_newtype_struct("SimInt"));
    return w.write_str(v.value.to_string());
}

extern template std::optional<Uint<128>> parse_sim_uint_text<128>(std::string_view);
extern template std::optional<Uint<160>> parse_sim_uint_text<160>(std::string_view);
extern template std::optional<Int<24>> parse_sim_int_text<24>(std::string_view);
extern template std::optional<Int<256>> parse_sim_int_text<256>(std::string_view);
extern template std::optional<Uint<128>> parse_radix_uint<128>(std::string_view);
extern template std::optional<Uint<128>> parse_scientific_uint<128>(std::string_view);
extern template std::optional<Uint<160>> parse_scientific_uint<160>(std::string_view);
extern template std::optional<Uint<64>> parse_uint_with_exponent<64>(std::string_view);
extern template std::optional<Uint<128>> parse_uint_with_exponent<128>(std::string_view);

}  // namespace orv::config

namespace orv::serde {

template <unsigned Bits>
struct Serde<config::SimUint<Bits>> {
    static Status read(Reader& r, config::SimUint<Bits>& out) { return config::read_sim_uint(r, out); }
    static Status write(Writer& w, const config::SimUint<Bits>& v) { return config::write_sim_uint(w, v); }
};
template <unsigned Bits>
struct Serde<config::SimInt<Bits>> {
    static Status read(Reader& r, config::SimInt<Bits>& out) { return config::read_sim_int(r, out); }
    static Status write(Writer& w, const config::SimInt<Bits>& v) { return config::write_sim_int(w, v); }
};

Value sim_uint_schema_body();
Value sim_int_schema_body();

template <unsigned Bits>
struct JsonSchema<config::SimUint<Bits>> {
    static std::string name() { return std::string("SimUint").append(std::to_string(Bits)); }
    static std::string id() { return name(); }
    static constexpr bool kReferenceable = true;
    static Value body(SchemaGenerator&) { return sim_uint_schema_body(); }
};
template <unsigned Bits>
struct JsonSchema<config::SimInt<Bits>> {
    static std::string name() { return std::string("SimInt").append(std::to_string(Bits)); }
    static std::string id() { return name(); }
    static constexpr bool kReferenceable = true;
    static Value body(SchemaGenerator&) { return sim_int_schema_body(); }
};

}  // namespace orv::serde
