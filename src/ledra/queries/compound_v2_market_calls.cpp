/*
 * Serves the Compound v2 market-calls query over either backend. dispatch_query picks GraphQL,
 * which sends the document with the markets and bounds as variables, or SQL, which renders the
 * template with a context of markets, selectors, bounds and paging and then streams the rows. On
 * the SQL path, an empty market list is first filled from the market-list query. Each SQL row is
 * decoded through market_calls_row: the selector gives the call kind, that kind then parses the
 * JSON arguments in call_data and writes them back in the call's own form, and the value column
 * accepts integer, DECIMAL or text columns.
 */
#include "ledra/queries/compound_v2_market_calls.hpp"

#include "ledra/access/conversions.hpp"
#include "ledra/access/sql_template.hpp"
#include "ledra/decode/compound_call.hpp"
#include "ledra/queries/reference_queries.hpp"
#include "ledra/records/graphql_variables.hpp"

namespace orv::ledra {

// $markets and $begin are required. $end, $limit and $offset may be left out. Bounds travel as
// strings built by option_time_to_string, and the selected fields are those the result rows carry.
const std::string_view kCompoundV2MarketCallsDocument = R"gql(
    query($markets: [String!]!,
          $begin: String!,
          $end: String,
          $limit: Number,
          $offset: Number) {
        compoundV2MarketCalls(markets: $markets,
                              begin: $begin,
                              end: $end,
                              limit: $limit,
                              offset: $offset) {
            callName
            timestamp
            blockNumber
            traceIndex
            from
            marketAddress
            data
            value
        }
    })gql";

namespace {

// The traces table and the form of the call decoding depend on the database's provider. Only
// the monthly partitions that can hold calls are read: those whose block range meets the block
// bounds, those of the time bounds' months, none before the market's creation month. Block
// numbers are compared as text literals, as the traces table's partitions are described.
//
// `value` comes from hex_to_bigint, a signed 64-bit conversion: a call that sends 2^63 wei
// (about 9.22 ether) or more cannot come through it intact, and a negative result is refused by
// the row decoding rather than taken as a wei amount.
//
// `call_tx_index` is the transaction's index in its block, shared by all calls of one
// transaction; the trace address (compared part by part as numbers: 0.9 before 0.10) orders the
// calls within it.
constexpr std::string_view kCompoundV2MarketCallsTemplate = R"sql({% if db_version.provider == "celerdata" %}
    {% set traces_with_version = "iceberg_catalog_glue.ethereum.traces_v4_1" %}
{% elif db_version.provider == "community" %}
    {% set traces_with_version = "ethereum.traces_v4_1" %}
{% else %}
    {{ throw(message="db_version with provider not supported") }}
{% endif %}
WITH
{% if begin_block_number is defined or end_block_number is defined %}
months AS (
    SELECT month_ts
    FROM ethereum.month_partitions
    WHERE
    {% if begin_block_number is defined and end_block_number is defined %}
        (min_number BETWEEN '{{ begin_block_number }}' AND '{{ end_block_number }}')
        OR (max_number BETWEEN '{{ begin_block_number }}' AND '{{ end_block_number }}')
        OR ('{{ begin_block_number }}' BETWEEN min_number AND IFNULL(max_number, '{{ end_block_number }}'))
        OR ('{{ end_block_number }}' BETWEEN min_number AND IFNULL(max_number, '{{ end_block_number }}'))
    {% elif begin_block_number is defined %}
        max_number >= '{{ begin_block_number }}' OR max_number IS NULL
    {% else %}
        min_number <= '{{ end_block_number }}'
    {% endif %}
),
{% endif %}
raw_traces AS (
    SELECT `tx_hash`,
           `tx_from`,
           CONCAT('0x', LOWER(HEX(`tx_to`))) AS `tx_to`,
           `tx_index`,
           hex_to_bigint(`tx_value`) AS `tx_value`,
           `tx_input_signature`,
           `block_number`,
           `block_timestamp`,
           `from`,
           `to`,
           LOWER(HEX(`input`)) AS `input`,
           LOWER(HEX(`output`)) AS `output`,
           hex_to_bigint(IF(`value` = 'null', NULL, `value`)) AS `value`,
           CAST((hex_to_bigint(`gas_used`)) AS BIGINT) AS `gas_used`,
           `type`,
           CAST((IF(`error` = 'null', FALSE, IFNULL(`error`, FALSE))) AS BOOLEAN) AS `error`,
           CAST(`parent_error` AS BOOLEAN) AS `parent_error`,
           `trace_address`,
           `subtraces`,
           `month_ts`
    FROM {{ traces_with_version }}
    WHERE (NOT `is_backward`)
),
traces AS (
    SELECT traces.block_timestamp,
           traces.block_number,
           traces.tx_index,
           traces.tx_from,
           traces.`to` AS market_address,
           traces.tx_hash,
           traces.input,
           traces.`output`,
           traces.trace_address,
           LEFT(traces.input, 8) AS selector,
           traces.value
    FROM raw_traces AS traces
{% if begin_block_number is defined or end_block_number is defined %}
    JOIN months AS b ON traces.month_ts = b.month_ts
{% endif %}
    JOIN ethereum_compoundv2.markets AS markets ON markets.market_address = traces.`to`
    WHERE traces.`to` IN ({% for m in markets %}LOWER('{{ m }}'){% if not loop.last %}, {% endif %}{% endfor %})
      AND traces.month_ts >= DATE_TRUNC('MONTH', markets.created_at_block_timestamp)
      AND traces.error = 0 AND traces.parent_error = 0
      AND LEFT(traces.input, 8) IN ({% for val in function_selection %}'{{ val }}'{% if not loop.last %}, {% endif %}{% endfor %})
{% if begin_timestamp is defined %}
      AND traces.block_timestamp >= '{{ begin_timestamp }}' AND traces.month_ts >= DATE_TRUNC('MONTH', '{{ begin_timestamp }}')
{% endif %}
{% if end_timestamp is defined %}
      AND traces.block_timestamp <= '{{ end_timestamp }}' AND traces.month_ts <= DATE_TRUNC('MONTH', '{{ end_timestamp }}')
{% endif %}
{% if begin_block_number is defined %}
      AND traces.block_number >= '{{ begin_block_number }}'
{% endif %}
{% if end_block_number is defined %}
      AND traces.block_number <= '{{ end_block_number }}'
{% endif %}
),
calls AS (
    SELECT traces.block_number AS call_block_number,
           traces.block_timestamp AS call_block_time,
           traces.tx_index AS call_tx_index,
           tx_from AS `from`,
           UNHEX(SUBSTR(traces.market_address, 3)) AS market_address,
{% if db_version.provider == "celerdata" %}
           evm_decode_call(markets.abi, traces.input, traces.output) AS decoded_call,
{% else %}
           evm_decode_call(markets.abi, traces.input) AS decoded_call,
{% endif %}
           traces.tx_hash AS call_tx_hash,
           traces.trace_address,
           traces.selector,
           traces.value
    FROM traces
    JOIN ethereum_compoundv2.markets AS markets ON markets.market_address = traces.market_address
)
SELECT call_block_time,
       call_block_number,
       call_tx_index,
       selector,
       `from`,
       market_address,
       call_data,
       value
FROM (
    SELECT call_block_time,
           call_block_number,
           call_tx_index,
           `from`,
           market_address,
           get_json_string(decoded_call, '$.params') AS call_data,
           call_tx_hash,
           trace_address,
           selector,
           value
    FROM calls
    WHERE decoded_call IS NOT NULL
) AS subquery
ORDER BY call_block_number, call_tx_index, array_map(x -> CAST(x AS INTEGER), SPLIT(trace_address, '.'))
{% if limit is defined %} LIMIT {{ limit }}{% endif %}
{% if offset is defined %} OFFSET {{ offset }} {% endif %}
)sql";

// These are the integer SQL types whose text get_call_value parses directly; DECIMAL is tested
// separately by the caller.
bool is_integer_type(SqlType t) {
    return t == SqlType::TinyInt || t == SqlType::SmallInt || t == SqlType::MediumInt || t == SqlType::Int ||
           t == SqlType::BigInt;
}

// The call's kind from its selector: 8 lower-case digits, exactly one of the ten.
GetResult<std::string> get_call_name(const DbRow& row, std::size_t i) {
    // The comparison is exact, so upper-case digits or a "0x" prefix give "Unknown call selector".
    // The SQL's LEFT of LOWER(HEX(input)) yields the lower-case form that matches.
    const std::string_view selector = ORV_TRY(get_str(row, i));
    for (std::size_t kind = 0; kind < kCompoundCallSelectors.size(); ++kind) {
        if (selector != kCompoundCallSelectors[kind]) continue;
        std::string name;
        // The position in the selector table is the call variant's index, and
        // compound_call_variant_id supplies the name of the variant at that index.
        compound_call_variant_id(kind, name);
        return name;
    }
    return Unexpected(RowError::decode("Unknown call selector " + std::string(selector)));
}

// The database's decoded arguments, read as those of the row's call kind and kept in the call's
// own written form (amounts "0x..", addresses in lower case), whatever form the database used.
Result<void, RowError> read_call_data(const DbRow& row, std::size_t i, CompoundV2MarketCallsRowData& out) {
    // A column that does not read as JSON fails with the getter's error.
    serde::Value arguments = ORV_TRY(get_json(row, i));
    // Parsing uses out.call_name, which only the selector column sets, so the selector column must
    // already have been decoded for this row.
    const CompoundV2MarketCall call = ORV_TRY(compound_call_from_json(out.call_name, std::move(arguments)));
    // Round-tripping through the typed call normalizes the text; only the object half of the
    // returned pair is stored.
    out.data = serde::JsonText::from_object(ORV_TRY(compound_call_to_json(call)).second);
    return {};
}

}  // namespace

// Shares its name with the catalog entry and renders the market-calls template above.
const SqlRequest kCompoundV2MarketCallsRequest{"compound_v2_market_calls",
                                               "ledra_io::compound_v2::compound_v2_market_calls", "",
                                               kCompoundV2MarketCallsTemplate, true};

GetResult<std::optional<U256>> get_call_value(const DbRow& row, std::size_t i) {
    // Integer and DECIMAL columns are parsed from their text here. An index past the row, or any
    // other column type, goes to the text reader get_opt_u256_text.
    if (i >= row.size() || !(is_integer_type(row.column(i).type) || row.column(i).type == SqlType::Decimal))
        return get_opt_u256_text(row, i);
    const std::optional<std::string_view> raw = row.value(i);
    // A SQL NULL gives an empty value, not an error.
    if (!raw) return std::optional<U256>();
    std::string_view text = *raw;
    // A leading minus is refused before parsing, so "-5" becomes a column-decode error rather than
    // a wrapped amount.
    if (text.starts_with('-')) return Unexpected(RowError::column_decode(i, "out of range integral type conversion attempted"));
    // A DECIMAL column writes its scale's zeros after the point.
    if (const std::size_t point = text.find('.');
        point != std::string_view::npos && text.find_first_not_of('0', point + 1) == std::string_view::npos)
        text = text.substr(0, point);
    // Parses the remaining text; on failure, its error message becomes the column's decode error.
    auto value = option_string_to_u256(std::string(text));
    if (!value) return Unexpected(RowError::column_decode(i, value.error().message()));
    return *value;
}

const RowDesc<CompoundV2MarketCallsRowData>& market_calls_row() {
    using R = CompoundV2MarketCallsRowData;
    // Positions follow the final SELECT's column order, from call_block_time at 0 to value at 7.
    // call_data has a custom reader because it fills `data` from the call kind rather than from
    // one getter.
    static const RowDesc<R> d{{
        column<&R::timestamp>(0, "call_block_time"),
        column<&R::block_number, get_u64_from_i64>(1, "call_block_number"),
        column<&R::trace_index, get_u32_from_i32>(2, "call_tx_index"),
        column<&R::call_name, get_call_name>(3, "selector"),
        column<&R::from, get_address>(4, "from"),
        column<&R::market_address, get_address>(5, "market_address"),
        RowColumn<R>{6, "call_data", &read_call_data},
        column<&R::value, get_call_value>(7, "value"),
    }};
    return d;
}

GetResult<CompoundV2MarketCallsRowData> market_calls_from_row(const DbRow& row) {
    // Decodes a single row with the same description that the streaming path uses.
    return decode_row(row, market_calls_row());
}

serde::Object compound_v2_market_calls_context(const std::vector<sim::EthAddr>& markets,
                                               const BlockNumberOrTimestamp& begin,
                                               const std::optional<BlockNumberOrTimestamp>& end,
                                               std::optional<std::uint32_t> limit, std::optional<std::uint32_t> offset) {
    // Markets are passed as address strings, and the template lower-cases each one again inside
    // the IN list.
    serde::Array market_texts;
    for (std::string& m : addresses_to_strings(markets)) market_texts.emplace_back(std::move(m));
    // Every known selector goes into the template's IN list, so rows whose selector is outside the
    // table are filtered out before get_call_name sees them.
    serde::Array selectors;
    for (std::string_view s : kCompoundCallSelectors) selectors.emplace_back(std::string(s));
    serde::Object context{{"markets", serde::Value(std::move(market_texts))},
                          {"function_selection", serde::Value(std::move(selectors))}};
    // The template tests these keys with `is defined`. A block-number key turns on block filters
    // and month pruning through the partitions table, and a timestamp key turns on the time
    // filters. A key left unset drops its filter.
    put_bound(context, begin, "begin_block_number", "begin_timestamp");
    put_bound(context, end, "end_block_number", "end_timestamp");
    // The template renders LIMIT and OFFSET only when their keys are defined.
    put_paging(context, limit, offset);
    return context;
}

QueryResult<RenderedSql> compound_v2_market_calls_sql(const SqlConnection& connection,
                                                      std::vector<sim::EthAddr> markets,
                                                      const BlockNumberOrTimestamp& begin,
                                                      const std::optional<BlockNumberOrTimestamp>& end,
                                                      std::optional<std::uint32_t> limit,
                                                      std::optional<std::uint32_t> offset) {
    // Nothing is prepared, and the market list not read, for a connection that cannot serve.
    ORV_TRY_VOID(starrocks_pool(connection));
    // An empty list stands for every market the list query returns, and those rows are appended
    // before rendering.
    if (markets.empty()) {
        // Read to its end here, so that its connection is free before the calls statement starts.
        for (CompoundV2MarketListRowData& m : ORV_TRY(compound_v2_market_list_rows(connection)))
            markets.push_back(m.market_address);
    }
    // Returns the rendered statement without running it; compound_v2_market_calls streams it.
    return render_sql_request(connection, kCompoundV2MarketCallsRequest,
                              compound_v2_market_calls_context(markets, begin, end, limit, offset));
}

QueryResult<CompoundV2MarketCallsResult> compound_v2_market_calls(const ConnectionDescriptor& settings,
                                                                  std::vector<sim::EthAddr> markets,
                                                                  const BlockNumberOrTimestamp& begin,
                                                                  const std::optional<BlockNumberOrTimestamp>& end,
                                                                  std::optional<std::uint32_t> limit,
                                                                  std::optional<std::uint32_t> offset) {
    // dispatch_query runs one of the two lambdas according to the settings. Both capture the
    // arguments by reference and move `markets` out.
    return dispatch_query(
        settings,
        [&](const EndpointDescriptor& endpoint) {
            // `begin` is always given, so its converted string is dereferenced; `end` may stay
            // empty and is passed as an optional.
            const CompoundV2MarketCallsVariables variables{addresses_to_strings(std::move(markets)),
                                                           *option_time_to_string(begin), option_time_to_string(end),
                                                           limit, offset};
            // The GraphQL path returns rows in the service's own form, with no SQL row decoding.
            return graphql_rows<CompoundV2MarketCallsData>(endpoint, kCompoundV2MarketCallsDocument, variables);
        },
        [&](const SqlConnection& connection) -> QueryResult<CompoundV2MarketCallsResult> {
            // Rendering errors return before any row is read. The rows are then decoded with
            // market_calls_row, the same description that market_calls_from_row uses.
            return stream_rows(ORV_TRY(compound_v2_market_calls_sql(connection, std::move(markets), begin, end, limit,
                                                                    offset)),
                               market_calls_row());
        });
}

}  // namespace orv::ledra
