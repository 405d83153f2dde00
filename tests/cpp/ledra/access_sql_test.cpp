/*
 * Tests how SQL templates are chosen, rendered and protected. `render_sql_template` and
 * `prepare_starrocks_template` pick a template and a pool from a `SqlConnection`.
 * `render_with_db_context` adds the pool's database variables and renders. `SqlSink` escapes each
 * value per dialect and refuses any value that would land outside a quoted SQL string. The first
 * tests render against pools that are built but never queried. The last two run the same kinds of
 * template on live PostgreSQL and MySQL servers and check the rows that come back.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "access_servers.hpp"
#include "ledra/access/row_decoders.hpp"
#include "ledra/access/sql_template.hpp"

namespace orv::ledra {
namespace {

using testing::exec;

// Builds a `DbPool` from one descriptor; `starrocks` picks which pool creator runs and is also
// stored in the `DbPool`, which is what the rendering code reads to tell the dialect. The
// `database` argument and `version` reach templates as `database` and `db_version`.
DbPool fake_pool(bool starrocks, std::string database = "chain", DBVersion version = {}) {
    // These pools are only used to render text, never to run a statement, so only the database
    // name in this descriptor shows up in any expected output.
    DBConnectionDescriptor d{"127.0.0.1", 1, "u", "p", std::move(database), 1, std::nullopt, std::nullopt};
    auto pool = starrocks ? create_starrocks_pool(d) : create_postgres_pool(d);
    return DbPool{*pool, d, std::move(version), starrocks};
}

// Renders `source` through the SQL sink of a dialect with the value `v` and compares: `expect`
// is the text, or "!" and the start of the refusal's message.
void expect_render(SqlDialect dialect, const std::string& source, const serde::Value& v, const std::string& expect) {
    // Drives the engine directly with a `SqlSink`, bypassing pool selection, so one dialect can be
    // tested on its own.
    TemplateEngine e;
    ASSERT_TRUE(e.add_template("template.sql", source)) << source;
    SqlSink sink(dialect);
    auto out = e.render("template.sql", serde::Object{{"v", v}}, sink);
    // With a "!" expectation only the first `expect.size() - 1` characters of the message are
    // compared. For example, "!unsupported SQL construct: " matches any construct named after the
    // prefix.
    if (expect.starts_with("!")) {
        ASSERT_FALSE(out) << source << " -> " << *out;
        EXPECT_EQ(out.error().message().substr(0, expect.size() - 1), expect.substr(1)) << source;
    } else {
        ASSERT_TRUE(out) << source << ": " << out.error().message();
        EXPECT_EQ(*out, expect) << source;
    }
}

// Folds success and failure into one string, "error: " plus the message on failure, so each case
// is a single `EXPECT_EQ`. The first step picks the template and pool; the second renders with the
// pool's database variables merged into `ctx`.
std::string render(const SqlConnection& c, std::string_view pg, std::string_view sr, serde::Object ctx = {}) {
    auto q = render_sql_template(pg, sr, c);
    if (!q) return "error: " + q.error().message();
    auto text = render_with_db_context(q->engine, *q->pool, std::move(ctx));
    return text ? *text : "error: " + text.error().message();
}

// Selection rules: no pool at all is an error. A non-empty StarRocks template wins when a
// StarRocks pool exists. Otherwise the PostgreSQL template is used, and an empty chosen template
// is an error.
TEST(LedraSqlTemplate, ChoiceOfDatabase) {
    SqlConnection none;
    EXPECT_EQ(render(none, "pg", "sr"), "error: No analytical database is available");

    SqlConnection pg_only;
    pg_only.postgres = fake_pool(false);
    // With only a PostgreSQL pool, the StarRocks template is never a fallback, so an empty
    // PostgreSQL template fails.
    EXPECT_EQ(render(pg_only, "", "sr"), "error: No matching DB driver for available SQL templates");
    EXPECT_EQ(render(pg_only, "pg", "sr"), "pg");
    // The trace path asks for StarRocks explicitly and does not fall back to PostgreSQL.
    auto trace = prepare_starrocks_template("sr", pg_only);
    ASSERT_FALSE(trace);
    EXPECT_EQ(trace.error().message(), "StarRocks driver is not available");

    SqlConnection both;
    both.postgres = fake_pool(false);
    both.starrocks = fake_pool(true);
    EXPECT_EQ(render(both, "pg", "sr"), "sr");
    // An empty StarRocks template falls back to PostgreSQL even when both pools exist. Only the
    // empty string counts as absent, as the next case shows.
    EXPECT_EQ(render(both, "pg", ""), "pg");
    EXPECT_EQ(render(both, "pg", "  "), "  ");  // blanks count as a template

    // Profiling: a prefix for StarRocks only, and never for the trace queries.
    both.profiling = true;
    // With profiling on, the StarRocks render gains a `SET enable_profile = true;` line before the
    // template's text.
    EXPECT_EQ(render(both, "pg", "SELECT 1"), "SET enable_profile = true;\nSELECT 1");
    // Profiling adds nothing when the PostgreSQL template is the one chosen.
    EXPECT_EQ(render(both, "pg", ""), "pg");
    auto traced = prepare_starrocks_template("SELECT 2", both);
    ASSERT_TRUE(traced);
    // The prepared template holds a pointer to the connection's own StarRocks pool, not to a copy.
    EXPECT_EQ(traced->pool, &*both.starrocks);
    // Unlike `render`, this trace path adds no profiling prefix although `both.profiling` is still
    // true.
    EXPECT_EQ(*render_with_db_context(traced->engine, *traced->pool, {}), "SELECT 2");

    // A parse failure surfaces from `render_sql_template` itself, before any render, with a
    // "syntax error: " prefix. `rfind(…, 0) == 0` is a starts-with check.
    auto bad = render_sql_template("", "{% if %}", both);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message().rfind("syntax error: ", 0), 0u) << bad.error().message();
}

// The pool's database name replaces a `database` key the caller put in the context. The PostgreSQL
// pool's default `DBVersion` renders its provider and id as empty text.
TEST(LedraSqlTemplate, DatabaseVariables) {
    SqlConnection c;
    c.starrocks = fake_pool(true, "analytics", DBVersion{"community", "3.2"});
    EXPECT_EQ(render(c, "", "'{{ database }}|{{ db_version.provider }}|{{ db_version.id }}'",
                     serde::Object{{"database", serde::Value("query's own")}}),
              "'analytics|community|3.2'");
    SqlConnection p;
    p.postgres = fake_pool(false);
    EXPECT_EQ(render(p, "'{{ db_version.provider }}' '{{ db_version.id }}'", ""), "'' ''");
}

// Traced from the cases: every leading lowercase "0x" is stripped, the rest lowercased and "0x"
// put back. So "0x0xA" gives "0xa", but "0XAB" keeps its "0X", becomes "0xab" and gains another
// prefix. Non-text entries are dropped. One address renders as `= '…'`, several as `in (…)`.
// Quotes are doubled, and the lowercasing applies to injected text too.
TEST(LedraSqlTemplate, AddressListFilter) {
    SqlConnection c;
    c.starrocks = fake_pool(true, "d", DBVersion{"community", ""});
    auto run = [&](serde::Value list) {
        auto q = prepare_starrocks_template("x {{ l | match_address_list }}", c);
        auto out = render_with_db_context(q->engine, *q->pool, serde::Object{{"l", std::move(list)}});
        if (out) return *out;
        // The filter's own message is carried as the cause of the render error, so `run` reports
        // the cause when there is one.
        const LedraError* inner = out.error().cause();
        return "error: " + (inner ? inner->message() : out.error().message());
    };
    auto texts = [](std::initializer_list<const char*> items) {
        serde::Array a;
        for (const char* i : items) a.emplace_back(i);
        return serde::Value(std::move(a));
    };
    EXPECT_EQ(run(texts({"0xAbC"})), "x = '0xabc'");
    EXPECT_EQ(run(texts({"0xa", "B"})), "x in ('0xa','0xb')");
    EXPECT_EQ(run(texts({"0x0xA"})), "x = '0xa'");
    EXPECT_EQ(run(texts({"0XAB"})), "x = '0x0xab'");
    EXPECT_EQ(run(serde::Value(serde::Array{serde::Value(1), serde::Value("0xc"), serde::Value(nullptr)})), "x = '0xc'");
    EXPECT_EQ(run(texts({"0xa'); DROP TABLE t; --"})), "x = '0xa''); drop table t; --'");
    // A list that is empty, or left empty once non-text entries are dropped, is refused, since `in
    // ()` is not valid SQL.
    EXPECT_EQ(run(texts({})), "error: Empty address list not supported by SQL");
    EXPECT_EQ(run(serde::Value(serde::Array{serde::Value(1)})), "error: Empty address list not supported by SQL");
    EXPECT_EQ(run(serde::Value("0xabc")),
              "error: Filter `match_address_list` was called on an incorrect value: got `\"0xabc\"` but expected a "
              "Vec<Value>");
}

// MySQL doubles both quotes and backslashes; PostgreSQL doubles quotes only, since its standard
// strings take a backslash literally. A NUL becomes `\0` for MySQL and is refused for PostgreSQL.
// A value is written only inside single quotes, while numbers and literals from the template
// itself are written as code.
TEST(LedraSqlTemplate, ValuesAreEscapedAndStayInsideStrings) {
    struct Case {
        SqlDialect dialect;
        std::string source;
        serde::Value value;
        std::string expect;  // "!" + message for a refused render
    };
    // The refusal for a value outside a single-quoted string. It applies to unquoted positions,
    // double quotes, backticks and comments.
    const std::string outside = "!a text value can only be written inside a quoted SQL string";
    const Case cases[] = {
        {SqlDialect::Mysql, "s = '{{ v }}'", serde::Value("O'Reilly"), "s = 'O''Reilly'"},
        {SqlDialect::Postgres, "s = '{{ v }}'", serde::Value("O'Reilly"), "s = 'O''Reilly'"},
        {SqlDialect::Mysql, "s = '{{ v }}'", serde::Value("a\\' OR 1=1 -- "), "s = 'a\\\\'' OR 1=1 -- '"},
        {SqlDialect::Postgres, "s = '{{ v }}'", serde::Value("a\\' OR 1=1 -- "), "s = 'a\\'' OR 1=1 -- '"},
        {SqlDialect::Mysql, "s = '{{ v }}'", serde::Value("tail\\"), "s = 'tail\\\\'"},
        {SqlDialect::Mysql, "s = '{{ v }}'", serde::Value(std::string("n\0l", 3)), "s = 'n\\0l'"},
        {SqlDialect::Postgres, "s = '{{ v }}'", serde::Value(std::string("n\0l", 3)),
         "!a text holding a NUL character cannot be sent to PostgreSQL"},
        {SqlDialect::Mysql, "a = lower('0x{{ v }}')", serde::Value("ab;cd"), "a = lower('0xab;cd')"},
        {SqlDialect::Mysql, "s = {{ v }}", serde::Value("1 OR 1=1"), outside},
        {SqlDialect::Mysql, "s = \"{{ v }}\"", serde::Value("x"), outside},
        {SqlDialect::Mysql, "`{{ v }}`", serde::Value("x"), outside},
        {SqlDialect::Mysql, "-- '{{ v }}'", serde::Value("x"), outside},
        {SqlDialect::Postgres, "/* ' */ '{{ v }}'", serde::Value("x"), "/* ' */ 'x'"},
        {SqlDialect::Mysql, "'it''s' = '{{ v }}'", serde::Value("x"), "'it''s' = 'x'"},
        // Numbers and texts of the template itself are code.
        {SqlDialect::Mysql, "LIMIT {{ v }}", serde::Value(10), "LIMIT 10"},
        {SqlDialect::Postgres, "{% set t = 'ethereum.traces' %}FROM {{ t }} WHERE x = {{ v }}", serde::Value(-3),
         "FROM ethereum.traces WHERE x = -3"},
        {SqlDialect::Mysql, "{% set t = v %}FROM {{ t }}", serde::Value("x; DROP TABLE y"), outside},
        {SqlDialect::Mysql, "{{ v or 'fallback' }}", serde::Value(""), "fallback"},
    };
    // Each case renders with the context `{"v": value}`.
    for (const Case& c : cases) expect_render(c.dialect, c.source, c.value, c.expect);
}

// Where a value may go, per dialect: the scanner follows each server's quoting exactly, and
// refuses the template where it does not (whatever the value), so that no template, however it
// is written, lets a value out of its quoted text.
TEST(LedraSqlTemplate, QuoteTrackingPerDialect) {
    struct Case {
        SqlDialect dialect;
        std::string source;
        std::string expect;  // the rendered text with v = "x"; "!" + the start of a refusal
    };
    const std::string outside = "!a text value can only be written inside a quoted SQL string";
    const std::string construct = "!unsupported SQL construct: ";
    using enum SqlDialect;
    const Case cases[] = {
        // PostgreSQL: dollar quotes, nested comments, escape strings and their continuations.
        {Postgres, "$$it's$$ = '{{ v }}'", "$$it's$$ = 'x'"},
        {Postgres, "$a$ $$ ' $ $a$ = '{{ v }}'", "$a$ $$ ' $ $a$ = 'x'"},
        {Postgres, "$$ '{{ v }}' $$", outside},
        {Postgres, "a$$b = '{{ v }}'", "a$$b = 'x'"},  // "$" inside a name
        {Postgres, "$1 = '{{ v }}'", "$1 = 'x'"},
        {Postgres, "$x = 1", construct + "a $ that opens no dollar quote"},
        {Postgres, "1$$ $$", construct + "a $ straight after a number or parameter"},
        {Postgres, "1'a'", construct + "a quote straight after a number or parameter"},
        {Postgres, "/* /* */ ' */ = '{{ v }}'", "/* /* */ ' */ = 'x'"},
        {Postgres, "/* /* */ */ = {{ v }}", outside},
        {Postgres, "E'\\' = {{ v }}", outside},  // \' is an escaped quote: the text is still open
        {Postgres, "E'\\'' = '{{ v }}'", "E'\\'' = 'x'"},
        {Postgres, "e'a''b' = '{{ v }}'", "e'a''b' = 'x'"},
        {Postgres, "E'{{ v }}'", outside},
        {Postgres, "E'a'\n'\\' = '{{ v }}'", outside},  // goes on as an escape string
        {Postgres, "E'a' -- c\n'b\\' = '{{ v }}'", outside},
        {Postgres, "E'a' '\\' = '{{ v }}'", "E'a' '\\' = 'x'"},  // no line end: a new text
        {Postgres, "E'a'\v\n'b'", construct + "a vertical tab after a quoted text"},
        {Postgres, "'a'\n'{{ v }}'", "'a'\n'x'"},
        {Postgres, "nE'\\' = '{{ v }}'", "nE'\\' = 'x'"},  // a name, then a standard text
        {Postgres, "U&'{{ v }}'", outside},
        {Postgres, "B'{{ v }}'", outside},
        {Postgres, "B'1''{{ v }}'", "B'1''x'"},  // a bit string has no doubled quote
        {Postgres, "N'{{ v }}'", "N'x'"},
        {Postgres, "\"it's\" = '{{ v }}'", "\"it's\" = 'x'"},
        {Postgres, "`'` = '{{ v }}'", outside},  // a backtick is no quote here
        // (A carriage return of the template's own text reads as a line feed; one from a value
        // of the template stays.)
        {Postgres, "-- it's{{ '\\r' }}'{{ v }}'", "-- it's\r'x'"},
        // The MySQL family.
        {Mysql, "2--1 AND c = \"", construct + "-- followed by neither a blank nor a control character"},
        {Mysql, "2---1", construct + "-- followed by neither a blank nor a control character"},
        {Mysql, "--\tit's\n'{{ v }}'", "--\tit's\n'x'"},
        {Mysql, "-- it's{{ '\\r' }}'{{ v }}'", outside},  // only a line feed ends the comment
        {Mysql, "2 - -1 = '{{ v }}'", "2 - -1 = 'x'"},
        {Mysql, "# it's", construct + "a # comment"},
        {Mysql, "/*! ' */", construct + "an executable comment (/*! or /*M!)"},
        {Mysql, "/*M! ' */", construct + "an executable comment (/*! or /*M!)"},
        {Mysql, "/*+ SET_VAR(a='b') */ '{{ v }}'", "/*+ SET_VAR(a='b') */ 'x'"},
        {Mysql, "/* /* */", construct + "a nested comment"},
        {Mysql, "'a\\'' = '{{ v }}'", construct + "a backslash inside a quoted text"},
        {Mysql, "\"a\\\"\"", construct + "a backslash inside a quoted text"},
        {Mysql, "`it's` = '{{ v }}'", "`it's` = 'x'"},
        {Mysql, "$$ '{{ v }}' $$", "$$ 'x' $$"},  // no dollar quotes in MySQL
        {Mysql, "E'{{ v }}'", "E'x'"},
    };
    // Every case renders with v = "x", so any difference in the output comes from how the
    // template's own text is scanned.
    for (const Case& c : cases) expect_render(c.dialect, c.source, serde::Value("x"), c.expect);
}

// The same kinds of template on the servers themselves: each is refused, or it renders and no
// hostile value changes what its statement does: the statement counts the one row whose text is
// "x" when given "x", and none when given any hostile value, which stays a plain text.
TEST(LedraSqlTemplate, QuoteTrackingOnRealServers) {
    // `refused` means rendering must fail before anything reaches the server.
    struct Case {
        std::string source;  // where "C = " is followed by the quoted value
        bool refused;
    };
    const std::vector<Case> postgres = {
        {"SELECT count(*) FROM ledra_scan WHERE b <> length($$it's$$) AND c = '{{ v }}'", false},
        {"SELECT count(*) FROM ledra_scan WHERE b <> length($q$ '$$' $q$) AND c = '{{ v }}'", false},
        {"SELECT count(*) FROM ledra_scan /* /* */ ' */ WHERE c = '{{ v }}'", false},
        {"SELECT count(*) FROM ledra_scan WHERE b <> length(E'\\'') AND c = '{{ v }}'", false},
        {"SELECT count(*) FROM ledra_scan WHERE c = ''\n'{{ v }}'", false},
        {"SELECT count(*) FROM ledra_scan WHERE b <> length('`') AND c = '{{ v }}'", false},
        {"SELECT count(*) FROM ledra_scan WHERE c = E'x\\' OR c = '{{ v }}'", true},
        {"SELECT count(*) FROM ledra_scan WHERE c = $$ '{{ v }}' $$", true},
        {"SELECT count(*) FROM ledra_scan WHERE c = E'x'\n'\\' OR c = '{{ v }}'", true},
        {"SELECT count(*) FROM ledra_scan /* /* */ WHERE c = '{{ v }}' */", true},
    };
    const std::vector<Case> mysql = {
        {"SELECT count(*) FROM ledra_scan WHERE b = 2--1 AND c = \"' OR c = '{{ v }}'", true},
        {"SELECT count(*) FROM ledra_scan WHERE b = 2 -- it's\nAND c = '{{ v }}'", false},
        {"SELECT count(*) FROM ledra_scan WHERE b = 2 --\tit's\nAND c = '{{ v }}'", false},
        {"SELECT count(*) AS `it's` FROM ledra_scan WHERE b <> length('it''s') AND c = '{{ v }}'", false},
        {"SELECT count(*) FROM ledra_scan /* it's */ WHERE c = '{{ v }}'", false},
        {"SELECT count(*) FROM ledra_scan # it's\nWHERE c = '{{ v }}'", true},
        {"SELECT count(*) FROM ledra_scan /*! WHERE c <> 'it''s' */ WHERE c = '{{ v }}'", true},
        {"SELECT count(*) FROM ledra_scan WHERE b <> length('\\'') AND c = '{{ v }}'", true},
        {"SELECT count(*) FROM ledra_scan WHERE c = \"{{ v }}\"", true},
    };
    const std::vector<std::string> hostile = {
        "' OR 1=1 -- ", "x' OR 'a'='a", "\\' OR 1=1 -- ", "\" OR 1=1 -- ", "' OR c = '\" OR 1=1 -- '",
        "$$ OR 1=1 --", "*/ OR 1=1 /*", "x'\n'", "' #", "x\\",
    };
    for (bool on_mysql : {false, true}) {
        SCOPED_TRACE(on_mysql ? "mysql" : "postgres");
        // `ORV_NEED_SERVER` provides `d`, the descriptor for the server chosen by `on_mysql`.
        ORV_NEED_SERVER(d, on_mysql);
        // Exactly one row has c = 'x', so the benign value counts 1 and any value that stays a
        // plain text counts 0.
        exec(d, on_mysql,
             "DROP TABLE IF EXISTS ledra_scan; CREATE TABLE ledra_scan (b INT, c VARCHAR(64)); "
             "INSERT INTO ledra_scan VALUES (2, 'x'), (3, 'y')");
        // The MySQL server goes in the descriptor's second slot, the one `conn->starrocks` comes
        // from, and PostgreSQL in the first.
        auto conn = connect_sql_databases(on_mysql ? DirectConnectionDescriptor{std::nullopt, d}
                                                   : DirectConnectionDescriptor{d, std::nullopt});
        ASSERT_TRUE(conn);
        struct Count {
            std::int64_t n = 0;
        };
        // Maps result column 0, named "count", to `Count::n`.
        static const RowDesc<Count> desc{{column<&Count::n>(0, "count")}};
        for (const Case& c : on_mysql ? mysql : postgres) {
            SCOPED_TRACE(c.source);
            // The other side is left empty, so selection always picks the template for the server
            // actually connected.
            const SqlTemplates t = on_mysql ? SqlTemplates{"", c.source} : SqlTemplates{c.source, ""};
            auto count = [&](const std::string& v) {
                return query_rows(*conn, t, serde::Object{{"v", serde::Value(v)}}, desc);
            };
            // The benign run decides the case: a refused template must already fail here, and the
            // hostile values are then skipped.
            auto benign = count("x");
            if (c.refused) {
                ASSERT_FALSE(benign) << "rendered and ran";
                continue;
            }
            ASSERT_TRUE(benign) << benign.error().message();
            ASSERT_EQ(benign->size(), 1u);
            EXPECT_EQ((*benign)[0].n, 1);
            // Each hostile value must still render and run, and count no rows. A value that
            // escaped its quotes would match the row or break the statement.
            for (const std::string& v : hostile) {
                auto rows = count(v);
                ASSERT_TRUE(rows) << v << ": " << rows.error().message();
                ASSERT_EQ(rows->size(), 1u);
                EXPECT_EQ((*rows)[0].n, 0) << v;
            }
        }
        exec(d, on_mysql, "DROP TABLE ledra_scan");
    }
}

// Values holding quotes, backslashes and semicolons go into real statements on both servers and
// come back unchanged, matching exactly their own row.
TEST(LedraSqlTemplate, HostileValuesOnRealServers) {
    // Values with quotes, backslashes, a semicolon, an injected statement and a line feed, each of
    // which must round-trip unchanged.
    const std::vector<std::string> values = {
        "O'Reilly", "back\\slash", "semi;colon", "x' OR '1'='1", "a\\' OR 1=1 -- ", "q'; DROP TABLE ledra_tokens; --",
        "tail\\", "\\'", "''", "multi\nline", "plain",
    };
    for (bool mysql : {false, true}) {
        SCOPED_TRACE(mysql ? "mysql" : "postgres");
        ORV_NEED_SERVER(d, mysql);
        exec(d, mysql, "DROP TABLE IF EXISTS ledra_tokens; CREATE TABLE ledra_tokens (symbol VARCHAR(64), address VARCHAR(64))");
        auto conn = connect_sql_databases(mysql ? DirectConnectionDescriptor{std::nullopt, d}
                                                : DirectConnectionDescriptor{d, std::nullopt});
        ASSERT_TRUE(conn);
        // The symbol goes in quoted as is. The address is "AB" plus the value, prefixed with "0x"
        // in the template and lowercased by the server's `lower()`.
        const SqlTemplates insert = mysql ? SqlTemplates{"", "INSERT INTO ledra_tokens VALUES ('{{ s }}', lower('0x{{ a }}'))"}
                                          : SqlTemplates{"INSERT INTO ledra_tokens VALUES ('{{ s }}', lower('0x{{ a }}'))", ""};
        // An INSERT returns no rows, so an empty row description is enough.
        const RowDesc<std::pair<std::string, std::string>> none{};
        for (const std::string& v : values) {
            auto r = query_rows(*conn, insert, serde::Object{{"s", serde::Value(v)}, {"a", serde::Value("AB" + v)}}, none);
            ASSERT_TRUE(r) << v << ": " << r.error().message();
        }
        struct Found {
            std::string symbol, address;
        };
        static const RowDesc<Found> desc{{column<&Found::symbol>(0, "symbol"), column<&Found::address>(1, "address")}};
        // The lookup uses the same quoting as the insert, so an equality match proves the value
        // went in and came back byte for byte.
        const std::string select =
            "SELECT symbol, address FROM ledra_tokens WHERE symbol = '{{ token_symbol }}' "
            "AND address = lower('0x{{ token_address }}')";
        const SqlTemplates lookup = mysql ? SqlTemplates{"", select} : SqlTemplates{select, ""};
        for (const std::string& v : values) {
            auto rows = query_rows(
                *conn, lookup, serde::Object{{"token_symbol", serde::Value(v)}, {"token_address", serde::Value("AB" + v)}}, desc);
            ASSERT_TRUE(rows) << v << ": " << rows.error().message();
            // Exactly one row for each value: no value matched another value's row or widened the
            // WHERE clause.
            ASSERT_EQ(rows->size(), 1u) << v;
            EXPECT_EQ((*rows)[0].symbol, v);
            // Mirrors the server's `lower()` on "0xAB" plus the value; the values are ASCII, so a
            // per-byte `tolower` gives the same text.
            std::string lower = "0xab" + v;
            for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
            EXPECT_EQ((*rows)[0].address, lower);
        }
        // The count is read outside the template path. It must equal the number of inserts, so no
        // injected statement added or removed rows.
        auto all = fetch_all_rows(mysql ? *conn->starrocks : *conn->postgres, "SELECT COUNT(*) FROM ledra_tokens");
        ASSERT_TRUE(all) << all.error().message;
        EXPECT_EQ(*get_i64((*all)[0], 0), static_cast<std::int64_t>(values.size()));
        exec(d, mysql, "DROP TABLE ledra_tokens");
    }
}

}  // namespace
}  // namespace orv::ledra
