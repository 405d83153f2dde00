/*
 * Looks up one pool's description through GraphQL or SQL, as `dispatch_query` chooses. The SQL
 * side renders `kPoolInfoTemplate` with the pool's bare address digits and fetches every row, of
 * which the statement's `LIMIT 1` leaves at most one. It then decodes the first row with the
 * column layout of `pool_info_row`. No row gives an empty result.
 */
#include "ledra/queries/uniswap_v3_pool_info.hpp"

#include "ledra/queries/uniswap_v3_parts.hpp"
#include "ledra/records/graphql_variables.hpp"

namespace orv::ledra {

const std::string_view kUniswapV3PoolInfoDocument = R"gql(
    query($contract: String!) {
        uniswapV3PoolInfo(contractAddress: $contract) {
            token0
            token1
            token0Symbol
            token1Symbol
            token0Decimals
            token1Decimals
            createdAtTimestamp
            createdAtBlock
            feeTier
            tickSpacing
        }
    })gql";

namespace {

// The fee tier is stored in hundredths of a basis point (3000 for 0.3 %); the statement gives it
// in percent.
constexpr std::string_view kPoolInfoTemplate = R"sql({# related to PoolCreated event #}
select unhex(SUBSTR(p.token0, 3)) as token0,
       unhex(SUBSTR(p.token1, 3)) as token1,
       t0.symbol,
       t1.symbol,
       IFNULL(t0.decimals, 18),
       IFNULL(t1.decimals, 18),
       cast(created_at_block_timestamp as datetime) as created_at_timestamp,
       created_at_block_number as created_at_block,
       CAST(fee_tier as DECIMAL(18, 9)) / 10000 as fee_tier,
       tick_spacing,
       abi
from ethereum_uniswapv3_1.pools p
         left join ethereum.erc20_tokens t0 on p.token0 = t0.address
         left join ethereum.erc20_tokens t1 on p.token1 = t1.address
WHERE pool = lower('0x{{ contract_address }}')
    LIMIT 1
)sql";

}  // namespace

const SqlRequest kUniswapV3PoolInfoRequest{"uniswap_v3_pool_info", "ledra_io::uniswap_v3::uniswap_v3_pool_info", "",
                                           kPoolInfoTemplate};

serde::Object uniswap_v3_pool_info_context(const sim::EthAddr& contract) {
    return serde::Object{{"contract_address", serde::Value(address_digits(contract))}};
}

// Built on the first call and shared afterwards. Each column index follows the statement's select
// list, so a column added or moved in the template must be moved here too. Index 10, `abi`, has no
// entry.
const RowDesc<UniswapV3PoolInfo>& pool_info_row() {
    using R = UniswapV3PoolInfo;
    static const RowDesc<R> d{{
        column<&R::token0, get_address>(0, "token0"),
        column<&R::token1, get_address>(1, "token1"),
        column<&R::token0_symbol>(2, "t0.symbol"),
        column<&R::token1_symbol>(3, "t1.symbol"),
        column<&R::token0_decimals, get_token_decimals>(4, "token0_decimals"),
        column<&R::token1_decimals, get_token_decimals>(5, "token1_decimals"),
        column<&R::created_at_timestamp>(6, "created_at_timestamp"),
        column<&R::created_at_block, get_u64_from_i64>(7, "created_at_block"),
        column<&R::fee_tier>(8, "fee_tier"),
        column<&R::tick_spacing>(9, "tick_spacing"),
    }};
    return d;
}

QueryResult<UniswapV3PoolInfoResult> pool_info_sql(const SqlConnection& connection, const sim::EthAddr& contract) {
    const RenderedSql rendered =
        ORV_TRY(render_sql_request(connection, kUniswapV3PoolInfoRequest, uniswap_v3_pool_info_context(contract)));
    auto rows = fetch_all_rows(*rendered.pool, rendered.sql);
    // A fetch error is converted to the query error type before it is returned.
    if (!rows) return rows.error().to_ledra();
    if (rows->empty()) return UniswapV3PoolInfoResult();
    // Only the first row is decoded; a decoding failure is returned as the error.
    return UniswapV3PoolInfoResult(ORV_TRY(decode_fetched_row(rows->front(), pool_info_row())));
}

QueryResult<UniswapV3PoolInfoResult> uniswap_v3_pool_info(const ConnectionDescriptor& settings, const Asset& contract) {
    return dispatch_query(
        settings,
        [&](const EndpointDescriptor& endpoint) {
            // The GraphQL variable keeps the "0x" prefix from `to_lower_hex`, while the SQL
            // context takes only the digits.
            const UniswapV3PoolInfoVariables variables{contract.address.to_lower_hex()};
            return graphql_rows<UniswapV3PoolInfoData>(endpoint, kUniswapV3PoolInfoDocument, variables);
        },
        [&](const SqlConnection& connection) { return pool_info_sql(connection, contract.address); });
}

}  // namespace orv::ledra
