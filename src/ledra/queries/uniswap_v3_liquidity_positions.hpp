// The liquidity positions a Uniswap v3 pool holds at a point in time
// (`uniswap_v3_pool_liquidity_positions`): per position its token id (none for a position held
// directly in the pool), owner, tick range, liquidity, the times of its first and latest events
// and its number of events. Only positions with liquidity left are listed.
//
// The SQL side reads the position manager's events (`ethereum_uniswapv3_1.nft_manager_events`
// with `token_id_info`) and the pool's own Mint and Burn events (`ethereum_uniswapv3_1.events`)
// on the analytical database only. The liquidity comes scaled by the pool's decimal scaling:
// half the sum of its tokens' decimals, as the amount's number of fraction digits.
#pragma once

#include <string_view>

#include "finance/chain.hpp"
#include "ledra/access/row_desc.hpp"
#include "ledra/queries/frame.hpp"
#include "ledra/records/uniswap_v3_rows.hpp"
#include "sim/errors/simulator_error.hpp"

namespace orv::ledra {

extern const std::string_view kUniswapV3PoolLiquidityPositionsDocument;
extern const SqlRequest kUniswapV3PoolLiquidityPositionsRequest;

QueryResult<UniswapV3PoolLiquidityPositionsResult> uniswap_v3_pool_liquidity_positions(
    const ConnectionDescriptor& settings, const sim::Asset& contract, const finance::BlockNumberOrTimestamp& at);

// `contract_address`, then `timestamp` (the UTC text) or `block_number` (a number).
serde::Object uniswap_v3_pool_liquidity_positions_context(const sim::EthAddr& contract,
                                                          const finance::BlockNumberOrTimestamp& at);

// Columns, read in this order: scaling (the amount's scale), token_id (NULL: none; not
// negative), owner (bytes, at most 20), tick_lower, tick_upper (32 bits), liquidity (a decimal
// whose integer part is the amount's digits), initial_date, latest_date, nb_event (32 bits).
const RowDesc<UniswapV3PoolTokenidsRowData>& liquidity_position_row();

}  // namespace orv::ledra
