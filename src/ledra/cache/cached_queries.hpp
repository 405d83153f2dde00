// The cached entry of each market-data query: the query's arguments rendered as its argument
// text (one item per parameter, in the query's order), the query itself handed unstarted to the
// cached call, which runs it only when the cache action needs it. Every caller of a query
// (market-data provider, simulator source, pool loaders, historical generator) goes through
// these, so all obey the same cache settings and share the same cache files.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "finance/chain.hpp"
#include "ledra/access/secrets.hpp"
#include "ledra/access/settings.hpp"
#include "ledra/cache/settings.hpp"
#include "ledra/queries/frame.hpp"
#include "ledra/queries/token_queries.hpp"
#include "ledra/records/compound_v2_rows.hpp"
#include "ledra/records/token_rows.hpp"
#include "ledra/records/uniswap_v3_rows.hpp"
#include "sim/errors/simulator_error.hpp"

namespace orv::ledra::cache {

using finance::Blockchain;
using finance::BlockNumberOrTimestamp;

// Each entry returns its query's result through the cache under the given settings. The connection
// serves the query and supplies the secrets kept out of the log, but it is not part of the cache
// key. This one returns token info for one descriptor on one chain.
QueryResult<TokenInfoResult> cached_token_info(const CacheLoggerSettings& cache, const ConnectionDescriptor& connection,
                                               Blockchain blockchain, const TokenDescriptor& descriptor);
// Every token's info on a chain; the chain is the whole key, so each chain has one cache file.
QueryResult<AllTokenInfoResult> cached_all_token_info(const CacheLoggerSettings& cache,
                                                      const ConnectionDescriptor& connection, Blockchain blockchain);
// Blocks between optional bounds, paged by optional limit and offset. Every parameter, absent or
// present, becomes an item of the key, so an absent limit and a given one cache apart.
QueryResult<BlocksFromIntervalResult> cached_blocks_from_interval(
    const CacheLoggerSettings& cache, const ConnectionDescriptor& connection, Blockchain blockchain,
    const std::optional<BlockNumberOrTimestamp>& begin, const std::optional<BlockNumberOrTimestamp>& end,
    std::optional<std::uint32_t> limit, std::optional<std::uint32_t> offset);
// Compound v2 globals over an interval whose bounds are both optional.
QueryResult<CompoundV2GlobalsResult> cached_compound_v2_globals(const CacheLoggerSettings& cache,
                                                                const ConnectionDescriptor& connection,
                                                                const std::optional<BlockNumberOrTimestamp>& begin,
                                                                const std::optional<BlockNumberOrTimestamp>& end);
// The Compound v2 market list. It takes no query parameters, so all calls with one cache setting
// share a single key.
QueryResult<CompoundV2MarketListResult> cached_compound_v2_market_list(const CacheLoggerSettings& cache,
                                                                       const ConnectionDescriptor& connection);

// One market's snapshot at an optional point. exclusive_upper_bound is part of the key, so true
// and false are cached separately.
QueryResult<CompoundV2MarketSnapshotResult> cached_compound_v2_market_snapshot(
    const CacheLoggerSettings& cache, const ConnectionDescriptor& connection, const sim::Asset& market,
    bool exclusive_upper_bound, const std::optional<BlockNumberOrTimestamp>& at);
// One market's borrow index for the given event type at an optional point; the event type text
// enters the key as given.
QueryResult<CompoundV2MarketBorrowIndexResult> cached_compound_v2_market_borrow_index(
    const CacheLoggerSettings& cache, const ConnectionDescriptor& connection, const sim::Asset& market,
    const std::string& event_type, const std::optional<BlockNumberOrTimestamp>& at);
// Calls on several markets over an interval with a required start and optional end, limit and
// offset. The order of markets is part of the key.
QueryResult<CompoundV2MarketCallsResult> cached_compound_v2_market_calls(
    const CacheLoggerSettings& cache, const ConnectionDescriptor& connection, const std::vector<sim::Asset>& markets,
    const BlockNumberOrTimestamp& begin, const std::optional<BlockNumberOrTimestamp>& end,
    std::optional<std::uint32_t> limit, std::optional<std::uint32_t> offset);

// Info of one Uniswap v3 pool, keyed by its contract alone.
QueryResult<UniswapV3PoolInfoResult> cached_uniswap_v3_pool_info(const CacheLoggerSettings& cache,
                                                                 const ConnectionDescriptor& connection,
                                                                 const sim::Asset& contract);
// Pools for token0, narrowed by token1 when it is given; an absent token1 is its own key.
QueryResult<UniswapV3TokenPairPoolsResult> cached_uniswap_v3_token_pair_pools(
    const CacheLoggerSettings& cache, const ConnectionDescriptor& connection, const TokenDescriptor& token0,
    const std::optional<TokenDescriptor>& token1);
// A pool's exchange rates over an interval with a required start, paged by optional limit and
// offset.
QueryResult<UniswapV3PoolExchangeRateResult> cached_uniswap_v3_pool_exchange_rate(
    const CacheLoggerSettings& cache, const ConnectionDescriptor& connection, const sim::Asset& contract,
    const BlockNumberOrTimestamp& begin, const std::optional<BlockNumberOrTimestamp>& end,
    std::optional<std::uint32_t> limit, std::optional<std::uint32_t> offset);
// A pool's liquidity positions at a point that must be given.
QueryResult<UniswapV3PoolLiquidityPositionsResult> cached_uniswap_v3_pool_liquidity_positions(
    const CacheLoggerSettings& cache, const ConnectionDescriptor& connection, const sim::Asset& contract,
    const BlockNumberOrTimestamp& at);
// A pool's slot0 data at an optional point.
QueryResult<UniswapV3PoolSlot0Result> cached_uniswap_v3_pool_slot0_data(const CacheLoggerSettings& cache,
                                                                        const ConnectionDescriptor& connection,
                                                                        const sim::Asset& contract,
                                                                        const std::optional<BlockNumberOrTimestamp>& at);
// A pool's calls over an interval, paged. The arguments are keyed like the exchange rates but
// under this query's own name, so the files stay distinct.
QueryResult<UniswapV3PoolCallsResult> cached_uniswap_v3_pool_calls(
    const CacheLoggerSettings& cache, const ConnectionDescriptor& connection, const sim::Asset& contract,
    const BlockNumberOrTimestamp& begin, const std::optional<BlockNumberOrTimestamp>& end,
    std::optional<std::uint32_t> limit, std::optional<std::uint32_t> offset);

}  // namespace orv::ledra::cache
