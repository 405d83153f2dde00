// The frame of every market-data query.
//
// A query is three things and nothing more: its GraphQL document (with its variables record and
// its reply data record), its SQL request (templates, a context built from the arguments, and a
// row description), and the glue that picks one of the two by the settings:
//
//     QueryResult<MappedVector<BlockInfo>> blocks_from_interval(const ConnectionDescriptor& s, ...) {
//         return dispatch_query(
//             s,
//             [&](const EndpointDescriptor& e) {
//                 return graphql_rows<BlocksFromIntervalData>(e, kBlocksFromIntervalDocument, variables);
//             },
//             [&](const SqlConnection& c) { return sql_rows(c, kBlocksFromIntervalRequest, context, block_info_row()); });
//     }
//
// GraphQL path (one exchange for every query, access/graphql.hpp): the document and the
// variables record written once as compact JSON (the same bytes go into the body and into the
// "GraphQL variables: " debug event), the POST, the reply decoded (byte-order mark, else the
// Content-Type's charset), status 200, JSON, the envelope with the query's `Data`, a present
// errors list, the missing-data check, then the twin's rows (records/twin_rows.hpp).
//
// SQL path: the databases of the settings are opened for this call alone and closed when it
// returns; the request's template is chosen and rendered (context values escaped for the
// database's dialect), traced as "{label} request =\n{sql}\n" under the request's log target,
// run, and every row decoded by its description. A row that does not decode ends the query
// with "FaillibleIteratorError: error occurred while decoding column {n}: {cause}"; a database
// error ends it with the driver's own text. No partial result is ever returned.
//
// Integers are range-checked on both paths: a negative block number or a value beyond its
// field's width is an error naming the column or the reply field, never a wrapped or cut value.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "base/result.hpp"
#include "finance/chain.hpp"
#include "ledra/access/database.hpp"
#include "ledra/access/error.hpp"
#include "ledra/access/graphql.hpp"
#include "ledra/access/row_desc.hpp"
#include "ledra/access/settings.hpp"
#include "ledra/records/twin_rows.hpp"
#include "serde/codec.hpp"
#include "serde/describe.hpp"
#include "serde/value.hpp"

namespace orv::ledra {

// The error of every query: a message and an optional cause. A query adds no context of its
// own; the caller gets the error of the step that failed.
using QueryError = LedraError;
using finance::BlockNumberOrTimestamp;
template <class T>
using QueryResult = Result<T, QueryError>;

// ---- dispatch ----------------------------------------------------------------------------------

// `proxy` settings run `graphql(endpoint)`; `connection` settings open the databases (their
// failure is the query's) and run `sql(connection)`, closing them when it returns.
template <class Graphql, class Sql>
auto dispatch_query(const ConnectionDescriptor& settings, Graphql&& graphql, Sql&& sql)
    -> std::invoke_result_t<Graphql, const EndpointDescriptor&> {
    if (const auto* endpoint = std::get_if<EndpointDescriptor>(&settings)) return graphql(*endpoint);
    auto connection = connect_sql_databases(std::get<DirectConnectionDescriptor>(settings));
    if (!connection) return std::move(connection).error();
    return sql(*connection);
}

// ---- GraphQL -------------------------------------------------------------------------------------

// The variables of a document that declares none: the body carries {}.
struct NoVariables {
    static const serde::StructDesc& serde_desc();
};

// The exchange of one query: its document, its variables record, its reply data record.
template <class Data, class Variables>
QueryResult<Data> run_graphql_query(const EndpointDescriptor& endpoint, std::string_view document,
                                    const Variables& variables) {
    auto json = serde::to_json(variables);
    if (!json) return QueryError(json.error().to_string());
    return read_graphql_reply<Data>(ORV_TRY(exchange_graphql_text(endpoint, document, *json)));
}

// The exchange and the twin's rows (records/twin_rows.hpp).
template <class Data, class Variables>
auto graphql_rows(const EndpointDescriptor& endpoint, std::string_view document, const Variables& variables)
    -> decltype(rows_from_data(std::declval<Data>())) {
    return rows_from_data(ORV_TRY(run_graphql_query<Data>(endpoint, document, variables)));
}

// ---- SQL -----------------------------------------------------------------------------------------

// One SQL request: its templates (an empty one means the request has none for that database)
// and the name and log target of its debug event. A `starrocks_only` request (the call-trace
// templates) runs on the StarRocks database alone ("StarRocks driver is not available"), never
// gets the profiling line, and may use the filter `match_address_list`.
struct SqlRequest {
    std::string_view label;
    std::string_view log_target;
    std::string_view postgres_template;
    std::string_view starrocks_template;
    bool starrocks_only = false;
};

// The context of a bound: a block number as a number under `block_key`, a time as its UTC text
// ("2023-01-01 00:00:00.500 UTC") under `time_key`, nothing for no bound.
void put_bound(serde::Object& context, const std::optional<BlockNumberOrTimestamp>& bound, std::string_view block_key,
               std::string_view time_key);
// `offset` when given, and then `limit` (4294967295 without one: the statements need LIMIT before
// OFFSET); `limit` alone when only it is given.
void put_paging(serde::Object& context, std::optional<std::uint32_t> limit, std::optional<std::uint32_t> offset);

// The statement of one call and the pool it runs on (borrowed from the call's connection).
struct RenderedSql {
    const DbPool* pool = nullptr;
    std::string sql;
};

// Chooses the database (StarRocks before PostgreSQL, each only with a template), renders the
// template with the context (plus `database` and `db_version`) and emits the debug event.
// "No analytical database is available", "No matching DB driver for available SQL templates"
// ("StarRocks driver is not available" for a StarRocks-only request), or the template engine's
// error.
QueryResult<RenderedSql> render_sql_request(const SqlConnection& connection, const SqlRequest& request,
                                            serde::Object context);

// Every row of the statement, decoded one by one as the database delivers them.
template <class Row>
QueryResult<MappedVector<Row>> stream_rows(const RenderedSql& rendered, const RowDesc<Row>& desc) {
    DbRowStream stream = fetch_rows(*rendered.pool, rendered.sql);
    MappedVector<Row> out;
    while (auto item = stream.next()) out.push_back(ORV_TRY(map_stream_row(std::move(*item), desc)));
    return out;
}

template <class Row>
QueryResult<MappedVector<Row>> sql_rows(const SqlConnection& connection, const SqlRequest& request,
                                       serde::Object context, const RowDesc<Row>& desc) {
    return stream_rows(ORV_TRY(render_sql_request(connection, request, std::move(context))), desc);
}

// One row of a statement whose rows were fetched at once, with the same error as a streamed one.
template <class Row>
QueryResult<Row> decode_fetched_row(const DbRow& row, const RowDesc<Row>& desc) {
    return map_stream_row(Result<DbRow, DbError>(row), desc);
}

}  // namespace orv::ledra
