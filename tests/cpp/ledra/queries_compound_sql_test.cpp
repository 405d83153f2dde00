// The Compound v2 market snapshot, market calls and borrow index queries over SQL. MariaDB stands
// in for the analytical database (same protocol) and holds the data set the GraphQL test service
// answers from (queries_compound_fixture.hpp): the snapshot and borrow index statements run there
// and give the service's answers. The calls statement is the analytical database's own dialect
// (lambdas, its JSON and trace functions): its text is held to Jinja2 by the Python tests, and its
// rows are decoded here from a table of the same columns, whose call arguments were decoded from
// eth-abi's calldata.

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include "../sim/log_capture.hpp"
#include "access_servers.hpp"
#include "ledra/queries/compound_v2_market_calls.hpp"
#include "ledra/queries/compound_v2_market_state.hpp"
#include "queries_compound_fixture.hpp"
#include "queries_test_util.hpp"

namespace orv::ledra {
namespace {

using compound_test::address;
using compound_test::data;
using compound_test::kCDai;
using compound_test::kCEth;
using compound_test::kCUsdc;
using testing::exec;
using namespace queries_test;

using Point = std::optional<BlockNumberOrTimestamp>;

UtcTime at_time(const std::string& rfc3339) { return *parse_rfc3339(rfc3339); }

// The compact JSON of the data set's row of a market's event (by its index), "null" for none.
template <class Result>
std::string event_row(const std::string& query, std::string_view market, std::int64_t index) {
    if (index < 0) return "null";
    for (const serde::Value& e : *data(query).get<serde::Array>()) {
        const auto& o = *e.get<serde::Object>();
        if (*o.at("market").get<std::string>() == market && o.at("index") == serde::Value(static_cast<std::uint64_t>(index)))
            return *to_compact_json(*read_result_from_json<Result>(*serde::to_json(o.at("row"))));
    }
    ADD_FAILURE() << "no event " << index << " of " << market;
    return "";
}

class LedraCompoundSql : public compound_test::ServiceSuite {
protected:
    void SetUp() override {
        auto my = testing::server(true);
        auto pg = testing::server(false);
        if (!my || !pg) GTEST_SKIP() << "no test database servers (run through scripts/test-servers)";
        ASSERT_NE(server_->port(), 0) << "the GraphQL test server did not start";
        my_ = *my;
        pg_ = *pg;
        compound_test::load_compound_tables(my_);
        exec(my_, true, "DROP DATABASE IF EXISTS ethereum_common");
    }
    ConnectionDescriptor sql() const { return DirectConnectionDescriptor{std::nullopt, my_}; }

    // The eight columns of a calls row: these values, or the given replacements, as one SELECT.
    std::string call_row(const std::map<int, std::string>& changes) const {
        const std::string columns[] = {
            "CAST('2021-06-01 10:00:00' AS DATETIME(6))", "CAST(12550000 AS SIGNED)", "CAST(7 AS SIGNED)", "'a0712d68'",
            "UNHEX('c02aaa39b223fe8d0a0e5c4f27ead9083c756cc2')", "UNHEX('5d3a536e4d6dbd6114cc1ead35777bab948e3643')",
            "'{\"mintAmount\": \"1000\"}'", "NULL"};
        std::string out = "SELECT ";
        for (int k = 0; k < 8; ++k) {
            const auto change = changes.find(k);
            out += (k ? ", " : "") + (change == changes.end() ? columns[k] : change->second);
        }
        return out;
    }
    std::string call_rows(const std::string& select) const {
        auto connection = connect_sql_databases(DirectConnectionDescriptor{std::nullopt, my_});
        if (!connection) return "error: " + connection.error().message();
        return shown(stream_rows(RenderedSql{&*connection->starrocks, select}, market_calls_row()));
    }

    DBConnectionDescriptor my_, pg_;
};

// The snapshot and the borrow index of the same market and bound over both paths.
TEST_F(LedraCompoundSql, SnapshotsAndBorrowIndexesAgreeWithTheService) {
    // An event of another name is no AccrueInterest event, whatever its block.
    exec(my_, true,
         "INSERT INTO ethereum_compoundv2.parsed_events VALUES ('" + std::string(kCDai) +
             "', 'Mint', '2021-06-02 00:00:00', 12560000, 1, '{\"params\": {\"mintAmount\": \"1\"}}')");
    // With both databases configured, the analytical one answers.
    const ConnectionDescriptor both = DirectConnectionDescriptor{pg_, my_};
    const struct {
        std::string_view market;
        bool exclusive;
        Point at;
        std::int64_t index;  // of the expected event, -1 for none
    } snapshots[] = {
        {kCDai, false, std::nullopt, 3},
        {kCDai, true, std::nullopt, 3},
        // Two events in one block: the later one in the block.
        {kCDai, false, std::uint64_t{12550000}, 137},
        {kCDai, true, std::uint64_t{12550000}, 1},
        {kCDai, true, std::uint64_t{12550005}, 137},
        {kCDai, false, at_time("2021-06-01T10:01:05.250Z"), 3},
        {kCDai, true, at_time("2021-06-01T10:01:05.250Z"), 137},
        {kCDai, false, std::uint64_t{100}, -1},
        {kCEth, false, std::nullopt, -1},
        // Without the interest-rate model's parameters, or with some of them.
        {kCUsdc, false, std::nullopt, 44},
        {kCUsdc, false, std::uint64_t{12549999}, 5},
    };
    for (const auto& c : snapshots) {
        SCOPED_TRACE(std::string(c.market) + " " + (c.exclusive ? "exclusive " : "") +
                     (c.at ? finance::block_number_or_timestamp_text(*c.at) : "unbounded"));
        const std::string expected = event_row<CompoundV2MarketSnapshotResult>("compound_v2_market_snapshot", c.market, c.index);
        const auto from_sql = compound_v2_market_snapshot(both, address(c.market), c.exclusive, c.at);
        const auto from_service = compound_v2_market_snapshot(proxy(), address(c.market), c.exclusive, c.at);
        EXPECT_EQ(shown(from_sql), expected);
        EXPECT_EQ(shown(from_service), expected);
        // Field by field too: every decimal holds the same digits and scale (the column's scale
        // over SQL, the text's over the service), so neither path rounds or trims zeros.
        EXPECT_TRUE(from_sql && from_service && *from_sql == *from_service);
    }
    // The database's scale is kept: a DECIMAL(65,28) column gives 28 digits after the point.
    const auto latest = compound_v2_market_snapshot(both, address(kCDai), false, std::nullopt);
    ASSERT_TRUE(latest && *latest);
    EXPECT_EQ((*latest)->exchange_rate.scale, 28);
    EXPECT_EQ((*latest)->collateral_factor.scale, 4);
    // The borrow index: the latest AccrueInterest event strictly before the bound.
    const struct {
        std::string_view market;
        Point at;
        std::int64_t index;
    } indexes[] = {
        {kCDai, std::nullopt, 2},
        {kCDai, std::uint64_t{12550005}, 140},
        {kCDai, std::uint64_t{12550000}, 20},
        {kCDai, at_time("2021-06-01T10:00:00Z"), 20},
        {kCDai, at_time("2021-06-01T10:00:00.001Z"), 140},
        {kCDai, std::uint64_t{12549999}, -1},
        // An index of 38 digits.
        {kCEth, std::nullopt, 7},
        {kCUsdc, std::nullopt, -1},
    };
    for (const auto& c : indexes) {
        SCOPED_TRACE(std::string(c.market) + " " + (c.at ? finance::block_number_or_timestamp_text(*c.at) : "unbounded"));
        const std::string expected =
            event_row<CompoundV2MarketBorrowIndexResult>("compound_v2_market_borrow_index", c.market, c.index);
        for (const char* type : {"cErc20_evt_AccrueInterest", "cErc20Delegator_evt_AccrueInterest", "cEther_evt_AccrueInterest"})
            EXPECT_EQ(shown(compound_v2_market_borrow_index(both, address(c.market), type, c.at)), expected) << type;
        EXPECT_EQ(shown(compound_v2_market_borrow_index(proxy(), address(c.market), "cEther_evt_AccrueInterest", c.at)),
                  expected);
    }
}

// The calls of the data set, decoded from the calls statement's columns, are the service's rows
// and carry the arguments eth-abi encoded into their calldata.
TEST_F(LedraCompoundSql, CallsAgreeWithTheServiceAndWithEthAbi) {
    const std::string expected = *to_compact_json(
        *read_result_from_json<CompoundV2MarketCallsResult>(*serde::to_json(data("compound_v2_market_calls"))));
    EXPECT_EQ(call_rows(std::string(compound_test::kCallsSelect)), expected);
    EXPECT_EQ(shown(compound_v2_market_calls(proxy(), {}, std::uint64_t{12550000}, std::nullopt, std::nullopt, std::nullopt)),
              expected);
}

// One calls row at a time: what each column may hold, and how a row that cannot be a call fails
// the whole query.
TEST_F(LedraCompoundSql, CallRows) {
    const std::string failed = "error: FaillibleIteratorError: error occurred while decoding";
    const std::string mint = R"({"call_name":"MintCerc20","timestamp":"2021-06-01T10:00:00Z","block_number":12550000,)"
                             R"("trace_index":7,"from":"0xc02aaa39b223fe8d0a0e5c4f27ead9083c756cc2",)"
                             R"("market_address":"0x5d3a536e4d6dbd6114cc1ead35777bab948e3643",)";
    auto mint_with = [&](const std::string& rest) { return "[" + mint + rest + "}]"; };
    const std::string thousand = R"("data":{"mintAmount":"0x3e8"},)";
    const struct {
        std::map<int, std::string> changes;
        std::string expected;
    } cases[] = {
        {{}, mint_with(thousand + R"("value":null)")},
        // The selector: one of the ten, in lower case, 8 digits.
        {{{3, "'A0712D68'"}}, failed + ": Unknown call selector A0712D68"},
        {{{3, "'a0712d680'"}}, failed + ": Unknown call selector a0712d680"},
        {{{3, "'3c8a7d8d'"}}, failed + ": Unknown call selector 3c8a7d8d"},
        // The ether market's mint has no arguments.
        {{{3, "'1249c58b'"}, {6, "'{}'"}},
         "[" + std::string(R"({"call_name":"MintCeth")") + mint.substr(mint.find(",\"timestamp\"")) +
             R"("data":{},"value":null}])"},
        // Addresses: big-endian numbers of at most 20 bytes.
        {{{4, "UNHEX('" + std::string(38, 'a') + "')"}},
         "[" + std::string(mint).replace(mint.find("0xc02a"), 42, "0x00" + std::string(38, 'a')) + thousand +
             R"("value":null}])"},
        {{{4, "x''"}},
         "[" + std::string(mint).replace(mint.find("0xc02a"), 42, "0x" + std::string(40, '0')) + thousand +
             R"("value":null}])"},
        {{{4, "UNHEX('" + std::string(42, 'a') + "')"}}, failed + " column 4: input string has an invalid number of bytes"},
        {{{5, "UNHEX('" + std::string(42, 'a') + "')"}}, failed + " column 5: input string has an invalid number of bytes"},
        // The arguments: an object read as the call kind's, in whatever form the database wrote
        // them, and written in the call's own form; a member named "data" plays no part.
        {{{6, "'{\"mintAmount\": 1000, \"data\": {\"mintAmount\": 5}, \"other\": [1]}'"}},
         mint_with(thousand + R"("value":null)")},
        {{{6, "'{\"mintAmount\": \"0x3E8\"}'"}}, mint_with(thousand + R"("value":null)")},
        {{{6, "'[1000]'"}}, failed + " column data: data field is not a JSON object"},
        {{{6, "'\"1000\"'"}}, failed + " column data: data field is not a JSON object"},
        {{{6, "'{\"amount\": \"1000\"}'"}}, failed + " column data: missing field `mintAmount`"},
        {{{6, "'{\"mintAmount\": \"-1\"}'"}},
         failed + " column data: invalid value: string \"-1\", expected a 32 byte hex string"},
        {{{6, "'{\"mintAmount\"'"}}, failed + " column 6: EOF while parsing an object at line 1 column 13"},
        {{{6, "NULL"}}, failed + " column 6: unexpected null; try decoding as an `Option`"},
        // Block numbers and transaction indexes are never wrapped.
        {{{1, "CAST(-1 AS SIGNED)"}}, failed + " column 1: out of range integral type conversion attempted"},
        {{{2, "CAST(-1 AS SIGNED)"}}, failed + " column 2: out of range integral type conversion attempted"},
        {{{2, "CAST(4294967296 AS SIGNED)"}}, failed + " column 2: number too large to fit in target type"},
        {{{0, "NULL"}}, failed + " column 0: unexpected null; try decoding as an `Option`"},
        // The value: from the statement's 64-bit integer, or a number's text or digits.
        {{{7, "CAST(9223372036854775807 AS SIGNED)"}}, mint_with(thousand + R"("value":"0x7fffffffffffffff")")},
        {{{7, "CAST(18446744073709551615 AS UNSIGNED)"}}, mint_with(thousand + R"("value":"0xffffffffffffffff")")},
        {{{7, "CAST(0 AS SIGNED)"}}, mint_with(thousand + R"("value":"0x0")")},
        {{{7, "CAST(-1 AS SIGNED)"}}, failed + " column 7: out of range integral type conversion attempted"},
        {{{7, "CAST(123 AS DECIMAL(65,0))"}}, mint_with(thousand + R"("value":"0x7b")")},
        {{{7, "CAST(2 AS DECIMAL(10,2))"}}, mint_with(thousand + R"("value":"0x2")")},
        {{{7, "CAST(1.5 AS DECIMAL(10,2))"}}, failed + " column 7: invalid digit: ."},
        {{{7, "'1_000'"}}, mint_with(thousand + R"("value":"0x3e8")")},
        {{{7, "''"}}, mint_with(thousand + R"("value":"0x0")")},
        {{{7, "'1e3'"}}, failed + " column 7: digit 14 is out of range for base 10"},
        {{{7, "'-1'"}}, failed + " column 7: invalid digit: -"},
        {{{7, "'115792089237316195423570985008687907853269984665640564039457584007913129639936'"}},
         failed + " column 7: the value is too large to fit the target type"},
        {{{7, "CAST(1.5 AS DOUBLE)"}}, failed + " column 7: mismatched types; text is not compatible with SQL type `DOUBLE`"},
    };
    for (const auto& c : cases) {
        const std::string select = call_row(c.changes);
        EXPECT_EQ(call_rows(select), c.expected) << select;
    }
    // A row that cannot be a call fails the query; the rows before it are not returned.
    EXPECT_EQ(call_rows(call_row({{7, "CAST(1 AS SIGNED)"}}) + " UNION ALL " + call_row({{3, "'ffffffff'"}})),
              failed + ": Unknown call selector ffffffff");
}

// The calls statement of a connection: its markets, its provider's form, its paging.
TEST_F(LedraCompoundSql, CallsStatements) {
    const BlockNumberOrTimestamp begin = std::uint64_t{100};
    auto statement = [&](std::vector<sim::EthAddr> markets, std::optional<std::uint32_t> limit,
                         std::optional<std::uint32_t> offset) -> std::string {
        auto connection = connect_sql_databases(DirectConnectionDescriptor{std::nullopt, my_});
        if (!connection) return "error: " + connection.error().message();
        auto rendered = compound_v2_market_calls_sql(*connection, std::move(markets), begin, std::uint64_t{200}, limit, offset);
        return rendered ? rendered->sql : "error: " + rendered.error().message();
    };
    auto has = [](const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; };
    const std::string in = "WHERE traces.`to` IN (";
    const std::string dai = "LOWER('0x5d3a536e4d6dbd6114cc1ead35777bab948e3643')";

    // No market: every market of the market list, in its order (by address).
    std::string all = statement({}, std::nullopt, std::nullopt);
    EXPECT_TRUE(has(all, in + "LOWER('0x39aa39c021dfbae8fac545936693ac917d5e7563'), "
                          "LOWER('0x4ddc2d193948926d02f9b1fe9e1daa0718270ed5'), " + dai + ")"))
        << all;
    // The caller's markets as given, a market named twice included.
    EXPECT_TRUE(has(statement({address(kCDai), address(kCDai)}, std::nullopt, std::nullopt), in + dai + ", " + dai + ")"));
    // No database provider named: the catalog's traces table and its three-argument decoding.
    EXPECT_TRUE(has(all, "FROM iceberg_catalog_glue.ethereum.traces_v4_1"));
    EXPECT_TRUE(has(all, "evm_decode_call(markets.abi, traces.input, traces.output) AS decoded_call"));
    EXPECT_FALSE(has(all, "LIMIT") || has(all, "OFFSET"));
    // Paging: an offset alone comes with the largest limit.
    const std::string paged = statement({address(kCDai)}, std::nullopt, 20u);
    EXPECT_TRUE(has(paged, " LIMIT 4294967295\n OFFSET 20 ")) << paged;
    EXPECT_TRUE(has(statement({address(kCDai)}, 10u, std::nullopt), " LIMIT 10\n")) << paged;
    // A provider of version "community": its own traces table, two-argument decoding.
    exec(my_, true, "CREATE DATABASE ethereum_common; CREATE TABLE ethereum_common.version (version VARCHAR(20));"
                    "INSERT INTO ethereum_common.version VALUES ('3.2')");
    const std::string community = statement({address(kCDai)}, std::nullopt, std::nullopt);
    EXPECT_TRUE(has(community, "FROM ethereum.traces_v4_1")) << community;
    EXPECT_TRUE(has(community, "evm_decode_call(markets.abi, traces.input) AS decoded_call")) << community;
    exec(my_, true, "DROP DATABASE ethereum_common");
    // An empty market list leaves the list empty: the database then refuses the statement.
    exec(my_, true, "DELETE FROM ethereum_compoundv2.markets");
    EXPECT_TRUE(has(statement({}, std::nullopt, std::nullopt), in + ")"));

    // Any other provider: nothing is rendered.
    SqlConnection other;
    other.starrocks.emplace();
    other.starrocks->is_starrocks = true;
    other.starrocks->version.provider = "other";
    auto refused = compound_v2_market_calls_sql(other, {address(kCDai)}, begin, std::nullopt, std::nullopt, std::nullopt);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().chain_text(),
              "db_version with provider not supported (in template.sql:6)\ncaused by: db_version with provider not supported");
}

// The calls query through a MariaDB connection: the market list is read to its end before the
// calls statement starts, so one connection serves both; the calls statement (the analytical
// database's dialect) then fails there, with MariaDB's error.
TEST_F(LedraCompoundSql, CallsQueryReadsTheMarketListFirst) {
    DBConnectionDescriptor one = my_;
    one.max_connections = 1;
    one.acquire_timeout = 2;
    const ConnectionDescriptor settings = DirectConnectionDescriptor{std::nullopt, one};
    const std::string refused = "error: error returned from database: 1064 (42000): You have an error in your SQL syntax";
    for (const auto& markets : {std::vector<sim::EthAddr>{}, std::vector<sim::EthAddr>{address(kCDai)}}) {
        const std::string got =
            shown(compound_v2_market_calls(settings, markets, std::uint64_t{1}, std::nullopt, std::nullopt, std::nullopt));
        EXPECT_TRUE(got.starts_with(refused)) << got;
    }
    // A market of the list that does not decode ends the query.
    exec(my_, true, "UPDATE ethereum_compoundv2.markets SET market_address = '0x" + std::string(42, 'a') + "'");
    EXPECT_EQ(shown(compound_v2_market_calls(settings, {}, std::uint64_t{1}, std::nullopt, std::nullopt, std::nullopt)),
              "error: FaillibleIteratorError: error occurred while decoding column 2: input string has an invalid number of bytes");
}

// Which settings can serve the queries, and the order of the checks.
TEST_F(LedraCompoundSql, SettingsThatCannotServe) {
    DBConnectionDescriptor down = my_;
    down.port = static_cast<std::uint16_t>(testing::closed_port());
    const sim::EthAddr dai = address(kCDai);
    auto queries = [&](const ConnectionDescriptor& s, const std::string& event_type) {
        return std::vector<std::string>{
            shown(compound_v2_market_snapshot(s, dai, false, std::nullopt)),
            shown(compound_v2_market_borrow_index(s, dai, event_type, std::nullopt)),
            shown(compound_v2_market_calls(s, {}, std::uint64_t{1}, std::nullopt, std::nullopt, std::nullopt))};
    };
    const std::string none = "error: No analytical database is available";
    const std::string postgres = "error: No matching DB driver for available SQL templates";
    const std::string starrocks = "error: StarRocks driver is not available";
    EXPECT_EQ(queries(DirectConnectionDescriptor{}, "cEther_evt_AccrueInterest"),
              (std::vector<std::string>{none, none, starrocks}));
    EXPECT_EQ(queries(DirectConnectionDescriptor{pg_, std::nullopt}, "cEther_evt_AccrueInterest"),
              (std::vector<std::string>{postgres, postgres, starrocks}));
    // A database that cannot be opened fails every query first, an invalid event type included.
    for (const std::string& got : queries(DirectConnectionDescriptor{pg_, down}, "nonsense"))
        EXPECT_TRUE(got.starts_with("error: Can't connect")) << got;
    // The event type is checked once the databases are open, byte for byte.
    for (const std::string type : {"cerc20_evt_AccrueInterest", "cErc20_evt_AccrueInterest ", "AccrueInterest", ""}) {
        EXPECT_EQ(shown(compound_v2_market_borrow_index(DirectConnectionDescriptor{pg_, std::nullopt}, dai, type, std::nullopt)),
                  "error: Invalid event_type; should one of cErc20_evt_AccrueInterest, cErc20Delegator_evt_AccrueInterest, "
                  "cEther_evt_AccrueInterest")
            << type;
    }
}

// Rows the snapshot and borrow index statements cannot make a record of, and the databases'
// own errors.
TEST_F(LedraCompoundSql, SnapshotAndBorrowIndexFailures) {
    const sim::EthAddr dai = address(kCDai);
    auto snapshot = [&] { return shown(compound_v2_market_snapshot(sql(), dai, false, std::nullopt)); };
    auto borrow_index = [&] { return shown(compound_v2_market_borrow_index(sql(), dai, "cErc20_evt_AccrueInterest", std::nullopt)); };
    const std::string column = "error: FaillibleIteratorError: error occurred while decoding column ";
    const std::string range = "out of range integral type conversion attempted";
    const std::string latest = " WHERE evt_block_number = 12550005";
    const struct {
        std::string change;
        std::function<std::string()> call;
        std::string expected;
    } cases[] = {
        {"UPDATE ethereum_compoundv2.market_events SET underlying_decimals = 256" + latest, snapshot, column + "3: " + range},
        {"UPDATE ethereum_compoundv2.market_events SET evt_index = -1" + latest, snapshot, column + "2: " + range},
        {"UPDATE ethereum_compoundv2.market_events SET evt_block_number = -1", snapshot, column + "1: " + range},
        {"UPDATE ethereum_compoundv2.market_events SET cash = NULL" + latest, snapshot,
         column + "6: unexpected null; try decoding as an `Option`"},
        {"DROP TABLE ethereum_compoundv2.market_events", snapshot,
         "error: error returned from database: 1146 (42S02): Table 'ethereum_compoundv2.market_events' doesn't exist"},
        // The latest AccrueInterest event without its index.
        {"UPDATE ethereum_compoundv2.parsed_events SET event = '{\"params\": {}}'" + latest, borrow_index,
         column + "2: unexpected null; try decoding as an `Option`"},
        {"UPDATE ethereum_compoundv2.parsed_events SET evt_block_number = -1", borrow_index, column + "1: " + range},
        {"DROP TABLE ethereum_compoundv2.parsed_events", borrow_index,
         "error: error returned from database: 1146 (42S02): Table 'ethereum_compoundv2.parsed_events' doesn't exist"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.change);
        compound_test::load_compound_tables(my_);
        exec(my_, true, c.change);
        EXPECT_EQ(c.call(), c.expected);
    }

    // Several rows: an inconsistency for the snapshot; the borrow index takes the first.
    auto connection = connect_sql_databases(DirectConnectionDescriptor{std::nullopt, my_});
    ASSERT_TRUE(connection);
    const DbPool* pool = &*connection->starrocks;
    auto columns_of_snapshot = [&](const std::string& where) {
        return "SELECT evt_block_time, evt_block_number, evt_index, underlying_decimals, underlying_price_eth,"
               " underlying_price_usd, cash, exchange_rate, collateral_factor, reserve_factor, reserves, total_supply,"
               " borrow_rate, total_borrow, supply_rate, utilization, multiplier, base_rate, multiplier_per_block,"
               " jump_multiplier_per_block, blocks_per_year, kink, base_rate_per_block"
               " FROM ethereum_compoundv2.market_events " + where;
    };
    EXPECT_EQ(shown(compound_v2_market_snapshot_from_statement(
                  RenderedSql{pool, columns_of_snapshot("WHERE market_address = '" + std::string(kCDai) + "'")})),
              "error: DB inconsistency: should not return more than one row");
    EXPECT_EQ(shown(compound_v2_market_snapshot_from_statement(RenderedSql{pool, columns_of_snapshot("WHERE FALSE")})),
              "null");
}

// With profiling on, the statements a query prepares through the access layer start with the
// analytical database's profiling switch (which MariaDB does not know); the calls statement,
// prepared by the query itself, never does.
TEST_F(LedraCompoundSql, ProfilingSwitch) {
    setenv("LEDRA_PROFILING", "", 1);
    const std::string unknown = "error: error returned from database: 1193 (HY000): Unknown system variable 'enable_profile'";
    const std::string syntax = "error: error returned from database: 1064 (42000): You have an error in your SQL syntax";
    const sim::EthAddr dai = address(kCDai);
    const std::string snapshot = shown(compound_v2_market_snapshot(sql(), dai, false, std::nullopt));
    const std::string borrow_index = shown(compound_v2_market_borrow_index(sql(), dai, "cEther_evt_AccrueInterest", std::nullopt));
    const std::string listed = shown(compound_v2_market_calls(sql(), {}, std::uint64_t{1}, std::nullopt, std::nullopt, std::nullopt));
    const std::string given = shown(compound_v2_market_calls(sql(), {dai}, std::uint64_t{1}, std::nullopt, std::nullopt, std::nullopt));
    unsetenv("LEDRA_PROFILING");
    EXPECT_EQ(snapshot, unknown);
    EXPECT_EQ(borrow_index, unknown);
    EXPECT_EQ(listed, unknown);  // the market list's statement
    EXPECT_TRUE(given.starts_with(syntax)) << given;
}

// The borrow index's warning on several rows and the statements' trace, read from the log of a
// child process (logging is set up once per process).
TEST_F(LedraCompoundSql, BorrowIndexWarningAndTrace) {
    // The child runs the test again in a new process: a forked one would lack the threads that
    // earlier tests started, which a leak check at its exit takes for leaks.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const ConnectionDescriptor settings = sql();
    const DBConnectionDescriptor my = my_;
    EXPECT_EXIT(
        {
            std::FILE* capture = sim::log_test::start_log_capture();
            auto connection = connect_sql_databases(DirectConnectionDescriptor{std::nullopt, my});
            const std::string first = shown(compound_v2_market_borrow_index_from_statement(RenderedSql{
                &*connection->starrocks,
                "SELECT evt_block_time, evt_block_number, CAST(evt_index AS DECIMAL(38)) FROM"
                " ethereum_compoundv2.parsed_events ORDER BY evt_block_number DESC, evt_index DESC"}));
            const std::string found = shown(compound_v2_market_borrow_index(settings, address(kCDai), "cErc20_evt_AccrueInterest",
                                                                            std::uint64_t{12550000}));
            std::fflush(stdout);
            std::rewind(capture);
            std::string log;
            char buf[4096];
            for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, capture)) > 0;) log.append(buf, n);
            bool ok = true;
            auto check = [&](bool c, const std::string& what) {
                if (!c) std::fprintf(stderr, "failed: %s\n", what.c_str());
                ok = ok && c;
            };
            check(first == R"({"timestamp":"2021-06-01T10:01:05.250Z","block_number":12550005,"borrow_index":[1,[2]]})",
                  "the first row: " + first);
            check(found.find("\"block_number\":12549999") != std::string::npos, "the query: " + found);
            check(log.find("Multiple row found, parameters should output only one result") != std::string::npos,
                  "the warning");
            check(log.find("compound_v2_market_borrow_index request =\nSELECT\n    evt_block_time as timestamp,") !=
                      std::string::npos,
                  "the trace");
            check(log.find("AND evt_block_number < 12550000") != std::string::npos, "the bound");
            if (!ok) std::fprintf(stderr, "%s\n", log.c_str());
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace orv::ledra
