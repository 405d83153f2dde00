/*
 * Wraps each market-data query in the cache. Every public function builds an ArgumentText from its
 * parameters and names its query. It passes both, together with the query itself as an unstarted
 * lambda, to run. run adds the connection's secrets and hands everything to cached_call. The query
 * name and argument text together form the call text and the cache file name, so the text each
 * function builds is the cache's key on disk. The helpers in the unnamed namespace turn block
 * points, counts and chains into the value forms that text uses.
 */
#include "ledra/cache/cached_queries.hpp"

#include "ledra/access/error.hpp"
#include "ledra/cache/cached_call.hpp"
#include "ledra/queries/compound_v2_market_calls.hpp"
#include "ledra/queries/compound_v2_market_state.hpp"
#include "ledra/queries/reference_queries.hpp"
#include "ledra/queries/uniswap_v3_exchange_rate.hpp"
#include "ledra/queries/uniswap_v3_liquidity_positions.hpp"
#include "ledra/queries/uniswap_v3_pool_calls.hpp"
#include "ledra/queries/uniswap_v3_pool_info.hpp"
#include "ledra/queries/uniswap_v3_pool_slot0.hpp"
#include "ledra/queries/uniswap_v3_token_pair_pools.hpp"

namespace orv::ledra::cache {

namespace {

// A block number or time in its text form; every point in every argument text passes through here,
// so equal points render alike across queries.
std::string point(const BlockNumberOrTimestamp& p) { return finance::block_number_or_timestamp_text(p); }
// Absent stays absent, which add_option writes as "None"; a present point becomes the point's own
// form, later wrapped as "Some(...)".
std::optional<std::string> point(const std::optional<BlockNumberOrTimestamp>& p) { return optional_form(p, [](const auto& v) { return point(v); }); }
// Limits and offsets in decimal: a limit of 500 becomes "500" and then "limit = Some(500)" in the
// text, while an absent one gives "limit = None".
std::optional<std::string> number(std::optional<std::uint32_t> n) {
    return optional_form(n, [](std::uint32_t v) { return std::to_string(v); });
}
// The blockchain's name as finance::to_string renders it, held in a std::string.
std::string chain(Blockchain b) { return std::string(finance::to_string(b)); }

// A pool's rows over an interval, paged: the arguments of the exchange rates and the pool calls.
ArgumentText pool_interval(const sim::Asset& contract, const BlockNumberOrTimestamp& begin,
                           const std::optional<BlockNumberOrTimestamp>& end, std::optional<std::uint32_t> limit,
                           std::optional<std::uint32_t> offset) {
    ArgumentText out;
    // Items go in this order, contract first. Reordering them, renaming a key or changing a value
    // form changes the argument text and so the hash, and cache files written before no longer
    // match.
    out.add("contract", contract.debug())
        .add("begin", point(begin))
        .add_option("end", point(end))
        .add_option("limit", number(limit))
        .add_option("offset", number(offset));
    return out;
}

// The entry's common part: the arguments' text and the query, run through the cached call.
template <class T, class Query>
QueryResult<T> run(const CacheLoggerSettings& cache, const ConnectionDescriptor& connection, std::string_view name,
                   const ArgumentText& arguments, Query query) {
    // The secrets derived from the connection travel with the call so that failure text reaching
    // the call log can be redacted with them.
    const std::vector<Secret> secrets = connection_secrets(connection);
    // Only the query name and the argument text key the cache; the connection is not in the text,
    // so calls through different connections with equal arguments share one cache file.
    return cached_call<T>(cache, name, arguments.text(), std::move(query), secrets);
}

}  // namespace

// Keyed by the chain and the descriptor's text. The lambda captures the parameters by reference,
// and token_info runs only if cached_call invokes it.
QueryResult<TokenInfoResult> cached_token_info(const CacheLoggerSettings& cache, const ConnectionDescriptor& connection,
                                               Blockchain blockchain, const TokenDescriptor& descriptor) {
    return run<TokenInfoResult>(
        cache, connection, "token_info",
        ArgumentText().add("blockchain", chain(blockchain)).add("descriptor", descriptor.to_string()),
        [&] { return token_info(connection, blockchain, descriptor); });
}

// One item only, for example "blockchain = Ethereum", which gives the call text
// all_token_info(blockchain = Ethereum).
QueryResult<AllTokenInfoResult> cached_all_token_info(const CacheLoggerSettings& cache,
                                                      const ConnectionDescriptor& connection, Blockchain blockchain) {
    return run<AllTokenInfoResult>(cache, connection, "all_token_info", ArgumentText().add("blockchain", chain(blockchain)),
                                   [&] { return all_token_info(connection, blockchain); });
}

// Every bound and page parameter is written even when absent. A call with no bounds and limit 10
// gives "blockchain = Ethereum, begin = None, end = None, limit = Some(10), offset = None".
QueryResult<BlocksFromIntervalResult> cached_blocks_from_interval(
    const CacheLoggerSettings& cache, const ConnectionDescriptor& connection, Blockchain blockchain,
    const std::optional<BlockNumberOrTimestamp>& begin, const std::optional<BlockNumberOrTimestamp>& end,
    std::optional<std::uint32_t> limit, std::optional<std::uint32_t> offset) {
    return run<BlocksFromIntervalResult>(cache, connection, "blocks_from_interval",
                                         ArgumentText()
                                             .add("blockchain", chain(blockchain))
                                             .add_option("begin", point(begin))
                                             .add_option("end", point(end))
                                             .add_option("limit", number(limit))
                                             .add_option("offset", number(offset)),
                                         [&] { return blocks_from_interval(connection, blockchain, begin, end, limit, offset); });
}

// Both bounds are optional. With neither given, the text is "begin = None, end = None", so the
// open interval has one cache file of its own.
QueryResult<CompoundV2GlobalsResult> cached_compound_v2_globals(const CacheLoggerSettings& cache,
                                                                const ConnectionDescriptor& connection,
                                                                const std::optional<BlockNumberOrTimestamp>& begin,
                                                                const std::optional<BlockNumberOrTimestamp>& end) {
    return run<CompoundV2GlobalsResult>(cache, connection, "compound_v2_globals",
                                        ArgumentText().add_option("begin", point(begin)).add_option("end", point(end)),
                                        [&] { return compound_v2_globals(connection, begin, end); });
}

// There are no arguments, so the text is empty and the call text is "compound_v2_market_list()";
// every call shares one cache file per directory.
QueryResult<CompoundV2MarketListResult> cached_compound_v2_market_list(const CacheLoggerSettings& cache,
                                                                       const ConnectionDescriptor& connection) {
    return run<CompoundV2MarketListResult>(cache, connection, "compound_v2_market_list", ArgumentText(),
                                           [&] { return compound_v2_market_list(connection); });
}

// The flag enters the text as "true" or "false". The text carries the market's full debug form,
// while the query receives only its address.
QueryResult<CompoundV2MarketSnapshotResult> cached_compound_v2_market_snapshot(
    const CacheLoggerSettings& cache, const ConnectionDescriptor& connection, const sim::Asset& market,
    bool exclusive_upper_bound, const std::optional<BlockNumberOrTimestamp>& at) {
    return run<CompoundV2MarketSnapshotResult>(
        cache, connection, "compound_v2_market_snapshot",
        ArgumentText()
            .add("market", market.debug())
            .add("exclusive_upper_bound", bool_form(exclusive_upper_bound))
            .add_option("at", point(at)),
        [&] { return compound_v2_market_snapshot(connection, market.address, exclusive_upper_bound, at); });
}

// event_type is written into the text as given, without quoting, and passed unchanged to the
// query.
QueryResult<CompoundV2MarketBorrowIndexResult> cached_compound_v2_market_borrow_index(
    const CacheLoggerSettings& cache, const ConnectionDescriptor& connection, const sim::Asset& market,
    const std::string& event_type, const std::optional<BlockNumberOrTimestamp>& at) {
    return run<CompoundV2MarketBorrowIndexResult>(
        cache, connection, "compound_v2_market_borrow_index",
        ArgumentText().add("market", market.debug()).add("event_type", event_type).add_option("at", point(at)),
        [&] { return compound_v2_market_borrow_index(connection, market.address, event_type, at); });
}

// The markets enter the text in the caller's order, so the same markets in another order make
// another cache file.
QueryResult<CompoundV2MarketCallsResult> cached_compound_v2_market_calls(
    const CacheLoggerSettings& cache, const ConnectionDescriptor& connection, const std::vector<sim::Asset>& markets,
    const BlockNumberOrTimestamp& begin, const std::optional<BlockNumberOrTimestamp>& end,
    std::optional<std::uint32_t> limit, std::optional<std::uint32_t> offset) {
    return run<CompoundV2MarketCallsResult>(
        cache, connection, "compound_v2_market_calls",
        ArgumentText()
            .add("markets", asset_list_form(markets))
            .add("begin", point(begin))
            .add_option("end", point(end))
            .add_option("limit", number(limit))
            .add_option("offset", number(offset)),
        [&] {
            // The address list is built inside the lambda, so it is made only when cached_call
            // runs the query; reserve sizes it once for all markets.
            std::vector<sim::EthAddr> addresses;
            addresses.reserve(markets.size());
            for (const sim::Asset& m : markets) addresses.push_back(m.address);
            return compound_v2_market_calls(connection, std::move(addresses), begin, end, limit, offset);
        });
}

// Keyed by the pool's debug form alone.
QueryResult<UniswapV3PoolInfoResult> cached_uniswap_v3_pool_info(const CacheLoggerSettings& cache,
                                                                 const ConnectionDescriptor& connection,
                                                                 const sim::Asset& contract) {
    return run<UniswapV3PoolInfoResult>(cache, connection, "uniswap_v3_pool_info",
                                        ArgumentText().add("contract", contract.debug()),
                                        [&] { return uniswap_v3_pool_info(connection, contract); });
}

// token1 is optional: absent gives "token1 = None", present gives "token1 = Some(...)" around its
// descriptor text.
QueryResult<UniswapV3TokenPairPoolsResult> cached_uniswap_v3_token_pair_pools(
    const CacheLoggerSettings& cache, const ConnectionDescriptor& connection, const TokenDescriptor& token0,
    const std::optional<TokenDescriptor>& token1) {
    return run<UniswapV3TokenPairPoolsResult>(
        cache, connection, "uniswap_v3_token_pair_pools",
        ArgumentText()
            .add("token0", token0.to_string())
            .add_option("token1", optional_form(token1, [](const TokenDescriptor& t) { return t.to_string(); })),
        [&] { return uniswap_v3_token_pair_pools(connection, token0, token1); });
}

// Uses the same pool_interval text as cached_uniswap_v3_pool_calls; the different query names keep
// their cache files apart, since the name leads the file name.
QueryResult<UniswapV3PoolExchangeRateResult> cached_uniswap_v3_pool_exchange_rate(
    const CacheLoggerSettings& cache, const ConnectionDescriptor& connection, const sim::Asset& contract,
    const BlockNumberOrTimestamp& begin, const std::optional<BlockNumberOrTimestamp>& end,
    std::optional<std::uint32_t> limit, std::optional<std::uint32_t> offset) {
    return run<UniswapV3PoolExchangeRateResult>(
        cache, connection, "uniswap_v3_pool_exchange_rate", pool_interval(contract, begin, end, limit, offset),
        [&] { return uniswap_v3_pool_exchange_rate(connection, contract, begin, end, limit, offset); });
}

// at is required here, so it is added bare rather than as an option, with no "Some(...)" around
// it.
QueryResult<UniswapV3PoolLiquidityPositionsResult> cached_uniswap_v3_pool_liquidity_positions(
    const CacheLoggerSettings& cache, const ConnectionDescriptor& connection, const sim::Asset& contract,
    const BlockNumberOrTimestamp& at) {
    return run<UniswapV3PoolLiquidityPositionsResult>(
        cache, connection, "uniswap_v3_pool_liquidity_positions",
        ArgumentText().add("contract", contract.debug()).add("at", point(at)),
        [&] { return uniswap_v3_pool_liquidity_positions(connection, contract, at); });
}

// at is optional, so an absent point is written as "at = None".
QueryResult<UniswapV3PoolSlot0Result> cached_uniswap_v3_pool_slot0_data(const CacheLoggerSettings& cache,
                                                                        const ConnectionDescriptor& connection,
                                                                        const sim::Asset& contract,
                                                                        const std::optional<BlockNumberOrTimestamp>& at) {
    return run<UniswapV3PoolSlot0Result>(cache, connection, "uniswap_v3_pool_slot0_data",
                                         ArgumentText().add("contract", contract.debug()).add_option("at", point(at)),
                                         [&] { return uniswap_v3_pool_slot0_data(connection, contract, at); });
}

// Same argument text as the exchange-rate entry for equal arguments; only the name, and so the
// file, differs.
QueryResult<UniswapV3PoolCallsResult> cached_uniswap_v3_pool_calls(
    const CacheLoggerSettings& cache, const ConnectionDescriptor& connection, const sim::Asset& contract,
    const BlockNumberOrTimestamp& begin, const std::optional<BlockNumberOrTimestamp>& end,
    std::optional<std::uint32_t> limit, std::optional<std::uint32_t> offset) {
    return run<UniswapV3PoolCallsResult>(
        cache, connection, "uniswap_v3_pool_calls", pool_interval(contract, begin, end, limit, offset),
        [&] { return uniswap_v3_pool_calls(connection, contract, begin, end, limit, offset); });
}

}  // namespace orv::ledra::cache
