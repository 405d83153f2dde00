/*
 * Turns a query's SQL templates into text for one database pool. `render_sql_template` or
 * `prepare_starrocks_template` chooses the pool and registers the template under "template.sql".
 * `render_with_db_context` later renders that name through a fresh `SqlSink`, with the pool's
 * database name and version added. The sink copies template text, and values that are not texts or
 * are marked `trusted`, through its `SqlScanner`. Context texts are written only escaped, and only
 * where the scanner stands inside a plain quoted string. `match_address_list` builds a quoted
 * address condition with the same escaping.
 */
#include "ledra/access/sql_template.hpp"

#include "serde/codec.hpp"

namespace orv::ledra {

Result<std::string, std::string> escape_sql_text(std::string_view text, SqlDialect dialect) {
    std::string out;
    out.reserve(text.size() + 8);
    for (const char c : text) {
        switch (c) {
            case '\'':
                out += "''";
                break;
            case '\\':
                // PostgreSQL reads backslashes in standard strings as themselves (the client
                // refuses servers that do otherwise); MySQL reads them as escapes.
                out += dialect == SqlDialect::Mysql ? "\\\\" : "\\";
                break;
            case '\0':
                if (dialect == SqlDialect::Postgres)
                    return Unexpected(std::string("a text holding a NUL character cannot be sent to PostgreSQL"));
                out += "\\0";
                break;
            default:
                out.push_back(c);
        }
    }
    return out;
}

Result<void, std::string> SqlSink::text(std::string_view t) {
    // The text is appended before the scanner reads it; a refused construct fails the render
    // through the returned error.
    out_.append(t);
    return scanner_.feed(t);
}

Result<void, std::string> SqlSink::value(const serde::Value& v, bool trusted) {
    const auto* s = v.get<std::string>();
    // Anything taken this way goes through `text`, so the scanner reads it as code.
    if (!s || trusted) {
        // Numbers, booleans and none have no character that could end a literal or start a
        // statement; texts of the template itself are code.
        return text(ORV_TRY(value_text(v)));
    }
    // The escaped text holds nothing that ends the quoted text, so the scanner stays inside it.
    if (!scanner_.in_value_string())
        return Unexpected(std::string("a text value can only be written inside a quoted SQL string"));
    // The escaped bytes bypass the scanner, so its state from before the value still holds
    // afterwards.
    out_ += ORV_TRY(escape_sql_text(*s, dialect_));
    return {};
}

namespace {

constexpr std::string_view kProfilingPrefix = "SET enable_profile = true;\n";

Result<void, LedraError> add_template(TemplateEngine& engine, std::string_view text) {
    return engine.add_template("template.sql", text);
}

// StarRocks pools are quoted and scanned as the MySQL dialect.
SqlDialect dialect_of(const DbPool& pool) { return pool.is_starrocks ? SqlDialect::Mysql : SqlDialect::Postgres; }

}  // namespace

Result<PreparedQuery, LedraError> render_sql_template(std::string_view postgres_template,
                                                      std::string_view starrocks_template, const SqlConnection& c) {
    PreparedQuery q;
    const auto pools = ORV_TRY(available_pools(c));
    // Takes the first pool, in the order `available_pools` gives, whose template is not empty.
    for (const DbPool* p : pools) {
        if (!(p->is_starrocks ? starrocks_template : postgres_template).empty()) {
            q.pool = p;
            break;
        }
    }
    if (!q.pool) return LedraError("No matching DB driver for available SQL templates");
    std::string text;
    if (q.pool->is_starrocks) {
        // Only StarRocks gets the profiling prefix; PostgreSQL text is the template alone.
        if (c.profiling) text = kProfilingPrefix;
        text += starrocks_template;
    } else {
        text = postgres_template;
    }
    ORV_TRY_VOID(add_template(q.engine, text));
    return q;
}

Result<PreparedQuery, LedraError> prepare_starrocks_template(std::string_view starrocks_template,
                                                             const SqlConnection& c) {
    PreparedQuery q;
    q.pool = ORV_TRY(starrocks_pool(c));
    ORV_TRY_VOID(add_template(q.engine, starrocks_template));
    q.engine.add_filter("match_address_list", match_address_list(SqlDialect::Mysql));
    return q;
}

Result<std::string, LedraError> render_with_db_context(const TemplateEngine& engine, const DbPool& pool,
                                                       serde::Object context) {
    // These keys overwrite any value the query gave under the same names. As context values, they
    // are written like any other value.
    context["database"] = serde::Value(pool.descriptor.database);
    context["db_version"] =
        serde::Value(serde::Object{{"id", serde::Value(pool.version.id)}, {"provider", serde::Value(pool.version.provider)}});
    // Each render gets a new sink, so the scanner always starts in code.
    SqlSink sink(dialect_of(pool));
    return engine.render("template.sql", context, sink);
}

TemplateFilter match_address_list(SqlDialect dialect) {
    return [dialect](const serde::Value& v, const serde::Object&) -> Result<serde::Value, std::string> {
        const auto* list = v.get<serde::Array>();
        if (!list) {
            auto json = serde::to_json(v);
            // If the value cannot be written as JSON, the message shows empty backticks.
            return Unexpected("Filter `match_address_list` was called on an incorrect value: got `" +
                              (json ? *json : std::string()) + "` but expected a Vec<Value>");
        }
        std::vector<std::string> items;
        for (const serde::Value& e : *list) {
            const auto* s = e.get<std::string>();
            // Elements that are not texts are skipped, so a list without texts ends in the
            // empty-list error.
            if (!s) continue;
            std::string_view rest = *s;
            while (rest.starts_with("0x")) rest.remove_prefix(2);
            std::string lower(rest);
            for (char& ch : lower)
                if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
            // Example: ["0xAB","0x0xcd"] gives "in ('0xab','0xcd')", and ["0xAB"] gives "=
            // '0xab'".
            items.push_back("'0x" + ORV_TRY(escape_sql_text(lower, dialect)) + "'");
        }
        if (items.empty()) return Unexpected(std::string("Empty address list not supported by SQL"));
        if (items.size() == 1) return serde::Value("= " + items[0]);
        std::string out = "in (";
        for (std::size_t i = 0; i < items.size(); ++i) {
            if (i) out += ",";
            out += items[i];
        }
        return serde::Value(out + ")");
    };
}

}  // namespace orv::ledra
