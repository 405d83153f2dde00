// Rendering a query's SQL template for the database a query call runs on, and running it.
//
// A query hands in two templates (PostgreSQL, StarRocks; an empty one means none) and a context
// of its own values. The StarRocks pool is chosen before the PostgreSQL one, each only when its
// template is not empty. The rendered text gets the variables `database` (the pool's database
// name) and `db_version` ({"provider", "id"}).
//
// No value can change what a statement does: every text that comes from the context is
// written escaped for the chosen database's dialect (MySQL protocol: \ and ' escaped; PostgreSQL:
// ' doubled, standard strings), and only inside a standard quoted SQL string, which the
// template supplies; a context text the template would write anywhere else fails the render.
// Where that is, the SqlScanner decides as the server's lexer does, and a template holding SQL
// the scanner does not follow fails the render too ("unsupported SQL construct: …"), whatever
// its values. Numbers and booleans are written as they are. Texts the template itself holds
// (literals, `set` values from literals) and the results of filters are written unchanged.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "ledra/access/database.hpp"
#include "ledra/access/error.hpp"
#include "ledra/access/row_desc.hpp"
#include "ledra/access/sql_scanner.hpp"
#include "ledra/access/template_engine.hpp"
#include "serde/value.hpp"

namespace orv::ledra {

// The template engine of one query call and the pool its text runs on (borrowed from the
// connection).
struct PreparedQuery {
    const DbPool* pool = nullptr;
    TemplateEngine engine;
};

// "No analytical database is available", "No matching DB driver for available SQL templates",
// or the engine's syntax error. With profiling on and StarRocks chosen, the text starts with
// "SET enable_profile = true;" and a line feed.
Result<PreparedQuery, LedraError> render_sql_template(std::string_view postgres_template,
                                                      std::string_view starrocks_template, const SqlConnection& c);
// For the trace queries: always StarRocks ("StarRocks driver is not available"), never the
// profiling prefix, with the filter `match_address_list`.
Result<PreparedQuery, LedraError> prepare_starrocks_template(std::string_view starrocks_template, const SqlConnection& c);

Result<std::string, LedraError> render_with_db_context(const TemplateEngine& engine, const DbPool& pool,
                                                       serde::Object context);

// Writes a list of address texts as an SQL condition: "= '0x..'" for one, "in ('0x..','0x..')"
// for several; every leading "0x" is dropped and the rest lower-cased and escaped.
// "Filter `match_address_list` was called on an incorrect value: got `{json}` but expected a
// Vec<Value>" for a value that is no list; "Empty address list not supported by SQL" when it
// holds no text.
TemplateFilter match_address_list(SqlDialect dialect);

// The output sink that writes values into SQL text for a dialect (see above).
class SqlSink final : public OutputSink {
public:
    explicit SqlSink(SqlDialect d) : dialect_(d), scanner_(d) {}
    Result<void, std::string> text(std::string_view t) override;
    Result<void, std::string> value(const serde::Value& v, bool trusted) override;
    std::string take() override { return std::move(out_); }

private:
    SqlDialect dialect_;
    SqlScanner scanner_;
    std::string out_;
};

// A text as an SQL string's content in a dialect (without the quotes); a NUL character cannot
// be sent to PostgreSQL and is refused.
Result<std::string, std::string> escape_sql_text(std::string_view text, SqlDialect dialect);

// ---- a whole query: template, values, row description ------------------------------------------

struct SqlTemplates {
    std::string_view postgres;
    std::string_view starrocks;
};

// Renders a prepared query with the query's values, runs the text and decodes every row.
template <class Row>
Result<std::vector<Row>, LedraError> run_query(const PreparedQuery& q, serde::Object params, const RowDesc<Row>& desc) {
    std::string sql = ORV_TRY(render_with_db_context(q.engine, *q.pool, std::move(params)));
    DbRowStream stream = fetch_rows(*q.pool, std::move(sql));
    std::vector<Row> out;
    while (auto item = stream.next()) out.push_back(ORV_TRY(map_stream_row(std::move(*item), desc)));
    return out;
}

template <class Row>
Result<std::vector<Row>, LedraError> query_rows(const SqlConnection& c, SqlTemplates templates, serde::Object params,
                                                const RowDesc<Row>& desc) {
    return run_query(ORV_TRY(render_sql_template(templates.postgres, templates.starrocks, c)), std::move(params), desc);
}

// The same for the trace queries, which only StarRocks answers.
template <class Row>
Result<std::vector<Row>, LedraError> query_starrocks_rows(const SqlConnection& c, std::string_view starrocks_template,
                                                          serde::Object params, const RowDesc<Row>& desc) {
    return run_query(ORV_TRY(prepare_starrocks_template(starrocks_template, c)), std::move(params), desc);
}

}  // namespace orv::ledra
