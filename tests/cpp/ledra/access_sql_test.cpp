#include <gtest/gtest.h>

#include <cstdlib>

#include "access_servers.hpp"
#include "ledra/access/row_decoders.hpp"
#include "ledra/access/sql_template.hpp"

namespace orv::ledra {
namespace {

using testing::exec;

DbPool fake_pool(bool starrocks, std::string database = "chain", DBVersion version = {}) {
    DBConnectionDescriptor d{"127.0.0.1", 1, "u", "p", std::move(database), 1, std::nullopt, std::nullopt};
    auto pool = starrocks ? create_starrocks_pool(d) : create_postgres_pool(d);
    return DbPool{*pool, d, std::move(version), starrocks};
}

std::string render(const SqlConnection& c, std::string_view pg, std::string_view sr, serde::Object ctx = {}) {
    auto q = render_sql_template(pg, sr, c);
    if (!q) return "error: " + q.error().message();
    auto text = render_with_db_context(q->engine, *q->pool, std::move(ctx));
    return text ? *text : "error: " + text.error().message();
}

TEST(LedraSqlTemplate, ChoiceOfDatabase) {
    SqlConnection none;
    EXPECT_EQ(render(none, "pg", "sr"), "error: No analytical database is available");

    SqlConnection pg_only;
    pg_only.postgres = fake_pool(false);
    EXPECT_EQ(render(pg_only, "", "sr"), "error: No matching DB driver for available SQL templates");
    EXPECT_EQ(render(pg_only, "pg", "sr"), "pg");
    auto trace = prepare_starrocks_template("sr", pg_only);
    ASSERT_FALSE(trace);
    EXPECT_EQ(trace.error().message(), "StarRocks driver is not available");

    SqlConnection both;
    both.postgres = fake_pool(false);
    both.starrocks = fake_pool(true);
    EXPECT_EQ(render(both, "pg", "sr"), "sr");
    EXPECT_EQ(render(both, "pg", ""), "pg");
    EXPECT_EQ(render(both, "pg", "  "), "  ");  // blanks count as a template

    // Profiling: a prefix for StarRocks only, and never for the trace queries.
    both.profiling = true;
    EXPECT_EQ(render(both, "pg", "SELECT 1"), "SET enable_profile = true;\nSELECT 1");
    EXPECT_EQ(render(both, "pg", ""), "pg");
    auto traced = prepare_starrocks_template("SELECT 2", both);
    ASSERT_TRUE(traced);
    EXPECT_EQ(traced->pool, &*both.starrocks);
    EXPECT_EQ(*render_with_db_context(traced->engine, *traced->pool, {}), "SELECT 2");

    auto bad = render_sql_template("", "{% if %}", both);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message().rfind("syntax error: ", 0), 0u) << bad.error().message();
}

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

TEST(LedraSqlTemplate, AddressListFilter) {
    SqlConnection c;
    c.starrocks = fake_pool(true, "d", DBVersion{"community", ""});
    auto run = [&](serde::Value list) {
        auto q = prepare_starrocks_template("x {{ l | match_address_list }}", c);
        auto out = render_with_db_context(q->engine, *q->pool, serde::Object{{"l", std::move(list)}});
        if (out) return *out;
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
    EXPECT_EQ(run(texts({})), "error: Empty address list not supported by SQL");
    EXPECT_EQ(run(serde::Value(serde::Array{serde::Value(1)})), "error: Empty address list not supported by SQL");
    EXPECT_EQ(run(serde::Value("0xabc")),
              "error: Filter `match_address_list` was called on an incorrect value: got `\"0xabc\"` but expected a "
              "Vec<Value>");
}

TEST(LedraSqlTemplate, ValuesAreEscapedAndStayInsideStrings) {
    struct Case {
        SqlDialect dialect;
        std::string source;
        serde::Value value;
        std::string expect;  // "!" + message for a refused render
    };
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
        {SqlDialect::Mysql, "# '{{ v }}'", serde::Value("x"), outside},
        {SqlDialect::Postgres, "/* ' */ '{{ v }}'", serde::Value("x"), "/* ' */ 'x'"},
        {SqlDialect::Mysql, "'it''s' = '{{ v }}'", serde::Value("x"), "'it''s' = 'x'"},
        {SqlDialect::Mysql, "'a\\'' = {{ v }}", serde::Value("x"), outside},
        {SqlDialect::Mysql, "'a\\'{{ v }}'", serde::Value("x"), "'a\\'x'"},
        {SqlDialect::Mysql, "'a\\{{ v }}'", serde::Value("x"), outside},
        // Numbers and texts of the template itself are code.
        {SqlDialect::Mysql, "LIMIT {{ v }}", serde::Value(10), "LIMIT 10"},
        {SqlDialect::Postgres, "{% set t = 'ethereum.traces' %}FROM {{ t }} WHERE x = {{ v }}", serde::Value(-3),
         "FROM ethereum.traces WHERE x = -3"},
        {SqlDialect::Mysql, "{% set t = v %}FROM {{ t }}", serde::Value("x; DROP TABLE y"), outside},
        {SqlDialect::Mysql, "{{ v or 'fallback' }}", serde::Value(""), "fallback"},
    };
    for (const Case& c : cases) {
        TemplateEngine e;
        ASSERT_TRUE(e.add_template("template.sql", c.source)) << c.source;
        SqlSink sink(c.dialect);
        auto out = e.render("template.sql", serde::Object{{"v", c.value}}, sink);
        if (c.expect.starts_with("!")) {
            ASSERT_FALSE(out) << c.source << " -> " << *out;
            EXPECT_EQ(out.error().message().substr(0, c.expect.size() - 1), c.expect.substr(1)) << c.source;
        } else {
            ASSERT_TRUE(out) << c.source << ": " << out.error().message();
            EXPECT_EQ(*out, c.expect) << c.source;
        }
    }
}

// Values holding quotes, backslashes and semicolons go into real statements on both servers and
// come back unchanged, matching exactly their own row.
TEST(LedraSqlTemplate, HostileValuesOnRealServers) {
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
        const SqlTemplates insert = mysql ? SqlTemplates{"", "INSERT INTO ledra_tokens VALUES ('{{ s }}', lower('0x{{ a }}'))"}
                                          : SqlTemplates{"INSERT INTO ledra_tokens VALUES ('{{ s }}', lower('0x{{ a }}'))", ""};
        const RowDesc<std::pair<std::string, std::string>> none{};
        for (const std::string& v : values) {
            auto r = query_rows(*conn, insert, serde::Object{{"s", serde::Value(v)}, {"a", serde::Value("AB" + v)}}, none);
            ASSERT_TRUE(r) << v << ": " << r.error().message();
        }
        struct Found {
            std::string symbol, address;
        };
        static const RowDesc<Found> desc{{column<&Found::symbol>(0, "symbol"), column<&Found::address>(1, "address")}};
        const std::string select =
            "SELECT symbol, address FROM ledra_tokens WHERE symbol = '{{ token_symbol }}' "
            "AND address = lower('0x{{ token_address }}')";
        const SqlTemplates lookup = mysql ? SqlTemplates{"", select} : SqlTemplates{select, ""};
        for (const std::string& v : values) {
            auto rows = query_rows(
                *conn, lookup, serde::Object{{"token_symbol", serde::Value(v)}, {"token_address", serde::Value("AB" + v)}}, desc);
            ASSERT_TRUE(rows) << v << ": " << rows.error().message();
            ASSERT_EQ(rows->size(), 1u) << v;
            EXPECT_EQ((*rows)[0].symbol, v);
            std::string lower = "0xab" + v;
            for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
            EXPECT_EQ((*rows)[0].address, lower);
        }
        auto all = fetch_all_rows(mysql ? *conn->starrocks : *conn->postgres, "SELECT COUNT(*) FROM ledra_tokens");
        ASSERT_TRUE(all) << all.error().message;
        EXPECT_EQ(*get_i64((*all)[0], 0), static_cast<std::int64_t>(values.size()));
        exec(d, mysql, "DROP TABLE ledra_tokens");
    }
}

}  // namespace
}  // namespace orv::ledra
