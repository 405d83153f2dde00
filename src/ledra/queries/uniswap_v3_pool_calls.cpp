/*
 * Fetches the calls made to one Uniswap v3 pool, either from a GraphQL endpoint with
 * `kUniswapV3PoolCallsDocument` or from SQL built from `kPoolCallsTemplate`, and `dispatch_query`
 * picks the branch from the settings. On the SQL side the pool ABI is parsed once. Its function
 * selectors go into the template's context with the bare address digits and the bounds, and each
 * streamed trace row is decoded with that same ABI into a call row. The GraphQL side instead gets
 * the address with its "0x" prefix and returns the endpoint's rows as they come.
 */
#include "ledra/queries/uniswap_v3_pool_calls.hpp"

#include <cctype>

#include "ledra/access/conversions.hpp"
#include "ledra/queries/uniswap_v3_parts.hpp"
#include "ledra/records/graphql_variables.hpp"

namespace orv::ledra {

// Only `$contract` and `$begin` are required; `$end`, `$limit` and `$offset` may be null, matching
// the optional arguments of `uniswap_v3_pool_calls`.
const std::string_view kUniswapV3PoolCallsDocument = R"gql(
    query($contract: String!,
          $begin: String!,
          $end: String,
          $limit: Number,
          $offset: Number) {
        uniswapV3PoolCalls(contractAddress: $contract,
                           begin: $begin,
                           end: $end,
                           limit: $limit,
                           offset: $offset) {
            timestamp
            blockNumber
            traceIndex
            callName
            from
            data
        }
    })gql";

namespace {

// The traces table depends on the database's provider. Only partitions from January 2021 on
// (and, with block bounds, the months whose block range meets them) are read. The calldata is
// cut after the function's fixed argument words, leaving out the offset word of the `bytes`
// argument of mint and swap. The trace address orders the calls within a transaction as a list
// of numbers (1.10 after 1.9).
constexpr std::string_view kPoolCallsTemplate = R"sql({% if db_version.provider == "celerdata" %}
    {% set traces_with_version = "iceberg_catalog_glue.ethereum.traces_v4_1" %}
{% elif db_version.provider == "community" %}
    {% set traces_with_version = "ethereum.traces_v4_1" %}
{% else %}
    {{ throw(message="db_version with provider not supported") }}
{% endif %}
with
{% if begin_block_number is defined or end_block_number is defined %}
    months as (
        select month_ts from ethereum.month_partitions where
        {% if begin_block_number is defined and end_block_number is defined %}
            (min_number between '{{ begin_block_number }}' and '{{ end_block_number }}')
            or (max_number between  '{{ begin_block_number }}' and '{{ end_block_number }}')
            or ('{{ begin_block_number }}' between min_number and ifnull(max_number, '{{ end_block_number }}'))
            or ('{{ end_block_number }}' between min_number and ifnull(max_number, '{{ end_block_number }}'))
        {% elif begin_block_number is defined %}
            max_number >= '{{ begin_block_number }}' or max_number is null
        {% else %}
            min_number <= '{{ end_block_number }}'
        {% endif %}
    ),
{% endif %}
    raw_traces as (
        SELECT tx_hash,
               tx_from,
               tx_index,
               hex_to_bigint(`tx_value`) as `tx_value`,
               block_number,
               block_timestamp,
               `from`,
               `to`,
               `input`,
               `output`,
               hex_to_bigint(if(`value` = 'null', NULL, `value`)) as `value`,
               CAST((if(`error` = 'null', FALSE,
                   ifnull(`error`, FALSE))) AS BOOLEAN) as `error`,
               CAST(`parent_error` AS BOOLEAN) as `parent_error`,
               `trace_address`,
               `subtraces`,
               `month_ts`
        FROM {{ traces_with_version }}
        WHERE (NOT `is_backward`)
          AND (`month_ts` >= '2021-01-01')),
    traces as (select traces.block_number,
                      traces.block_timestamp,
                      traces.tx_index,
                      traces.tx_from,
                      left(hex(left(traces.input, 4)), 8) as selector,
                      traces.input,
                      traces.tx_hash,
                      traces.trace_address
               from raw_traces as traces
                        join ethereum_uniswapv3_1.pools as pools on pools.pool = lower('0x{{ contract_address }}')
{% if begin_block_number is defined or end_block_number is defined %}
                        join months as b on traces.month_ts = b.month_ts
{% endif %}
               where traces.`to` = lower('0x{{ contract_address }}')
                 and traces.month_ts >= date_trunc('MONTH', pools.created_at_block_timestamp)
                 and traces.error = 0 and traces.parent_error = 0
                 and left(hex(left(traces.input, 4)), 8) IN (
                     {%- for val in function_selection %}'{{ val }}'{% if not loop.last %}, {% endif %}{% endfor -%}
                 )
                 {% if begin_timestamp is defined %} AND traces.block_timestamp >= '{{ begin_timestamp }}' and traces.month_ts >= date_trunc('MONTH', '{{ begin_timestamp }}') {% endif %}
                 {% if end_timestamp is defined %} AND traces.block_timestamp <= '{{ end_timestamp }}' and traces.month_ts <= date_trunc('MONTH', '{{ end_timestamp }}') {% endif %}
                 {% if begin_block_number is defined %} AND traces.block_number >= '{{ begin_block_number }}' {% endif %}
                 {% if end_block_number is defined %} AND traces.block_number <= '{{ end_block_number }}' {% endif %}
    )
select block_timestamp as call_block_time,
       block_number    as call_block_number,
       tx_index        as call_tx_index,
       tx_from         as `from`,
       CASE
           WHEN selector = '3C8A7D8D' THEN LEFT(input, 4 + 4*32) -- MINT: 4*32 bytes (selector + data)
           WHEN selector = 'A34123A7' THEN LEFT(input, 4 + 3*32) -- BURN: 3*32 bytes (selector + data)
           WHEN selector = '128ACB08' THEN LEFT(input, 4 + 4*32) -- SWAP: 4*32 bytes (selector + data)
           WHEN selector = '4F1EB3D8' THEN LEFT(input, 4 + 5*32) -- COLLECT: 5*32 bytes (selector + data)
           END as call_data_inputs
from traces
order by call_block_number, call_tx_index, array_map(x -> cast(x as integer), split(trace_address,'.'))
{% if limit is defined %} LIMIT {{ limit }}{% endif %}
{% if offset is defined %} OFFSET {{ offset }} {% endif %}
)sql";

// Writes each selector byte as two upper-case hexadecimal digits, high half first, so the bytes
// 0x3c 0x8a 0x7d 0x8d become "3C8A7D8D", the same form as the template's CASE literals that cut
// the calldata after its fixed argument words.
std::string selector_digits(const Selector& s) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    for (std::uint8_t b : s) {
        // `b >> 4` and `b & 15` both lie in 0..15, so each indexes one of the 16 characters of
        // `kDigits`.
        out.push_back(kDigits[b >> 4]);
        out.push_back(kDigits[b & 15]);
    }
    return out;
}

}  // namespace

// The template reads `db_version.provider`, which `uniswap_v3_pool_calls_context` does not set;
// for a provider other than the two it names, the template raises "db_version with provider not
// supported".
const SqlRequest kUniswapV3PoolCallsRequest{"uniswap_v3_pool_raw_calls", "ledra_io::uniswap_v3::uniswap_v3_pool_raw_calls",
                                            "", kPoolCallsTemplate, true};

// Builds the context read by the template's `is defined` tests: a bound or paging value adds its
// filter, its `LIMIT` or its `OFFSET` only when its key is present.
serde::Object uniswap_v3_pool_calls_context(const ContractAbi& abi, const sim::EthAddr& contract,
                                            const finance::BlockNumberOrTimestamp& begin,
                                            const std::optional<finance::BlockNumberOrTimestamp>& end,
                                            std::optional<std::uint32_t> limit, std::optional<std::uint32_t> offset) {
    serde::Array selectors;
    // The selectors come from `abi`, so the statement's IN filter lists the functions
    // `pool_function_selectors` returns for it.
    for (const Selector& s : pool_function_selectors(abi)) selectors.emplace_back(selector_digits(s));
    serde::Object context{{"contract_address", serde::Value(address_digits(contract))},
                          {"function_selection", serde::Value(std::move(selectors))}};
    // A block-number bound also turns on the `months` CTE, which keeps only the monthly partitions
    // whose block range meets the bounds; a timestamp bound prunes months with `date_trunc`
    // instead.
    put_bound(context, begin, "begin_block_number", "begin_timestamp");
    put_bound(context, end, "end_block_number", "end_timestamp");
    // Paging is applied after the block, transaction and trace-address ordering, so an offset
    // counts rows in that order.
    put_paging(context, limit, offset);
    return context;
}

// Decodes first: when `decode_pool_call` fails, ORV_TRY returns its error and no row is built.
// Block time, number and trace index are copied from the trace unchanged.
QueryResult<UniswapV3PoolCallsRowData> pool_call_from_trace(UniswapV3PoolCallTraceRow trace, const ContractAbi& abi) {
    DecodedPoolCall call = ORV_TRY(decode_pool_call(abi, trace.calldata));
    UniswapV3PoolCallsRowData row;
    row.timestamp = trace.timestamp;
    row.block_number = trace.block_number;
    row.trace_index = trace.trace_index;
    // The function's camel-case name in Pascal case; the four names are single words.
    row.call_name = call.function->name;
    if (!row.call_name.empty())
        row.call_name[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(row.call_name[0])));
    row.from = trace.from;
    // The decoded arguments are kept as JSON text, so every row carries its own argument object
    // whatever the function.
    row.data = serde::JsonText::from_object(std::move(call.data));
    return row;
}

// Stops at the first row that fails to map or decode and returns that error; the rows gathered
// before it are dropped with `rows`.
QueryResult<UniswapV3PoolCallsResult> pool_calls_from_statement(const RenderedSql& rendered, const ContractAbi& abi) {
    DbRowStream stream = fetch_rows(*rendered.pool, rendered.sql);
    UniswapV3PoolCallsResult rows;
    while (auto item = stream.next()) {
        // `pool_call_trace_row()` maps the five selected columns into a trace row; a row it cannot
        // read ends the loop with its error.
        UniswapV3PoolCallTraceRow trace = ORV_TRY(map_stream_row(std::move(*item), pool_call_trace_row()));
        rows.push_back(ORV_TRY(pool_call_from_trace(std::move(trace), abi)));
    }
    return rows;
}

QueryResult<UniswapV3PoolCallsResult> uniswap_v3_pool_calls(const ConnectionDescriptor& settings,
                                                            const sim::Asset& contract,
                                                            const finance::BlockNumberOrTimestamp& begin,
                                                            const std::optional<finance::BlockNumberOrTimestamp>& end,
                                                            std::optional<std::uint32_t> limit,
                                                            std::optional<std::uint32_t> offset) {
    return dispatch_query(
        settings,
        [&](const EndpointDescriptor& endpoint) {
            // The document declares `$begin: String!`, so the begin bound's text is unwrapped here
            // while `end` stays optional; the address keeps its "0x" prefix, unlike the SQL
            // context.
            const UniswapV3PoolCallsVariables variables{contract.address.to_lower_hex(),
                                                        *option_time_to_string(begin), option_time_to_string(end),
                                                        limit, offset};
            return graphql_rows<UniswapV3PoolCallsData>(endpoint, kUniswapV3PoolCallsDocument, variables);
        },
        [&](const SqlConnection& connection) -> QueryResult<UniswapV3PoolCallsResult> {
            // One parse of the ABI serves the selectors and every row's decoding.
            const ContractAbi abi = ORV_TRY(uniswap_v3_pool_abi());
            // Renders the template on this connection with the context built from the same `abi`
            // that then decodes every row.
            const RenderedSql rendered = ORV_TRY(render_sql_request(
                connection, kUniswapV3PoolCallsRequest,
                uniswap_v3_pool_calls_context(abi, contract.address, begin, end, limit, offset)));
            return pool_calls_from_statement(rendered, abi);
        });
}

}  // namespace orv::ledra
