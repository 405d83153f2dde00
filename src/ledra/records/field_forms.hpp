// Stored forms of the value kinds of the market-data rows, for every sink and source:
//
//   signed big integer    [sign, digits]: the sign -1, 0 or 1 and the magnitude as its 32-bit
//                         digits, least significant first ([0, []] is zero)
//   unsigned 256-bit      "0x" and lower-case hexadecimal digits without leading zeros ("0x0")
//                         in text forms; 32 bytes big-endian in binary forms (MessagePack bin)
//   exact decimal         its text (see BigDecimal::to_string) in every form; read from a text,
//                         an integer, or a float (the float's exact binary value)
//
// and the member kinds that only some rows use, given to a row's description as field helpers:
//
//   block_number_field    the saturating block number: written as the bare number, read from
//                         any integer, a negative one giving 0
//   row_float_field       a 64-bit float that JSON writes as null when it is not finite, so a
//                         text source reads null back as NaN (a written cache file can always
//                         be replayed); binary sources keep the float's own bits
//   json_object_field     a JSON object (decoded call arguments), held as its text
//                         (json_text.hpp): an object in text forms, a map in MessagePack, where
//                         nil stands for the empty object
//
// (Unsigned big integers, addresses and date-times have their forms beside their types.)
#pragma once

#include <cstdint>

#include "base/uint/uint.hpp"
#include "ledra/access/conversions.hpp"
#include "serde/describe.hpp"
#include "serde/json_text.hpp"
#include "sim/wallet/big_decimal_serde.hpp"
#include "sim/wallet/big_uint.hpp"
#include "sim/wallet/wallet_serde.hpp"

namespace orv::ledra {

using sim::decimal_from_f64;

serde::Status read_block_number(serde::Reader& r, std::uint64_t& out);
serde::Status write_block_number(serde::Writer& w, const std::uint64_t& v);
serde::Status read_row_float(serde::Reader& r, double& out);
serde::Status write_row_float(serde::Writer& w, const double& v);
serde::Status read_json_object(serde::Reader& r, serde::JsonText& out);
serde::Status write_json_object(serde::Writer& w, const serde::JsonText& v);

template <auto M>
serde::FieldDesc block_number_field(std::string_view key) {
    return serde::field_with<M, read_block_number, write_block_number>(key);
}
template <auto M>
serde::FieldDesc row_float_field(std::string_view key) {
    return serde::field_with<M, read_row_float, write_row_float>(key);
}
template <auto M>
serde::FieldDesc json_object_field(std::string_view key) {
    return serde::field_with<M, read_json_object, write_json_object>(key);
}

}  // namespace orv::ledra

namespace orv::serde {

template <>
struct Serde<sim::BigInt> {
    static Status read(Reader& r, sim::BigInt& out);
    static Status write(Writer& w, const sim::BigInt& v);
};

template <>
struct Serde<U256> {
    static Status read(Reader& r, U256& out);
    static Status write(Writer& w, const U256& v);
};

}  // namespace orv::serde
