/*
 * Tests that database columns decode into typed values on the MySQL-protocol (StarRocks) and
 * PostgreSQL servers, and that the row decoders built on them map rows to records. Table tests run
 * `exec` to create and fill a scratch table, fetch through a pool or the fixture's connection, and
 * then decode columns by index with the `get_*` accessors or a row descriptor. Each error is
 * compared by its full text, so the type names, column numbers and prefixes in those messages are
 * part of what is checked. Tables are dropped with IF EXISTS before they are created, so a table
 * left over from an aborted run does not break the next one.
 */
#include <gtest/gtest.h>

#include "access_servers.hpp"
#include "ledra/access/row_decoders.hpp"
#include "ledra/access/sql_template.hpp"

namespace orv::ledra {
namespace {

using testing::exec;

// Gives the error text of a decode result, or "<ok>" when it succeeded, so an expected error that
// never happens fails the comparison with a readable value instead of touching an empty error.
template <class T>
std::string err(const GetResult<T>& r) {
    return r ? std::string("<ok>") : r.error().to_string();
}

// Checks that the fetch succeeded and returned exactly one row, then returns that row; each test
// here selects a single row.
const DbRow& only_row(const Result<std::vector<DbRow>, DbError>& rows) {
    EXPECT_TRUE(rows) << (rows ? "" : rows.error().message);
    EXPECT_EQ(rows ? rows->size() : 0u, 1u);
    return rows->front();
}

// Column indexes follow the CREATE order: 0 i8 through 19 nul, so the table has 20 columns and
// index 20 is the first one out of bounds.
TEST(LedraRows, MysqlColumnKinds) {
    ORV_NEED_SERVER(d, true);
    exec(d, true,
         "DROP TABLE IF EXISTS ledra_kinds; CREATE TABLE ledra_kinds (i8 TINYINT, i16 SMALLINT, i24 MEDIUMINT, i32 INT, "
         "i64 BIGINT, u64 BIGINT UNSIGNED, f FLOAT, d DOUBLE, dec1 DECIMAL(30,10), c CHAR(4), vc VARCHAR(20), t TEXT, "
         "b VARBINARY(32), bl BLOB, e ENUM('a','b'), dt DATETIME(6), ts TIMESTAMP(3) NULL, dd DATE, j JSON, nul INT);"
         "INSERT INTO ledra_kinds VALUES (-5, 300, 70000, -70000, 9007199254740993, 18446744073709551615, 1.5, 2.25, "
         "'12.34', 'ab', 'x', 'long', x'0102', x'ff', 'b', '2024-03-01 12:00:00.250000', '2024-03-01 12:00:00.125', "
         "'2024-03-01', '{\"b\":1,\"a\":[true,null]}', NULL)");
    auto pool = create_starrocks_pool(d);
    auto rows = (*pool)->fetch_all("SELECT * FROM ledra_kinds");
    const DbRow& row = only_row(rows);
    EXPECT_EQ(row.form(), DbRow::Form::Mysql);
    EXPECT_EQ(row.column(3).name, "i32");

    // `get_i16` reads TINYINT and SMALLINT, but MEDIUMINT 70000 is above 32767, so it is refused
    // by value and `get_i32` reads it.
    EXPECT_EQ(*get_i16(row, 0), -5);
    EXPECT_EQ(*get_i16(row, 1), 300);
    EXPECT_EQ(err(get_i16(row, 2)), "error occurred while decoding column 2: number too large to fit in target type");
    EXPECT_EQ(*get_i32(row, 2), 70000);
    EXPECT_EQ(*get_i32(row, 3), -70000);
    // 9007199254740993 is 2^53 + 1, which a double cannot hold, so exact equality shows that the
    // value was never routed through floating point.
    EXPECT_EQ(*get_i64(row, 4), 9007199254740993);
    // The refusal names the SQL type ("mismatched types"), so an unsigned BIGINT is refused by its
    // type, not because 2^64 - 1 is out of range.
    EXPECT_EQ(err(get_i64(row, 5)),
              "error occurred while decoding column 5: mismatched types; i64 is not compatible with SQL type `BIGINT UNSIGNED`");
    EXPECT_EQ(*get_f64(row, 6), 1.5);
    EXPECT_EQ(*get_f64(row, 7), 2.25);
    // `get_f64` reads FLOAT and DOUBLE but does not widen an integer column.
    EXPECT_EQ(err(get_f64(row, 4)),
              "error occurred while decoding column 4: mismatched types; f64 is not compatible with SQL type `BIGINT`");
    // The DECIMAL(30,10) scale is kept: '12.34' comes back with ten fraction digits.
    EXPECT_EQ(get_decimal(row, 8)->to_string(), "12.3400000000");
    // On MySQL, CHAR(4) 'ab' comes back unpadded; the PostgreSQL test expects "ab  ".
    EXPECT_EQ(*get_string(row, 9), "ab");
    EXPECT_EQ(*get_str(row, 10), "x");
    EXPECT_EQ(*get_opt_string(row, 11), "long");
    // Binary columns are refused as text, while `get_bytes` reads VARBINARY, BLOB and even VARCHAR
    // as raw bytes.
    EXPECT_EQ(err(get_string(row, 12)),
              "error occurred while decoding column 12: mismatched types; text is not compatible with SQL type `VARBINARY`");
    EXPECT_EQ(*get_bytes(row, 12), (std::vector<std::uint8_t>{1, 2}));
    EXPECT_EQ(*get_bytes(row, 13), (std::vector<std::uint8_t>{255}));
    EXPECT_EQ(*get_bytes(row, 10), (std::vector<std::uint8_t>{'x'}));
    EXPECT_EQ(*get_string(row, 14), "b");
    // Fractions become nanoseconds: DATETIME(6) .250000 gives 250000000 and TIMESTAMP(3) .125
    // gives 125000000.
    EXPECT_EQ(*get_datetime(row, 15), UtcTime::from_civil(2024, 3, 1, 12, 0, 0, 250000000));
    EXPECT_EQ(*get_datetime(row, 16), UtcTime::from_civil(2024, 3, 1, 12, 0, 0, 125000000));
    EXPECT_EQ(err(get_datetime(row, 17)),
              "error occurred while decoding column 17: mismatched types; date-time is not compatible with SQL type `DATE`");
    // The stored text has "b" before "a", yet it must equal an object built with "a" first.
    auto json = get_json(row, 18);
    ASSERT_TRUE(json) << json.error().to_string();
    EXPECT_EQ(*json, serde::Value(serde::Object{{"a", serde::Array{serde::Value(true), serde::Value(nullptr)}},
                                                {"b", serde::Value(1)}}));
    // For a NULL INT, the optional accessor gives nullopt and the plain one gives the "unexpected
    // null" error, but `get_opt_string` still checks the column type, so a NULL does not make an
    // INT column readable as text.
    EXPECT_EQ(*get_opt_i64(row, 19), std::nullopt);
    EXPECT_EQ(err(get_i64(row, 19)), "error occurred while decoding column 19: unexpected null; try decoding as an `Option`");
    EXPECT_EQ(err(get_opt_string(row, 19)),
              "error occurred while decoding column 19: mismatched types; text is not compatible with SQL type `INT`");
    EXPECT_EQ(err(get_i64(row, 20)),
              "error occurred while decoding column 20: column index out of bounds: the len is 20, but the index is 20");

    // A NULL-typed column passes every type check; JSON allows trailing blanks only.
    auto extra = (*pool)->fetch_all("SELECT NULL, '{\"a\":1} \\t\\r\\n', '{\"a\":1} x', 'caf\\xE9'");
    // The C++ "\\t\\r\\n" reaches the server as escape sequences, so column 1 is the JSON followed
    // by a blank, a tab, a CR and an LF. In column 2 the stray "x" is the ninth character, which
    // the error reports as column 9.
    const DbRow& e = only_row(extra);
    EXPECT_EQ(*get_opt_string(e, 0), std::nullopt);
    EXPECT_EQ(*get_opt_decimal(e, 0), std::nullopt);
    EXPECT_EQ(err(get_string(e, 0)), "error occurred while decoding column 0: unexpected null; try decoding as an `Option`");
    EXPECT_TRUE(get_json(e, 1));
    EXPECT_EQ(err(get_json(e, 2)), "error occurred while decoding column 2: trailing characters at line 1 column 9");
    exec(d, true, "DROP TABLE ledra_kinds");
}

// Columns: 0 int2, 1 int4, 2 int8, 3 float4, 4 float8, 5 numeric, 6 char(4), 7 varchar, 8 text, 9
// bytea, 10 json, 11 jsonb, 12 timestamp, 13 timestamptz, 14 date, 15 NULL int8, 16 NaN.
TEST(LedraRows, PostgresColumnKinds) {
    ORV_NEED_SERVER(d, false);
    auto pool = create_postgres_pool(d);
    auto rows = (*pool)->fetch_all(
        "SELECT 300::int2, 70000::int4, 9007199254740993::int8, 1.5::float4, 2.25::float8, 12.340::numeric, "
        "'ab'::char(4), 'x'::varchar, 'long'::text, '\\x01ff'::bytea, '{\"b\": 1}'::json, '{\"b\": 1}'::jsonb, "
        "'2024-03-01 12:00:00.25'::timestamp, '2024-03-01 14:00:00.125+02'::timestamptz, '2024-03-01'::date, "
        "NULL::int8, 'NaN'::float8");
    const DbRow& row = only_row(rows);
    EXPECT_EQ(row.form(), DbRow::Form::Postgres);
    EXPECT_EQ(*get_i16(row, 0), 300);
    // 70000 does not fit in 16 bits, so the int4 column fails by value, as MEDIUMINT does on
    // MySQL.
    EXPECT_EQ(err(get_i16(row, 1)), "error occurred while decoding column 1: number too large to fit in target type");
    EXPECT_EQ(*get_i64(row, 2), 9007199254740993);
    EXPECT_EQ(*get_f64(row, 3), 1.5);
    EXPECT_EQ(*get_f64(row, 4), 2.25);
    // numeric keeps the scale it was written with: "12.340", not "12.34".
    EXPECT_EQ(get_decimal(row, 5)->to_string(), "12.340");
    // PostgreSQL pads char(4) with blanks to its full width.
    EXPECT_EQ(*get_string(row, 6), "ab  ");
    EXPECT_EQ(*get_string(row, 7), "x");
    EXPECT_EQ(*get_string(row, 8), "long");
    // In the SQL, '\x01ff' is a bytea hex literal: the two bytes 1 and 255.
    EXPECT_EQ(*get_bytes(row, 9), (std::vector<std::uint8_t>{1, 255}));
    EXPECT_EQ(err(get_string(row, 9)),
              "error occurred while decoding column 9: mismatched types; text is not compatible with SQL type `BYTEA`");
    EXPECT_EQ(*get_json(row, 10), serde::Value(serde::Object{{"b", serde::Value(1)}}));
    // json and jsonb both decode to the same value.
    EXPECT_EQ(*get_json(row, 11), serde::Value(serde::Object{{"b", serde::Value(1)}}));
    EXPECT_EQ(*get_datetime(row, 12), UtcTime::from_civil(2024, 3, 1, 12, 0, 0, 250000000));
    // timestamptz 14:00:00.125+02 is converted to 12:00:00.125 UTC, and the zone-less timestamp in
    // column 12 is taken as already UTC.
    EXPECT_EQ(*get_datetime(row, 13), UtcTime::from_civil(2024, 3, 1, 12, 0, 0, 125000000));
    // A date column is not a date-time here either.
    EXPECT_FALSE(get_datetime(row, 14));
    EXPECT_EQ(*get_opt_i64(row, 15), std::nullopt);
    // NaN passes through the f64 accessor instead of being refused.
    EXPECT_TRUE(std::isnan(*get_f64(row, 16)));
}

// The fraction is cut at nine digits (…1234567891 gives 123456789 ns), and an offset is subtracted
// to reach UTC (12:00+05:30 gives 06:30, 12:00-02 gives 14:00). An invalid day (2023 has no Feb
// 29), the zero date, a date alone, hour 24, a bare dot, trailing text and "infinity" are all
// refused.
TEST(LedraRows, DateTimeTexts) {
    struct Case {
        const char* text;
        std::optional<UtcTime> want;
    };
    const Case cases[] = {
        {"2024-03-01 12:00:00", UtcTime::from_civil(2024, 3, 1, 12, 0, 0)},
        {"2024-03-01T12:00:00.5", UtcTime::from_civil(2024, 3, 1, 12, 0, 0, 500000000)},
        {"2024-03-01 12:00:00.1234567891", UtcTime::from_civil(2024, 3, 1, 12, 0, 0, 123456789)},
        {"2024-03-01 12:00:00+05:30", UtcTime::from_civil(2024, 3, 1, 6, 30, 0)},
        {"2024-03-01 12:00:00-02", UtcTime::from_civil(2024, 3, 1, 14, 0, 0)},
        {"2024-02-29 00:00:00Z", UtcTime::from_civil(2024, 2, 29, 0, 0, 0)},
        {"2023-02-29 00:00:00", std::nullopt},
        {"0000-00-00 00:00:00", std::nullopt},
        {"2024-03-01", std::nullopt},
        {"2024-03-01 24:00:00", std::nullopt},
        {"2024-03-01 12:00:00.", std::nullopt},
        {"2024-03-01 12:00:00 x", std::nullopt},
        {"infinity", std::nullopt},
    };
    for (const Case& c : cases) {
        auto t = parse_sql_datetime(c.text);
        if (c.want) {
            ASSERT_TRUE(t) << c.text << ": " << t.error();
            EXPECT_EQ(*t, *c.want) << c.text;
        } else {
            // Only the failure is checked for the refused texts, not its message.
            EXPECT_FALSE(t) << c.text;
        }
    }
}

// Connects only to the MySQL-protocol server (the PostgreSQL descriptor is nullopt) and skips the
// test when no server is configured.
class LedraDecoders : public ::testing::Test {
protected:
    void SetUp() override {
        auto d = testing::server(true);
        if (!d) GTEST_SKIP() << "no test database servers (run through scripts/test-servers)";
        my_ = *d;
        auto connection = connect_sql_databases(DirectConnectionDescriptor{std::nullopt, my_});
        ASSERT_TRUE(connection) << connection.error().message();
        conn_ = *connection;
    }

    // The rows of `select` (which may use {{ id }}) for the given id, decoded by `desc`.
    template <class Row>
    Result<std::vector<Row>, LedraError> rows(const std::string& select, std::int64_t id, const RowDesc<Row>& desc) {
        // The first template is empty and the select is the second, and `id` is bound to its {{ id
        // }} placeholder.
        return query_rows(conn_, SqlTemplates{"", select}, serde::Object{{"id", serde::Value(id)}}, desc);
    }

    // Also used by `exec` to create and drop the scratch tables over its own connection.
    DBConnectionDescriptor my_;
    SqlConnection conn_;
};

// Builds an SQL hex literal of 40 equal digits, which is 20 bytes, the size of an address. For
// example, fill 1 gives x'11…11' and the address 0x111…1. The fill must be 0..9 to stay a digit.
std::string hex20(std::uint8_t fill) { return "x'" + std::string(40, static_cast<char>('0' + fill)) + "'"; }

// Row 1 is valid. Row 2 has a short token0, NULL symbol and decimals, and an empty token1. Row 3
// has decimals 300, row 4 a 21-byte pool, and row 5 decimals -1.
TEST_F(LedraDecoders, TokenPairPools) {
    exec(my_, true,
         "DROP TABLE IF EXISTS ledra_pairs; CREATE TABLE ledra_pairs (id INT, pool VARBINARY(32), created DATETIME, "
         "token0 VARBINARY(32), token0_symbol VARCHAR(20), token0_decimals BIGINT, token1 VARBINARY(32), "
         "token1_symbol VARCHAR(20), token1_decimals BIGINT, fee_tier DOUBLE, evaluated DATETIME, tvl DOUBLE, "
         "volume DOUBLE, fees DOUBLE);"
         "INSERT INTO ledra_pairs VALUES "
         "(1, " + hex20(1) + ", '2021-05-05 00:00:00', " + hex20(2) + ", 'USDC', 6, " + hex20(3) +
             ", 'WETH', 18, 0.003, '2024-01-01 00:00:00', 1.5, 2.5, 3.5),"
             "(2, " + hex20(1) + ", '2021-05-05 00:00:00', x'" + std::string(38, 'a') +
             "', NULL, NULL, x'', 'X', 0, 0.01, '2024-01-01 00:00:00', 0, 0, 0),"
             "(3, " + hex20(1) + ", '2021-05-05 00:00:00', " + hex20(2) + ", 'A', 300, " + hex20(3) +
             ", 'B', 6, 0, '2024-01-01 00:00:00', 0, 0, 0),"
             "(4, x'" + std::string(42, '1') + "', '2021-05-05 00:00:00', " + hex20(2) + ", 'A', 6, " + hex20(3) +
             ", 'B', 6, 0, '2024-01-01 00:00:00', 0, 0, 0),"
             "(5, " + hex20(1) + ", '2021-05-05 00:00:00', " + hex20(2) + ", 'A', -1, " + hex20(3) +
             ", 'B', 6, 0, '2024-01-01 00:00:00', 0, 0, 0)");
    // Column numbers in the errors refer to this select: pool is 0 and token0_decimals is 4.
    const std::string select =
        "SELECT pool, created, token0, token0_symbol, token0_decimals, token1, token1_symbol, token1_decimals, fee_tier, "
        "evaluated, tvl, volume, fees FROM ledra_pairs WHERE id = {{ id }}";

    auto good = rows(select, 1, token_pair_pool_row());
    ASSERT_TRUE(good) << good.error().message();
    ASSERT_EQ(good->size(), 1u);
    const auto& r = (*good)[0];
    EXPECT_EQ(r.pool_address.to_lower_hex(), "0x" + std::string(40, '1'));
    EXPECT_EQ(r.token0_symbol, "USDC");
    EXPECT_EQ(r.token0_decimals, 6);
    EXPECT_EQ(r.token1_decimals, 18);
    EXPECT_EQ(r.fee_tier, 0.003);
    EXPECT_EQ(r.created_at, UtcTime::from_civil(2021, 5, 5, 0, 0, 0));
    EXPECT_EQ(r.fees_usd, 3.5);

    auto edge = rows(select, 2, token_pair_pool_row());
    ASSERT_TRUE(edge) << edge.error().message();
    const auto& e = (*edge)[0];
    // 38 hex digits are 19 bytes, which are left-padded with one zero byte to reach 20. Row 4's 42
    // digits (21 bytes) are refused instead.
    EXPECT_EQ(e.token0_address.to_lower_hex(), "0x00" + std::string(38, 'a'));  // 19 bytes: one leading zero byte
    EXPECT_EQ(e.token0_symbol, std::nullopt);
    EXPECT_EQ(e.token0_decimals, 18);  // NULL decimals
    EXPECT_EQ(e.token1_address, sim::EthAddr{});  // no bytes: the zero address
    EXPECT_EQ(e.token1_decimals, 0);

    struct Bad {
        std::int64_t id;
        std::string message;
    };
    // Errors from `query_rows` carry a "FaillibleIteratorError: " prefix in front of the column
    // decoder's own text.
    for (const Bad& b : {Bad{3, "FaillibleIteratorError: error occurred while decoding column 4: out of range integral type "
                                "conversion attempted"},
                         Bad{4, "FaillibleIteratorError: error occurred while decoding column 0: input string has an invalid "
                                "number of bytes"},
                         Bad{5, "FaillibleIteratorError: error occurred while decoding column 4: out of range integral type "
                                "conversion attempted"}}) {
        auto r2 = rows(select, b.id, token_pair_pool_row());
        ASSERT_FALSE(r2) << b.id;
        EXPECT_EQ(r2.error().message(), b.message) << b.id;
    }
    exec(my_, true, "DROP TABLE ledra_pairs");
}

TEST_F(LedraDecoders, BlocksPricesTracesMarketsGlobals) {
    exec(my_, true,
         "DROP TABLE IF EXISTS ledra_misc; CREATE TABLE ledra_misc (id INT, n BIGINT, t DATETIME(3), txt VARCHAR(100), "
         "i INT, a VARBINARY(32), b VARBINARY(64), sym VARCHAR(10), dec1 DECIMAL(20,6), dec2 DECIMAL(20,6));"
         "INSERT INTO ledra_misc VALUES "
         "(1, 17000000, '2023-04-01 10:00:00.250', '79228162514264337593543950336', 7, " + hex20(4) +
             ", x'a9059cbb0001', NULL, 0.5, 1.08),"
             "(2, -1, '2023-04-01 10:00:00', '', -1, x'', x'', 'cETH', 0, 0),"
             "(3, 1, '2023-04-01 10:00:00', '-5', 0, x'', x'', NULL, 0, 0)");

    // Row 1's txt is 2^96 written in decimal, and its a column is 20 bytes of 0x44.
    auto blocks = rows("SELECT n, t FROM ledra_misc WHERE id = {{ id }}", 1, block_info_row());
    ASSERT_TRUE(blocks) << blocks.error().message();
    EXPECT_EQ((*blocks)[0], (BlockInfo{17000000, UtcTime::from_civil(2023, 4, 1, 10, 0, 0, 250000000)}));
    // Row 2's block number is -1, so block_info_row refuses column 0.
    auto negative = rows("SELECT n, t FROM ledra_misc WHERE id = {{ id }}", 2, block_info_row());
    ASSERT_FALSE(negative);
    EXPECT_EQ(negative.error().message(),
              "FaillibleIteratorError: error occurred while decoding column 0: out of range integral type conversion attempted");

    // A negative block number is an error, not a block; the price texts are checked on
    // non-negative blocks.
    auto negative_block = rows("SELECT t, -n, '1' FROM ledra_misc WHERE id = {{ id }}", 3, pool_sqrt_price_row());
    ASSERT_FALSE(negative_block);
    EXPECT_EQ(negative_block.error().message(),
              "FaillibleIteratorError: error occurred while decoding column 1: out of range integral type conversion attempted");
    // GREATEST clamps the block to zero or more, so only the price text can fail. The empty text
    // in row 2 and "-5" in row 3 fail without a column number in the message.
    const std::string prices = "SELECT t, GREATEST(n, 0), txt FROM ledra_misc WHERE id = {{ id }}";
    auto price = rows(prices, 1, pool_sqrt_price_row());
    ASSERT_TRUE(price) << price.error().message();
    EXPECT_EQ((*price)[0].sqrt_price_x96, sim::BigUint::from_digits({0, 0, 0, 1}));  // 2^96
    auto empty = rows(prices, 2, pool_sqrt_price_row());
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().message(),
              "FaillibleIteratorError: error occurred while decoding: cannot parse integer from empty string");
    auto minus = rows(prices, 3, pool_sqrt_price_row());
    ASSERT_FALSE(minus);
    EXPECT_EQ(minus.error().message(), "FaillibleIteratorError: error occurred while decoding: invalid digit found in string");

    auto traces = rows("SELECT t, n, i, a, b FROM ledra_misc WHERE id = {{ id }}", 1, pool_call_trace_row());
    ASSERT_TRUE(traces) << traces.error().message();
    EXPECT_EQ((*traces)[0].trace_index, 7u);
    EXPECT_EQ((*traces)[0].from.to_lower_hex(), "0x" + std::string(40, '4'));
    EXPECT_EQ((*traces)[0].calldata, (std::vector<std::uint8_t>{0xa9, 0x05, 0x9c, 0xbb, 0x00, 0x01}));

    // Row 1's sym is NULL, so the symbol is nullopt. The same columns are selected twice to fill
    // the descriptor's four places.
    auto markets = rows("SELECT sym, sym, a, a FROM ledra_misc WHERE id = {{ id }}", 1, market_list_row());
    ASSERT_TRUE(markets) << markets.error().message();
    EXPECT_EQ((*markets)[0].symbol, std::nullopt);
    EXPECT_EQ((*markets)[0].market_address.to_lower_hex(), "0x" + std::string(40, '4'));

    auto globals = rows("SELECT t, dec1, dec2 FROM ledra_misc WHERE id = {{ id }}", 1, compound_v2_globals_row());
    ASSERT_TRUE(globals) << globals.error().message();
    // DECIMAL(20,6) keeps six fraction digits: 0.5 becomes "0.500000".
    EXPECT_EQ((*globals)[0].close_factor.to_string(), "0.500000");
    EXPECT_EQ((*globals)[0].liquidation_incentive.to_string(), "1.080000");
    exec(my_, true, "DROP TABLE ledra_misc");
}

TEST_F(LedraDecoders, ValueSentWithACall) {
    // NULL alone is an absent value; a text that is no unsigned 256-bit number is an error.
    auto rows = fetch_all_rows(*conn_.starrocks,
                               "SELECT NULL, '1_000', '', '-1', '0x10', "
                               "'115792089237316195423570985008687907853269984665640564039457584007913129639936', 'abc'");
    const DbRow& r = only_row(rows);
    EXPECT_EQ(*get_opt_u256_text(r, 0), std::nullopt);
    // An underscore separator is accepted ("1_000" is 1000), and an empty text is zero here,
    // whereas the price decoder refuses an empty text.
    EXPECT_EQ(*get_opt_u256_text(r, 1), U256(1000));
    EXPECT_EQ(*get_opt_u256_text(r, 2), U256(0));
    EXPECT_EQ(err(get_opt_u256_text(r, 3)), "error occurred while decoding column 3: invalid digit: -");
    // A "0x" prefix is not read as hex: only decimal digits are accepted.
    EXPECT_EQ(err(get_opt_u256_text(r, 4)), "error occurred while decoding column 4: digit 33 is out of range for base 10");
    // This text is 2^256, one more than the largest unsigned 256-bit value.
    EXPECT_EQ(err(get_opt_u256_text(r, 5)),
              "error occurred while decoding column 5: the value is too large to fit the target type");
    EXPECT_EQ(err(get_opt_u256_text(r, 6)), "error occurred while decoding column 6: digit 10 is out of range for base 10");
}

TEST_F(LedraDecoders, TokenDecimalsOutsideAByteAreRefused) {
    // Decimals are a byte: a value outside 0..255 is refused rather than cut to its low 8 bits,
    // which would turn 300 into 44 and -1 into 255 decimals and misprice every amount of the
    // token. NULL stands for the usual 18.
    auto rows = fetch_all_rows(*conn_.starrocks,
                               "SELECT CAST(-1 AS SIGNED), CAST(0 AS SIGNED), CAST(18 AS SIGNED), CAST(255 AS SIGNED), "
                               "CAST(256 AS SIGNED), CAST(300 AS SIGNED), CAST(NULL AS SIGNED)");
    const DbRow& r = only_row(rows);
    const std::string refused = ": out of range integral type conversion attempted";
    struct Case {
        std::size_t column;
        std::optional<std::uint8_t> decimals;  // none: refused
    };
    for (const Case& c : {Case{0, std::nullopt}, Case{1, 0}, Case{2, 18}, Case{3, 255}, Case{4, std::nullopt},
                          Case{5, std::nullopt}, Case{6, 18}}) {
        // The boundaries are tested on both sides: 0 and 255 are accepted, while -1 and 256 are
        // refused. A NULL becomes 18.
        const auto got = get_token_decimals(r, c.column);
        if (c.decimals) {
            EXPECT_EQ(got ? std::optional<std::uint8_t>(*got) : std::nullopt, c.decimals) << c.column << ": " << err(got);
        } else {
            EXPECT_EQ(err(got), "error occurred while decoding column " + std::to_string(c.column) + refused) << c.column;
        }
    }
}

TEST_F(LedraDecoders, StreamFaultsKeepTheirOwnText) {
    // Two rows, then the client's error: two records and that error, with no prefix.
    DbRowStream stream = fetch_rows(*conn_.starrocks, "SELECT 1, '2024-01-01 00:00:00' UNION ALL SELECT 2, "
                                                      "'2024-01-02 00:00:00'; SELECT * FROM no_such_table_here");
    std::vector<Result<BlockInfo, LedraError>> out;
    while (auto item = stream.next()) out.push_back(map_stream_row(std::move(*item), block_info_row()));
    ASSERT_EQ(out.size(), 3u);
    EXPECT_FALSE(out[0]);  // a text column is no date-time column: a decoder error
    // `rfind` at position 0 can only match at the start, so this checks a prefix. The text column
    // fails with the prefixed decoder error.
    EXPECT_EQ(out[0].error().message().rfind("FaillibleIteratorError: error occurred while decoding column 1: mismatched", 0), 0u)
        << out[0].error().message();
    ASSERT_FALSE(out[2]);
    // The database error keeps its own text, with no "FaillibleIteratorError: " prefix.
    EXPECT_EQ(out[2].error().message().rfind("error returned from database: 1146", 0), 0u) << out[2].error().message();

    // With TIMESTAMP literals the rows do decode, so the only failure left is the missing table.
    DbRowStream good = fetch_rows(*conn_.starrocks, "SELECT 1, TIMESTAMP '2024-01-01 00:00:00' UNION ALL SELECT 2, "
                                                    "TIMESTAMP '2024-01-02 00:00:00'; SELECT * FROM no_such_table_here");
    out.clear();
    while (auto item = good.next()) out.push_back(map_stream_row(std::move(*item), block_info_row()));
    ASSERT_EQ(out.size(), 3u);
    EXPECT_TRUE(out[0] && out[1]);
    EXPECT_EQ(out[1]->number, 2u);
    ASSERT_FALSE(out[2]);
    // The full message includes the database name from the descriptor.
    EXPECT_EQ(out[2].error().message(),
              "error returned from database: 1146 (42S02): Table '" + my_.database + ".no_such_table_here' doesn't exist");
}

}  // namespace
}  // namespace orv::ledra
