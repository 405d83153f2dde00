/*
 * Holds one static table pairing each query's name with its GraphQL document and its SQL request.
 * The table is built on the first call and returned by reference after that, so every caller
 * shares the same entries.
 */
#include "ledra/queries/catalog.hpp"

#include "ledra/queries/compound_v2_market_calls.hpp"
#include "ledra/queries/compound_v2_market_state.hpp"
#include "ledra/queries/reference_queries.hpp"
#include "ledra/queries/token_queries.hpp"
#include "ledra/queries/uniswap_v3_exchange_rate.hpp"
#include "ledra/queries/uniswap_v3_liquidity_positions.hpp"
#include "ledra/queries/uniswap_v3_pool_calls.hpp"
#include "ledra/queries/uniswap_v3_pool_info.hpp"
#include "ledra/queries/uniswap_v3_pool_slot0.hpp"
#include "ledra/queries/uniswap_v3_token_pair_pools.hpp"

namespace orv::ledra {

// A function-local static: it is initialized once, on first call, with thread-safe initialization
// guaranteed by the language.
const std::vector<QueryTexts>& query_texts() {
    // Each entry copies the document's view and points at the request object, so every request
    // referenced here must have static storage, as the k…Request constants do.
    static const std::vector<QueryTexts> texts{
        {"token_info", kTokenInfoDocument, &kTokenInfoRequest},
        {"all_token_info", kAllTokenInfoDocument, &kAllTokenInfoRequest},
        {"blocks_from_interval", kBlocksFromIntervalDocument, &kBlocksFromIntervalRequest},
        {"compound_v2_globals", kCompoundV2GlobalsDocument, &kCompoundV2GlobalsRequest},
        {"compound_v2_market_list", kCompoundV2MarketListDocument, &kCompoundV2MarketListRequest},
        {"compound_v2_market_snapshot", kCompoundV2MarketSnapshotDocument, &kCompoundV2MarketSnapshotRequest},
        {"compound_v2_market_calls", kCompoundV2MarketCallsDocument, &kCompoundV2MarketCallsRequest},
        {"compound_v2_market_borrow_index", kCompoundV2MarketBorrowIndexDocument, &kCompoundV2MarketBorrowIndexRequest},
        {"uniswap_v3_pool_info", kUniswapV3PoolInfoDocument, &kUniswapV3PoolInfoRequest},
        {"uniswap_v3_pool_calls", kUniswapV3PoolCallsDocument, &kUniswapV3PoolCallsRequest},
        {"uniswap_v3_pool_slot0_data", kUniswapV3PoolSlot0DataDocument, &kUniswapV3PoolSlot0DataRequest},
        {"uniswap_v3_token_pair_pools", kUniswapV3TokenPairPoolsDocument, &kUniswapV3TokenPairPoolsRequest},
        {"uniswap_v3_pool_exchange_rate", kUniswapV3PoolExchangeRateDocument, &kUniswapV3PoolExchangeRateRequest},
        {"uniswap_v3_pool_liquidity_positions", kUniswapV3PoolLiquidityPositionsDocument,
         &kUniswapV3PoolLiquidityPositionsRequest},
    };
    // Returned by reference; the vector lives until the program exits, so views and pointers into
    // it stay valid.
    return texts;
}

}  // namespace orv::ledra
