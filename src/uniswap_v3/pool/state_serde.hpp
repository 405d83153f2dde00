// Stored forms of the pool state and the records inside it, through the record framework (JSON
// text, in-memory values, MessagePack named or positional):
//
//   UniswapV3State {liquidity, fee_growth_global_x128, protocol_fees, positions, ticks,
//                   tick_bitmap, observations, slot0, metrics_collector}
//   Slot0 {sqrt_price_x96, tick, observation_index, observation_cardinality,
//          observation_cardinality_next, fee_protocol, unlocked}
//   Tick {liquidity_gross, liquidity_net, fee_growth_outside_x128, tick_cumulative_outside,
//         seconds_per_liquidity_outside_x128, seconds_outside, initialized}
//   Observation {block_timestamp, tick_cumulative, seconds_per_liquidity_cumulative_x128, initialized}
//   Position {liquidity, fee_growth_inside_last_x128, tokens_owed}
//
// Every member is required; records read from their object form (unknown keys skipped) or their
// array form. The four maps are one-member wrappers ("TicksMap", "TickBitmap",
// "ObservationArray", "Positions") written as the map alone: ticks and bitmap words keyed by
// their plain integer (a JSON key is its decimal text), observations by slot index, positions by
// owner address and then by tick range (see forms.hpp for the range-keyed form). Values are in
// the forms of forms.hpp.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "serde/describe.hpp"
#include "sim/shared_state/protocol_state.hpp"
#include "sim/wallet/wallet_serde.hpp"
#include "uniswap_v3/pool/forms.hpp"
#include "uniswap_v3/pool/state.hpp"

namespace orv::serde {

#define ORV_UNIV3_RECORD_SERDE(Type)                                                              \
    template <>                                                                                   \
    struct Serde<univ3::Type> {                                                                   \
        static const StructDesc& desc();                                                          \
        static Status read(Reader& r, univ3::Type& out) { return read_struct(r, desc(), &out); } \
        static Status write(Writer& w, const univ3::Type& v) { return write_struct(w, desc(), &v); } \
    };
ORV_UNIV3_RECORD_SERDE(Slot0)
ORV_UNIV3_RECORD_SERDE(Tick)
ORV_UNIV3_RECORD_SERDE(Observation)
ORV_UNIV3_RECORD_SERDE(Position)
#undef ORV_UNIV3_RECORD_SERDE

template <>
struct Serde<univ3::UniswapV3State> {
    static const StructDesc& desc();
    // The record; then its collector's fee and tick spacing must keep the rules of every pool
    // (the collector computes every swap's fees again with them).
    static Status read(Reader& r, univ3::UniswapV3State& out);
    static Status write(Writer& w, const univ3::UniswapV3State& v) { return write_struct(w, desc(), &v); }
};

}  // namespace orv::serde

namespace orv::univ3 {

// The one-member wrappers of the state's maps: the map alone.
template <>
struct Form<OwnerPositions> : RangeMapForm<OwnerPositions> {};

#define ORV_UNIV3_WRAPPED_MAP(Type, Base)                                                          \
    template <>                                                                                    \
    struct Form<Type> {                                                                            \
        static serde::Status read(serde::Reader& r, Type& out) {                                   \
            return serde::read_newtype_record(r, #Type,                                            \
                                              [&](serde::Reader& m) { return Base<Type>::read(m, out); }); \
        }                                                                                          \
        static serde::Status write(serde::Writer& w, const Type& v) {                              \
            ORV_TRY_VOID(w.write_newtype_struct(#Type));                                           \
            return Base<Type>::write(w, v);                                                        \
        }                                                                                          \
    };
ORV_UNIV3_WRAPPED_MAP(TicksMap, MapForm)
ORV_UNIV3_WRAPPED_MAP(TickBitmap, MapForm)
ORV_UNIV3_WRAPPED_MAP(ObservationArray, MapForm)
ORV_UNIV3_WRAPPED_MAP(Positions, MapForm)
#undef ORV_UNIV3_WRAPPED_MAP

// The registered reader of "UniswapV3State": the state's form, boxed as a protocol state.
serde::Res<std::unique_ptr<sim::ProtocolState>> read_state_entry(serde::Reader& r);

// One-call forms of a state: compact or pretty JSON text; MessagePack with named or positional
// records.
serde::Res<std::string> state_to_json(const UniswapV3State& state, bool pretty = false);
serde::Res<UniswapV3State> state_from_json(std::string_view text);
serde::Res<std::string> state_to_msgpack(const UniswapV3State& state, bool named);
serde::Res<UniswapV3State> state_from_msgpack(std::string_view bytes);

}  // namespace orv::univ3
