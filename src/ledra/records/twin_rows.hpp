// The rows of a GraphQL reply: each twin turned into the query's rows.
//
// Texts become what the row holds (addresses through string_to_address, decimals through
// parse_decimal, big integers and 256-bit values from decimal digits), signed block numbers and
// token ids become unsigned ones (a negative one is an error naming the field, and in a column
// record its entry: "error occurred while decoding field number[2]: out of range integral type
// conversion attempted"; never a huge number), and an absent float becomes NaN. A column record must have columns of one length: a column longer
// or shorter than the others is an error, not rows silently dropped. The first entry that does
// not convert ends the conversion with that error; no partial list is returned. A missing
// single record (the root was null or absent) is no row, not an error.
#pragma once

#include <optional>
#include <vector>

#include "base/result.hpp"
#include "ledra/access/error.hpp"
#include "ledra/records/compound_v2_rows.hpp"
#include "ledra/records/graphql_twins.hpp"
#include "ledra/records/token_rows.hpp"
#include "ledra/records/uniswap_v3_rows.hpp"

namespace orv::ledra {

template <class T>
using Converted = Result<T, LedraError>;

Converted<TokenInfoResult> rows_from_twin(std::optional<GQlTokenInfo> twin);
Converted<AllTokenInfoResult> rows_from_twin(GQlAllTokenInfo twin);
Converted<BlocksFromIntervalResult> rows_from_twin(GQlBlocksFromInterval twin);
Converted<CompoundV2GlobalsResult> rows_from_twin(GQlCompoundV2GlobalsTimeseries twin);
Converted<CompoundV2MarketListResult> rows_from_twin(GQlCompoundV2MarketList twin);
Converted<CompoundV2MarketCallsResult> rows_from_twin(GQlCompoundV2MarketCallsTimeseries twin);
Converted<CompoundV2MarketBorrowIndexResult> rows_from_twin(std::optional<GQlCompoundV2MarketBorrowIndex> twin);
Converted<CompoundV2MarketSnapshotResult> rows_from_twin(std::optional<GQlCompoundV2MarketSnapshot> twin);
Converted<UniswapV3PoolInfoResult> rows_from_twin(std::optional<GQlUniswapV3PoolInfo> twin);
Converted<UniswapV3PoolCallsResult> rows_from_twin(GQlUniswapV3PoolCallsTimeseries twin);
Converted<UniswapV3PoolSlot0Result> rows_from_twin(std::optional<GQlUniswapV3PoolSlot0Data> twin);
Converted<UniswapV3TokenPairPoolsResult> rows_from_twin(GQlUniswapV3TokenPairPools twin);
Converted<MappedVector<UniswapV3PoolExchangeRateRowData>> rows_from_twin(GQlUniswapV3PoolExchangeRateTimeseries twin);
Converted<UniswapV3PoolLiquidityPositionsResult> rows_from_twin(GQlUniswapV3PoolLiquidityPositions twin);

// The rows of a query's reply data.
template <class Data>
auto rows_from_data(Data data) {
    return rows_from_twin(std::move(data.record));
}

}  // namespace orv::ledra
