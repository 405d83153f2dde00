/*
 * Answers two single-record questions about one Compound v2 market, either through the GraphQL
 * service or through a StarRocks statement, as dispatch_query picks by the settings. On the SQL
 * side a context function turns the market and bound into template values, render_sql_request
 * renders the request, and a *_from_statement function hands the rendered text to single_row,
 * which fetches every row and decodes at most the first. The two queries differ in how many rows
 * they tolerate: the snapshot fails on several, while the borrow index warns and keeps the first.
 * The borrow index query also checks its event type against kAccrueInterestEventTypes before it
 * renders anything.
 */
#include "ledra/queries/compound_v2_market_state.hpp"

#include <array>

#include "ledra/access/conversions.hpp"
#include "ledra/records/graphql_variables.hpp"
#include "ledra/records/sql_rows.hpp"
#include "log/log.hpp"

namespace orv::ledra {

// ---- the texts -----------------------------------------------------------------------------------

const std::string_view kCompoundV2MarketSnapshotDocument = R"gql(
    query($market: String!,
          $exclusive_upper_bound: Boolean!,
          $at: String) {
        compoundV2MarketSnapshot(market: $market,
                                 exclusiveUpperBound: $exclusive_upper_bound,
                                 at: $at) {
            timestamp
            eventBlockNumber
            eventIndex
            underlyingDecimals
            underlyingPriceEth
            underlyingPriceUsd
            cash
            exchangeRate
            collateralFactor
            reserveFactor
            reserves
            totalSupply
            borrowRate
            totalBorrow
            supplyRate
            utilization
            multiplier
            baseRate
            multiplierPerBlock
            jumpMultiplierPerBlock
            blocksPerYear
            kink
            baseRatePerBlock
        }
    })gql";

// Unlike the snapshot document, this one has no bound flag, so the service applies its own rule
// for whether `at` itself counts; the event type goes to the service unchecked.
const std::string_view kCompoundV2MarketBorrowIndexDocument = R"gql(
    query($market: String!,
          $event_type: String!,
          $at: String) {
        compoundV2MarketBorrowIndex(market: $market,
                                    eventType: $event_type,
                                    at: $at) {
            timestamp
            blockNumber
            borrowIndex
        }
    })gql";

namespace {

// Newest first: the latest event by block, then by its position in the block.
constexpr std::string_view kCompoundV2MarketSnapshotTemplate = R"sql(SELECT
    evt_block_time,
    evt_block_number,
    evt_index,
    underlying_decimals,
    underlying_price_eth,
    underlying_price_usd,
    cash,
    exchange_rate,
    collateral_factor,
    reserve_factor,
    reserves,
    total_supply,
    borrow_rate,
    total_borrow,
    supply_rate,
    utilization,
    multiplier,
    base_rate,
    multiplier_per_block,
    jump_multiplier_per_block,
    blocks_per_year,
    kink,
    base_rate_per_block
FROM
    ethereum_compoundv2.market_events
WHERE market_address = lower('0x{{ market_address }}')
    {% if at_block is defined %}
      AND evt_block_number {% if is_exclusive_upper_bound %} < {% else %} <= {% endif %} {{ at_block }}
    {% endif %}
    {% if at is defined %}
      AND evt_block_time  {% if is_exclusive_upper_bound %} < {% else %} <= {% endif %} '{{ at }}'
    {% endif %}
ORDER BY
    evt_block_number DESC,
    evt_index DESC
LIMIT 1
)sql";

// An event in the bound's own block, or at the bound's own time, does not count. The event
// type plays no part: the market's AccrueInterest events are the same whatever its kind.
constexpr std::string_view kCompoundV2MarketBorrowIndexTemplate = R"sql(SELECT
    evt_block_time as timestamp,
    evt_block_number,
    cast(get_json_string(event, '$.params.borrowIndex') as decimal(38)) AS borrow_index
FROM
    ethereum_compoundv2.parsed_events
WHERE address = lower('0x{{ market_address }}')
  AND evt_name = 'AccrueInterest'
    {% if at_block is defined %}
      AND evt_block_number < {{ at_block }}
    {% endif %}
    {% if at is defined %}
      AND evt_block_time < '{{ at }}'
    {% endif %}
ORDER BY
    evt_block_number DESC,
    evt_index DESC
LIMIT 1
)sql";

// These are the only event_type values the SQL path accepts. The check is exact string equality,
// so another letter case or surrounding whitespace is rejected.
constexpr std::array<std::string_view, 3> kAccrueInterestEventTypes{
    "cErc20_evt_AccrueInterest", "cErc20Delegator_evt_AccrueInterest", "cEther_evt_AccrueInterest"};

// Sets what single_row does with more than one row: Fail returns a QueryError, and
// WarnAndTakeFirst logs a warning and goes on with the first row.
enum class SeveralRows { Fail, WarnAndTakeFirst };

// The one row a statement should give, fetched with every other it gives.
template <class Row>
QueryResult<std::optional<Row>> single_row(const RenderedSql& rendered, const RowDesc<Row>& desc,
                                           std::string_view log_target, SeveralRows several) {
    // fetch_all_rows collects every row before any decoding, so the row count is known before
    // anything is decoded. A database error is converted with to_ledra and returned unchanged.
    auto rows = fetch_all_rows(*rendered.pool, rendered.sql);
    if (!rows) return rows.error().to_ledra();
    // No matching row is a valid answer, returned as an empty optional rather than an error.
    if (rows->empty()) return std::optional<Row>();
    if (rows->size() > 1) {
        if (several == SeveralRows::Fail) return QueryError("DB inconsistency: should not return more than one row");
        ORV_EVENT(log::Level::warn, log_target, "Multiple row found, parameters should output only one result");
    }
    // Only the front row is decoded; any further rows are dropped without being checked. Both
    // templates order newest first, so the front row is the latest event by block and index.
    return std::optional<Row>(ORV_TRY(decode_fetched_row(rows->front(), desc)));
}

// The statements take the address's 40 digits and put "0x" before them themselves.
serde::Value address_digits(const sim::EthAddr& a) { return serde::Value(a.to_lower_hex().substr(2)); }

}  // namespace

// Both requests leave the PostgreSQL template empty and keep starrocks_only false.
// render_sql_request can therefore only choose StarRocks for them, and fails when the connection
// has no StarRocks database.
const SqlRequest kCompoundV2MarketSnapshotRequest{"compound_v2_market_snapshot",
                                                  "ledra_io::compound_v2::compound_v2_market_snapshot", "",
                                                  kCompoundV2MarketSnapshotTemplate};
const SqlRequest kCompoundV2MarketBorrowIndexRequest{"compound_v2_market_borrow_index",
                                                     "ledra_io::compound_v2::compound_v2_market_borrow_index", "",
                                                     kCompoundV2MarketBorrowIndexTemplate};

// ---- template contexts ---------------------------------------------------------------------------

serde::Object compound_v2_market_snapshot_context(const sim::EthAddr& market, bool exclusive_upper_bound,
                                                  const std::optional<BlockNumberOrTimestamp>& at) {
    // The template wraps market_address in lower('0x…'), so only the bare digits go in. The flag
    // switches both the block and the time comparison between < and <=.
    serde::Object context{{"market_address", address_digits(market)},
                          {"is_exclusive_upper_bound", serde::Value(exclusive_upper_bound)}};
    // At most one of at_block and at ends up in the context. For example, block 17000000 sets
    // at_block = 17000000, which the template compares as a number; a time sets `at`, which the
    // template compares as a quoted text.
    put_bound(context, at, "at_block", "at");
    return context;
}

serde::Object compound_v2_market_borrow_index_context(const sim::EthAddr& market, const std::string& event_type,
                                                      const std::optional<BlockNumberOrTimestamp>& at) {
    serde::Object context{{"market_address", address_digits(market)}, {"event_type", serde::Value(event_type)}};
    put_bound(context, at, "at_block", "at");
    return context;
}

// ---- the queries -----------------------------------------------------------------------------------

QueryResult<CompoundV2MarketSnapshotResult> compound_v2_market_snapshot_from_statement(const RenderedSql& rendered) {
    // For the snapshot, several rows means a DB inconsistency error, and no row is decoded.
    return single_row(rendered, market_snapshot_row(), kCompoundV2MarketSnapshotRequest.log_target, SeveralRows::Fail);
}

QueryResult<CompoundV2MarketBorrowIndexResult> compound_v2_market_borrow_index_from_statement(
    const RenderedSql& rendered) {
    return single_row(rendered, borrow_index_row(), kCompoundV2MarketBorrowIndexRequest.log_target,
                      SeveralRows::WarnAndTakeFirst);
}

// Both paths get the same arguments. GraphQL gets the market as lower-case hex with its 0x and the
// bound as text from option_time_to_string; SQL gets them through the template context.
QueryResult<CompoundV2MarketSnapshotResult> compound_v2_market_snapshot(const ConnectionDescriptor& settings,
                                                                        const sim::EthAddr& market,
                                                                        bool exclusive_upper_bound,
                                                                        const std::optional<BlockNumberOrTimestamp>& at) {
    return dispatch_query(
        settings,
        [&](const EndpointDescriptor& endpoint) {
            const CompoundV2MarketSnapshotVariables variables{market.to_lower_hex(), exclusive_upper_bound,
                                                              option_time_to_string(at)};
            return graphql_rows<CompoundV2MarketSnapshotData>(endpoint, kCompoundV2MarketSnapshotDocument, variables);
        },
        [&](const SqlConnection& connection) -> QueryResult<CompoundV2MarketSnapshotResult> {
            // ORV_TRY returns a render failure, such as a missing StarRocks database or a template
            // error, before any statement runs.
            return compound_v2_market_snapshot_from_statement(ORV_TRY(render_sql_request(
                connection, kCompoundV2MarketSnapshotRequest,
                compound_v2_market_snapshot_context(market, exclusive_upper_bound, at))));
        });
}

QueryResult<CompoundV2MarketBorrowIndexResult> compound_v2_market_borrow_index(
    const ConnectionDescriptor& settings, const sim::EthAddr& market, const std::string& event_type,
    const std::optional<BlockNumberOrTimestamp>& at) {
    // Unlike the snapshot, the event type is validated only inside the SQL lambda; the GraphQL
    // lambda forwards any value.
    return dispatch_query(
        settings,
        [&](const EndpointDescriptor& endpoint) {
            const CompoundV2MarketBorrowIndexVariables variables{market.to_lower_hex(), event_type,
                                                                 option_time_to_string(at)};
            return graphql_rows<CompoundV2MarketBorrowIndexData>(endpoint, kCompoundV2MarketBorrowIndexDocument,
                                                                 variables);
        },
        [&](const SqlConnection& connection) -> QueryResult<CompoundV2MarketBorrowIndexResult> {
            // Checked once the databases are open: settings that cannot be opened fail first.
            bool accepted = false;
            // accepted turns true at the first exact match and stays true for the rest of the
            // loop.
            for (std::string_view name : kAccrueInterestEventTypes) accepted = accepted || event_type == name;
            if (!accepted)
                return QueryError(
                    "Invalid event_type; should one of cErc20_evt_AccrueInterest, cErc20Delegator_evt_AccrueInterest, "
                    "cEther_evt_AccrueInterest");
            return compound_v2_market_borrow_index_from_statement(
                ORV_TRY(render_sql_request(connection, kCompoundV2MarketBorrowIndexRequest,
                                           compound_v2_market_borrow_index_context(market, event_type, at))));
        });
}

}  // namespace orv::ledra
