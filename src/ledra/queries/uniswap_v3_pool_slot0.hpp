// A Uniswap v3 pool's slot0 at a point in history (`uniswap_v3_pool_slot0_data`): the tick and
// the square-root price set by the pool's last `Swap` or `Initialize` event at or before the
// point (a block number or a time; none means the newest), with that event's block and block
// time. No record when the pool had no such event by then; that is no error.
//
// The SQL side reads `ethereum.logs` (and `blocks` for a block number) on the analytical
// database only and decodes the log with the pool ABI.
#pragma once

#include <optional>
#include <string_view>

#include "finance/chain.hpp"
#include "ledra/queries/frame.hpp"
#include "ledra/records/uniswap_v3_rows.hpp"
#include "sim/errors/simulator_error.hpp"

namespace orv::ledra {

extern const std::string_view kUniswapV3PoolSlot0DataDocument;
extern const SqlRequest kUniswapV3PoolSlot0DataRequest;

QueryResult<UniswapV3PoolSlot0Result> uniswap_v3_pool_slot0_data(const ConnectionDescriptor& settings,
                                                                 const sim::Asset& contract,
                                                                 const std::optional<finance::BlockNumberOrTimestamp>& at);

// `contract_address`, then `block_number` (a number) or `date` (the UTC text) when `at` is given.
serde::Object uniswap_v3_pool_slot0_data_context(const sim::EthAddr& contract,
                                                 const std::optional<finance::BlockNumberOrTimestamp>& at);

}  // namespace orv::ledra
