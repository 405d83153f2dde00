// The throw-away database servers of the tests (scripts/test-servers), found through the
// ORV_TEST_* variables. Without them the tests that need a server are skipped; `make test` and
// CI always provide them.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <sys/types.h>

#include "ledra/access/database.hpp"

namespace orv::ledra::testing {

// The servers are one for the whole run, and the tests that use them lay out tables of their own
// there: a test that asks for them holds them alone until it ends, across the processes of the
// run (the shards of the test binaries, pytest's workers), through a lock file in the servers'
// folder. A death test's child runs under its parent's hold.
void hold_databases();

inline std::optional<DBConnectionDescriptor> server(bool mysql) {
    hold_databases();
    const std::string p = mysql ? "ORV_TEST_MY_" : "ORV_TEST_PG_";
    auto env = [&](const char* name) -> std::optional<std::string> {
        const char* v = std::getenv((p + name).c_str());
        if (!v) return std::nullopt;
        return std::string(v);
    };
    auto host = env("HOST"), port = env("PORT"), user = env("USER"), password = env("PASSWORD"), db = env("DATABASE");
    if (!host || !port || !user || !password || !db) return std::nullopt;
    DBConnectionDescriptor d;
    d.host = *host;
    d.port = static_cast<std::uint16_t>(std::stoi(*port));
    d.user = *user;
    d.password = *password;
    d.database = *db;
    d.acquire_timeout = 10;
    return d;
}

#define ORV_NEED_SERVER(var, mysql)                                                        \
    auto var##_opt = ::orv::ledra::testing::server(mysql);                                 \
    if (!var##_opt) GTEST_SKIP() << "no test database servers (run through scripts/test-servers)"; \
    ::orv::ledra::DBConnectionDescriptor var = *var##_opt

// Runs SQL that must succeed (set-up of fixture tables).
inline void exec(const DBConnectionDescriptor& d, bool mysql, const std::string& sql) {
    auto pool = mysql ? create_starrocks_pool(d) : create_postgres_pool(d);
    ASSERT_TRUE(pool) << pool.error().message();
    auto r = (*pool)->fetch_all(sql);
    ASSERT_TRUE(r) << r.error().message << "\n" << sql;
}

// A loopback port with nothing listening on it.
int closed_port();

}  // namespace orv::ledra::testing

namespace orv::ledra::testing {

// The Python GraphQL service of the tests (tests/servers/graphql_server.py) on a free loopback
// port, started with the project's virtual environment; it stops when this object goes, and
// with the test process whatever way that ends. port() is 0 when it did not start. It answers
// from tests/fixtures/ledra/market_rows.json, or from `rows_file` (a JSON file of the same shape:
// one result per query name, in the rows' cached JSON form) when one is given.
class GraphqlServer {
public:
    explicit GraphqlServer(const std::string& rows_file = "");
    ~GraphqlServer();
    GraphqlServer(const GraphqlServer&) = delete;
    GraphqlServer& operator=(const GraphqlServer&) = delete;
    int port() const { return port_; }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
    // The headers (names lower-cased) and the body of the last POST the server received.
    std::pair<std::map<std::string, std::string>, std::string> last_request() const;
    // What POST /echo answers from now on: `text` quoted where `where` says (see the server).
    void set_echo(const std::string& where, const std::string& text) const;

private:
    pid_t pid_ = -1;
    int stdin_ = -1;
    int port_ = 0;
};

// A loopback socket that takes connections and never says a word: a server that hangs.
class SilentListener {
public:
    SilentListener();
    ~SilentListener();
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;
    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

}  // namespace orv::ledra::testing
