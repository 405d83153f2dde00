// A Uniswap v3 pool's exchange-rate series over an interval (`uniswap_v3_pool_exchange_rate`):
// whole units of token1 per whole unit of token0, one row per block in which the pool swapped,
// after the block's last swap, preceded by the rate in force at the start of the interval (the
// last swap at or before it).
//
// The SQL side first reads the pool's description for its tokens' decimals (none when the
// database knows no such pool: the series is absent, which is neither an empty series nor an
// error), then the pool's Swap events from `ethereum_uniswapv3_1.events` on the analytical
// database only, and turns each square-root price into a rate (uniswap_v3_rate.hpp). Over
// GraphQL the service sends the rates ready-made; a null rate is NaN.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "finance/chain.hpp"
#include "ledra/queries/frame.hpp"
#include "ledra/records/uniswap_v3_rows.hpp"
#include "sim/errors/simulator_error.hpp"

namespace orv::ledra {

extern const std::string_view kUniswapV3PoolExchangeRateDocument;
extern const SqlRequest kUniswapV3PoolExchangeRateRequest;

QueryResult<UniswapV3PoolExchangeRateResult> uniswap_v3_pool_exchange_rate(
    const ConnectionDescriptor& settings, const sim::Asset& contract, const finance::BlockNumberOrTimestamp& begin,
    const std::optional<finance::BlockNumberOrTimestamp>& end, std::optional<std::uint32_t> limit,
    std::optional<std::uint32_t> offset);

// `contract_address`, the bounds (`begin_block_number` or `begin_timestamp`, the same for `end`)
// and the paging.
serde::Object uniswap_v3_pool_exchange_rate_context(const sim::EthAddr& contract,
                                                    const finance::BlockNumberOrTimestamp& begin,
                                                    const std::optional<finance::BlockNumberOrTimestamp>& end,
                                                    std::optional<std::uint32_t> limit,
                                                    std::optional<std::uint32_t> offset);

}  // namespace orv::ledra
