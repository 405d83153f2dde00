// The descriptions of the Compound v2 rows.
#include "ledra/records/compound_v2_rows.hpp"

#include "serde/small_values.hpp"

namespace orv::ledra {

using serde::field;

// The row's keys are its snake-case member names, unlike the camel-case keys of its GraphQL twin.
// The description is a function-local static, built once on the first call and returned by
// reference afterwards.
const serde::StructDesc& CompoundV2GlobalsRowData::serde_desc() {
    using R = CompoundV2GlobalsRowData;
    static const serde::StructDesc d{"CompoundV2GlobalsRowData",
                                     {field<&R::timestamp>("timestamp"), field<&R::close_factor>("close_factor"),
                                      field<&R::liquidation_incentive>("liquidation_incentive")}};
    return d;
}

const serde::StructDesc& CompoundV2MarketListRowData::serde_desc() {
    using R = CompoundV2MarketListRowData;
    static const serde::StructDesc d{
        "CompoundV2MarketListRowData",
        {field<&R::symbol>("symbol"), field<&R::underlying_symbol>("underlying_symbol"),
         field<&R::market_address>("market_address"), field<&R::underlying_address>("underlying_address")}};
    return d;
}

// `data` goes through json_object_field, so a MessagePack nil reads back as the empty object,
// which is also the member's default. `value` is optional and, when present, uses the U256 forms:
// hexadecimal text or 32 big-endian bytes.
const serde::StructDesc& CompoundV2MarketCallsRowData::serde_desc() {
    using R = CompoundV2MarketCallsRowData;
    static const serde::StructDesc d{
        "CompoundV2MarketCallsRowData",
        {field<&R::call_name>("call_name"), field<&R::timestamp>("timestamp"), field<&R::block_number>("block_number"),
         field<&R::trace_index>("trace_index"), field<&R::from>("from"), field<&R::market_address>("market_address"),
         json_object_field<&R::data>("data"), field<&R::value>("value")}};
    return d;
}

// block_number_field makes the block number saturating on read, so a negative source value gives
// 0. It is written wrapped as the newtype "BlockNumber".
const serde::StructDesc& CompoundV2MarketBorrowIndex::serde_desc() {
    using R = CompoundV2MarketBorrowIndex;
    static const serde::StructDesc d{"CompoundV2MarketBorrowIndex",
                                     {field<&R::timestamp>("timestamp"), block_number_field<&R::block_number>("block_number"),
                                      field<&R::borrow_index>("borrow_index")}};
    return d;
}

// event_block_number gets the same saturating form as the borrow index's block number, while
// event_index and underlying_decimals stay plain fields. Each optional rate-model parameter may be
// absent in any source.
const serde::StructDesc& CompoundV2MarketSnapshot::serde_desc() {
    using R = CompoundV2MarketSnapshot;
    static const serde::StructDesc d{
        "CompoundV2MarketSnapshot",
        {field<&R::timestamp>("timestamp"), block_number_field<&R::event_block_number>("event_block_number"),
         field<&R::event_index>("event_index"), field<&R::underlying_decimals>("underlying_decimals"),
         field<&R::underlying_price_eth>("underlying_price_eth"), field<&R::underlying_price_usd>("underlying_price_usd"),
         field<&R::cash>("cash"), field<&R::exchange_rate>("exchange_rate"),
         field<&R::collateral_factor>("collateral_factor"), field<&R::reserve_factor>("reserve_factor"),
         field<&R::reserves>("reserves"), field<&R::total_supply>("total_supply"), field<&R::borrow_rate>("borrow_rate"),
         field<&R::total_borrow>("total_borrow"), field<&R::supply_rate>("supply_rate"),
         field<&R::utilization>("utilization"), field<&R::multiplier>("multiplier"), field<&R::base_rate>("base_rate"),
         field<&R::multiplier_per_block>("multiplier_per_block"),
         field<&R::jump_multiplier_per_block>("jump_multiplier_per_block"),
         field<&R::blocks_per_year>("blocks_per_year"), field<&R::kink>("kink"),
         field<&R::base_rate_per_block>("base_rate_per_block")}};
    return d;
}

}  // namespace orv::ledra
