/*
 * Builds a Uniswap v3 pool's exchange-rate series. From a GraphQL endpoint the rates arrive
 * ready-made, while the SQL side converts them itself. The SQL path must call pool_info_sql first:
 * its token decimals feed decimals_scale, and an unknown pool ends the query before any statement
 * is rendered. The rendered statement's rows are then streamed one at a time. Each square-root
 * price is decoded and turned into a rate row with a q96 and scale computed once per call.
 * uniswap_v3_pool_exchange_rate_context builds the template keys and is exposed so the context can
 * be built on its own.
 */
#include "ledra/queries/uniswap_v3_exchange_rate.hpp"

#include "ledra/access/conversions.hpp"
#include "ledra/access/row_decoders.hpp"
#include "ledra/queries/uniswap_v3_parts.hpp"
#include "ledra/queries/uniswap_v3_pool_info.hpp"
#include "ledra/queries/uniswap_v3_rate.hpp"
#include "ledra/records/graphql_variables.hpp"

namespace orv::ledra {

// Only $begin is non-null, matching the variables built below, where only begin's text is
// dereferenced and end, limit and offset may stay absent.
const std::string_view kUniswapV3PoolExchangeRateDocument = R"gql(
    query($contract: String!,
          $begin: String!,
          $end: String,
          $limit: Number,
          $offset: Number) {
        uniswapV3PoolExchangeRate(contractAddress: $contract,
                                  begin: $begin,
                                  end: $end,
                                  limit: $limit,
                                  offset: $offset) {
            timestamp
            blockNumber
            exchangeRate
        }
    })gql";

namespace {

// `head` is the last swap at or before the begin, `tail` the last swap of each block of the
// interval (block time in seconds times 10000 plus the event index orders a block's swaps); the
// union keeps one row where the two meet. The price stays a decimal text.
constexpr std::string_view kExchangeRateTemplate = R"sql(with head as (
    select
        evt_block_time                                       as timestamp,
        evt_block_number                                     as evt_block_number,
        get_json_string(event, 'params.sqrtPriceX96')  as sqrt_price_x96
    from ethereum_uniswapv3_1.events
    where contract_address = lower('0x{{ contract_address }}')
      and evt_name = 'Swap'
    {% if begin_timestamp is defined %} AND evt_block_time <= '{{ begin_timestamp }}' {% endif %}
    {% if begin_block_number is defined %} AND evt_block_number <= '{{ begin_block_number }}' {% endif %}
    order by evt_block_time DESC, evt_index DESC
    limit 1
),
tail as (
    select
        evt_block_time                                             as timestamp,
        evt_block_number                                           as evt_block_number,
        max_by(get_json_string(event, 'params.sqrtPriceX96'), UNIX_TIMESTAMP(evt_block_time)*10000+evt_index)                   as sqrt_price_x96
    from ethereum_uniswapv3_1.events
    where contract_address = lower('0x{{ contract_address }}')
      and evt_name = 'Swap'
    {% if begin_timestamp is defined %} AND evt_block_time >= '{{ begin_timestamp }}' AND month_ts >= date_trunc('MONTH', '{{ begin_timestamp }}') {% endif %}
    {% if end_timestamp is defined %} AND evt_block_time <= '{{ end_timestamp }}' AND month_ts <= date_trunc('MONTH', '{{ end_timestamp }}') {% endif %}
    {% if begin_block_number is defined %} AND evt_block_number >= '{{ begin_block_number }}' {% endif %}
    {% if end_block_number is defined %} AND evt_block_number <= '{{ end_block_number }}' {% endif %}
    group by evt_block_number, evt_block_time
)
select timestamp, evt_block_number, sqrt_price_x96 from head {# warning sqrt_price_x96 is a string #}
union
select timestamp, evt_block_number, sqrt_price_x96 from tail -- warning sqrt_price_x96 is a string
order by evt_block_number
{% if limit is defined %} LIMIT {{ limit }}{% endif %}
{% if offset is defined %} OFFSET {{ offset }} {% endif %}
)sql";

}  // namespace

// One template serves both kinds of bound; which head and tail conditions appear depends only on
// which keys the context holds.
const SqlRequest kUniswapV3PoolExchangeRateRequest{"{{closure}}", "ledra_io::uniswap_v3::uniswap_v3_pool_exchange_rate",
                                                   "", kExchangeRateTemplate};

serde::Object uniswap_v3_pool_exchange_rate_context(const sim::EthAddr& contract,
                                                    const finance::BlockNumberOrTimestamp& begin,
                                                    const std::optional<finance::BlockNumberOrTimestamp>& end,
                                                    std::optional<std::uint32_t> limit,
                                                    std::optional<std::uint32_t> offset) {
    // The template writes "0x" before this value and lower-cases the whole, so the value must be
    // the bare address digits.
    serde::Object context{{"contract_address", serde::Value(address_digits(contract))}};
    // The bound goes under one of the two keys according to its kind; head uses it as an upper
    // limit and tail as a lower limit, so the two meet at the begin.
    put_bound(context, begin, "begin_block_number", "begin_timestamp");
    // When no end key is put in, tail has no upper condition and runs to the pool's latest swap.
    put_bound(context, end, "end_block_number", "end_timestamp");
    // LIMIT and OFFSET follow the final order by block number and page the union as a whole, so
    // the head row counts toward the first page.
    put_paging(context, limit, offset);
    return context;
}

QueryResult<UniswapV3PoolExchangeRateResult> uniswap_v3_pool_exchange_rate(
    const ConnectionDescriptor& settings, const sim::Asset& contract, const finance::BlockNumberOrTimestamp& begin,
    const std::optional<finance::BlockNumberOrTimestamp>& end, std::optional<std::uint32_t> limit,
    std::optional<std::uint32_t> offset) {
    return dispatch_query(
        settings,
        [&](const EndpointDescriptor& endpoint) -> QueryResult<UniswapV3PoolExchangeRateResult> {
            // begin is a required bound, so its optional text is dereferenced directly; end's text
            // stays optional, as the document's $end allows.
            const UniswapV3PoolExchangeRateVariables variables{contract.address.to_lower_hex(),
                                                               *option_time_to_string(begin),
                                                               option_time_to_string(end), limit, offset};
            // The GraphQL rows are wrapped into the result type as they come, whereas the SQL side
            // assembles its rows by hand.
            return UniswapV3PoolExchangeRateResult(ORV_TRY(
                graphql_rows<UniswapV3PoolExchangeRateData>(endpoint, kUniswapV3PoolExchangeRateDocument, variables)));
        },
        [&](const SqlConnection& connection) -> QueryResult<UniswapV3PoolExchangeRateResult> {
            // The pool description must come first because its two token decimals fix the scale
            // applied to every rate below.
            const UniswapV3PoolInfoResult pool = ORV_TRY(pool_info_sql(connection, contract.address));
            // An unknown pool returns an empty result before any statement is rendered. A known
            // pool with no swaps instead yields an empty row list.
            if (!pool) return UniswapV3PoolExchangeRateResult();
            const RenderedSql rendered = ORV_TRY(render_sql_request(
                connection, kUniswapV3PoolExchangeRateRequest,
                uniswap_v3_pool_exchange_rate_context(contract.address, begin, end, limit, offset)));
            // q96 and scale depend only on the pool, so they are computed once and reused for each
            // row.
            const double q96 = q96_f64();
            const double scale = decimals_scale(pool->token0_decimals, pool->token1_decimals);
            // The rows are consumed as a stream and converted one at a time. A decode error in any
            // row aborts the whole query through ORV_TRY, and the rows already converted are
            // dropped.
            DbRowStream stream = fetch_rows(*rendered.pool, rendered.sql);
            MappedVector<UniswapV3PoolExchangeRateRowData> rows;
            while (auto item = stream.next()) {
                // The price column holds a decimal text; pool_sqrt_price_row decodes the row, and
                // sqrt_price_to_rate applies q96 and the decimals scale to give units of token1
                // per unit of token0.
                const UniswapV3PoolSqrtPriceRow price = ORV_TRY(map_stream_row(std::move(*item), pool_sqrt_price_row()));
                rows.push_back({price.timestamp, price.block_number, sqrt_price_to_rate(price.sqrt_price_x96, q96, scale)});
            }
            return UniswapV3PoolExchangeRateResult(std::move(rows));
        });
}

}  // namespace orv::ledra
