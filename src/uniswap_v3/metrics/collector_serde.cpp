/*
 * Binds the metrics collector and the records nested in it to the serde framework through one
 * field descriptor per record type and one form per map. Each record's descriptor lists its
 * members in declared order, and its Serde read and write both pass that same descriptor to
 * read_struct or write_struct, so the two directions agree on names and order. The collector's
 * descriptor names its maps, whose Form specializations decide their stored shape. The tick-net
 * map needs its own form because its keys are held wider than they are stored.
 */
#include "uniswap_v3/metrics/collector_serde.hpp"

#include "serde/base_types.hpp"
#include "serde/small_values.hpp"
#include "sim/wallet/wallet_serde.hpp"
#include "uniswap_v3/pool/forms.hpp"

namespace orv::univ3 {

// The collector's maps in their stored forms.
template <>
struct Form<OwnerPositionMetrics> : RangeMapForm<OwnerPositionMetrics> {};
template <>
struct Form<CollectorPositions> : MapForm<CollectorPositions> {};
template <>
struct Form<OwnerLabels> : MapForm<OwnerLabels> {};
template <>
struct Form<LabeledPositions> : MapForm<LabeledPositions> {};

// Ticks are kept as 32-bit keys and stored as the signed 24-bit ticks they are.
template <>
struct Form<TicksLiquidityNet> {
    // The key lambda leaves each entry's tick in `tick`, which the value lambda shares by
    // reference and inserts under, so this relies on an entry's key being read before its value. A
    // tick repeated in the input keeps its last net, because insert_or_assign overwrites.
    static serde::Status read(serde::Reader& r, TicksLiquidityNet& out) {
        I24 tick;
        return serde::read_map_entries(
            r, [&](serde::Reader& kr) { return read_fixed(kr, tick); },
            [&](serde::Reader& vr) -> serde::Status {
                I128 net;
                ORV_TRY_VOID(read_fixed(vr, net));
                out.insert_or_assign(tick.as<std::int32_t>(), net);
                return {};
            });
    }
    // Entries come out in the map's own order, ascending by tick, with each 32-bit key narrowed
    // back to its 24-bit form. The count given to begin_map is the number of entries that follow.
    static serde::Status write(serde::Writer& w, const TicksLiquidityNet& m) {
        ORV_TRY_VOID(w.begin_map(m.size()));
        for (const auto& [tick, net] : m) {
            ORV_TRY_VOID(write_fixed(w, I24(tick)));
            ORV_TRY_VOID(write_fixed(w, net));
        }
        return w.end_map();
    }
};

namespace {

using serde::Presence;
using serde::StructDesc;

// The descriptor is built once, on the first call, and shared by every later read and write. The
// field order here is also the order of values in the positional array form, so reordering the
// fields changes that stored form.
const StructDesc& open_position_desc() {
    using T = ImpermanentLossOpenPosition;
    static const StructDesc d{"ImpermanentLossOpenPosition",
                              {form_field<&T::price>("price"), form_field<&T::liquidity>("liquidity")}};
    return d;
}

const StructDesc& position_lvr_desc() {
    using T = PositionLvr;
    static const StructDesc d{"PositionLvr",
                              {form_field<&T::active_liquidity>("active_liquidity"),
                               form_field<&T::last_delta>("last_delta"), form_field<&T::lvr>("lvr")}};
    return d;
}

const StructDesc& protocol_lvr_desc() {
    using T = ProtocolLvr;
    static const StructDesc d{
        "ProtocolLvr",
        {serde::field_with<&T::last_block, read_block_number, write_block_number>("last_block"),
         form_field<&T::last_price>("last_price"), form_field<&T::last_price_before>("last_price_before"),
         form_field<&T::current_vol_delta>("current_vol_delta"), form_field<&T::volatility>("volatility")}};
    return d;
}

const StructDesc& position_metrics_desc() {
    using T = PositionMetrics;
    static const StructDesc d{"PositionMetrics",
                              {form_field<&T::label>("label", Presence::Optional),
                               form_field<&T::tokens_owed>("tokens_owed"),
                               form_field<&T::fees_owed>("fees_owed"),
                               form_field<&T::fee_growth_inside_last_x128>("fee_growth_inside_last_x128"),
                               form_field<&T::liquidity>("liquidity"),
                               form_field<&T::tokens_collected>("tokens_collected"),
                               form_field<&T::fees_collected>("fees_collected"),
                               form_field<&T::il_open_positions>("il_open_positions"),
                               form_field<&T::abs_pl_num>("abs_pl_num"),
                               form_field<&T::price_range>("price_range"),
                               form_field<&T::sqrt_price_range>("sqrt_price_range"),
                               form_field<&T::initial_sqrt_price>("initial_sqrt_price"),
                               form_field<&T::current_unscaled_lvr>("current_unscaled_lvr"),
                               form_field<&T::lvr>("lvr"),
                               form_field<&T::last_lvr_update>("last_lvr_update")}};
    return d;
}

const StructDesc& collector_desc() {
    using T = UniswapV3MetricsCollector;
    // These fourteen entries are the collector's whole stored state: a member left out here is
    // neither written nor read back.
    static const StructDesc d{"UniswapV3MetricsCollector",
                              {form_field<&T::id>("id"),
                               form_field<&T::fee>("fee"),
                               form_field<&T::tick_spacing>("tick_spacing"),
                               form_field<&T::tokens>("tokens"),
                               form_field<&T::token_decimals>("token_decimals"),
                               form_field<&T::last_tick>("last_tick"),
                               form_field<&T::last_liquidity>("last_liquidity"),
                               form_field<&T::last_sqrt_price_x96>("last_sqrt_price_x96"),
                               form_field<&T::ticks_liquidity_net>("ticks_liquidity_net"),
                               form_field<&T::total_volume>("total_volume"),
                               form_field<&T::total_fee>("total_fee"),
                               form_field<&T::lvr>("lvr"),
                               form_field<&T::positions>("positions"),
                               form_field<&T::labeled_positions>("labeled_positions")}};
    return d;
}

}  // namespace
}  // namespace orv::univ3

namespace orv::serde {

// Each Serde pair hands the same descriptor and object address to the generic struct reader or
// writer, which walk its fields.
Status Serde<univ3::ImpermanentLossOpenPosition>::read(Reader& r, univ3::ImpermanentLossOpenPosition& out) {
    return read_struct(r, univ3::open_position_desc(), &out);
}
Status Serde<univ3::ImpermanentLossOpenPosition>::write(Writer& w, const univ3::ImpermanentLossOpenPosition& v) {
    return write_struct(w, univ3::open_position_desc(), &v);
}
Status Serde<univ3::PositionLvr>::read(Reader& r, univ3::PositionLvr& out) {
    return read_struct(r, univ3::position_lvr_desc(), &out);
}
Status Serde<univ3::PositionLvr>::write(Writer& w, const univ3::PositionLvr& v) {
    return write_struct(w, univ3::position_lvr_desc(), &v);
}
Status Serde<univ3::ProtocolLvr>::read(Reader& r, univ3::ProtocolLvr& out) {
    return read_struct(r, univ3::protocol_lvr_desc(), &out);
}
Status Serde<univ3::ProtocolLvr>::write(Writer& w, const univ3::ProtocolLvr& v) {
    return write_struct(w, univ3::protocol_lvr_desc(), &v);
}
Status Serde<univ3::PositionMetrics>::read(Reader& r, univ3::PositionMetrics& out) {
    return read_struct(r, univ3::position_metrics_desc(), &out);
}
Status Serde<univ3::PositionMetrics>::write(Writer& w, const univ3::PositionMetrics& v) {
    return write_struct(w, univ3::position_metrics_desc(), &v);
}
Status Serde<univ3::UniswapV3MetricsCollector>::read(Reader& r, univ3::UniswapV3MetricsCollector& out) {
    return read_struct(r, univ3::collector_desc(), &out);
}
Status Serde<univ3::UniswapV3MetricsCollector>::write(Writer& w, const univ3::UniswapV3MetricsCollector& v) {
    return write_struct(w, univ3::collector_desc(), &v);
}

}  // namespace orv::serde
