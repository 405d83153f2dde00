// The description of one Uniswap v3 pool (`uniswap_v3_pool_info`): both tokens with their
// symbols and decimals, the pool's creation time and block, its fee tier and tick spacing. No
// record when the data source knows no such pool; that is no error.
//
// The SQL side reads `ethereum_uniswapv3_1.pools` joined twice with `ethereum.erc20_tokens` on
// the analytical database only; a token the token table lacks has no symbol and 18 decimals.
// The exchange-rate query runs the same statement (`pool_info_sql`) for the pool's decimals.
#pragma once

#include <string_view>

#include "ledra/access/row_desc.hpp"
#include "ledra/queries/frame.hpp"
#include "ledra/records/uniswap_v3_rows.hpp"
#include "sim/checksum/eth_addr.hpp"
#include "sim/errors/simulator_error.hpp"

namespace orv::ledra {

using sim::Asset;

extern const std::string_view kUniswapV3PoolInfoDocument;
extern const SqlRequest kUniswapV3PoolInfoRequest;

QueryResult<UniswapV3PoolInfoResult> uniswap_v3_pool_info(const ConnectionDescriptor& settings, const Asset& contract);

// The statement's context: `contract_address`, the 40 lower-case digits without "0x".
serde::Object uniswap_v3_pool_info_context(const sim::EthAddr& contract);

// Columns: token0, token1 (bytes, at most 20), t0.symbol, t1.symbol, the two decimals (0..255),
// created_at_timestamp, created_at_block (not negative), fee_tier (a decimal), tick_spacing; a
// last column `abi` is not read.
const RowDesc<UniswapV3PoolInfo>& pool_info_row();

// The SQL side on an open connection: the first row of the statement, or none.
QueryResult<UniswapV3PoolInfoResult> pool_info_sql(const SqlConnection& connection, const sim::EthAddr& contract);

}  // namespace orv::ledra
