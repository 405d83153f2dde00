// The descriptions of the market-data rows.
#include "ledra/records/field_forms.hpp"
#include "ledra/records/token_rows.hpp"
#include "ledra/records/uniswap_v3_rows.hpp"
#include "serde/small_values.hpp"

namespace orv::ledra {

using serde::field;

// The field order fixes the JSON key order and the positions in the key-less MessagePack arrays of
// the cache, so reordering these entries changes what is written and what older cache files read
// back as.
const serde::StructDesc& UniswapV3PoolCallsRowData::serde_desc() {
    using R = UniswapV3PoolCallsRowData;
    static const serde::StructDesc d{"UniswapV3PoolCallsRowData",
                                     {field<&R::timestamp>("timestamp"), field<&R::block_number>("block_number"),
                                      field<&R::trace_index>("trace_index"), field<&R::call_name>("call_name"),
                                      field<&R::from>("from"), field<&R::data>("data")}};
    return d;
}

// Four fields in this order make up each slot0 row in every written form; sqrt_price_ratio_x96
// keeps its member name as its key.
const serde::StructDesc& UniswapV3PoolSlot0Data::serde_desc() {
    using R = UniswapV3PoolSlot0Data;
    static const serde::StructDesc d{"UniswapV3PoolSlot0Data",
                                     {field<&R::timestamp>("timestamp"), field<&R::block_number>("block_number"),
                                      field<&R::tick>("tick"), field<&R::sqrt_price_ratio_x96>("sqrt_price_ratio_x96")}};
    return d;
}

// The keys are the snake_case member names, not the camelCase names (tokenId, nbEvent) of the
// GraphQL columns these rows are filled from.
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

// Five fields, address first, in declaration order; the key names equal the member names.
const serde::StructDesc& TokenInfo::serde_desc() {
    using R = TokenInfo;
    static const serde::StructDesc d{"TokenInfo",
                                     {field<&R::address>("address"), field<&R::name>("name"), field<&R::symbol>("symbol"),
                                      field<&R::decimals>("decimals"), field<&R::verified>("verified")}};
    return d;
}

// call_name comes first here, while the Uniswap calls row starts with timestamp; each row's cached
// array follows its own list.
const serde::StructDesc& CompoundV2MarketCallsRowData::serde_desc() {
    using R = CompoundV2MarketCallsRowData;
    static const serde::StructDesc d{
        "CompoundV2MarketCallsRowData",
        {field<&R::call_name>("call_name"), field<&R::timestamp>("timestamp"), field<&R::block_number>("block_number"),
         field<&R::trace_index>("trace_index"), field<&R::from>("from"), field<&R::market_address>("market_address"),
         field<&R::data>("data"), field<&R::value>("value")}};
    return d;
}

// Three fields: timestamp, block_number, then borrow_index as a big integer.
const serde::StructDesc& CompoundV2MarketBorrowIndex::serde_desc() {
    using R = CompoundV2MarketBorrowIndex;
    static const serde::StructDesc d{"CompoundV2MarketBorrowIndex",
                                     {field<&R::timestamp>("timestamp"), field<&R::block_number>("block_number"),
                                      field<&R::borrow_index>("borrow_index")}};
    return d;
}

namespace {

// Kept in the unnamed namespace so only the Serde<sim::BlockInfo> specialisation below reaches it;
// the framework sees the simulator's block record as a struct of number then timestamp.
const serde::StructDesc& block_info_desc() {
    using R = sim::BlockInfo;
    static const serde::StructDesc d{"BlockInfo", {field<&R::number>("number"), field<&R::timestamp>("timestamp")}};
    return d;
}

}  // namespace

}  // namespace orv::ledra

namespace orv::serde {

// Reading and writing share one description, so a written block reads back field for field;
// read_struct fills the described members through the object's address.
Status Serde<sim::BlockInfo>::read(Reader& r, sim::BlockInfo& out) { return read_struct(r, ledra::block_info_desc(), &out); }
Status Serde<sim::BlockInfo>::write(Writer& w, const sim::BlockInfo& v) {
    return write_struct(w, ledra::block_info_desc(), &v);
}

}  // namespace orv::serde
