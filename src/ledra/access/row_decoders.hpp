// The row descriptions of the streamed market-data queries, and their decoders.
//
// Every value is checked on the way in: a negative number in an unsigned field, token decimals
// outside 0..255 or a text that is no number is a row-decoding error naming the column; only
// SQL NULL in an optional column is an absent value (NULL token decimals read as 18).
#pragma once

#include <cstdint>
#include <vector>

#include "base/time/utc_time.hpp"
#include "ledra/access/row_desc.hpp"
#include "ledra/records/compound_v2_rows.hpp"
#include "ledra/records/token_rows.hpp"
#include "ledra/records/uniswap_v3_rows.hpp"
#include "sim/checksum/eth_addr.hpp"
#include "sim/wallet/big_uint.hpp"

namespace orv::ledra {

// A call trace of a pool, before its calldata is decoded.
struct UniswapV3PoolCallTraceRow {
    UtcTime timestamp;
    std::uint64_t block_number = 0;  // a negative column is a decoding error
    std::uint32_t trace_index = 0;   // likewise
    sim::EthAddr from;
    std::vector<std::uint8_t> calldata;  // the 4-byte selector, then the argument words
    friend bool operator==(const UniswapV3PoolCallTraceRow&, const UniswapV3PoolCallTraceRow&) = default;
};

// A pool's square-root price at a swap, before it becomes an exchange rate.
struct UniswapV3PoolSqrtPriceRow {
    UtcTime timestamp;
    std::uint64_t block_number = 0;  // a negative column is a decoding error
    sim::BigUint sqrt_price_x96;
    friend bool operator==(const UniswapV3PoolSqrtPriceRow&, const UniswapV3PoolSqrtPriceRow&) = default;
};

// Columns: number, timestamp.
const RowDesc<BlockInfo>& block_info_row();
// Columns: timestamp, close_factor, liquidation_incentive.
const RowDesc<CompoundV2GlobalsRowData>& compound_v2_globals_row();
// Columns: symbol, underlying, address, underlying_address.
const RowDesc<CompoundV2MarketListRowData>& market_list_row();
// Columns: pool, created_at_block_timestamp, token0, token0_symbol, token0_decimals, token1,
// token1_symbol, token1_decimals, fee_tier, evaluated_at, total_value_locked_usd, volume_usd,
// fees_usd.
const RowDesc<UniswapV3TokenPairPoolsRowData>& token_pair_pool_row();
// Columns: timestamp, evt_block_number, sqrt_price_x96 (a decimal text).
const RowDesc<UniswapV3PoolSqrtPriceRow>& pool_sqrt_price_row();
// Columns: call_block_time, call_block_number, call_tx_index, from, call_data_inputs.
const RowDesc<UniswapV3PoolCallTraceRow>& pool_call_trace_row();

GetResult<BlockInfo> block_info_from_row(const DbRow& row);
GetResult<CompoundV2GlobalsRowData> compound_v2_globals_from_row(const DbRow& row);
GetResult<CompoundV2MarketListRowData> market_list_from_row(const DbRow& row);
GetResult<UniswapV3TokenPairPoolsRowData> token_pair_pool_from_row(const DbRow& row);
GetResult<UniswapV3PoolSqrtPriceRow> pool_sqrt_price_from_row(const DbRow& row);
GetResult<UniswapV3PoolCallTraceRow> pool_call_trace_from_row(const DbRow& row);

}  // namespace orv::ledra
