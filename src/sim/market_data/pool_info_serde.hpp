// Stored forms of the pool descriptions of spot sources:
//   HistoricalPoolInfo {"tokens": "A/B", "token_addresses": [a0, a1], "token_decimals": [d0, d1],
//                       "pool_address": a, "fee_tier": "decimal text", "tvl": x,
//                       "calibration_param": "MaxTvl", "reversed": b}
//   CustomPoolInfo     {"tokens": "A/B", "tokens_decimals": [d0, d1]}
//   PoolInfoKind       {"Historical": ...} or {"Custom": ...}
// Addresses are read from 40 hexadecimal digits (with or without "0x") or 20 byte values and
// written as "0x" and lower-case digits; the two pairs are the record "Pair" (a two-element
// array); the fee tier is an exact decimal read from a number or a text; tvl is written as null
// when not finite and null reads back as NaN.
#pragma once

#include "serde/describe.hpp"
#include "sim/market_data/pool_info.hpp"

namespace orv::serde {

template <>
struct EnumOf<sim::CalibrationParam> {
    static const EnumDesc& desc();
};

template <>
inline constexpr bool kReadsNew<sim::HistoricalPoolInfo> = true;
template <>
struct Serde<sim::HistoricalPoolInfo> {
    static Res<sim::HistoricalPoolInfo> read_new(Reader& r);
    static Status read(Reader& r, sim::HistoricalPoolInfo& out);
    static Status write(Writer& w, const sim::HistoricalPoolInfo& v);
};

template <>
inline constexpr bool kReadsNew<sim::CustomPoolInfo> = true;
template <>
struct Serde<sim::CustomPoolInfo> {
    static Res<sim::CustomPoolInfo> read_new(Reader& r);
    static Status read(Reader& r, sim::CustomPoolInfo& out);
    static Status write(Writer& w, const sim::CustomPoolInfo& v);
};

template <>
inline constexpr bool kReadsNew<sim::PoolInfoKind> = true;
template <>
struct Serde<sim::PoolInfoKind> {
    static Res<sim::PoolInfoKind> read_new(Reader& r);
    static Status read(Reader& r, sim::PoolInfoKind& out);
    static Status write(Writer& w, const sim::PoolInfoKind& v);
};

}  // namespace orv::serde

namespace orv::sim {

// A pool or token address: 40 hexadecimal digits (with or without "0x") or 20 byte values;
// written as "0x" and 40 lower-case digits (20 bytes to binary sinks).
serde::Status read_address(serde::Reader& r, EthAddress& out);
serde::Status write_address(serde::Writer& w, const EthAddress& v);

// The stand-ins records hold until their members are read (every member they stand for is
// required, so a finished read has replaced them).
const TokenSymbolPair& placeholder_pair();
const EthAddress& placeholder_address();
HistoricalPoolInfo placeholder_historical_pool_info();

}  // namespace orv::sim
