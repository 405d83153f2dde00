/*
 * Reads a pool's latest Swap or Initialize log up to an optional point, through GraphQL or through
 * SQL as `dispatch_query` chooses. The SQL context carries the bare address and, when `at` is set,
 * either `block_number` or `date`. The template turns a block number into the newest block time at
 * or below it, then finds the newest matching log time, and picks the last log of that time. The
 * single row is turned into slot0 data by `slot0_from_row`.
 */
#include "ledra/queries/uniswap_v3_pool_slot0.hpp"

#include "ledra/access/conversions.hpp"
#include "ledra/queries/uniswap_v3_parts.hpp"
#include "ledra/records/graphql_variables.hpp"
#include "ledra/records/sql_rows.hpp"

namespace orv::ledra {

// `$at` is an optional String; a null value asks for the newest data.
const std::string_view kUniswapV3PoolSlot0DataDocument = R"gql(
    query($contract: String!,
          $at: String) {
        uniswapV3PoolSlot0Data(contractAddress: $contract,
                               at: $at) {
            timestamp
            blockNumber
            tick
            sqrtPriceRatioX96
        }
    })gql";

namespace {

// 0xc42079f9 and 0x98636036 begin the topics of the pool events Swap and Initialize; both carry
// the price and the tick. Within the newest block time, the latest log wins.
constexpr std::string_view kSlot0Template = R"sql(WITH
{% if block_number is defined %}
    max_timestamp AS (
        SELECT MAX(timestamp) as timestamp
        FROM blocks
        WHERE number <= '{{ block_number }}'
    ),
    log_timestamp AS (
        SELECT MAX(block_timestamp) as latest_timestamp
        FROM
            ethereum.logs, max_timestamp
        WHERE
            topic0_signature IN ('0xc42079f9', '0x98636036')
            AND address = lower('0x{{ contract_address }}')
            AND block_timestamp <= max_timestamp.timestamp
    )
{% else %}
    log_timestamp AS (
        SELECT MAX(block_timestamp) as latest_timestamp
        FROM
            ethereum.logs
        WHERE
            topic0_signature IN ('0xc42079f9', '0x98636036')
            AND address = lower('0x{{ contract_address }}')
            {% if date is defined %}
            AND block_timestamp <= '{{ date }}'
            {% endif %}
    )
{% endif %}
SELECT
    block_timestamp,
    block_number,
    topics,
    data
FROM
    ethereum.logs, log_timestamp
WHERE
    address = lower('0x{{ contract_address }}')
    AND topic0_signature IN (
        '0xc42079f9', -- Swap
        '0x98636036'  -- Initialize
    )
    AND block_timestamp = latest_timestamp
ORDER BY
    block_number DESC,
    log_index DESC
LIMIT 1
)sql";

}  // namespace

const SqlRequest kUniswapV3PoolSlot0DataRequest{"uniswap_v3_pool_slot0_data",
                                                "ledra_io::uniswap_v3::uniswap_v3_pool_slot0_data", "", kSlot0Template};

serde::Object uniswap_v3_pool_slot0_data_context(const sim::EthAddr& contract,
                                                 const std::optional<finance::BlockNumberOrTimestamp>& at) {
    serde::Object context{{"contract_address", serde::Value(address_digits(contract))}};
    // The template's branch without `date` covers a missing `at`, reading the newest matching log.
    // Example: a block bound of 100 takes the latest time among blocks up to 100, then the last
    // Swap or Initialize log at or before that time.
    put_bound(context, at, "block_number", "date");
    return context;
}

QueryResult<UniswapV3PoolSlot0Result> uniswap_v3_pool_slot0_data(const ConnectionDescriptor& settings,
                                                                 const sim::Asset& contract,
                                                                 const std::optional<finance::BlockNumberOrTimestamp>& at) {
    return dispatch_query(
        settings,
        [&](const EndpointDescriptor& endpoint) {
            const UniswapV3PoolSlot0DataVariables variables{contract.address.to_lower_hex(), option_time_to_string(at)};
            return graphql_rows<UniswapV3PoolSlot0DataData>(endpoint, kUniswapV3PoolSlot0DataDocument, variables);
        },
        [&](const SqlConnection& connection) -> QueryResult<UniswapV3PoolSlot0Result> {
            const RenderedSql rendered = ORV_TRY(render_sql_request(
                connection, kUniswapV3PoolSlot0DataRequest, uniswap_v3_pool_slot0_data_context(contract.address, at)));
            auto rows = fetch_all_rows(*rendered.pool, rendered.sql);
            if (!rows) return rows.error().to_ledra();
            // When the pool has no matching log by then, `MAX` yields NULL, `block_timestamp =
            // latest_timestamp` is never true and no row comes back, giving an empty result.
            if (rows->empty()) return UniswapV3PoolSlot0Result();
            // The fetched row is wrapped in a successful Result so the stream mapper can be reused
            // with `slot0_from_row`; the row's columns are block_timestamp, block_number, topics
            // and data.
            return UniswapV3PoolSlot0Result(ORV_TRY(map_stream_row<UniswapV3PoolSlot0Data>(Result<DbRow, DbError>(rows->front()), slot0_from_row)));
        });
}

}  // namespace orv::ledra
