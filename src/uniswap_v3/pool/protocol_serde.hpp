// Stored form of the pool protocol object: the record "UniswapV3" {id, token, token_decimals, fee,
// tick_spacing, max_liquidity_per_tick, initial_state}, every member required, read from its
// object or array form. `id` is its identifier or address text, `token` a Pair of token symbols,
// `token_decimals` a Pair of plain 8-bit integers, `fee` an unsigned 24-bit value, `tick_spacing`
// a signed 24-bit value, `max_liquidity_per_tick` an unsigned 128-bit value taken as read, and
// `initial_state` the whole state record (forms of forms.hpp and state_serde.hpp). A fee of 100 %
// or more and a tick spacing below 1 are refused, as the pool set-up refuses them.
//
// Registered as "UniswapV3Native" in the "Protocol" family.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "serde/describe.hpp"
#include "sim/shared_state/protocol.hpp"
#include "uniswap_v3/pool/protocol.hpp"
#include "uniswap_v3/pool/state_serde.hpp"

namespace orv::univ3 {

// The record's description over the pool's members.
struct UniswapV3Forms {
    static const serde::StructDesc& desc();
    static serde::Res<UniswapV3> read(serde::Reader& r);
    static serde::Status write(serde::Writer& w, const UniswapV3& pool);
};

// The registered reader of "UniswapV3Native".
serde::Res<std::unique_ptr<sim::Protocol>> read_protocol_entry(serde::Reader& r);

}  // namespace orv::univ3

namespace orv::serde {

template <>
inline constexpr bool kReadsNew<univ3::UniswapV3> = true;

template <>
struct Serde<univ3::UniswapV3> {
    static Res<univ3::UniswapV3> read_new(Reader& r) { return univ3::UniswapV3Forms::read(r); }
    static Status read(Reader& r, univ3::UniswapV3& out) {
        out = ORV_TRY(read_new(r));
        return {};
    }
    static Status write(Writer& w, const univ3::UniswapV3& v) { return univ3::UniswapV3Forms::write(w, v); }
};

}  // namespace orv::serde
