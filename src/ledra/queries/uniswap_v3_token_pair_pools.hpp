// The Uniswap v3 pools of a token pair (`uniswap_v3_token_pair_pools`): every pool holding both
// tokens in either order, or, without a second token, every pool holding the first on either
// side, with its tokens, fee tier, creation time, value locked, volume and fees.
//
// The SQL side reads `ethereum_uniswapv3_1.pools_with_metrics` joined twice with
// `ethereum.erc20_tokens` on the analytical database only; a pool whose token the token table
// lacks is not listed. There, volume and fees are 0 and the evaluation time is the database's
// current time. A symbol is compared exactly (case included); it reaches the statement only
// escaped, so any text is a symbol and none changes what the statement does.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "ledra/queries/frame.hpp"
#include "ledra/queries/token_queries.hpp"
#include "ledra/records/uniswap_v3_rows.hpp"

namespace orv::ledra {

extern const std::string_view kUniswapV3TokenPairPoolsDocument;
extern const SqlRequest kUniswapV3TokenPairPoolsRequest;

QueryResult<UniswapV3TokenPairPoolsResult> uniswap_v3_token_pair_pools(const ConnectionDescriptor& settings,
                                                                       const TokenDescriptor& token0,
                                                                       const std::optional<TokenDescriptor>& token1);

// `token0_address` (40 lower-case digits) or `token0_symbol`, then the same for `token1` when
// it is given.
serde::Object uniswap_v3_token_pair_pools_context(const TokenDescriptor& token0,
                                                  const std::optional<TokenDescriptor>& token1);

}  // namespace orv::ledra
