// UniswapV3PoolCall: one recorded call of a Uniswap v3 pool (mint, burn, swap or collect) with
// the arguments needed to replay it, read from {"name": ..., "data": {...}}: the pool function's
// name and the argument object that the calldata decoder builds (or the GraphQL service and the
// market-data cache hand back). The record is only read; nothing writes it.
//
// Reading (from any source; the replay hands over a row's name and its arguments' text):
// - an object with "name" and "data" in any order, other keys skipped; or an array of the name
//   and the data (no more elements);
// - the name: "Mint", "mint", "Burn", "burn", "Swap", "swap", "Collect" or "collect"; in the
//   object form also a one-entry object {name: null}. The name is resolved before the data is
//   read, so an unknown name is reported even when the data is malformed too;
// - the data: an object (never an array) of the variant's members, visited in the object's key
//   order; unknown keys skipped; a missing `recipient` is none, any other missing member fails,
//   the first in declaration order.
// Member forms: `recipient` an address ("0x" optional, 40 digits, or 20 byte values) or null;
// amounts as in call_fields.hpp (128 bits: `amount`; 256 bits: `sqrtPriceLimitX96`;
// `amount0Requested`/`amount1Requested` are read at 256 bits and held at most at 2^128 - 1);
// `amountSpecified` a signed 256-bit integer; ticks a signed 256-bit integer through `to_i24`;
// `zeroForOne` true, false, 0 or 1.
#pragma once

#include <optional>
#include <string>
#include <variant>

#include "base/result.hpp"
#include "base/uint/uint.hpp"
#include "serde/describe.hpp"
#include "serde/json_text.hpp"
#include "sim/checksum/eth_addr.hpp"

namespace orv::univ3 {

// Mint and burn carry the same members; the parameter only tells the two apart.
template <int Kind>
struct PoolLiquidityCall {
    std::optional<sim::EthAddr> recipient;  // none for every decoded burn: the function has none
    U128 amount;
    I24 tickLower;
    I24 tickUpper;

    static const serde::StructDesc& serde_desc();
    friend bool operator==(const PoolLiquidityCall&, const PoolLiquidityCall&) = default;
};
using PoolCallMint = PoolLiquidityCall<0>;
using PoolCallBurn = PoolLiquidityCall<1>;

struct PoolCallSwap {
    std::optional<sim::EthAddr> recipient;
    I256 amountSpecified;
    bool zeroForOne = false;
    U256 sqrtPriceLimitX96;  // not limited to the 160 bits of the pool function's parameter

    static const serde::StructDesc& serde_desc();
    friend bool operator==(const PoolCallSwap&, const PoolCallSwap&) = default;
};

struct PoolCallCollect {
    std::optional<sim::EthAddr> recipient;
    U128 amount0Requested;
    U128 amount1Requested;
    I24 tickLower;
    I24 tickUpper;

    static const serde::StructDesc& serde_desc();
    friend bool operator==(const PoolCallCollect&, const PoolCallCollect&) = default;
};

using UniswapV3PoolCall = std::variant<PoolCallMint, PoolCallBurn, PoolCallSwap, PoolCallCollect>;

// A tick from a signed 256-bit value: below -8388608 "Invalid underflow value for I24", above
// 16777215 "Invalid overflow value for I24"; otherwise the low 24 bits as two's complement, so
// 8388608..16777215 wrap to -8388608..-1.
Result<I24, std::string> to_i24(const I256& v);

// The record from an in-memory JSON value; the error's text is the reading failure.
serde::Res<UniswapV3PoolCall> pool_call_from_value(const serde::Value& v);
// The record of a call known by its two parts, read as the object {"name": name, "data": data}
// reads (the name resolved first, then the arguments, with the same messages), without building
// that object or the arguments' tree.
serde::Res<UniswapV3PoolCall> pool_call_from_parts(std::string_view name, const serde::JsonText& data);

}  // namespace orv::univ3

namespace orv::serde {

template <>
struct EnumOf<univ3::UniswapV3PoolCall> {
    static const EnumDesc& desc();
};
template <>
struct Serde<univ3::UniswapV3PoolCall> {
    static Status read(Reader& r, univ3::UniswapV3PoolCall& out);
    static Status write(Writer& w, const univ3::UniswapV3PoolCall& v) {
        return write_enum(w, EnumOf<univ3::UniswapV3PoolCall>::desc(), &v);
    }
};

}  // namespace orv::serde
