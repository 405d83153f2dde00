/*
 * Builds the row descriptions of the streamed market-data queries and decodes rows with them. Each
 * description function holds a function-local static RowDesc, built on its first call and returned
 * by reference after that. A description lists, for each select-list position, the record member
 * it fills and the getter that reads it: its own getter for addresses, unsigned counts, token
 * decimals and big integers, otherwise the getter of the member's type. Each *_from_row function
 * passes a row and its description to decode_row, which reads the columns in listed order and
 * stops at the first column-decode error.
 */
#include "ledra/access/row_decoders.hpp"

namespace orv::ledra {

const RowDesc<BlockInfo>& block_info_row() {
    // Built once, on the first call: C++ initializes a function-local static exactly once, even
    // when first calls run concurrently.
    static const RowDesc<BlockInfo> d{{
        column<&BlockInfo::number, get_u64_from_i64>(0, "number"),
        column<&BlockInfo::timestamp>(1, "timestamp"),
    }};
    return d;
}

const RowDesc<CompoundV2GlobalsRowData>& compound_v2_globals_row() {
    using R = CompoundV2GlobalsRowData;
    static const RowDesc<R> d{{
        column<&R::timestamp>(0, "timestamp"),
        column<&R::close_factor>(1, "close_factor"),
        column<&R::liquidation_incentive>(2, "liquidation_incentive"),
    }};
    return d;
}

const RowDesc<CompoundV2MarketListRowData>& market_list_row() {
    using R = CompoundV2MarketListRowData;
    static const RowDesc<R> d{{
        column<&R::symbol>(0, "symbol"),
        column<&R::underlying_symbol>(1, "underlying"),
        column<&R::market_address, get_address>(2, "address"),
        column<&R::underlying_address, get_address>(3, "underlying_address"),
    }};
    return d;
}

const RowDesc<UniswapV3TokenPairPoolsRowData>& token_pair_pool_row() {
    using R = UniswapV3TokenPairPoolsRowData;
    // Positions 4 and 7 go through get_token_decimals: a NULL reads as 18, and a value such as 300
    // is an error rather than its low byte 44.
    static const RowDesc<R> d{{
        column<&R::pool_address, get_address>(0, "pool"),
        column<&R::created_at>(1, "created_at_block_timestamp"),
        column<&R::token0_address, get_address>(2, "token0"),
        column<&R::token0_symbol>(3, "token0_symbol"),
        column<&R::token0_decimals, get_token_decimals>(4, "token0_decimals"),
        column<&R::token1_address, get_address>(5, "token1"),
        column<&R::token1_symbol>(6, "token1_symbol"),
        column<&R::token1_decimals, get_token_decimals>(7, "token1_decimals"),
        column<&R::fee_tier>(8, "fee_tier"),
        column<&R::evaluated_at>(9, "evaluated_at"),
        column<&R::total_value_locked_usd>(10, "total_value_locked_usd"),
        column<&R::volume_usd>(11, "volume_usd"),
        column<&R::fees_usd>(12, "fees_usd"),
    }};
    return d;
}

const RowDesc<UniswapV3PoolSqrtPriceRow>& pool_sqrt_price_row() {
    using R = UniswapV3PoolSqrtPriceRow;
    static const RowDesc<R> d{{
        column<&R::timestamp>(0, "timestamp"),
        column<&R::block_number, get_u64_from_i64>(1, "evt_block_number"),
        column<&R::sqrt_price_x96, get_biguint_text>(2, "sqrt_price_x96"),
    }};
    return d;
}

const RowDesc<UniswapV3PoolCallTraceRow>& pool_call_trace_row() {
    using R = UniswapV3PoolCallTraceRow;
    // calldata names no getter, so the byte-vector getter (get_bytes) reads it; a negative
    // call_tx_index is an error, not a large uint32.
    static const RowDesc<R> d{{
        column<&R::timestamp>(0, "call_block_time"),
        column<&R::block_number, get_u64_from_i64>(1, "call_block_number"),
        column<&R::trace_index, get_u32_from_i32>(2, "call_tx_index"),
        column<&R::from, get_address>(3, "from"),
        column<&R::calldata>(4, "call_data_inputs"),
    }};
    return d;
}

GetResult<BlockInfo> block_info_from_row(const DbRow& row) { return decode_row(row, block_info_row()); }
GetResult<CompoundV2GlobalsRowData> compound_v2_globals_from_row(const DbRow& row) {
    return decode_row(row, compound_v2_globals_row());
}
GetResult<CompoundV2MarketListRowData> market_list_from_row(const DbRow& row) { return decode_row(row, market_list_row()); }
GetResult<UniswapV3TokenPairPoolsRowData> token_pair_pool_from_row(const DbRow& row) {
    return decode_row(row, token_pair_pool_row());
}
GetResult<UniswapV3PoolSqrtPriceRow> pool_sqrt_price_from_row(const DbRow& row) {
    return decode_row(row, pool_sqrt_price_row());
}
GetResult<UniswapV3PoolCallTraceRow> pool_call_trace_from_row(const DbRow& row) {
    return decode_row(row, pool_call_trace_row());
}

}  // namespace orv::ledra
