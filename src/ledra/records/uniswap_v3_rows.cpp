// The descriptions of the Uniswap v3 rows.
#include "ledra/records/uniswap_v3_rows.hpp"

#include "serde/small_values.hpp"

namespace orv::ledra {

using serde::field;

// The description is a function-local static, so it is built on the first call and then shared by
// every later read and write of this row. The list's order is the order the fields take in each
// form.
const serde::StructDesc& UniswapV3PoolInfo::serde_desc() {
    using R = UniswapV3PoolInfo;
    static const serde::StructDesc d{
        "UniswapV3PoolInfo",
        {field<&R::token0>("token0"), field<&R::token1>("token1"), field<&R::token0_symbol>("token0_symbol"),
         field<&R::token1_symbol>("token1_symbol"), field<&R::token0_decimals>("token0_decimals"),
         field<&R::token1_decimals>("token1_decimals"), field<&R::created_at_timestamp>("created_at_timestamp"),
         block_number_field<&R::created_at_block>("created_at_block"), field<&R::fee_tier>("fee_tier"),
         field<&R::tick_spacing>("tick_spacing")}};
    return d;
}

const serde::StructDesc& UniswapV3PoolCallsRowData::serde_desc() {
    using R = UniswapV3PoolCallsRowData;
    // Only this row routes a member through json_object_field: the call arguments in `data`. The
    // other five members go through plain `field`.
    static const serde::StructDesc d{"UniswapV3PoolCallsRowData",
                                     {field<&R::timestamp>("timestamp"), field<&R::block_number>("block_number"),
                                      field<&R::trace_index>("trace_index"), field<&R::call_name>("call_name"),
                                      field<&R::from>("from"), json_object_field<&R::data>("data")}};
    return d;
}

const serde::StructDesc& UniswapV3PoolSlot0Data::serde_desc() {
    using R = UniswapV3PoolSlot0Data;
    // Of the four members, only `block_number` goes through block_number_field. `timestamp`,
    // `tick` and the big unsigned square-root price use the plain field forms.
    static const serde::StructDesc d{
        "UniswapV3PoolSlot0Data",
        {field<&R::timestamp>("timestamp"), block_number_field<&R::block_number>("block_number"),
         field<&R::tick>("tick"), field<&R::sqrt_price_ratio_x96>("sqrt_price_ratio_x96")}};
    return d;
}

const serde::StructDesc& UniswapV3TokenPairPoolsRowData::serde_desc() {
    using R = UniswapV3TokenPairPoolsRowData;
    // The four doubles (fee tier, value locked, volume and fees) go through row_float_field. The
    // integer, text, address and time members use `field`.
    static const serde::StructDesc d{
        "UniswapV3TokenPairPoolsRowData",
        {field<&R::pool_address>("pool_address"), field<&R::created_at>("created_at"),
         field<&R::token0_address>("token0_address"), field<&R::token0_symbol>("token0_symbol"),
         field<&R::token0_decimals>("token0_decimals"), field<&R::token1_address>("token1_address"),
         field<&R::token1_symbol>("token1_symbol"), field<&R::token1_decimals>("token1_decimals"),
         row_float_field<&R::fee_tier>("fee_tier"), field<&R::evaluated_at>("evaluated_at"),
         row_float_field<&R::total_value_locked_usd>("total_value_locked_usd"),
         row_float_field<&R::volume_usd>("volume_usd"), row_float_field<&R::fees_usd>("fees_usd")}};
    return d;
}

const serde::StructDesc& UniswapV3PoolTokenidsRowData::serde_desc() {
    using R = UniswapV3PoolTokenidsRowData;
    static const serde::StructDesc d{
        "UniswapV3PoolTokenidsRowData",
        {field<&R::token_id>("token_id"), field<&R::owner>("owner"), field<&R::tick_lower>("tick_lower"),
         field<&R::tick_upper>("tick_upper"), field<&R::lp_amount>("lp_amount"),
         field<&R::initial_timestamp>("initial_timestamp"), field<&R::latest_timestamp>("latest_timestamp"),
         field<&R::nb_event>("nb_event")}};
    return d;
}

namespace {

// The exchange-rate row is the simulator core's type, so its description is kept in this file's
// unnamed namespace. It is reached only through the Serde specialisation below.
const serde::StructDesc& exchange_rate_desc() {
    using R = UniswapV3PoolExchangeRateRowData;
    static const serde::StructDesc d{"UniswapV3PoolExchangeRateRowData",
                                     {field<&R::timestamp>("timestamp"), field<&R::block_number>("block_number"),
                                      row_float_field<&R::exchange_rate>("exchange_rate")}};
    return d;
}

}  // namespace

}  // namespace orv::ledra

namespace orv::serde {

// Reading fills `out` in place through the shared description. Any error from read_struct is
// returned as the status.
Status Serde<sim::UniswapV3PoolExchangeRateRowData>::read(Reader& r, sim::UniswapV3PoolExchangeRateRowData& out) {
    return read_struct(r, ledra::exchange_rate_desc(), &out);
}
// Writing uses the same description as reading, so the two agree on field names and order.
Status Serde<sim::UniswapV3PoolExchangeRateRowData>::write(Writer& w, const sim::UniswapV3PoolExchangeRateRowData& v) {
    return write_struct(w, ledra::exchange_rate_desc(), &v);
}

}  // namespace orv::serde
