/*
 * Tests how connection descriptors become URLs, pools and connections for PostgreSQL and the
 * MySQL-protocol analytical database, and how driver errors are sorted into kinds. Offline tests
 * cover URL encoding and host checks, pool option defaults, the profiling variable and the error
 * classifier. Tests that start with ORV_NEED_SERVER get descriptors for live servers and check the
 * provider probe, unusual credentials, multi-statement results, streams and pool limits.
 * Connections open lazily, so an unreachable PostgreSQL server shows up only when a statement
 * runs; testing::closed_port and SilentListener supply ports that refuse or hang.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "access_servers.hpp"
#include "ledra/access/database.hpp"

namespace orv::ledra {
namespace {

using testing::exec;

// Fixes the port at 5432 and leaves every other field at its default, which PoolSettings relies on
// when it checks the default pool options.
DBConnectionDescriptor descriptor(std::string host, std::string user, std::string password, std::string database) {
    DBConnectionDescriptor d;
    d.host = std::move(host);
    d.port = 5432;
    d.user = std::move(user);
    d.password = std::move(password);
    d.database = std::move(database);
    return d;
}

TEST(LedraDatabaseUrl, Forms) {
    struct Case {
        DBConnectionDescriptor d;
        bool mysql;
        std::string url;
    };
    // An empty password drops its colon, and an empty user and password drop the whole user part
    // with its @. A password without a user keeps the leading colon. In the database name, ? and #
    // are escaped so they cannot start a query or fragment, while = stays as is. A bracketed IPv6
    // host passes through unchanged.
    const Case cases[] = {
        {descriptor("db.example", "reader", "pw", "chain"), false, "postgres://reader:pw@db.example:5432/chain"},
        {descriptor("db.example", "reader", "pw", "chain"), true, "mysql://reader:pw@db.example:5432/chain"},
        // User info and database name are encoded so that no character of theirs can end them.
        {descriptor("h", "a:b", "p@ss/w:rd x%41", "d"), false, "postgres://a%3Ab:p%40ss%2Fw%3Ard%20x%2541@h:5432/d"},
        {descriptor("h", "u", "", "d"), false, "postgres://u@h:5432/d"},
        {descriptor("h", "", "", "d"), false, "postgres://h:5432/d"},
        {descriptor("h", "", "pw", "d"), false, "postgres://:pw@h:5432/d"},
        {descriptor("h", "u", "p", "db?sslmode=disable#x"), false, "postgres://u:p@h:5432/db%3Fsslmode=disable%23x"},
        {descriptor("h", "u", "p", "a/b"), true, "mysql://u:p@h:5432/a%2Fb"},
        {descriptor("[::1]", "u", "p", "d"), false, "postgres://u:p@[::1]:5432/d"},
    };
    for (const auto& c : cases) {
        auto url = build_database_url(c.d, c.mysql);
        // The expected URL and the build error are streamed so a failing row can be identified.
        ASSERT_TRUE(url) << c.url << ": " << url.error().message();
        EXPECT_EQ(*url, c.url);
    }
    struct Bad {
        std::string host;
        bool mysql;
        std::string message;
    };
    // Hosts are validated, not encoded. Characters such as : @ / inside a host are refused, and a
    // host starting with a slash fails with a message about user names rather than about the host.
    const Bad bad[] = {
        {"", false, "empty host"},
        {"/var/run/postgresql", false, "Protocol postgres doesn't support username"},
        {"/tmp", true, "Protocol mysql doesn't support username"},
        {"a:b", false, "invalid domain character"},
        {"h@evil", true, "invalid domain character"},
        {"h/db", true, "invalid domain character"},
        {"[::1", false, "invalid IPv6 address"},
        {"[zz]", false, "invalid IPv6 address"},
    };
    for (const auto& b : bad) {
        auto url = build_database_url(descriptor(b.host, "u", "p", "d"), b.mysql);
        ASSERT_FALSE(url) << b.host;
        EXPECT_EQ(url.error().message(), b.message) << b.host;
        // The same refusal ends the set-up; with PostgreSQL refused, StarRocks (unreachable
        // here) is not even tried.
        DBConnectionDescriptor unreachable = descriptor("127.0.0.1", "u", "p", "d");
        // If set-up got past the bad PostgreSQL host, this port would produce a connection error.
        // The expected URL message therefore shows the failure is returned first.
        unreachable.port = static_cast<std::uint16_t>(testing::closed_port());
        DirectConnectionDescriptor settings;
        // For mysql rows the bad host is given only as the StarRocks descriptor, and PostgreSQL
        // stays unset.
        if (b.mysql) {
            settings.starrocks = descriptor(b.host, "u", "p", "d");
        } else {
            settings = {descriptor(b.host, "u", "p", "d"), unreachable};
        }
        auto c = connect_sql_databases(settings);
        ASSERT_FALSE(c);
        EXPECT_EQ(c.error().message(), b.message);
    }
}

TEST(LedraDatabase, PoolSettings) {
    DBConnectionDescriptor d = descriptor("h", "u", "p", "d");
    // The defaults are 5 connections, a 30 s acquire timeout, a 600 s idle timeout and 1800 s for
    // the fourth value. After the overrides, an acquire timeout of 0 is kept as zero rather than
    // replaced by the default, and the fourth value keeps its default.
    EXPECT_EQ(pool_options(d), (PoolOptions{5, std::chrono::seconds(30), std::chrono::seconds(600), std::chrono::seconds(1800)}));
    d.acquire_timeout = 0;
    d.idle_timeout = 7;
    d.max_connections = 2;
    auto pool = create_postgres_pool(d);
    ASSERT_TRUE(pool);
    EXPECT_EQ((*pool)->options(), (PoolOptions{2, std::chrono::seconds(0), std::chrono::seconds(7), std::chrono::seconds(1800)}));
    EXPECT_EQ((*pool)->open_connections(), 0u);  // lazy: nothing opened
    // Zero connections is refused when the pool is created, unlike an unreachable host, which is
    // only noticed at the first statement.
    d.max_connections = 0;
    auto none = create_starrocks_pool(d);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().message(), "max-connections must be at least 1");
}

TEST(LedraDatabase, ProfilingSwitchAndNoDatabases) {
    const DirectConnectionDescriptor none;
    struct Case {
        const char* value;  // nullptr: unset
        bool profiling;
    };
    // Profiling is on whenever LEDRA_PROFILING is set to readable text, even empty, "0" or
    // "false". It stays off when the variable is unset or holds a lone 0xff byte, which is not
    // valid UTF-8.
    for (const Case& c : {Case{nullptr, false}, Case{"", true}, Case{"0", true}, Case{"false", true}, Case{"\xff", false}}) {
        if (c.value)
            ::setenv("LEDRA_PROFILING", c.value, 1);
        else
            ::unsetenv("LEDRA_PROFILING");
        // With neither database configured, connecting succeeds with both pools absent, so only
        // the profiling flag varies.
        auto conn = connect_sql_databases(none);
        ASSERT_TRUE(conn);
        EXPECT_FALSE(conn->postgres);
        EXPECT_FALSE(conn->starrocks);
        // The value is streamed, or "unset" when there is none, so the failing row can be
        // identified.
        EXPECT_EQ(conn->profiling, c.profiling) << (c.value ? c.value : "unset");
    }
    ::unsetenv("LEDRA_PROFILING");
}

// Set-up does not reach the PostgreSQL server: it succeeds and leaves the version empty. The
// refused connection appears only at the first statement, as a Connection error.
TEST(LedraDatabase, UnreachablePostgresShowsOnlyAtTheStatement) {
    DBConnectionDescriptor d = descriptor("127.0.0.1", "u", "p", "d");
    d.port = static_cast<std::uint16_t>(testing::closed_port());
    auto conn = connect_sql_databases(DirectConnectionDescriptor{d, std::nullopt});
    ASSERT_TRUE(conn) << conn.error().message();
    ASSERT_TRUE(conn->postgres);
    EXPECT_EQ(conn->postgres->version, DBVersion{});
    auto rows = fetch_all_rows(*conn->postgres, "SELECT 1");
    ASSERT_FALSE(rows);
    EXPECT_EQ(rows.error().kind, DbError::Kind::Connection);
    EXPECT_NE(rows.error().message.find("Connection refused"), std::string::npos) << rows.error().message;
}

// What an error of the MySQL protocol means, as MariaDB and the analytical database word it.
TEST(LedraDatabase, MysqlErrorKinds) {
    using K = DbError::Kind;
    struct Case {
        unsigned code;
        const char* sqlstate;
        const char* text;
        bool connecting;
        K kind;
    };
    // Known codes, or SQLSTATE 42S02 or 3F000 with any code, mean a missing object. The general
    // code 1064 with HY000 counts as missing only when the text names an unknown table or
    // database; otherwise it is a statement fault. While connecting, an unknown database is a
    // login fault, and access-denied codes are login faults even when their SQLSTATE is 42000.
    const Case cases[] = {
        // MariaDB: no such table, schema or view, or a view over a dropped table.
        {1146, "42S02", "Table 'ethereum_common.version' doesn't exist", false, K::MissingObject},
        {1049, "42000", "Unknown database 'ethereum_common'", false, K::MissingObject},
        {1051, "42S02", "Unknown table 'version'", false, K::MissingObject},
        {1356, "HY000", "View 'ethereum_common.version' references invalid table(s) or column(s) or function(s)",
         false, K::MissingObject},
        // The analytical database, as its users report it.
        {1064, "HY000", "Getting analyzing error. Detail message: Unknown table 'ethereum_common.version'.", false,
         K::MissingObject},
        {1064, "HY000", "Unknown database 'ethereum_common'", false, K::MissingObject},
        {5501, "3F000", "Getting analyzing error. Detail message: Unknown database 'ethereum_common'.", false,
         K::MissingObject},
        {5502, "42602", "Getting analyzing error. Detail message: Unknown table 'version'.", false, K::MissingObject},
        // By SQLSTATE alone, whatever the code.
        {9999, "42S02", "no such relation", false, K::MissingObject},
        {9999, "3F000", "no such schema", false, K::MissingObject},
        // Other statement faults, also with the general codes.
        {1064, "42000", "You have an error in your SQL syntax", false, K::Statement},
        {1064, "HY000", "Getting analyzing error. Detail message: Column 'version' cannot be resolved.", false,
         K::Statement},
        {1054, "42S22", "Unknown column 'version' in 'field list'", false, K::Statement},
        {1142, "42000", "SELECT command denied to user 'u'@'h' for table 'version'", false, K::Statement},
        {3024, "HY000", "Query execution was interrupted, maximum statement execution time exceeded", false,
         K::Statement},
        {1064, "HY000", "Backend node not found. Check if any backend node is down.", false, K::Statement},
        // A refused login, a lost connection or a time-out is never a missing table.
        {1045, "28000", "Access denied for user 'u'@'h' (using password: YES)", false, K::Login},
        {1044, "42000", "Access denied for user 'u'@'%' to database 'ethereum_common'", false, K::Login},
        {1049, "42000", "Unknown database 'chain'", true, K::Login},
        {5501, "3F000", "Unknown database 'chain'", true, K::Login},
        {2013, "HY000", "Lost connection to server during query", false, K::Connection},
        {2002, "HY000", "Can't connect to server on '127.0.0.1' (115)", true, K::Connection},
    };
    for (const Case& c : cases) {
        // Only these two client-side codes set the lost flag, so the classifier is given both the
        // code and whether the connection failed.
        const bool lost = c.code == 2013 || c.code == 2002;  // the client's codes of a failed connection
        EXPECT_EQ(detail::mysql_error_kind(c.code, c.sqlstate, c.text, c.connecting, lost), c.kind)
            << c.code << " " << c.sqlstate << " " << c.text;
    }
}

TEST(LedraDatabase, StarrocksProviderProbe) {
    ORV_NEED_SERVER(my, true);
    ORV_NEED_SERVER(pg, false);
    // Starts with no schema at all, so the first probe meets the missing-schema case.
    exec(my, true, "DROP DATABASE IF EXISTS ethereum_common");

    // Each probe also connects the PostgreSQL descriptor, so that server must be reachable for
    // every probe.
    auto probe = [&](const DBConnectionDescriptor& d) { return connect_sql_databases(DirectConnectionDescriptor{pg, d}); };
    {
        auto c = probe(my);  // no such schema
        ASSERT_TRUE(c) << c.error().message();
        // A missing schema gives the fallback provider with an empty version string. The set-up
        // still builds both pools, each reporting its own row form.
        EXPECT_EQ(c->starrocks->version, (DBVersion{"celerdata", ""}));
        EXPECT_TRUE(c->starrocks->is_starrocks);
        EXPECT_EQ(c->starrocks->pool->form(), DbRow::Form::Mysql);
        EXPECT_EQ(c->postgres->pool->form(), DbRow::Form::Postgres);
        EXPECT_EQ(c->starrocks->descriptor, my);
    }
    exec(my, true, "CREATE DATABASE ethereum_common");
    {
        auto c = probe(my);  // no such table
        ASSERT_TRUE(c) << c.error().message();
        EXPECT_EQ(c->starrocks->version.provider, "celerdata");
    }
    // A view over a table that was dropped answers neither rows nor "no such table" (1356).
    exec(my, true, "CREATE TABLE ethereum_common.version_source (version VARCHAR(40))");
    exec(my, true, "CREATE VIEW ethereum_common.version AS SELECT version FROM ethereum_common.version_source");
    exec(my, true, "DROP TABLE ethereum_common.version_source");
    {
        // A view whose source table was dropped gets the same fallback as a missing table instead
        // of failing the set-up.
        auto c = probe(my);
        ASSERT_TRUE(c) << c.error().message();
        EXPECT_EQ(c->starrocks->version, (DBVersion{"celerdata", ""}));
    }
    exec(my, true, "DROP VIEW ethereum_common.version");
    exec(my, true, "CREATE TABLE ethereum_common.version (version VARCHAR(40), n INT)");
    {
        // An existing but empty table also gets the fallback.
        auto c = probe(my);  // no row
        ASSERT_TRUE(c);
        EXPECT_EQ(c->starrocks->version.provider, "celerdata");
    }
    exec(my, true, "INSERT INTO ethereum_common.version VALUES ('3.2.1-abc', 1), ('9.9.9', 2)");
    {
        // With rows present, the provider becomes community, and the expected version is the one
        // in the row with n = 1.
        auto c = probe(my);
        ASSERT_TRUE(c);
        EXPECT_EQ(c->starrocks->version, (DBVersion{"community", "3.2.1-abc"}));
    }
    exec(my, true, "DELETE FROM ethereum_common.version; INSERT INTO ethereum_common.version VALUES (NULL, 1)");
    {
        // A NULL version is not a fallback. It fails the whole set-up with the decoding error for
        // column 0.
        auto c = probe(my);
        ASSERT_FALSE(c);
        EXPECT_EQ(c.error().message(), "error occurred while decoding column 0: unexpected null; try decoding as an `Option`");
    }
    {
        // A refused login is reported as such, not taken for the other provider.
        DBConnectionDescriptor wrong = my;
        // Appends to the password so the refused login can be checked for both the server's code
        // 1045 and the absence of the password text in the message.
        wrong.password += "-wrong";
        auto c = probe(wrong);
        ASSERT_FALSE(c);
        EXPECT_NE(c.error().message().find("1045"), std::string::npos) << c.error().message();
        EXPECT_EQ(c.error().message().find(wrong.password), std::string::npos);
    }
    {
        DBConnectionDescriptor down = my;
        // A closed port is refused at once, and the driver's "Can't connect" text has to reach the
        // message.
        down.port = static_cast<std::uint16_t>(testing::closed_port());
        auto c = probe(down);
        ASSERT_FALSE(c);
        EXPECT_NE(c.error().message().find("Can't connect"), std::string::npos) << c.error().message();
    }
    {
        // A server that accepts the connection and then hangs: the set-up gives up after the
        // acquire timeout and says so.
        testing::SilentListener hang;
        DBConnectionDescriptor stalled = my;
        // The listener accepts connections and never answers. With a 1 s acquire timeout the probe
        // gives up quickly instead of hanging the test.
        stalled.port = static_cast<std::uint16_t>(hang.port());
        stalled.acquire_timeout = 1;
        auto c = probe(stalled);
        ASSERT_FALSE(c);
        EXPECT_EQ(c.error().message(), "pool timed out while waiting for an open connection");
    }
    // Removes the schema so the next run starts from the missing-schema case again; the opening
    // DROP IF EXISTS covers an aborted run.
    exec(my, true, "DROP DATABASE ethereum_common");
}

TEST(LedraDatabase, UnusualUserNamesAndPasswordsReachTheServerUnchanged) {
    ORV_NEED_SERVER(my, true);
    ORV_NEED_SERVER(pg, false);
    const std::string user = "orv u:s/er";
    const std::string password = "p:a/s s@%41'\"\\;";
    // Each literal is written in its server's quoting rules: PostgreSQL doubles the quote and
    // keeps the backslash, and MySQL escapes the quote and the backslash. Both servers then store
    // exactly the password held in the C++ string.
    exec(pg, false, "DROP ROLE IF EXISTS \"orv u:s/er\"; CREATE ROLE \"orv u:s/er\" LOGIN PASSWORD 'p:a/s s@%41''\"\\;'");
    exec(my, true, "DROP USER IF EXISTS 'orv u:s/er'@'127.0.0.1'; CREATE USER 'orv u:s/er'@'127.0.0.1' IDENTIFIED BY "
                   "'p:a/s s@%41\\'\"\\\\;'; GRANT SELECT ON orv_test.* TO 'orv u:s/er'@'127.0.0.1'");
    for (bool mysql : {false, true}) {
        DBConnectionDescriptor d = mysql ? my : pg;
        d.user = user;
        d.password = password;
        // The pools build their URLs from these fields, so a successful login shows the
        // percent-encoding from Forms decodes back to the same user and password.
        auto pool = mysql ? create_starrocks_pool(d) : create_postgres_pool(d);
        ASSERT_TRUE(pool);
        auto rows = (*pool)->fetch_all(mysql ? "SELECT CURRENT_USER()" : "SELECT current_user::text");
        ASSERT_TRUE(rows) << rows.error().message;
        ASSERT_EQ(rows->size(), 1u);
        auto who = get_string((*rows)[0], 0);
        ASSERT_TRUE(who);
        EXPECT_EQ(*who, mysql ? user + "@127.0.0.1" : user);
    }
    exec(pg, false, "DROP ROLE \"orv u:s/er\"");
    exec(my, true, "DROP USER 'orv u:s/er'@'127.0.0.1'");
}

// Values go into PostgreSQL statements with only the quote doubled, which is safe when backslashes
// are plain characters; a server that reads them otherwise is refused, and a refused login does
// not show the password.
TEST(LedraDatabase, PostgresConnectionChecks) {
    ORV_NEED_SERVER(pg, false);
    // This role setting makes the server read backslashes in ordinary strings as escapes, but only
    // for this login.
    exec(pg, false, "DROP ROLE IF EXISTS orv_old_strings; CREATE ROLE orv_old_strings LOGIN PASSWORD 'pw-old'; "
                    "ALTER ROLE orv_old_strings SET standard_conforming_strings = off");
    DBConnectionDescriptor old = pg;
    old.user = "orv_old_strings";
    old.password = "pw-old";
    // Pool creation succeeds, and the check against the server setting happens at the first
    // statement.
    auto pool = create_postgres_pool(old);
    auto r = (*pool)->fetch_all("SELECT 1");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "the server must run with standard_conforming_strings on");

    DBConnectionDescriptor wrong = pg;
    // The digits 4711 are distinctive, so searching the message for them shows whether the
    // password was echoed.
    wrong.password = "not-the-password-4711";
    auto refused = (*create_postgres_pool(wrong))->fetch_all("SELECT 1");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, DbError::Kind::Login);
    EXPECT_EQ(refused.error().message.find("4711"), std::string::npos) << refused.error().message;
    exec(pg, false, "DROP ROLE orv_old_strings");
}

TEST(LedraDatabase, StatementsRowsAndStreams) {
    for (bool mysql : {false, true}) {
        SCOPED_TRACE(mysql ? "mysql" : "postgres");
        ORV_NEED_SERVER(d, mysql);
        auto conn = connect_sql_databases(mysql ? DirectConnectionDescriptor{std::nullopt, d}
                                                : DirectConnectionDescriptor{d, std::nullopt});
        ASSERT_TRUE(conn);
        const DbPool& pool = mysql ? *conn->starrocks : *conn->postgres;

        // Several statements in one text: the rows of all of them, in order.
        auto rows = fetch_all_rows(pool, "SELECT 1 AS a UNION ALL SELECT 2; SELECT 3 AS b;");
        ASSERT_TRUE(rows) << rows.error().message;
        ASSERT_EQ(rows->size(), 3u);
        // Packs the three values as digits so one comparison checks both values and their order: 1
        // + 2·10 + 3·100 = 321.
        EXPECT_EQ(*get_i64((*rows)[0], 0) + *get_i64((*rows)[1], 0) * 10 + *get_i64((*rows)[2], 0) * 100, 321);
        // The column name comes from the statement that produced the row, not from the first
        // statement.
        EXPECT_EQ((*rows)[2].column(0).name, "b");

        auto empty = fetch_all_rows(pool, "SELECT 1 WHERE 1 = 0");
        ASSERT_TRUE(empty);
        EXPECT_TRUE(empty->empty());

        auto missing = fetch_all_rows(pool, "SELECT * FROM no_such_table_here");
        ASSERT_FALSE(missing);
        EXPECT_EQ(missing.error().kind, DbError::Kind::MissingObject);
        // rfind with position 0 tests for a prefix: the server's message must start with this
        // wrapper text.
        EXPECT_EQ(missing.error().message.rfind("error returned from database: ", 0), 0u) << missing.error().message;

        // A stream: the rows of the first statement, then the error of the second, then its end.
        auto stream = fetch_rows(pool, "SELECT 1 UNION ALL SELECT 2; SELECT * FROM no_such_table_here");
        auto a = stream.next();
        auto b = stream.next();
        auto c = stream.next();
        // next() returns an optional result: present and successful for a row, present with an
        // error for a fault, and empty at the end.
        ASSERT_TRUE(a && *a && b && *b && c);
        EXPECT_EQ(*get_i64(**a, 0), 1);
        EXPECT_EQ(*get_i64(**b, 0), 2);
        ASSERT_FALSE(*c);
        EXPECT_EQ(c->error().kind, DbError::Kind::MissingObject);
        // After the error the stream has ended and yields nothing more.
        EXPECT_FALSE(stream.next());

        // The pool stays usable after every fault.
        auto again = fetch_all_rows(pool, "SELECT 7");
        ASSERT_TRUE(again);
        EXPECT_EQ(*get_i64((*again)[0], 0), 7);
    }
}

TEST(LedraDatabase, PoolLimitsAndAbandonedStreams) {
    for (bool mysql : {false, true}) {
        SCOPED_TRACE(mysql ? "mysql" : "postgres");
        ORV_NEED_SERVER(d, mysql);
        // One connection and a 1 s acquire timeout make the second statement's wait both certain
        // and short.
        d.max_connections = 1;
        d.acquire_timeout = 1;
        auto pool = mysql ? create_starrocks_pool(d) : create_postgres_pool(d);
        ASSERT_TRUE(pool);
        DriverPool& p = **pool;
        {
            // A stream being read holds the one connection: another statement waits, then
            // gives up after the acquire timeout.
            auto stream = p.stream("SELECT 1 UNION ALL SELECT 2");
            auto first = stream->next();
            ASSERT_TRUE(first && *first);
            // After the first row, the only connection is open and held by the unfinished stream.
            EXPECT_EQ(p.open_connections(), 1u);
            auto blocked = p.fetch_all("SELECT 1");
            ASSERT_FALSE(blocked);
            // The timeout error compares equal to DbError::pool_timeout(), the same message the
            // stalled probe reports.
            EXPECT_EQ(blocked.error(), DbError::pool_timeout());
        }
        // Dropped half-read: its connection is closed, not handed to the next statement.
        EXPECT_EQ(p.open_connections(), 0u);
        auto after = p.fetch_all("SELECT 5");
        ASSERT_TRUE(after) << after.error().message;
        EXPECT_EQ(*get_i64((*after)[0], 0), 5);
        EXPECT_EQ(p.open_connections(), 1u);  // idle in the pool for the next statement
    }
}

}  // namespace
}  // namespace orv::ledra
