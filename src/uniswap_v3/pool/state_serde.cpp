/*
 * Supplies the field tables through which the record framework reads and writes each pool record,
 * and the one-call functions that turn a whole state into JSON or MessagePack and back. Each
 * desc() builds its table once, on first use, as a function-local static and returns the same
 * reference after that. Reading a state runs the generic struct read and then checks the metrics
 * collector's fee and spacing. The registered reader boxes the checked state as a protocol state.
 */
#include "uniswap_v3/pool/state_serde.hpp"

#include <optional>
#include <utility>

#include "serde/codec.hpp"
#include "serde/msgpack_reader.hpp"
#include "uniswap_v3/metrics/collector_serde.hpp"
#include "uniswap_v3/pool/protocol.hpp"

namespace orv::serde {

using univ3::form_field;

const StructDesc& Serde<univ3::Slot0>::desc() {
    using univ3::Slot0;
    // The entry order is the order of the array form; reordering entries changes the positional
    // stored form, and positional data written in the old order would no longer read.
    static const StructDesc d{"Slot0",
                              {form_field<&Slot0::sqrt_price_x96>("sqrt_price_x96"),
                               form_field<&Slot0::tick>("tick"),
                               form_field<&Slot0::observation_index>("observation_index"),
                               form_field<&Slot0::observation_cardinality>("observation_cardinality"),
                               form_field<&Slot0::observation_cardinality_next>("observation_cardinality_next"),
                               form_field<&Slot0::fee_protocol>("fee_protocol"),
                               form_field<&Slot0::unlocked>("unlocked")}};
    return d;
}

const StructDesc& Serde<univ3::Tick>::desc() {
    using univ3::Tick;
    // Same order as the members of Tick; the array form depends on it as above.
    static const StructDesc d{"Tick",
                              {form_field<&Tick::liquidity_gross>("liquidity_gross"),
                               form_field<&Tick::liquidity_net>("liquidity_net"),
                               form_field<&Tick::fee_growth_outside_x128>("fee_growth_outside_x128"),
                               form_field<&Tick::tick_cumulative_outside>("tick_cumulative_outside"),
                               form_field<&Tick::seconds_per_liquidity_outside_x128>("seconds_per_liquidity_outside_x128"),
                               form_field<&Tick::seconds_outside>("seconds_outside"),
                               form_field<&Tick::initialized>("initialized")}};
    return d;
}

const StructDesc& Serde<univ3::Observation>::desc() {
    using univ3::Observation;
    static const StructDesc d{
        "Observation",
        {form_field<&Observation::block_timestamp>("block_timestamp"),
         form_field<&Observation::tick_cumulative>("tick_cumulative"),
         form_field<&Observation::seconds_per_liquidity_cumulative_x128>("seconds_per_liquidity_cumulative_x128"),
         form_field<&Observation::initialized>("initialized")}};
    return d;
}

const StructDesc& Serde<univ3::Position>::desc() {
    using univ3::Position;
    static const StructDesc d{"Position",
                              {form_field<&Position::liquidity>("liquidity"),
                               form_field<&Position::fee_growth_inside_last_x128>("fee_growth_inside_last_x128"),
                               form_field<&Position::tokens_owed>("tokens_owed")}};
    return d;
}

// Matches the member order of UniswapV3State, so the metrics collector is read last and the checks
// below see it complete.
const StructDesc& Serde<univ3::UniswapV3State>::desc() {
    using univ3::UniswapV3State;
    static const StructDesc d{"UniswapV3State",
                              {form_field<&UniswapV3State::liquidity>("liquidity"),
                               form_field<&UniswapV3State::fee_growth_global_x128>("fee_growth_global_x128"),
                               form_field<&UniswapV3State::protocol_fees>("protocol_fees"),
                               form_field<&UniswapV3State::positions>("positions"),
                               form_field<&UniswapV3State::ticks>("ticks"),
                               form_field<&UniswapV3State::tick_bitmap>("tick_bitmap"),
                               form_field<&UniswapV3State::observations>("observations"),
                               form_field<&UniswapV3State::slot0>("slot0"),
                               form_field<&UniswapV3State::metrics_collector>("metrics_collector")}};
    return d;
}

Status Serde<univ3::UniswapV3State>::read(Reader& r, univ3::UniswapV3State& out) {
    // A read error is returned before any check, so the checks run only on a fully read record.
    ORV_TRY_VOID(read_struct(r, desc(), &out));
    const univ3::UniswapV3MetricsCollector& c = out.metrics_collector;
    // The fee is narrowed to 32 bits for check_pool_fee; a refusal comes back prefixed with the
    // field's path, e.g. "metrics_collector.fee: ...".
    if (auto fee = univ3::check_pool_fee(c.fee.as<std::uint32_t>()); !fee)
        return custom("metrics_collector.fee: " + fee.error().to_string());
    // The spacing is checked the same way, with its own path prefix.
    if (auto spacing = univ3::check_tick_spacing(c.tick_spacing); !spacing)
        return custom("metrics_collector.tick_spacing: " + spacing.error().to_string());
    // Both checks passed: the state stands as read.
    return {};
}

}  // namespace orv::serde

namespace orv::univ3 {

serde::Status write_state_content(serde::Writer& w, const UniswapV3State& state) {
    return serde::Serde<UniswapV3State>::write(w, state);
}

// Reads into a default state and boxes it; an error from the read or its checks returns before
// anything is boxed.
serde::Res<std::unique_ptr<sim::ProtocolState>> read_state_entry(serde::Reader& r) {
    UniswapV3State state;
    ORV_TRY_VOID(serde::Serde<UniswapV3State>::read(r, state));
    return sim::box_state(std::move(state));
}

serde::Res<std::string> state_to_json(const UniswapV3State& state, bool pretty) {
    return serde::to_json(state, pretty);
}

serde::Res<UniswapV3State> state_from_json(std::string_view text) { return serde::from_json<UniswapV3State>(text); }

// named true writes records as maps keyed by field name; false writes them as positional arrays in
// desc() order.
serde::Res<std::string> state_to_msgpack(const UniswapV3State& state, bool named) {
    serde::MsgpackOptions opts;
    opts.named = named;
    return serde::to_msgpack(state, opts);
}

// Either record form reads, since the record reader accepts both the object and the array form.
serde::Res<UniswapV3State> state_from_msgpack(std::string_view bytes) {
    return serde::decode_msgpack<UniswapV3State>(bytes);
}

}  // namespace orv::univ3
