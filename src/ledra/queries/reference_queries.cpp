/*
 * Defines three reference queries: blocks over an interval, the Compound v2 close factor and
 * liquidation incentive over an interval, and the list of Compound v2 markets. Each pairs a
 * GraphQL document with a StarRocks template (its PostgreSQL slot is empty) and a dispatch_query
 * call that picks one of the two. The market list's SQL steps are also split into
 * compound_v2_market_list_sql and compound_v2_market_list_rows, which take an already open
 * SqlConnection instead of settings.
 */
#include "ledra/queries/reference_queries.hpp"

#include "ledra/access/conversions.hpp"
#include "ledra/access/row_decoders.hpp"
#include "ledra/records/graphql_variables.hpp"

namespace orv::ledra {

// ---- the texts -----------------------------------------------------------------------------------

const std::string_view kBlocksFromIntervalDocument = R"gql(
    query($_blockchain: String!,
          $begin: String,
          $end: String,
          $limit: Number,
          $offset: Number) {
        blocksFromInterval(blockchain: $_blockchain,
                           begin: $begin,
                           end: $end,
                           limit: $limit,
                           offset: $offset) {
            number
            timestamp
        }
    })gql";

const std::string_view kCompoundV2GlobalsDocument = R"gql(
    query($begin: String,
          $end: String) {
        compoundV2Globals(begin: $begin,
                          end: $end) {
            timestamp
            closeFactor
            liquidationIncentive
        }
    })gql";

// Declares no variables, so it is sent with NoVariables.
const std::string_view kCompoundV2MarketListDocument = R"gql(
    query {
        compoundV2MarketList {
            symbol
            underlyingSymbol
            marketAddress
            underlyingAddress
        }
    })gql";

namespace {

// Each bound adds one inclusive condition, and WHERE TRUE lets every condition start with AND.
// Because put_paging sets offset only together with limit, OFFSET never appears without LIMIT.
constexpr std::string_view kBlocksFromIntervalTemplate = R"sql(SELECT number, timestamp
from ethereum.blocks
WHERE TRUE
    {% if begin_block_number is defined %} AND number >= {{ begin_block_number }} {% endif %}
    {% if end_block_number is defined %} AND number <= {{ end_block_number }} {% endif %}
    {% if begin_timestamp is defined %} AND timestamp >= '{{ begin_timestamp }}' {% endif %}
    {% if end_timestamp is defined %} AND timestamp <= '{{ end_timestamp }}' {% endif %}
ORDER by number
{% if limit is defined %} LIMIT {{ limit }}{% endif %}
{% if offset is defined %} OFFSET {{ offset }} {% endif %})sql";

// Within the running order, last_value with ignore nulls carries each parameter's latest value
// onto every event row, so a NewCloseFactor row also shows the incentive in force. Mantissas are
// divided by 10^18; for example, 500000000000000000 becomes 0.5. The end bound filters inside t
// and the begin bound outside it, so events before begin still feed the carried values. A
// parameter never set before a row reads 0.
constexpr std::string_view kCompoundV2GlobalsTemplate = R"sql(with t as (
  select evt_block_number,
         evt_block_timestamp,
         evt_index,
         last_value(cast(get_json_string(parsed_event, '$.params.newCloseFactorMantissa') as decimal(30)) / cast(pow(10, 18) as decimal) ignore nulls) over (order by evt_block_timestamp, evt_index)          as close_factor,
         last_value(cast(get_json_string(parsed_event, '$.params.newLiquidationIncentiveMantissa') as decimal(30)) / cast(pow(10, 18) as decimal) ignore nulls) over (order by evt_block_timestamp, evt_index) as liquidation_incentive
from ethereum_compoundv2.unitroller_events
where evt_name in ('NewCloseFactor', 'NewLiquidationIncentive')
{% if end is defined %} AND evt_block_timestamp <= '{{ end }}' {% endif %}
{% if end_block is defined %} AND evt_block_number <= '{{ end_block }}' {% endif %}
)
select evt_block_timestamp              as timestamp,
       ifnull(close_factor, 0)          as close_factor,
       ifnull(liquidation_incentive, 0) as liquidation_incentive
from t
where TRUE
{% if begin is defined %} AND evt_block_timestamp >= '{{ begin }}' {% endif %}
{% if begin_block is defined %} AND evt_block_number >= '{{ begin_block }}' {% endif %}
order by evt_block_timestamp, evt_index
)sql";

// The symbol is 'c' plus the underlying token's symbol. The LEFT JOIN keeps markets with no token
// row, leaving their symbols NULL. substr(...,3) drops the "0x" of the stored address texts, and
// unhex turns the rest into raw bytes. Rows are ordered by those bytes.
constexpr std::string_view kCompoundV2MarketListTemplate = R"sql(SELECT CONCAT('c', token.symbol)             as symbol,
       token.symbol                          as underlying,
       unhex(substr(m.market_address,3))     as address,
       unhex(substr(m.underlying_address,3)) as underlying_address
FROM ethereum_compoundv2.markets AS m
LEFT JOIN ethereum.erc20_tokens AS token ON token.address = lower(m.underlying_address)
ORDER BY address;)sql";

}  // namespace

const SqlRequest kBlocksFromIntervalRequest{"blocks_from_interval", "ledra_io::block_number::blocks_from_interval", "",
                                            kBlocksFromIntervalTemplate};
const SqlRequest kCompoundV2GlobalsRequest{"compound_v2_globals", "ledra_io::compound_v2::compound_v2_globals", "",
                                           kCompoundV2GlobalsTemplate};
// The label differs from the function names; it is what the debug event shows, as "market_list_sql
// request =".
const SqlRequest kCompoundV2MarketListRequest{"market_list_sql", "ledra_io::compound_v2::compound_v2_market_list", "",
                                              kCompoundV2MarketListTemplate};

// ---- template contexts ---------------------------------------------------------------------------

serde::Object blocks_from_interval_context(const std::optional<BlockNumberOrTimestamp>& begin,
                                           const std::optional<BlockNumberOrTimestamp>& end,
                                           std::optional<std::uint32_t> limit, std::optional<std::uint32_t> offset) {
    serde::Object context;
    // For example, begin block 100 with a time as end gives begin_block_number = 100 and
    // end_timestamp as the time's UTC text.
    put_bound(context, begin, "begin_block_number", "begin_timestamp");
    put_bound(context, end, "end_block_number", "end_timestamp");
    put_paging(context, limit, offset);
    return context;
}

serde::Object compound_v2_globals_context(const std::optional<BlockNumberOrTimestamp>& begin,
                                          const std::optional<BlockNumberOrTimestamp>& end) {
    serde::Object context;
    // These keys match the globals template: begin_block and end_block for blocks, begin and end
    // for times.
    put_bound(context, begin, "begin_block", "begin");
    put_bound(context, end, "end_block", "end");
    return context;
}

// ---- the queries -----------------------------------------------------------------------------------

QueryResult<BlocksFromIntervalResult> blocks_from_interval(const ConnectionDescriptor& settings,
                                                           finance::Blockchain blockchain,
                                                           const std::optional<BlockNumberOrTimestamp>& begin,
                                                           const std::optional<BlockNumberOrTimestamp>& end,
                                                           std::optional<std::uint32_t> limit,
                                                           std::optional<std::uint32_t> offset) {
    return dispatch_query(
        settings,
        [&](const EndpointDescriptor& endpoint) {
            // The blockchain is sent only to the service; the SQL path always reads
            // ethereum.blocks whatever blockchain is given.
            const BlocksFromIntervalVariables variables{std::string(finance::to_string(blockchain)),
                                                        option_time_to_string(begin), option_time_to_string(end), limit,
                                                        offset};
            return graphql_rows<BlocksFromIntervalData>(endpoint, kBlocksFromIntervalDocument, variables);
        },
        [&](const SqlConnection& connection) {
            return sql_rows(connection, kBlocksFromIntervalRequest, blocks_from_interval_context(begin, end, limit, offset),
                            block_info_row());
        });
}

QueryResult<CompoundV2GlobalsResult> compound_v2_globals(const ConnectionDescriptor& settings,
                                                         const std::optional<BlockNumberOrTimestamp>& begin,
                                                         const std::optional<BlockNumberOrTimestamp>& end) {
    return dispatch_query(
        settings,
        [&](const EndpointDescriptor& endpoint) {
            const CompoundV2GlobalsVariables variables{option_time_to_string(begin), option_time_to_string(end)};
            return graphql_rows<CompoundV2GlobalsData>(endpoint, kCompoundV2GlobalsDocument, variables);
        },
        [&](const SqlConnection& connection) {
            return sql_rows(connection, kCompoundV2GlobalsRequest, compound_v2_globals_context(begin, end),
                            compound_v2_globals_row());
        });
}

QueryResult<RenderedSql> compound_v2_market_list_sql(const SqlConnection& connection) {
    // The template has no placeholders, so an empty context is enough; rendering still adds
    // database and db_version.
    return render_sql_request(connection, kCompoundV2MarketListRequest, {});
}

QueryResult<CompoundV2MarketListResult> compound_v2_market_list_rows(const SqlConnection& connection) {
    // Rows are decoded as they stream in, and the first one that fails to decode ends the query
    // without a partial list.
    return stream_rows(ORV_TRY(compound_v2_market_list_sql(connection)), market_list_row());
}

QueryResult<CompoundV2MarketListResult> compound_v2_market_list(const ConnectionDescriptor& settings) {
    return dispatch_query(
        settings,
        [&](const EndpointDescriptor& endpoint) {
            return graphql_rows<CompoundV2MarketListData>(endpoint, kCompoundV2MarketListDocument, NoVariables{});
        },
        [&](const SqlConnection& connection) { return compound_v2_market_list_rows(connection); });
}

}  // namespace orv::ledra
