// Stored forms of the pool's metrics collector (the last member of the pool state) and of the
// records nested in it, through the record framework (JSON compact and pretty, MessagePack named
// and positional).
//
// - UniswapV3MetricsCollector (14 members), PositionMetrics (15; `label` may be absent in the
//   named form and is written as null when empty), PositionLvr (3), ProtocolLvr (5: the block a
//   bare integer read with saturation), ImpermanentLossOpenPosition (2): records of their members
//   in declared order, read from named members or from the array of all values.
// - Integers in the pool's fixed-width forms; floats as numbers, null (a non-finite float
//   written as JSON) reading as NaN; the creation time of a position in RFC 3339.
// - `ticks_liquidity_net`: {"<tick>": net, ...} by ascending tick; `positions`: {owner: inner}
//   whose inner map is keyed by tick range: [[range, metrics], ...] in JSON, a map with range
//   records as keys in MessagePack; `labeled_positions`: {owner: {label: range}}.
#pragma once

#include "serde/describe.hpp"
#include "uniswap_v3/metrics/records.hpp"

namespace orv::serde {

template <>
struct Serde<univ3::ImpermanentLossOpenPosition> {
    static Status read(Reader& r, univ3::ImpermanentLossOpenPosition& out);
    static Status write(Writer& w, const univ3::ImpermanentLossOpenPosition& v);
};

template <>
struct Serde<univ3::PositionLvr> {
    static Status read(Reader& r, univ3::PositionLvr& out);
    static Status write(Writer& w, const univ3::PositionLvr& v);
};

template <>
struct Serde<univ3::ProtocolLvr> {
    static Status read(Reader& r, univ3::ProtocolLvr& out);
    static Status write(Writer& w, const univ3::ProtocolLvr& v);
};

template <>
struct Serde<univ3::PositionMetrics> {
    static Status read(Reader& r, univ3::PositionMetrics& out);
    static Status write(Writer& w, const univ3::PositionMetrics& v);
};

template <>
struct Serde<univ3::UniswapV3MetricsCollector> {
    static Status read(Reader& r, univ3::UniswapV3MetricsCollector& out);
    static Status write(Writer& w, const univ3::UniswapV3MetricsCollector& v);
};

}  // namespace orv::serde
