// The token, block and Compound v2 reference queries over SQL: their statements run on MariaDB
// (standing in for the analytical database, which speaks the same protocol) over fixture tables
// that hold the test service's data set, and give the rows the service gives.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "../sim/log_capture.hpp"
#include "access_servers.hpp"
#include "ledra/access/row_decoders.hpp"
#include "ledra/queries/reference_queries.hpp"
#include "ledra/queries/token_queries.hpp"
#include "queries_test_util.hpp"

namespace orv::ledra {
namespace {

using finance::Blockchain;
using testing::exec;
using testing::GraphqlServer;
using namespace queries_test;

// Turns a fixture value into a MariaDB string literal. It doubles each single quote, and doubles
// each backslash because MariaDB reads a backslash in a literal as an escape. For example, O'Re\il
// becomes 'O''Re\\il'. A null value gives the bare keyword NULL. Any other value must hold a
// string, since the result of get is dereferenced.
std::string quoted(const serde::Value& v) {
    if (v.is_null()) return "NULL";
    std::string out = "'";
    for (char c : *v.get<std::string>()) out += c == '\'' ? std::string("''") : c == '\\' ? std::string("\\\\") : std::string(1, c);
    return out + "'";
}

// "2023-04-08T20:56:59.250Z" as a DATETIME literal.
std::string datetime(const serde::Value& v) {
    // The text must end in a one-character zone suffix and have the date in its first ten
    // characters. Dropping the final Z and replacing the T at index 10 with a space turns
    // 2023-04-08T20:56:59.250Z into '2023-04-08 20:56:59.250', keeping the fraction.
    std::string t = *v.get<std::string>();
    t.pop_back();
    t[10] = ' ';
    return "'" + t + "'";
}

// ASCII upper case. Each char goes through unsigned char because std::toupper is undefined for
// negative values other than EOF.
std::string upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// The tables of the data set: the tokens, blocks and Compound v2 markets the test service knows,
// and no transfers. The market-list statement joins the markets' underlying tokens, so DAI is
// added by `add_underlying_tokens` only where the token list is not compared.
void load_reference_tables(const DBConnectionDescriptor& my) {
    // The tables are dropped and created again on every call, so each load starts from the fixture
    // rows alone. FailuresAndRangeChecks relies on this to undo one case's UPDATE or DROP before
    // the next case runs.
    std::string sql =
        "CREATE DATABASE IF NOT EXISTS ethereum; CREATE DATABASE IF NOT EXISTS ethereum_compoundv2;"
        "DROP TABLE IF EXISTS ethereum.erc20_tokens, ethereum.erc20_transfers, ethereum.blocks, ethereum_compoundv2.markets;"
        "CREATE TABLE ethereum.erc20_tokens (address VARCHAR(100), name VARCHAR(100), symbol VARCHAR(100), decimals BIGINT,"
        " verified TINYINT, cmc_id BIGINT);"
        "CREATE TABLE ethereum.erc20_transfers (token_address VARCHAR(100), evt_block_time DATETIME(6), month_ts DATETIME,"
        " value VARCHAR(80));"
        "CREATE TABLE ethereum.blocks (number BIGINT, timestamp DATETIME(6));"
        "CREATE TABLE ethereum_compoundv2.markets (market_address VARCHAR(100), underlying_address VARCHAR(100));"
        // The analytical database's date_trunc, for the one unit the token statement uses.
        "DROP FUNCTION IF EXISTS date_trunc;"
        "CREATE FUNCTION date_trunc(unit VARCHAR(16), t DATETIME(6)) RETURNS DATETIME DETERMINISTIC"
        " RETURN IF(unit = 'MONTH', DATE_FORMAT(t, '%Y-%m-01'), NULL);";
    // Only verified tokens get a cmc_id, counted from 1 in fixture order. For example, the first
    // verified row gets 1 and the second gets 2, while unverified rows get NULL.
    std::uint64_t cmc = 1;
    for (const serde::Value& row : *test::fixture_rows().at("all_token_info").get<serde::Array>()) {
        const auto& o = *row.get<serde::Object>();
        // Only an explicit true counts as verified. A false or null value gives 0.
        const bool verified = o.at("verified") == serde::Value(true);
        // The decimals value is written as its JSON text, so a number goes into the BIGINT column
        // unquoted.
        sql += "INSERT INTO ethereum.erc20_tokens VALUES (" + quoted(o.at("address")) + ", " + quoted(o.at("name")) + ", " +
               quoted(o.at("symbol")) + ", " + *serde::to_json(o.at("decimals")) + ", " + (verified ? "1, " : "0, ") +
               (verified ? std::to_string(cmc++) : "NULL") + ");";
    }
    for (const serde::Value& row : *test::fixture_rows().at("blocks_from_interval").get<serde::Array>()) {
        const auto& o = *row.get<serde::Object>();
        // The block number goes in as JSON text, and the ISO timestamp goes through datetime so
        // the DATETIME(6) column keeps its fraction.
        sql += "INSERT INTO ethereum.blocks VALUES (" + *serde::to_json(o.at("number")) + ", " + datetime(o.at("timestamp")) + ");";
    }
    // Upper-case digits: the statement lower-cases the underlying address to join the tokens.
    for (const serde::Value& row : *test::fixture_rows().at("compound_v2_market_list").get<serde::Array>()) {
        const auto& o = *row.get<serde::Object>();
        // Only the hex digits after the 0x are upper-cased. The prefix is written back in lower
        // case.
        sql += "INSERT INTO ethereum_compoundv2.markets VALUES ('0x" + upper(o.at("market_address").get<std::string>()->substr(2)) +
               "', '0x" + upper(o.at("underlying_address").get<std::string>()->substr(2)) + "');";
    }
    // The whole script, with its function definition and every INSERT, goes to MariaDB in a single
    // exec call.
    exec(my, true, sql);
}

// This is called only after the token lists have been compared, because the extra row would change
// all_token_info's result.
void add_underlying_tokens(const DBConnectionDescriptor& my) {
    exec(my, true,
         "INSERT INTO ethereum.erc20_tokens VALUES ('0x6b175474e89094c44da98b954eedeac495271d0f', 'Dai Stablecoin', 'DAI', 18, 1, 7)");
}

// A list of rows (compact JSON) in the order of one of their fields.
template <class Rows, class Key>
std::string sorted_rows(const std::string& json, Key key) {
    // Parses the fixture text into Rows, sorts them by the given key and writes them back as
    // compact JSON. This lets fixture rows in the service's order be compared with statements that
    // order by that key.
    Rows rows = *read_result_from_json<Rows>(json);
    std::sort(rows.begin(), rows.end(), [&](const auto& x, const auto& y) { return key(x) < key(y); });
    return *to_compact_json(rows);
}

// A single GraphqlServer serves every test in the suite. It is created before the first test and
// deleted after the last, so proxy() may only be called between the two.
class LedraQueriesSql : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server_ = new GraphqlServer(); }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    static ConnectionDescriptor proxy() { return EndpointDescriptor{server_->url("/graphql"), std::nullopt}; }
    static GraphqlServer* server_;
};
GraphqlServer* LedraQueriesSql::server_ = nullptr;

// The same calls over the service and over the databases give the same rows.
TEST_F(LedraQueriesSql, SameRowsOverBothPaths) {
    ORV_NEED_SERVER(my, true);
    ORV_NEED_SERVER(pg, false);
    // A port of 0 means the server is not listening, and every call through proxy() would fail.
    ASSERT_NE(server_->port(), 0) << "the GraphQL test server did not start";
    // Loads the fixture tables into MariaDB before any statement runs.
    load_reference_tables(my);
    // With both databases configured, the analytical one answers.
    const ConnectionDescriptor sql = DirectConnectionDescriptor{pg, my};
    const ConnectionDescriptor graphql = proxy();
    // This is the exact timestamp of block 17000001, fraction included. As an end bound it is
    // inclusive: the "blocks up to a time" case returns 17000000 and 17000001.
    const BlockNumberOrTimestamp second_block_time{UtcTime::from_civil(2023, 4, 8, 20, 56, 59, 250000000)};

    using Call = std::function<std::string(const ConnectionDescriptor&)>;
    // Each builder captures its arguments and returns a Call, so one case runs the same request
    // over the SQL path and the GraphQL path.
    auto token = [](std::string text) -> Call {
        return [text](const ConnectionDescriptor& s) {
            return shown(token_info(s, Blockchain::Ethereum, TokenDescriptor::from_text(text)));
        };
    };
    auto blocks = [](std::optional<BlockNumberOrTimestamp> begin, std::optional<BlockNumberOrTimestamp> end,
                     std::optional<std::uint32_t> limit, std::optional<std::uint32_t> offset) -> Call {
        return [=](const ConnectionDescriptor& s) {
            return shown(blocks_from_interval(s, Blockchain::Ethereum, begin, end, limit, offset));
        };
    };
    // Each case gives the expected text for both paths. For example, limit 1 with offset 1 skips
    // block 17000000 and keeps one row, 17000001. An offset of 2 alone leaves only 17000002. A
    // begin after the end matches nothing and gives an empty list, not an error.
    const struct {
        const char* what;
        Call call;
        std::string expected;
    } cases[] = {
        {"a whitelisted token by symbol", token("USDC"), expected_rows("token_info")},
        {"a token by its address in upper case", token("0xA0B86991C6218B36C1D19D4A2E9EB0CE3606EB48"), expected_rows("token_info")},
        {"a token outside the whitelist",
         token("0x0000000000000000000000000000000000000001"),
         R"({"address":"0x0000000000000000000000000000000000000001","name":null,"symbol":null,"decimals":0,"verified":false})"},
        {"no such token", token("NOPE"), "null"},
        {"a symbol that only looks like an address", token("0x1234"), "null"},
        {"every block", blocks({}, {}, {}, {}), expected_rows("blocks_from_interval")},
        {"blocks from a number", blocks(BlockNumberOrTimestamp{17000001u}, {}, {}, {}),
         R"([{"number":17000001,"timestamp":"2023-04-08T20:56:59.250Z"},{"number":17000002,"timestamp":"2023-04-08T20:57:11Z"}])"},
        {"blocks up to a time with a fraction", blocks({}, second_block_time, {}, {}),
         R"([{"number":17000000,"timestamp":"2023-04-08T20:56:47Z"},{"number":17000001,"timestamp":"2023-04-08T20:56:59.250Z"}])"},
        {"a number and a time", blocks(BlockNumberOrTimestamp{17000001u}, second_block_time, {}, {}),
         R"([{"number":17000001,"timestamp":"2023-04-08T20:56:59.250Z"}])"},
        {"limit and offset", blocks({}, {}, 1u, 1u), R"([{"number":17000001,"timestamp":"2023-04-08T20:56:59.250Z"}])"},
        {"an offset alone", blocks({}, {}, {}, 2u), R"([{"number":17000002,"timestamp":"2023-04-08T20:57:11Z"}])"},
        {"a limit of 0", blocks({}, {}, 0u, {}), "[]"},
        {"a begin after the end", blocks(BlockNumberOrTimestamp{17000002u}, BlockNumberOrTimestamp{17000000u}, {}, {}), "[]"},
    };
    // SCOPED_TRACE puts the case's description on any failure, so a mismatch names the case and
    // which of the two EXPECT_EQ lines failed.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.call(sql), c.expected);
        EXPECT_EQ(c.call(graphql), c.expected);
    }

    // Lists: the statements order by address, the service keeps an order of its own.
    EXPECT_EQ(shown(all_token_info(sql, Blockchain::Ethereum)), sorted_rows<AllTokenInfoResult>(expected_rows("all_token_info"), [](const TokenInfo& t) { return t.address; }));
    EXPECT_EQ(shown(all_token_info(graphql, Blockchain::Ethereum)), expected_rows("all_token_info"));
    // The market statement joins each market's underlying token, so DAI is added before the market
    // lists are compared.
    add_underlying_tokens(my);
    EXPECT_EQ(shown(compound_v2_market_list(sql)),
              sorted_rows<CompoundV2MarketListResult>(expected_rows("compound_v2_market_list"),
                                                      [](const CompoundV2MarketListRowData& m) { return m.market_address; }));
    EXPECT_EQ(shown(compound_v2_market_list(graphql)), expected_rows("compound_v2_market_list"));
}

// The globals statement uses the analytical database's own window syntax (IGNORE NULLS), which
// neither MariaDB nor PostgreSQL runs: its rows are decoded from a SELECT of the same columns.
TEST_F(LedraQueriesSql, GlobalsRowsFromTheirColumns) {
    ORV_NEED_SERVER(my, true);
    ORV_NEED_SERVER(pg, false);
    ASSERT_NE(server_->port(), 0) << "the GraphQL test server did not start";
    // The same rows are decoded once over each protocol, and each run is compared with the
    // service.
    for (bool mysql : {true, false}) {
        SCOPED_TRACE(mysql ? "MySQL protocol" : "PostgreSQL");
        // Only one database is configured per run, and the pool is taken from the matching member
        // of the connection.
        auto connection = connect_sql_databases(mysql ? DirectConnectionDescriptor{{}, my} : DirectConnectionDescriptor{pg, {}});
        ASSERT_TRUE(connection) << connection.error().message();
        const DbPool& pool = mysql ? *connection->starrocks : *connection->postgres;
        // One statement per row, so that each decimal keeps its own scale.
        CompoundV2GlobalsResult rows;
        for (const serde::Value& row : *test::fixture_rows().at("compound_v2_globals").get<serde::Array>()) {
            const auto& o = *row.get<serde::Object>();
            // The scale is the number of digits after the decimal point. For example, "0.5" has
            // size 3 and its point at index 1, so 3 - 1 - 1 gives DECIMAL(30,1). Each fixture
            // value must contain a point. PostgreSQL's ::numeric keeps the literal's own scale, so
            // no count is needed there.
            auto decimal = [&](const char* key) {
                const std::string d = *o.at(key).get<std::string>();
                return mysql ? "CAST(" + d + " AS DECIMAL(30," + std::to_string(d.size() - d.find('.') - 1) + "))" : d + "::numeric";
            };
            // The timestamp gets a microsecond DATETIME on MariaDB and timestamptz on PostgreSQL,
            // so the decoder reads a time column on both.
            const std::string time = mysql ? "CAST(" + datetime(o.at("timestamp")) + " AS DATETIME(6))"
                                           : datetime(o.at("timestamp")) + "::timestamptz";
            // A single-row SELECT of the literals, read by the same row decoder that
            // compound_v2_globals_row supplies. The three columns keep the order the decoder
            // expects.
            auto decoded = stream_rows(
                RenderedSql{&pool, "SELECT " + time + ", " + decimal("close_factor") + ", " + decimal("liquidation_incentive")},
                compound_v2_globals_row());
            ASSERT_TRUE(decoded) << decoded.error().message();
            rows.insert(rows.end(), decoded->begin(), decoded->end());
        }
        // The decoded rows must serialise to exactly the text the service returns for the call
        // with both optional arguments empty.
        EXPECT_EQ(*to_compact_json(rows), shown(compound_v2_globals(proxy(), {}, {})));
    }
}

// Every failure of the SQL side, with its text.
TEST_F(LedraQueriesSql, FailuresAndRangeChecks) {
    ORV_NEED_SERVER(my, true);
    ORV_NEED_SERVER(pg, false);
    // Only the MySQL-protocol server is configured here, so these calls reach MariaDB directly.
    const ConnectionDescriptor sql = DirectConnectionDescriptor{{}, my};
    auto token = [&](const ConnectionDescriptor& s, const std::string& symbol) {
        return shown(token_info(s, Blockchain::Ethereum, TokenDescriptor::symbol(symbol)));
    };
    auto tokens = [&](const ConnectionDescriptor& s) { return shown(all_token_info(s, Blockchain::Ethereum)); };
    auto blocks = [&](const ConnectionDescriptor& s) {
        return shown(blocks_from_interval(s, Blockchain::Ethereum, {}, {}, {}, {}));
    };
    auto globals = [&](const ConnectionDescriptor& s) { return shown(compound_v2_globals(s, {}, {})); };
    auto markets = [&](const ConnectionDescriptor& s) { return shown(compound_v2_market_list(s)); };

    // Which database answers.
    for (const auto& [settings, message] :
         std::vector<std::pair<ConnectionDescriptor, std::string>>{
             {DirectConnectionDescriptor{}, "error: No analytical database is available"},
             {DirectConnectionDescriptor{pg, {}}, "error: No matching DB driver for available SQL templates"}}) {
        // With no database, or with PostgreSQL alone, every one of the five calls fails with the
        // same message before any statement runs.
        for (const std::string& got : {token(settings, "USDC"), tokens(settings), blocks(settings), globals(settings),
                                       markets(settings)})
            EXPECT_EQ(got, message);
    }

    // The decoder names the failing column by index. In the token row, address is 0 and decimals
    // is 3. In the market row, the market address is 2 and the underlying address is 3.
    const std::string column = "error: FaillibleIteratorError: error occurred while decoding column ";
    const std::string range = "out of range integral type conversion attempted";
    const std::string bytes = "input string has an invalid number of bytes";
    // Forty-two hex digits make 21 bytes, one more than the 20 bytes an address holds.
    const std::string long_address = "'0x" + std::string(42, 'a') + "'";
    const struct {
        std::string change;  // applied to the loaded tables
        std::function<std::string()> call;
        std::string expected;
    } cases[] = {
        {"UPDATE ethereum.erc20_tokens SET decimals = 256 WHERE symbol = 'USDC'", [&] { return token(sql, "USDC"); },
         column + "3: " + range},
        {"UPDATE ethereum.erc20_tokens SET decimals = -1 WHERE symbol = 'USDC'", [&] { return tokens(sql); },
         column + "3: " + range},
        {"UPDATE ethereum.erc20_tokens SET decimals = NULL WHERE symbol = 'USDC'", [&] { return token(sql, "USDC"); },
         R"({"address":"0xa0b86991c6218b36c1d19d4a2e9eb0ce3606eb48","name":"USD Coin","symbol":"USDC","decimals":18,"verified":true})"},
        {"UPDATE ethereum.erc20_tokens SET address = " + long_address + " WHERE symbol = 'USDC'",
         [&] { return token(sql, "USDC"); }, column + "0: " + bytes},
        // 19 bytes get a leading zero byte, none at all is the zero address.
        {"UPDATE ethereum.erc20_tokens SET address = '0x" + std::string(38, 'b') + "' WHERE symbol = 'USDC';"
         "UPDATE ethereum.erc20_tokens SET address = '0x' WHERE symbol = 'WETH'",
         [&] { return tokens(sql); },
         R"([{"address":"0x0000000000000000000000000000000000000000","name":"Wrapped Ether","symbol":"WETH","decimals":18,"verified":true},)"
         R"({"address":"0x0000000000000000000000000000000000000001","name":null,"symbol":null,"decimals":0,"verified":false},)"
         R"({"address":"0x00bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb","name":"USD Coin","symbol":"USDC","decimals":6,"verified":true}])"},
        {"INSERT INTO ethereum.blocks VALUES (-1, '2023-01-01')", [&] { return blocks(sql); }, column + "0: " + range},
        {"INSERT INTO ethereum.blocks VALUES (5, NULL)", [&] { return blocks(sql); },
         column + "1: unexpected null; try decoding as an `Option`"},
        {"UPDATE ethereum_compoundv2.markets SET underlying_address = " + long_address, [&] { return markets(sql); },
         column + "3: " + bytes},
        {"UPDATE ethereum_compoundv2.markets SET market_address = " + long_address + ", underlying_address = " + long_address,
         [&] { return markets(sql); }, column + "2: " + bytes},
        // A database error keeps the driver's own text.
        {"DROP TABLE ethereum.blocks", [&] { return blocks(sql); },
         "error: error returned from database: 1146 (42S02): Table 'ethereum.blocks' doesn't exist"},
        {"DROP TABLE ethereum.erc20_tokens", [&] { return token(sql, "USDC"); },
         "error: error returned from database: 1146 (42S02): Table 'ethereum.erc20_tokens' doesn't exist"},
    };
    // Reloading before each case restores the fixture tables, including one a previous case
    // dropped. Then the case's change is applied and its call checked.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.change);
        // A NULL decimals is not an error: the row reads as 18, as the third case expects.
        load_reference_tables(my);
        exec(my, true, c.change);
        EXPECT_EQ(c.call(), c.expected);
    }
}

// A symbol is only ever compared: quotes, backslashes and semicolons in it reach the database as
// part of the text.
TEST_F(LedraQueriesSql, HostileSymbols) {
    ORV_NEED_SERVER(my, true);
    ASSERT_NE(server_->port(), 0) << "the GraphQL test server did not start";
    load_reference_tables(my);
    exec(my, true,
         "INSERT INTO ethereum.erc20_tokens VALUES ('0x00000000000000000000000000000000000000aa', 'odd', 'O''Re\\\\il;ly', 1, 0, NULL)");
    const ConnectionDescriptor sql = DirectConnectionDescriptor{{}, my};
    // None of these strings is any token's symbol, so each lookup must give null over both paths.
    for (const std::string symbol : {"x'; DROP TABLE ethereum.erc20_tokens; --", "\\", "\\'", "';", "' OR '1'='1",
                                     "USDC' -- ", "USDC\\' OR 1=1 -- "}) {
        SCOPED_TRACE(symbol);
        EXPECT_EQ(shown(token_info(sql, Blockchain::Ethereum, TokenDescriptor::symbol(symbol))), "null");
        EXPECT_EQ(shown(token_info(proxy(), Blockchain::Ethereum, TokenDescriptor::symbol(symbol))), "null");
    }
    // The stored symbol matches only when its quote, backslash and semicolon are compared as plain
    // text.
    EXPECT_EQ(shown(token_info(sql, Blockchain::Ethereum, TokenDescriptor::symbol("O'Re\\il;ly"))),
              R"({"address":"0x00000000000000000000000000000000000000aa","name":"odd","symbol":"O'Re\\il;ly","decimals":1,"verified":false})");
    auto all = all_token_info(sql, Blockchain::Ethereum);
    ASSERT_TRUE(all) << all.error().message();
    // Three fixture tokens plus the inserted one make four rows. So no symbol's text dropped or
    // changed the table.
    EXPECT_EQ(all->size(), 4u);  // the table is whole
}

// The search order of the token lookup, its trace and its warning, read from the log of a child
// process (logging is set up once per process).
TEST_F(LedraQueriesSql, TokenSearchesAndTheirTrace) {
    // The child runs the test again in a new process: a forked one would lack the threads that
    // earlier tests started, which a leak check at its exit takes for leaks.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // EXPECT_EXIT runs the block in a child process. The child's exit code, 0 only when every
    // check passes, is what the parent tests.
    ORV_NEED_SERVER(my, true);
    ASSERT_NE(server_->port(), 0) << "the GraphQL test server did not start";
    // The fixture tables have no transfers; the TRI rows and their transfers below are the only
    // ones.
    load_reference_tables(my);
    // Three unlisted tokens named TRI: the one most traded in the last 24 hours wins; a transfer
    // two days old does not count.
    exec(my, true,
         "INSERT INTO ethereum.erc20_tokens VALUES ('0x00000000000000000000000000000000000000a1', 'one', 'TRI', 1, 0, NULL),"
         " ('0x00000000000000000000000000000000000000a2', 'two', 'TRI', 2, 0, NULL),"
         " ('0x00000000000000000000000000000000000000a3', 'three', 'TRI', 3, 1, NULL);"
         "INSERT INTO ethereum.erc20_transfers SELECT a, t, DATE_FORMAT(t, '%Y-%m-01'), v FROM ("
         " SELECT '0x00000000000000000000000000000000000000a1' a, NOW() - INTERVAL 1 HOUR t, '5' v UNION ALL"
         " SELECT '0x00000000000000000000000000000000000000a2', NOW() - INTERVAL 2 HOUR, '50' UNION ALL"
         " SELECT '0x00000000000000000000000000000000000000a3', NOW() - INTERVAL 2 DAY, '100000') x");
    // Both connections are built before the child starts, so the child uses the same MariaDB and
    // the same running server.
    const ConnectionDescriptor sql = DirectConnectionDescriptor{{}, my};
    const ConnectionDescriptor graphql = proxy();
    EXPECT_EXIT(
        {
            std::FILE* capture = sim::log_test::start_log_capture();
            const std::string tri = shown(token_info(sql, Blockchain::Ethereum, TokenDescriptor::symbol("TRI")));
            const std::string usdc = shown(token_info(sql, Blockchain::Ethereum, TokenDescriptor::symbol("USDC")));
            const std::string over_graphql = shown(token_info(graphql, Blockchain::Ethereum, TokenDescriptor::symbol("USDC")));
            std::fflush(stdout);
            std::rewind(capture);
            std::string log;
            char buf[4096];
            for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, capture)) > 0;) log.append(buf, n);
            auto count = [&](const std::string& what) {
                // Counts non-overlapping occurrences by moving past each match. For example, "aa"
                // in "aaaa" counts as 2, not 3.
                std::size_t n = 0;
                for (std::size_t p = 0; (p = log.find(what, p)) != std::string::npos; p += what.size()) ++n;
                return n;
            };
            bool ok = true;
            auto check = [&](bool c, const std::string& what) {
                // ok stays false once any check fails. Each failure is named on stderr, and the
                // full log follows it before the exit.
                if (!c) std::fprintf(stderr, "failed: %s\n", what.c_str());
                ok = ok && c;
            };
            check(tri.find("\"name\":\"two\"") != std::string::npos, "TRI: " + tri);
            check(usdc.find("\"symbol\":\"USDC\"") != std::string::npos, "USDC: " + usdc);
            check(over_graphql == usdc, "over GraphQL: " + over_graphql);
            // TRI: the whitelist search and the full one; USDC: the whitelist search alone.
            check(count("request_token_info request =\nWITH token_candidates AS") == 3, "three searches");
            check(count("AND verified = 1") == 2, "two whitelist searches");
            check(count("AND symbol = 'TRI'") == 2 && count("AND symbol = 'USDC'") == 1, "the symbols");
            check(count("Multiple occurrences found; returns the most valuable transaction amount") == 1, "one warning");
            check(count("GraphQL query: \n    query($_blockchain: String!,") == 1, "the query event");
            check(count("GraphQL variables: {\"_blockchain\":\"Ethereum\",\"descriptor\":\"USDC\"}") == 1, "the variables event");
            if (!ok) std::fprintf(stderr, "%s\n", log.c_str());
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace orv::ledra
