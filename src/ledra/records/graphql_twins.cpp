// The descriptions of the GraphQL twins, with the service's camel-case keys.
#include "ledra/records/graphql_twins.hpp"

#include "serde/small_values.hpp"

namespace orv::ledra {

using serde::field;

namespace {

// A list of booleans (a vector<bool> hands out no bool& to read into).
serde::Status read_flags(serde::Reader& r, MappedVector<bool>& out) {
    // Each element is appended to out, which is not cleared first. A non-boolean element stops the
    // read with its error.
    return serde::read_seq_elements(r, [&](serde::Reader& e) -> serde::Status {
        bool flag = false;
        ORV_TRY_VOID(serde::read_bool(e, flag));
        out.push_back(flag);
        return {};
    });
}

// Writes the flags in order as a sequence whose length is announced up front.
serde::Status write_flags(serde::Writer& w, const MappedVector<bool>& v) {
    ORV_TRY_VOID(w.begin_seq(v.size()));
    for (bool flag : v) ORV_TRY_VOID(w.write_bool(flag));
    return w.end_seq();
}

// A list of calls' arguments: objects, each kept as its text (json_text.hpp).
serde::Status read_argument_objects(serde::Reader& r, MappedVector<serde::JsonText>& out) {
    // Each element is default-constructed at the end of out and then filled in place. This uses
    // read_json_object_text, not the nil-as-empty reader that field_forms uses for the rows' data.
    return serde::read_seq_elements(r, [&](serde::Reader& e) { return serde::read_json_object_text(e, out.emplace_back()); });
}

// Reads an arguments column with the reader above and writes it with the generic Serde of
// MappedVector<JsonText>, so only reading is customised.
template <auto M>
serde::FieldDesc arguments_field(std::string_view key) {
    return serde::field_with<M, read_argument_objects, serde::Serde<MappedVector<serde::JsonText>>::write>(key);
}

}  // namespace

// A single record, so `verified` is one plain bool here, unlike the column twin below.
const serde::StructDesc& GQlTokenInfo::serde_desc() {
    using R = GQlTokenInfo;
    static const serde::StructDesc d{"GQlTokenInfo",
                                     {field<&R::address>("address"), field<&R::name>("name"), field<&R::symbol>("symbol"),
                                      field<&R::decimals>("decimals"), field<&R::verified>("verified")}};
    return d;
}

const serde::StructDesc& GQlAllTokenInfo::serde_desc() {
    using R = GQlAllTokenInfo;
    // Only the verified column goes through read_flags and write_flags; the other columns use the
    // plain field forms.
    static const serde::StructDesc d{"GQlAllTokenInfo",
                                     {field<&R::address>("address"), field<&R::name>("name"), field<&R::symbol>("symbol"),
                                      field<&R::decimals>("decimals"),
                                      serde::field_with<&R::verified, read_flags, write_flags>("verified")}};
    return d;
}

// Block numbers arrive as signed 64-bit integers and are kept that way here.
const serde::StructDesc& GQlBlocksFromInterval::serde_desc() {
    using R = GQlBlocksFromInterval;
    static const serde::StructDesc d{"GQlBlocksFromInterval",
                                     {field<&R::number>("number"), field<&R::timestamp>("timestamp")}};
    return d;
}

// Each key is the camel-case form of the member it fills. The two factors stay decimal texts in
// the twin.
const serde::StructDesc& GQlCompoundV2GlobalsTimeseries::serde_desc() {
    using R = GQlCompoundV2GlobalsTimeseries;
    static const serde::StructDesc d{"GQlCompoundV2GlobalsTimeseries",
                                     {field<&R::timestamp>("timestamp"), field<&R::close_factor>("closeFactor"),
                                      field<&R::liquidation_incentive>("liquidationIncentive")}};
    return d;
}

// The symbols may be null per entry; the two address columns are required texts.
const serde::StructDesc& GQlCompoundV2MarketList::serde_desc() {
    using R = GQlCompoundV2MarketList;
    static const serde::StructDesc d{
        "GQlCompoundV2MarketList",
        {field<&R::symbol>("symbol"), field<&R::underlying_symbol>("underlyingSymbol"),
         field<&R::market_address>("marketAddress"), field<&R::underlying_address>("underlyingAddress")}};
    return d;
}

// `data` uses arguments_field, so each entry of that column is one argument object kept as its
// text. `value` entries are optional decimal texts.
const serde::StructDesc& GQlCompoundV2MarketCallsTimeseries::serde_desc() {
    using R = GQlCompoundV2MarketCallsTimeseries;
    static const serde::StructDesc d{
        "GQlCompoundV2MarketCallsTimeseries",
        {field<&R::call_name>("callName"), field<&R::timestamp>("timestamp"), field<&R::block_number>("blockNumber"),
         field<&R::trace_index>("traceIndex"), field<&R::from>("from"), field<&R::market_address>("marketAddress"),
         arguments_field<&R::data>("data"), field<&R::value>("value")}};
    return d;
}

// One record, not a column. Whether its root may be missing or null is decided by GraphqlData, not
// by this description.
const serde::StructDesc& GQlCompoundV2MarketBorrowIndex::serde_desc() {
    using R = GQlCompoundV2MarketBorrowIndex;
    static const serde::StructDesc d{"GQlCompoundV2MarketBorrowIndex",
                                     {field<&R::timestamp>("timestamp"), field<&R::block_number>("blockNumber"),
                                      field<&R::borrow_index>("borrowIndex")}};
    return d;
}

// Members are listed in the same order as CompoundV2MarketSnapshot's row description, with
// camel-case keys. The amounts and rates are texts, and the seven rate-model parameters may be
// absent.
const serde::StructDesc& GQlCompoundV2MarketSnapshot::serde_desc() {
    using R = GQlCompoundV2MarketSnapshot;
    static const serde::StructDesc d{
        "GQlCompoundV2MarketSnapshot",
        {field<&R::timestamp>("timestamp"), field<&R::event_block_number>("eventBlockNumber"),
         field<&R::event_index>("eventIndex"), field<&R::underlying_decimals>("underlyingDecimals"),
         field<&R::underlying_price_eth>("underlyingPriceEth"), field<&R::underlying_price_usd>("underlyingPriceUsd"),
         field<&R::cash>("cash"), field<&R::exchange_rate>("exchangeRate"),
         field<&R::collateral_factor>("collateralFactor"), field<&R::reserve_factor>("reserveFactor"),
         field<&R::reserves>("reserves"), field<&R::total_supply>("totalSupply"), field<&R::borrow_rate>("borrowRate"),
         field<&R::total_borrow>("totalBorrow"), field<&R::supply_rate>("supplyRate"),
         field<&R::utilization>("utilization"), field<&R::multiplier>("multiplier"), field<&R::base_rate>("baseRate"),
         field<&R::multiplier_per_block>("multiplierPerBlock"),
         field<&R::jump_multiplier_per_block>("jumpMultiplierPerBlock"), field<&R::blocks_per_year>("blocksPerYear"),
         field<&R::kink>("kink"), field<&R::base_rate_per_block>("baseRatePerBlock")}};
    return d;
}

// The fee tier is carried as a decimal text here; the creation block is a signed integer.
const serde::StructDesc& GQlUniswapV3PoolInfo::serde_desc() {
    using R = GQlUniswapV3PoolInfo;
    static const serde::StructDesc d{
        "GQlUniswapV3PoolInfo",
        {field<&R::token0>("token0"), field<&R::token1>("token1"), field<&R::token0_symbol>("token0Symbol"),
         field<&R::token1_symbol>("token1Symbol"), field<&R::token0_decimals>("token0Decimals"),
         field<&R::token1_decimals>("token1Decimals"), field<&R::created_at_timestamp>("createdAtTimestamp"),
         field<&R::created_at_block>("createdAtBlock"), field<&R::fee_tier>("feeTier"),
         field<&R::tick_spacing>("tickSpacing")}};
    return d;
}

// Unlike the Compound calls twin, callName comes after traceIndex, and there is no marketAddress
// or value column.
const serde::StructDesc& GQlUniswapV3PoolCallsTimeseries::serde_desc() {
    using R = GQlUniswapV3PoolCallsTimeseries;
    static const serde::StructDesc d{"GQlUniswapV3PoolCallsTimeseries",
                                     {field<&R::timestamp>("timestamp"), field<&R::block_number>("blockNumber"),
                                      field<&R::trace_index>("traceIndex"), field<&R::call_name>("callName"),
                                      field<&R::from>("from"), arguments_field<&R::data>("data")}};
    return d;
}

// The tick is a signed 32-bit integer, and the square-root price ratio is a text of decimal
// digits.
const serde::StructDesc& GQlUniswapV3PoolSlot0Data::serde_desc() {
    using R = GQlUniswapV3PoolSlot0Data;
    static const serde::StructDesc d{"GQlUniswapV3PoolSlot0Data",
                                     {field<&R::timestamp>("timestamp"), field<&R::block_number>("blockNumber"),
                                      field<&R::tick>("tick"), field<&R::sqrt_price_ratio_x96>("sqrtPriceRatioX96")}};
    return d;
}

// Keys and their order match the selection in kUniswapV3TokenPairPoolsDocument, one column per
// key. The fee tier and the three USD figures are optional doubles, so a null entry is accepted.
const serde::StructDesc& GQlUniswapV3TokenPairPools::serde_desc() {
    using R = GQlUniswapV3TokenPairPools;
    static const serde::StructDesc d{
        "GQlUniswapV3TokenPairPools",
        {field<&R::pool_address>("poolAddress"), field<&R::created_at>("createdAt"),
         field<&R::token0_address>("token0Address"), field<&R::token0_symbol>("token0Symbol"),
         field<&R::token0_decimals>("token0Decimals"), field<&R::token1_address>("token1Address"),
         field<&R::token1_symbol>("token1Symbol"), field<&R::token1_decimals>("token1Decimals"),
         field<&R::fee_tier>("feeTier"), field<&R::evaluated_at>("evaluatedAt"),
         field<&R::total_value_locked_usd>("totalValueLockedUsd"), field<&R::volume_usd>("volumeUsd"),
         field<&R::fees_usd>("feesUsd")}};
    return d;
}

// Each exchange-rate entry is an optional double, so a null rate still yields a row with its
// timestamp and block number.
const serde::StructDesc& GQlUniswapV3PoolExchangeRateTimeseries::serde_desc() {
    using R = GQlUniswapV3PoolExchangeRateTimeseries;
    static const serde::StructDesc d{"GQlUniswapV3PoolExchangeRateTimeseries",
                                     {field<&R::timestamp>("timestamp"), field<&R::block_number>("blockNumber"),
                                      field<&R::exchange_rate>("exchangeRate")}};
    return d;
}

// tokenId may be null per entry, and lpAmount is kept as decimal texts.
const serde::StructDesc& GQlUniswapV3PoolLiquidityPositions::serde_desc() {
    using R = GQlUniswapV3PoolLiquidityPositions;
    static const serde::StructDesc d{
        "GQlUniswapV3PoolLiquidityPositions",
        {field<&R::token_id>("tokenId"), field<&R::owner>("owner"), field<&R::tick_lower>("tickLower"),
         field<&R::tick_upper>("tickUpper"), field<&R::lp_amount>("lpAmount"),
         field<&R::initial_timestamp>("initialTimestamp"), field<&R::latest_timestamp>("latestTimestamp"),
         field<&R::nb_event>("nbEvent")}};
    return d;
}

}  // namespace orv::ledra
