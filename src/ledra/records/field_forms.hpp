// Stored forms of the number types of the market-data rows, for every sink and source:
//
//   signed big integer    [sign, digits]: the sign -1, 0 or 1 and the magnitude as its 32-bit
//                         digits, least significant first ([0, []] is zero)
//   unsigned 256-bit      "0x" and lower-case hexadecimal digits without leading zeros ("0x0")
//                         in text forms; 32 bytes big-endian in binary forms (MessagePack bin)
//   exact decimal         its text (see BigDecimal::to_string) in every form
//
// (Unsigned big integers, addresses and date-times have their forms beside their types.)
#pragma once

#include "base/uint/uint.hpp"
#include "ledra/access/conversions.hpp"
#include "serde/describe.hpp"
#include "sim/wallet/big_uint.hpp"
#include "sim/wallet/wallet_serde.hpp"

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

template <>
struct Serde<ledra::BigDecimal> {
    static Status read(Reader& r, ledra::BigDecimal& out);
    static Status write(Writer& w, const ledra::BigDecimal& v);
};

}  // namespace orv::serde
