// The calls made to one Uniswap v3 pool's `mint`, `burn`, `swap` and `collect` over an interval
// of blocks or time (`uniswap_v3_pool_calls`): one row per call with its block time and number,
// the index of its transaction in the block, the function's name, the transaction's sender and
// the call's decoded arguments. These are the history a backtest replays.
//
// The SQL side reads the database's call traces (so calls through routers and position managers
// are found too) on the StarRocks database only, which must be configured ("StarRocks driver is
// not available"); each calldata is decoded with the pool ABI. Rows come in block, transaction
// and call-tree order.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "finance/chain.hpp"
#include "ledra/access/row_decoders.hpp"
#include "ledra/decode/pool_abi.hpp"
#include "ledra/queries/frame.hpp"
#include "ledra/records/uniswap_v3_rows.hpp"
#include "sim/errors/simulator_error.hpp"

namespace orv::ledra {

extern const std::string_view kUniswapV3PoolCallsDocument;
extern const SqlRequest kUniswapV3PoolCallsRequest;

QueryResult<UniswapV3PoolCallsResult> uniswap_v3_pool_calls(const ConnectionDescriptor& settings,
                                                            const sim::Asset& contract,
                                                            const finance::BlockNumberOrTimestamp& begin,
                                                            const std::optional<finance::BlockNumberOrTimestamp>& end,
                                                            std::optional<std::uint32_t> limit,
                                                            std::optional<std::uint32_t> offset);

// `contract_address`, `function_selection` (the four selectors as 8 upper-case digits), the
// bounds (`begin_block_number` or `begin_timestamp`, the same for `end`) and the paging.
serde::Object uniswap_v3_pool_calls_context(const ContractAbi& abi, const sim::EthAddr& contract,
                                            const finance::BlockNumberOrTimestamp& begin,
                                            const std::optional<finance::BlockNumberOrTimestamp>& end,
                                            std::optional<std::uint32_t> limit, std::optional<std::uint32_t> offset);

// One traced call made a row: its calldata decoded with `abi`, the function's name with its first
// letter in upper case ("Mint", "Burn", "Swap", "Collect"). The decoder's error when the calldata
// is no call of the four ("Cannot match function selector 0x…", "Function … not supported", or
// too short).
QueryResult<UniswapV3PoolCallsRowData> pool_call_from_trace(UniswapV3PoolCallTraceRow trace, const ContractAbi& abi);

// Runs the statement and makes every traced call a row as it arrives (columns: call_block_time,
// call_block_number, call_tx_index, from, call_data_inputs). A row that does not decode ends it
// with "FaillibleIteratorError: …", a calldata that does not with the decoder's error.
QueryResult<UniswapV3PoolCallsResult> pool_calls_from_statement(const RenderedSql& rendered, const ContractAbi& abi);

}  // namespace orv::ledra
