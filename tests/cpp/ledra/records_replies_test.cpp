// The fourteen replies of the test GraphQL service become the rows its data set holds, and the
// same data selected from the databases becomes the same rows through the SQL row decoders.

#include <gtest/gtest.h>

#include "access_servers.hpp"
#include "base/gcc_warnings.hpp"
#include "ledra/access/graphql.hpp"
#include "ledra/access/row_decoders.hpp"
#include "ledra/decode/abi.hpp"
#include "ledra/records/sql_rows.hpp"
#include "ledra/records/twin_rows.hpp"
#include "records_test_util.hpp"

namespace orv::ledra {
namespace {

using testing::GraphqlServer;

const serde::Value& rows_of(const std::string& query) { return test::fixture_rows().at(query); }

// The compact text of the data set's result of a query, as its rows read it.
template <class T>
std::string expected_text(const std::string& query) {
    // The fixture value is written as JSON text and read back as T, so the expected side passes
    // through the same typed form as the reply's rows before both are printed compactly.
    auto r = read_result_from_json<T>(*serde::to_json(rows_of(query)));
    // A read failure marks the test failed but does not stop it; the empty text returned below
    // then also fails the caller's comparison, which shows the reply's text.
    EXPECT_TRUE(r) << query << ": " << r.error().to_string();
    return r ? *to_compact_json(*r) : "";
}

// One GraphqlServer serves the whole suite: it is created before the first test and deleted after
// the last, and every test reads it through the static pointer.
class LedraReplies : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server_ = new GraphqlServer(); }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    // A port of 0 is taken to mean the server never started, so each test fails at once instead of
    // posting to nowhere.
    void SetUp() override {
        if (!server_ || server_->port() == 0) GTEST_FAIL() << "the GraphQL test server did not start";
    }

    // The rows of one query's reply, asking for exactly the twin's keys in order.
    template <class Data>
    Converted<std::decay_t<decltype(*rows_from_data(Data{}))>> ask(const std::string& call) {
        // The selection is built from the twin record's serde keys, each preceded by a space, so
        // the reply's fields come back in the record's key order; keys a and b give " a b" and the
        // query "query { call { a b } }".
        std::string fields;
        // g++ 12 takes a literal joined to a temporary text for an overlapping copy.
        ORV_GCC_IGNORE_BEGIN("-Wrestrict")
        for (std::string_view k : Data::Record::serde_desc().keys) fields += " " + std::string(k);
        ORV_GCC_IGNORE_END
        const std::string text = "query { " + call + " {" + fields + " } }";
        // The query is posted to the server's /graphql path with std::nullopt as the descriptor's
        // second field and an empty object as the variables.
        auto data = post_graphql_query<Data>(EndpointDescriptor{server_->url("/graphql"), std::nullopt}, text,
                                             serde::Value(serde::Object{}));
        // A failed post or decode becomes a LedraError carrying the whole error chain's text, so
        // the assertion in same_rows prints every cause.
        if (!data) return LedraError(data.error().chain_text());
        return rows_from_data(std::move(*data));
    }

    // The reply's rows equal the data set's.
    template <class Data>
    void same_rows(const std::string& query, const std::string& call) {
        // Every failure inside this call is labelled with the query's name, which tells the
        // fourteen comparisons apart.
        SCOPED_TRACE(query);
        auto rows = ask<Data>(call);
        // ASSERT returns only from this helper, so one broken reply still lets the later same_rows
        // calls in the test run.
        ASSERT_TRUE(rows) << rows.error().message();
        // The expected text is read as exactly the row type the reply produced, so both sides are
        // compact JSON of the same type and compare as plain strings.
        EXPECT_EQ(*to_compact_json(*rows), expected_text<std::decay_t<decltype(*rows)>>(query));
    }

    static GraphqlServer* server_;
};
// The static member's definition; it stays null until SetUpTestSuite runs.
GraphqlServer* LedraReplies::server_ = nullptr;

// The quotes are part of the value so the text splices straight into a GraphQL argument list as a
// string literal.
const std::string kPool = "\"0x88e6a0c2ddd26feeb64f039a2c41296fcb3f5640\"";
const std::string kMarket = "\"0x5d3a536e4d6dbd6114cc1ead35777bab948e3643\"";

// Each call pairs a data set query name with the GraphQL field and arguments whose reply must give
// the same rows.
TEST_F(LedraReplies, EveryReplyBecomesTheRowsOfItsData) {
    same_rows<TokenInfoData>("token_info", "tokenInfo(blockchain: \"Ethereum\", descriptor: \"USDC\")");
    same_rows<AllTokenInfoData>("all_token_info", "allTokenInfo(blockchain: \"Ethereum\")");
    same_rows<BlocksFromIntervalData>("blocks_from_interval", "blocksFromInterval(blockchain: \"Ethereum\")");
    same_rows<CompoundV2GlobalsData>("compound_v2_globals", "compoundV2Globals");
    same_rows<CompoundV2MarketListData>("compound_v2_market_list", "compoundV2MarketList");
    same_rows<CompoundV2MarketCallsData>("compound_v2_market_calls", "compoundV2MarketCalls(markets: [], begin: \"0\")");
    same_rows<CompoundV2MarketSnapshotData>("compound_v2_market_snapshot",
                                            "compoundV2MarketSnapshot(market: " + kMarket + ", exclusiveUpperBound: false)");
    same_rows<CompoundV2MarketBorrowIndexData>("compound_v2_market_borrow_index",
                                               "compoundV2MarketBorrowIndex(market: " + kMarket + ", eventType: \"x\")");
    same_rows<UniswapV3PoolInfoData>("uniswap_v3_pool_info", "uniswapV3PoolInfo(contractAddress: " + kPool + ")");
    same_rows<UniswapV3PoolCallsData>("uniswap_v3_pool_calls", "uniswapV3PoolCalls(contractAddress: " + kPool + ", begin: \"0\")");
    same_rows<UniswapV3PoolSlot0DataData>("uniswap_v3_pool_slot0_data", "uniswapV3PoolSlot0Data(contractAddress: " + kPool + ")");
    same_rows<UniswapV3TokenPairPoolsData>("uniswap_v3_token_pair_pools", "uniswapV3TokenPairPools(token0: \"WETH\")");
    same_rows<UniswapV3PoolExchangeRateData>("uniswap_v3_pool_exchange_rate",
                                             "uniswapV3PoolExchangeRate(contractAddress: " + kPool + ", begin: \"0\")");
    same_rows<UniswapV3PoolLiquidityPositionsData>("uniswap_v3_pool_liquidity_positions",
                                                   "uniswapV3PoolLiquidityPositions(contractAddress: " + kPool + ", at: \"0\")");

    // A single record the service does not have is no row.
    auto none = ask<UniswapV3PoolInfoData>("uniswapV3PoolInfo(contractAddress: \"0x1\")");
    // Asking for an unknown record succeeds, and the result is an empty optional rather than an
    // error.
    ASSERT_TRUE(none) << none.error().message();
    EXPECT_FALSE(none->has_value());
    // The same holds for a snapshot with exclusiveUpperBound set to true.
    auto no_snapshot = ask<CompoundV2MarketSnapshotData>("compoundV2MarketSnapshot(market: \"0x1\", exclusiveUpperBound: true)");
    ASSERT_TRUE(no_snapshot) << no_snapshot.error().message();
    EXPECT_FALSE(no_snapshot->has_value());
}

// ---- the same data from the databases ---------------------------------------------------------------

enum class Kind { Bytes, Text, Int, Bool, Float, Time, Decimal, BigInteger };

// The key looks up the fixture value in a row, and the kind picks the SQL literal; the column's
// place in the list becomes its alias cN.
struct Column {
    const char* key;
    Kind kind;
};

// A literal of the dialect for one fixture value.
std::string literal(bool mysql, Kind kind, const serde::Value& v) {
    // Single-quotes a text literal and doubles any embedded quote, so it's becomes 'it''s'.
    auto text = [](const std::string& s) {
        std::string out = "'";
        for (char c : s) out += c == '\'' ? std::string("''") : std::string(1, c);
        return out + "'";
    };
    // Numbers reuse serde's JSON text, which is also the SQL spelling of an integer, a float or
    // true/false.
    const auto number = [&] { return *serde::to_json(v); };
    switch (kind) {
        case Kind::Bytes: {
            // The fixture hex carries a 0x prefix, which is dropped; "0x01" becomes unhex('01') on
            // MySQL and decode('01', 'hex') on PostgreSQL.
            const std::string hex = v.get<std::string>()->substr(2);
            return mysql ? "unhex('" + hex + "')" : "decode('" + hex + "', 'hex')";
        }
        case Kind::Text:
            // A null is still cast, so the column keeps a text type that the decoder can read as
            // null.
            if (v.is_null()) return mysql ? "CAST(NULL AS CHAR)" : "NULL::text";
            return mysql ? text(*v.get<std::string>()) : text(*v.get<std::string>()) + "::text";
        case Kind::Int: return mysql ? number() : number() + "::int8";
        case Kind::Bool: return number();
        case Kind::Float:
            // A null float is written as NaN; the token pair pools, whose figures can be null, are
            // selected only on PostgreSQL.
            if (v.is_null()) return "'NaN'::float8";
            return mysql ? "CAST(" + number() + " AS DOUBLE)" : number() + "::float8";
        case Kind::Time: {
            // Fixture times are ISO text ending in Z.
            std::string t = *v.get<std::string>();
            if (!mysql) return text(t) + "::timestamptz";
            // For MySQL the Z is dropped and the T at index 10 becomes a space:
            // "2021-01-01T00:00:00Z" gives "2021-01-01 00:00:00", and DATETIME(6) keeps
            // microseconds.
            t.pop_back();  // Z
            t[10] = ' ';
            return "CAST(" + text(t) + " AS DATETIME(6))";
        }
        case Kind::Decimal: {
            if (v.is_null()) return mysql ? "CAST(NULL AS DECIMAL)" : "NULL::numeric";
            const std::string d = *v.get<std::string>();
            if (!mysql) return text(d) + "::numeric";
            // A DECIMAL of exactly the text's digits and scale.
            const auto point = d.find('.');
            // Scale is the count of digits after the point, and precision the count of characters
            // minus the point and any minus sign: "-12.75" has its point at 3 in 6 characters,
            // giving scale 2, 4 digits and DECIMAL(4,2); "7" gives DECIMAL(1,0).
            const std::size_t scale = point == std::string::npos ? 0 : d.size() - point - 1;
            const std::size_t digits = d.size() - (point == std::string::npos ? 0 : 1) - (d[0] == '-' ? 1 : 0);
            return "CAST(" + d + " AS DECIMAL(" + std::to_string(digits) + "," + std::to_string(scale) + "))";
        }
        case Kind::BigInteger: {
            // [sign, 32-bit digits]: the integer as a decimal without fraction.
            const auto& pair = *v.get<serde::Array>();
            std::vector<std::uint32_t> digits;
            for (const auto& d : *pair[1].get<serde::Array>()) digits.push_back(static_cast<std::uint32_t>(*d.get<std::uint64_t>()));
            const std::string n = (pair[0] == serde::Value(-1) ? "-" : "") + sim::BigUint::from_digits(digits).to_string();
            // Both dialects get an integral decimal of 38 digits with scale 0.
            return mysql ? "CAST(" + n + " AS DECIMAL(38,0))" : n + "::numeric(38,0)";
        }
    }
    // Reached by no listed kind; it only gives every path a return value.
    return "";
}

// One SELECT per row of a query (a union would give a column one scale for all its rows), one
// column per entry of `columns`, in that order.
std::vector<std::string> select_rows(bool mysql, const serde::Array& rows, const std::vector<Column>& columns) {
    // With columns {number Int, timestamp Time}, a PostgreSQL row becomes "SELECT <n>::int8 AS c0,
    // '<time>'::timestamptz AS c1", one statement per fixture row.
    std::vector<std::string> out;
    for (const serde::Value& row : rows) {
        const auto& o = *row.get<serde::Object>();
        std::string sql = "SELECT ";
        for (std::size_t i = 0; i < columns.size(); ++i)
            sql += (i ? ", " : "") + literal(mysql, columns[i].kind, o.at(columns[i].key)) + " AS c" + std::to_string(i);
        out.push_back(std::move(sql));
    }
    return out;
}

template <class Row, class Decode>
std::string sql_rows(const DBConnectionDescriptor& d, bool mysql, const std::vector<std::string>& statements, Decode decode) {
    // The MySQL protocol is served by a StarRocks pool, the other dialect by a PostgreSQL pool,
    // both from the same descriptor.
    auto pool = mysql ? create_starrocks_pool(d) : create_postgres_pool(d);
    EXPECT_TRUE(pool) << pool.error().message();
    std::vector<Row> out;
    for (const std::string& sql : statements) {
        auto rows = (*pool)->fetch_all(sql);
        EXPECT_TRUE(rows) << (rows ? "" : rows.error().message) << "\n" << sql;
        // A failed fetch has already been reported together with its SQL; the empty result then
        // fails the caller's comparison too.
        if (!rows) return "";
        for (const DbRow& r : *rows) {
            auto row = decode(r);
            // A decode error is returned as the result text itself, which is what the out-of-range
            // test compares against.
            if (!row) return row.error().to_string();
            out.push_back(std::move(*row));
        }
    }
    // The rows of all statements, in statement order, are printed as one compact JSON array.
    return *to_compact_json(out);
}

// A list is used as it is, and a single record becomes a one-element list, so single-record
// queries also feed select_rows.
serde::Array as_list(const serde::Value& v) { return v.get<serde::Array>() ? *v.get<serde::Array>() : serde::Array{v}; }

// The Swap log that leaves a pool at the slot0 row's tick and price, as the database holds it.
std::string slot0_select(bool mysql, const serde::Object& slot0) {
    // Builds one 32-byte word as 64 hex digits, highest 32-bit digit first with digits[0] the
    // lowest; missing high digits are zeros, or all ones when negative, so word({0xfffffffbu},
    // true) is the two's complement of -5.
    auto word = [](const std::vector<std::uint32_t>& digits, bool negative = false) {
        std::string hex;
        for (std::size_t i = 8; i-- > 0;) {
            char buf[9];
            std::snprintf(buf, sizeof buf, "%08x", i < digits.size() ? digits[i] : (negative ? 0xffffffffu : 0u));
            hex += buf;
        }
        return hex;
    };
    std::vector<std::uint32_t> price;
    // The price digits come from the slot0 row; the tick is read as an unsigned integer and cut to
    // 32 bits for the word.
    for (const auto& d : *slot0.at("sqrt_price_ratio_x96").get<serde::Array>()) price.push_back(static_cast<std::uint32_t>(*d.get<std::uint64_t>()));
    const auto tick = static_cast<std::uint32_t>(*slot0.at("tick").get<std::uint64_t>());
    std::string topic0;
    // topic0 is the Swap signature's event topic, written as two hex digits per byte.
    for (std::uint8_t b : event_topic("Swap(address,address,int256,int256,uint160,uint128,int24)")) {
        char buf[3];
        std::snprintf(buf, sizeof buf, "%02x", b);
        topic0 += buf;
    }
    // The word holding 1 stands for both indexed addresses, the sender and the recipient topics.
    const std::string someone = word({1});
    // The data words follow the signature's unindexed parameters: amounts 5 and -5, the fixture's
    // square-root price, liquidity 1000 and the fixture's tick.
    const std::string data = word({5}) + word({0xfffffffbu}, true) + word(price) + word({1000}) + word({tick});
    const std::string topics = "[\"0x" + topic0 + "\",\"0x" + someone + "\",\"0x" + someone + "\"]";
    const std::string time = literal(mysql, Kind::Time, slot0.at("timestamp"));
    const std::string block = literal(mysql, Kind::Int, slot0.at("block_number"));
    // Topics are a JSON array of 0x-prefixed hex held as text, and data is the raw bytes; t and b
    // carry the row's time and block.
    return "SELECT " + time + " AS t, " + block + " AS b, '" + topics + "' AS topics, " +
           (mysql ? "unhex('" + data + "')" : "decode('" + data + "', 'hex')") + " AS data";
}

TEST_F(LedraReplies, TheDatabasesGiveTheSameRows) {
    ORV_NEED_SERVER(pg, false);
    ORV_NEED_SERVER(my, true);
    const std::vector<Column> pair_pool_columns{
        {"pool_address", Kind::Bytes}, {"created_at", Kind::Time},        {"token0_address", Kind::Bytes},
        {"token0_symbol", Kind::Text}, {"token0_decimals", Kind::Int},    {"token1_address", Kind::Bytes},
        {"token1_symbol", Kind::Text}, {"token1_decimals", Kind::Int},    {"fee_tier", Kind::Float},
        {"evaluated_at", Kind::Time},  {"total_value_locked_usd", Kind::Float}, {"volume_usd", Kind::Float},
        {"fees_usd", Kind::Float}};
    // Four fixed columns come first and the nineteen decimal keys are appended in list order,
    // which sets the column order the snapshot decoder reads.
    std::vector<Column> snapshot_columns{{"timestamp", Kind::Time}, {"event_block_number", Kind::Int},
                                         {"event_index", Kind::Int}, {"underlying_decimals", Kind::Int}};
    const char* decimal_keys[] = {"underlying_price_eth", "underlying_price_usd", "cash", "exchange_rate",
                                  "collateral_factor", "reserve_factor", "reserves", "total_supply", "borrow_rate",
                                  "total_borrow", "supply_rate", "utilization", "multiplier", "base_rate",
                                  "multiplier_per_block", "jump_multiplier_per_block", "blocks_per_year", "kink",
                                  "base_rate_per_block"};
    for (const char* k : decimal_keys) snapshot_columns.push_back({k, Kind::Decimal});

    // Each comparison runs once on PostgreSQL and once over the MySQL protocol with the same
    // fixture rows.
    for (bool mysql : {false, true}) {
        SCOPED_TRACE(mysql ? "MySQL protocol" : "PostgreSQL");
        const DBConnectionDescriptor& d = mysql ? my : pg;
        // A failed reply gives its error message, so a mismatch shows why the GraphQL side is
        // missing.
        auto graphql = [&](auto rows) { return rows ? *to_compact_json(*rows) : rows.error().message(); };

        EXPECT_EQ(sql_rows<TokenInfo>(d, mysql,
                                      select_rows(mysql, as_list(rows_of("all_token_info")),
                                                  {{"address", Kind::Bytes}, {"name", Kind::Text}, {"symbol", Kind::Text},
                                                   {"decimals", Kind::Int}, {"verified", Kind::Bool}}),
                                      token_info_from_row),
                  graphql(ask<AllTokenInfoData>("allTokenInfo(blockchain: \"Ethereum\")")));
        EXPECT_EQ(sql_rows<BlockInfo>(d, mysql,
                                      select_rows(mysql, as_list(rows_of("blocks_from_interval")),
                                                  {{"number", Kind::Int}, {"timestamp", Kind::Time}}),
                                      block_info_from_row),
                  graphql(ask<BlocksFromIntervalData>("blocksFromInterval(blockchain: \"Ethereum\")")));
        EXPECT_EQ(sql_rows<CompoundV2GlobalsRowData>(
                      d, mysql,
                      select_rows(mysql, as_list(rows_of("compound_v2_globals")),
                                  {{"timestamp", Kind::Time}, {"close_factor", Kind::Decimal}, {"liquidation_incentive", Kind::Decimal}}),
                      compound_v2_globals_from_row),
                  graphql(ask<CompoundV2GlobalsData>("compoundV2Globals")));
        EXPECT_EQ(sql_rows<CompoundV2MarketListRowData>(
                      d, mysql,
                      select_rows(mysql, as_list(rows_of("compound_v2_market_list")),
                                  {{"symbol", Kind::Text}, {"underlying_symbol", Kind::Text}, {"market_address", Kind::Bytes},
                                   {"underlying_address", Kind::Bytes}}),
                      market_list_from_row),
                  graphql(ask<CompoundV2MarketListData>("compoundV2MarketList")));
        // sql_rows always prints an array, so the single-record reply is wrapped in brackets to
        // compare.
        EXPECT_EQ(sql_rows<CompoundV2MarketBorrowIndex>(
                      d, mysql,
                      select_rows(mysql, as_list(rows_of("compound_v2_market_borrow_index")),
                                  {{"timestamp", Kind::Time}, {"block_number", Kind::Int}, {"borrow_index", Kind::BigInteger}}),
                      borrow_index_from_row),
                  "[" + graphql(ask<CompoundV2MarketBorrowIndexData>("compoundV2MarketBorrowIndex(market: " + kMarket +
                                                                     ", eventType: \"x\")")) + "]");
        EXPECT_EQ(sql_rows<CompoundV2MarketSnapshot>(
                      d, mysql, select_rows(mysql, as_list(rows_of("compound_v2_market_snapshot")), snapshot_columns),
                      market_snapshot_from_row),
                  "[" + graphql(ask<CompoundV2MarketSnapshotData>("compoundV2MarketSnapshot(market: " + kMarket +
                                                                  ", exclusiveUpperBound: false)")) + "]");
        // Slot0 has no plain columns to select: one synthetic Swap log row stands in for the
        // database's data, and slot0_from_row must recover the tick and price from it.
        EXPECT_EQ(sql_rows<UniswapV3PoolSlot0Data>(
                      d, mysql, {slot0_select(mysql, *rows_of("uniswap_v3_pool_slot0_data").get<serde::Object>())}, slot0_from_row),
                  "[" + graphql(ask<UniswapV3PoolSlot0DataData>("uniswapV3PoolSlot0Data(contractAddress: " + kPool + ")")) + "]");
        // MySQL has no NaN: the pools whose figures the service left out are compared on PostgreSQL.
        if (!mysql) {
            // Only PostgreSQL can hold the NaN literals that null pool figures turn into.
            EXPECT_EQ(sql_rows<UniswapV3TokenPairPoolsRowData>(
                          d, mysql, select_rows(mysql, as_list(rows_of("uniswap_v3_token_pair_pools")), pair_pool_columns),
                          token_pair_pool_from_row),
                      graphql(ask<UniswapV3TokenPairPoolsData>("uniswapV3TokenPairPools(token0: \"WETH\")")));
        }
    }
}

// SQL columns are checked, never cut: 256 decimals, a negative index or block number is an error.
TEST_F(LedraReplies, SqlColumnsOutOfRangeAreErrors) {
    ORV_NEED_SERVER(pg, false);
    ORV_NEED_SERVER(my, true);
    for (bool mysql : {false, true}) {
        SCOPED_TRACE(mysql ? "MySQL protocol" : "PostgreSQL");
        const DBConnectionDescriptor& d = mysql ? my : pg;
        // Builds a snapshot row of time, block, index, decimals, twelve 1.5 decimals and seven
        // null decimals; index and decimals are int4 on PostgreSQL and untyped on MySQL.
        auto snapshot = [&](const std::string& index, const std::string& decimals, const std::string& block) {
            const std::string cast = mysql ? "" : "::int4";
            std::string sql = "SELECT " + literal(mysql, Kind::Time, serde::Value("2021-01-01T00:00:00Z")) + ", " +
                              literal(mysql, Kind::Int, serde::Value(static_cast<std::int64_t>(std::stoll(block)))) + ", " + index + cast + ", " + decimals + cast;
            for (int i = 0; i < 12; ++i) sql += ", " + literal(mysql, Kind::Decimal, serde::Value("1.5"));
            for (int i = 0; i < 7; ++i) sql += ", " + literal(mysql, Kind::Decimal, serde::Value());
            return sql_rows<CompoundV2MarketSnapshot>(d, mysql, {sql}, market_snapshot_from_row);
        };
        // 4294967 as the index and 255 as the decimals are still in range and come back unchanged.
        EXPECT_NE(snapshot("4294967", "255", "1").find("\"event_index\":4294967,\"underlying_decimals\":255"), std::string::npos);
        // Column numbers in the error count from 0: column 3 is the decimals, 2 the index and 1
        // the block number.
        EXPECT_EQ(snapshot("7", "256", "1"),
                  "error occurred while decoding column 3: out of range integral type conversion attempted");
        EXPECT_EQ(snapshot("7", "-1", "1"),
                  "error occurred while decoding column 3: out of range integral type conversion attempted");
        EXPECT_EQ(snapshot("-1", "18", "1"),
                  "error occurred while decoding column 2: out of range integral type conversion attempted");
        EXPECT_EQ(snapshot("7", "18", "-1"),
                  "error occurred while decoding column 1: out of range integral type conversion attempted");
        // Null name, symbol, decimals and verified decode as null, null, 18 and false, and the
        // one-byte address is left-padded to twenty bytes.
        EXPECT_EQ(sql_rows<TokenInfo>(d, mysql,
                                      {"SELECT " + literal(mysql, Kind::Bytes, serde::Value("0x01")) +
                                       (mysql ? ", NULL, NULL, NULL, NULL" : ", NULL::text, NULL::text, NULL::int4, NULL::bool")},
                                      token_info_from_row),
                  "[{\"address\":\"0x0000000000000000000000000000000000000001\",\"name\":null,\"symbol\":null,"
                  "\"decimals\":18,\"verified\":false}]");
        // A negative fractional decimal as the borrow index keeps its sign and loses its fraction,
        // so -12.75 becomes [-1,[12]].
        EXPECT_EQ(sql_rows<CompoundV2MarketBorrowIndex>(
                      d, mysql,
                      {"SELECT " + literal(mysql, Kind::Time, serde::Value("2021-01-01T00:00:00Z")) + ", " +
                       literal(mysql, Kind::Int, serde::Value(5)) + ", " + (mysql ? "CAST(-12.75 AS DECIMAL(10,2))" : "-12.75::numeric")},
                      borrow_index_from_row),
                  "[{\"timestamp\":\"2021-01-01T00:00:00Z\",\"block_number\":5,\"borrow_index\":[-1,[12]]}]");
    }
}

}  // namespace
}  // namespace orv::ledra
