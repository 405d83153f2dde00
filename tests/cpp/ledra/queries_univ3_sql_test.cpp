// The Uniswap v3 queries over SQL, on the MySQL-protocol test server standing in for StarRocks
// (queries_univ3_fixture.hpp holds the data set): whole query calls through `connection`
// settings, their rows, their absent results and their error texts.
#include <gtest/gtest.h>

#include <chrono>

#include "../sim/log_capture.hpp"
#include "base/gcc_warnings.hpp"
#include "ledra/queries/uniswap_v3_exchange_rate.hpp"
#include "ledra/queries/uniswap_v3_liquidity_positions.hpp"
#include "ledra/queries/uniswap_v3_pool_calls.hpp"
#include "ledra/queries/uniswap_v3_pool_info.hpp"
#include "ledra/queries/uniswap_v3_pool_slot0.hpp"
#include "ledra/queries/uniswap_v3_rate.hpp"
#include "ledra/queries/uniswap_v3_token_pair_pools.hpp"
#include "ledra/records/row_forms.hpp"
#include "queries_univ3_fixture.hpp"
#include "queries_univ3_util.hpp"

namespace orv::ledra {
namespace {

using namespace test;
using testing::exec;

// Parses an RFC 3339 text; the tests pass only valid ones.
UtcTime at(const std::string& rfc3339) { return *parse_rfc3339(rfc3339); }
// SetUp rebuilds the whole data set for every test, so no test sees another's changes, and skips
// when the servers are absent. settings_ has no database in its first slot and the MySQL-protocol
// server in the analytical one.
class UniswapV3Sql : public ::testing::Test {
protected:
    void SetUp() override {
        auto d = testing::server(true);
        if (!d) GTEST_SKIP() << "no test database servers (run through scripts/test-servers)";
        my_ = *d;
        create_univ3_fixture(my_);
        settings_ = DirectConnectionDescriptor{std::nullopt, my_};
    }
    DBConnectionDescriptor my_;
    ConnectionDescriptor settings_;
};

// The fee tier comes back as a decimal text with 13 fraction digits.
TEST_F(UniswapV3Sql, PoolInfo) {
    EXPECT_EQ(json(uniswap_v3_pool_info(settings_, pool(kP1))),
              R"({"token0":"0xa0b86991c6218b36c1d19d4a2e9eb0ce3606eb48","token1":"0xc02aaa39b223fe8d0a0e5c4f27ead9083c756cc2",)"
              R"("token0_symbol":"USDC","token1_symbol":"WETH","token0_decimals":6,"token1_decimals":18,)"
              R"("created_at_timestamp":"2021-05-05T21:42:11Z","created_at_block":12376729,"fee_tier":"0.0500000000000",)"
              R"("tick_spacing":10})");
    // A token the token table lacks: no symbol, 18 decimals. The statement's cast to DATETIME
    // drops the fraction of the creation time.
    EXPECT_EQ(json(uniswap_v3_pool_info(settings_, pool(kP3))),
              R"({"token0":"0x3333333333333333333333333333333333333333","token1":"0xc02aaa39b223fe8d0a0e5c4f27ead9083c756cc2",)"
              R"("token0_symbol":null,"token1_symbol":"WETH","token0_decimals":18,"token1_decimals":18,)"
              R"("created_at_timestamp":"2022-01-01T00:00:00Z","created_at_block":14000000,"fee_tier":"1.0000000000000",)"
              R"("tick_spacing":200})");
    EXPECT_EQ(json(uniswap_v3_pool_info(settings_, pool(kLp))), "null");  // no such pool: no record, no error
}

TEST_F(UniswapV3Sql, Slot0AtPointsInTime) {
    using P = std::optional<finance::BlockNumberOrTimestamp>;
    struct Case {
        const char* name;
        std::string contract;
        P point;
        std::string expect;
    };
    auto row = [](const char* time, const char* block, const char* tick, const std::string& price) {
        return std::string(R"({"timestamp":")") + time + R"(","block_number":)" + block + R"(,"tick":)" + tick +
               R"(,"sqrt_price_ratio_x96":)" + price + "}";
    };
    // The price appears in the JSON as the array of its BigUint digits, so this parses the decimal
    // and joins those digits with commas.
    auto digits = [](const std::string& decimal) {
        std::string out = "[";
        const sim::BigUint v = *parse_biguint(decimal);
        const auto& d = v.digits();
        // g++ 12 takes a literal joined to a temporary text for an overlapping copy.
        ORV_GCC_IGNORE_BEGIN("-Wrestrict")
        for (std::size_t i = 0; i < d.size(); ++i) out += (i ? "," : "") + std::to_string(d[i]);
        ORV_GCC_IGNORE_END
        return out + "]";
    };
    // The points resolve through the logs. The newest state is block 12377001's later log (index
    // 5, tick -5), since ethereum.logs holds nothing for block 12377003. Block 12376800 falls
    // before the first swap, so the Initialize log of block 12376729 answers. 00:00:05 lies
    // between the swaps at 00:00:01 and 00:00:13, so block 12377000's swap answers. Block 100
    // precedes every log.
    const Case cases[] = {
        {"newest: the later of two logs of the newest block", kP1, std::nullopt,
         row("2021-05-06T00:00:13Z", "12377001", "-5", digits(kS3))},
        {"at a swap's block", kP1, P(std::uint64_t{12377000}), row("2021-05-06T00:00:01Z", "12377000", "195100", digits(kS1))},
        {"before the first swap: the 160-bit Initialize price", kP1, P(std::uint64_t{12376800}),
         row("2021-05-05T21:42:11Z", "12376729", "887271", digits(kS0))},
        {"at a time between two swaps", kP1, P(at("2021-05-06T00:00:05Z")),
         row("2021-05-06T00:00:01Z", "12377000", "195100", digits(kS1))},
        {"before any block", kP1, P(std::uint64_t{100}), "null"},
        {"no such pool", kLp, std::nullopt, "null"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(json(uniswap_v3_pool_slot0_data(settings_, pool(c.contract), c.point)), c.expect);
    }
}

// Writes the found pools' lower-case addresses, each followed by a space, or the error's message,
// so one string compares the whole result.
TEST_F(UniswapV3Sql, TokenPairPools) {
    auto pools = [&](const std::string& t0, const std::optional<std::string>& t1) {
        std::optional<TokenDescriptor> token1;
        if (t1) token1 = TokenDescriptor::from_text(*t1);
        auto r = uniswap_v3_token_pair_pools(settings_, TokenDescriptor::from_text(t0), token1);
        if (!r) return std::string("error: ") + r.error().message();
        std::string out;
        for (const auto& p : *r) out += p.pool_address.to_lower_hex() + " ";
        return out;
    };
    const std::string both = kP1 + " " + kP2 + " ";
    EXPECT_EQ(pools("WETH", std::nullopt), both);  // P3's other token is not in the token table
    EXPECT_EQ(pools("WETH", "USDC"), both);
    EXPECT_EQ(pools("USDC", "WETH"), both);        // either order
    EXPECT_EQ(pools("0xA0B86991C6218B36C1D19D4A2E9EB0CE3606EB48", "WETH"), both);  // an address, any case
    EXPECT_EQ(pools("usdc", std::nullopt), "");    // symbols compare exactly
    EXPECT_EQ(pools("0x12", std::nullopt), "");    // a short 0x text is a symbol
    // Symbols with a quote, a backslash and a semicolon reach the statement escaped: they find
    // their pool, and none of them widens or ends the statement.
    EXPECT_EQ(pools(kOddSymbol, std::nullopt), kP4 + " ");
    EXPECT_EQ(pools(kOddSymbol, "DAI"), kP4 + " ");
    // Each text must find nothing, whether as token0 or as token1.
    for (const std::string hostile : {"it's", "x' OR '1'='1", "WETH'; DROP TABLE ethereum.erc20_tokens; --", "\\",
                                      "it\\'s\\;", "';"}) {
        SCOPED_TRACE(hostile);
        EXPECT_EQ(pools(hostile, std::nullopt), "");
        EXPECT_EQ(pools("WETH", hostile), "");
    }
    EXPECT_EQ(pools("WETH", std::nullopt), both);  // the token table is still there

    // P4's row: token0 is the odd-symbol token, token1 is DAI.
    auto rows = uniswap_v3_token_pair_pools(settings_, TokenDescriptor::from_text(kOddSymbol), std::nullopt);
    ASSERT_TRUE(rows) << rows.error().message();
    const auto& r = rows->at(0);
    EXPECT_EQ(r.token0_symbol, kOddSymbol);
    EXPECT_EQ(r.token0_decimals, 2);
    EXPECT_EQ(r.token1_decimals, 18);  // NULL decimals
    EXPECT_EQ(r.fee_tier, 0.01);
    EXPECT_EQ(r.total_value_locked_usd, 2.0);
    EXPECT_EQ(r.volume_usd, 0.0);
    EXPECT_EQ(r.fees_usd, 0.0);
    // evaluated_at comes from the clock at the call, so it is only checked against now within two
    // minutes.
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    EXPECT_NEAR(static_cast<double>(r.evaluated_at.secs), std::chrono::duration<double>(now).count(), 120.0);
}

// The expected rates come from sqrt_price_to_rate with USDC/WETH's 6 and 18 decimals. Plain
// equality of the doubles holds only if the query computes them the same way.
TEST_F(UniswapV3Sql, ExchangeRates) {
    using P = finance::BlockNumberOrTimestamp;
    const double scale = decimals_scale(6, 18);
    auto rate = [&](const std::string& price) { return sqrt_price_to_rate(*parse_biguint(price), q96_f64(), scale); };
    auto row = [&](const char* time, std::uint64_t block, const std::string& price) {
        return UniswapV3PoolExchangeRateRowData{at(time), block, rate(price)};
    };
    // There is no row for kS2: block 12377001 has two swaps, and only the later one, kS3, makes a
    // row.
    const auto r1 = row("2021-05-06T00:00:01Z", 12377000, kS1);
    const auto r3 = row("2021-05-06T00:00:13Z", 12377001, kS3);
    const auto r4 = row("2021-05-06T00:00:37.000001Z", 12377003, kS4);
    using Rows = orv::MappedVector<UniswapV3PoolExchangeRateRowData>;
    struct Case {
        const char* name;
        std::string contract;
        P begin;
        std::optional<P> end;
        std::optional<std::uint32_t> limit, offset;
        UniswapV3PoolExchangeRateResult expect;
    };
    // From block 12377001 the rows are r3 and r4. From 00:00:05, r1 (in force since 00:00:01)
    // comes first. Bounds 12377000..12377001 keep r1 and r3. Offset 1 drops r1, and limit 1 keeps
    // only r1. P2 is a pool without swaps and gives an empty series; kLp is no pool and gives
    // nullopt.
    const Case cases[] = {
        {"from a swap block: its row once, then later blocks' last swaps", kP1, P(std::uint64_t{12377001}), std::nullopt,
         std::nullopt, std::nullopt, Rows{r3, r4}},
        {"from a time between swaps: the rate in force first", kP1, P(at("2021-05-06T00:00:05Z")), std::nullopt,
         std::nullopt, std::nullopt, Rows{r1, r3, r4}},
        {"block bounds", kP1, P(std::uint64_t{12377000}), P(std::uint64_t{12377001}), std::nullopt, std::nullopt,
         Rows{r1, r3}},
        {"a time begin, a block end", kP1, P(at("2021-05-06T00:00:05Z")), P(std::uint64_t{12377001}), std::nullopt,
         std::nullopt, Rows{r1, r3}},
        {"offset without limit", kP1, P(at("2021-05-06T00:00:05Z")), std::nullopt, std::nullopt, 1u, Rows{r3, r4}},
        {"limit", kP1, P(at("2021-05-06T00:00:05Z")), std::nullopt, 1u, std::nullopt, Rows{r1}},
        {"a known pool that never swapped: an empty series", kP2, P(std::uint64_t{0}), std::nullopt, std::nullopt,
         std::nullopt, Rows{}},
        {"no such pool: no series", kLp, P(std::uint64_t{0}), std::nullopt, std::nullopt, std::nullopt, std::nullopt},
    };
    // The test stops at the first failed call, since *got needs a value.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto got = uniswap_v3_pool_exchange_rate(settings_, pool(c.contract), c.begin, c.end, c.limit, c.offset);
        ASSERT_TRUE(got) << got.error().message();
        EXPECT_EQ(*got, c.expect);
    }
    // P3's only swap has an empty price text, and that one row fails the whole call.
    auto bad = uniswap_v3_pool_exchange_rate(settings_, pool(kP3), P(std::uint64_t{0}), std::nullopt, std::nullopt,
                                             std::nullopt);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message(),
              "FaillibleIteratorError: error occurred while decoding: cannot parse integer from empty string");
}

// Amounts come back divided by 10^12, with 12 fraction digits. Token 1234 holds 1500000250000000 −
// 250000000 = 1.5 × 10^15, shown as 1500, and the direct position's 10^20 shows as 100000000.
// Token 5678 had 77 in and 77 out and is not listed. Token 9999 belongs to P2. Token 1234 shows
// the holder it was moved to as owner.
TEST_F(UniswapV3Sql, LiquidityPositions) {
    using P = finance::BlockNumberOrTimestamp;
    // The pool's direct position holds 10^20 after a mint of 3 * 10^20 and a burn of 2 * 10^20:
    // its sums overflow a cast with 18 fraction digits, so it is listed only when the test of the
    // sum casts as the sum itself does.
    EXPECT_EQ(json(uniswap_v3_pool_liquidity_positions(settings_, pool(kP1), P(at("2021-06-30T00:00:00Z")))),
              R"([{"token_id":null,"owner":"0x7777777777777777777777777777777777777777","tick_lower":195000,)"
              R"("tick_upper":196000,"lp_amount":"100000000.000000000000","initial_timestamp":"2021-05-07T00:00:01Z",)"
              R"("latest_timestamp":"2021-05-08T00:00:01Z","nb_event":2},)"
              R"({"token_id":1234,"owner":"0x000000000000000000000000000000000000beef","tick_lower":-887220,)"
              R"("tick_upper":887220,"lp_amount":"1500.000000000000","initial_timestamp":"2021-05-06T00:00:01Z",)"
              R"("latest_timestamp":"2021-06-06T00:00:01Z","nb_event":3}])");
    // At a block: the burn has not happened yet; the position manager's events are all earlier.
    auto at_block = uniswap_v3_pool_liquidity_positions(settings_, pool(kP1), P(std::uint64_t{12377600}));
    ASSERT_TRUE(at_block) << at_block.error().message();
    // At block 12377600 the burn of block 12378000 is still ahead, while every manager event is at
    // block 12377100, so both positions count.
    ASSERT_EQ(at_block->size(), 2u);
    // The direct position still holds the whole mint, 3 × 10^20, from one event.
    EXPECT_EQ((*at_block)[0].lp_amount.to_string(), "300000000.000000000000");
    EXPECT_EQ((*at_block)[0].nb_event, 1);
    // A contract that is no pool gives an empty list rather than null.
    EXPECT_EQ(json(uniswap_v3_pool_liquidity_positions(settings_, pool(kLp), P(std::uint64_t{99999999}))), "[]");
}

// The traces statement runs on StarRocks alone; its rows are decoded here from a table of the same
// column shape on the test server, through the query's own row path.
TEST_F(UniswapV3Sql, PoolCallRows) {
    // An address as a 32-byte word: 24 zero digits, then its 40 hex digits.
    const std::string recipient = std::string(24, '0') + kLp.substr(2);
    // Each input is a 4-byte selector followed by 32-byte words; by the expected rows below they
    // decode as Mint, Swap, Burn and Collect. The Swap's word of 1 is zeroForOne, read as true.
    // The Burn's amount, 2^128 − 1, comes back whole.
    const std::string mint = "3c8a7d8d" + recipient + word("-887220") + word("887220") + word("1000");
    const std::string swap = "128acb08" + recipient + word("1") + word("-5000000") + word("0");
    const std::string burn = "a34123a7" + word("-60") + word("60") + word("340282366920938463463374607431768211455");
    const std::string collect = "4f1eb3d8" + recipient + word("-60") + word("60") + word("1") + word("2");
    // The table has the shape the calls statement reads: time, block, trace index, caller and
    // input, with id grouping rows into cases. Ids 2 to 7 each break one thing: a block of -1, a
    // trace index of -1, a 21-byte caller, a Mint input one word short, a selector the query does
    // not support, and an unknown selector.
    exec(my_, true,
         "DROP TABLE IF EXISTS univ3_traces; CREATE TABLE univ3_traces (id INT, t DATETIME(6), n BIGINT, i INT, "
         "f VARBINARY(32), input VARBINARY(300));"
         "INSERT INTO univ3_traces VALUES "
         "(1, '2021-05-06 00:00:01', 12377000, 3, unhex('" + kManager.substr(2) + "'), unhex('" + mint + "')),"
         "(1, '2021-05-06 00:00:13.5', 12377001, 0, unhex('" + kWeth.substr(2) + "'), unhex('" + swap + "')),"
         "(1, '2021-05-06 00:00:13.5', 12377001, 0, unhex('" + kWeth.substr(2) + "'), unhex('" + burn + "')),"
         "(1, '2021-05-06 00:00:14', 12377002, 4294967, unhex('" + kWeth.substr(2) + "'), unhex('" + collect + "')),"
         "(2, '2021-05-06 00:00:01', -1, 0, x'', unhex('" + mint + "')),"
         "(3, '2021-05-06 00:00:01', 1, -1, x'', unhex('" + mint + "')),"
         "(4, '2021-05-06 00:00:01', 1, 0, unhex('" + std::string(42, '1') + "'), unhex('" + mint + "')),"
         "(5, '2021-05-06 00:00:01', 1, 0, x'', unhex('" + mint.substr(0, mint.size() - 64) + "')),"
         "(6, '2021-05-06 00:00:01', 1, 0, x'', unhex('490e6cbc" + recipient + "')),"
         "(7, '2021-05-06 00:00:01', 1, 0, x'', x'01020304')");
    // The connection from the same settings; its starrocks member runs the statement on the test
    // server.
    auto connection = connect_sql_databases(DirectConnectionDescriptor{std::nullopt, my_});
    ASSERT_TRUE(connection);
    const ContractAbi abi = *uniswap_v3_pool_abi();
    // Decodes one id's rows through the query's own row path, with the pool ABI.
    auto calls = [&](int id) {
        return pool_calls_from_statement(
            RenderedSql{&*connection->starrocks, "SELECT t, n, i, f, input FROM univ3_traces WHERE id = " +
                                                     std::to_string(id)},
            abi);
    };
    // Times keep milliseconds only with a fraction (13.5 s gives 13.500Z), and a trace index of
    // 4294967 passes.
    EXPECT_EQ(json(calls(1)),
              R"([{"timestamp":"2021-05-06T00:00:01Z","block_number":12377000,"trace_index":3,"call_name":"Mint",)"
              R"("from":"0xc36442b4a4522e871399cd717abdd847ab11fe88","data":{"amount":"1000",)"
              R"("recipient":"0x7777777777777777777777777777777777777777","tickLower":"-887220","tickUpper":"887220"}},)"
              R"({"timestamp":"2021-05-06T00:00:13.500Z","block_number":12377001,"trace_index":0,"call_name":"Swap",)"
              R"("from":"0xc02aaa39b223fe8d0a0e5c4f27ead9083c756cc2","data":{"amountSpecified":"-5000000",)"
              R"("recipient":"0x7777777777777777777777777777777777777777","sqrtPriceLimitX96":"0","zeroForOne":true}},)"
              R"({"timestamp":"2021-05-06T00:00:13.500Z","block_number":12377001,"trace_index":0,"call_name":"Burn",)"
              R"("from":"0xc02aaa39b223fe8d0a0e5c4f27ead9083c756cc2","data":{"amount":)"
              R"("340282366920938463463374607431768211455","tickLower":"-60","tickUpper":"60"}},)"
              R"({"timestamp":"2021-05-06T00:00:14Z","block_number":12377002,"trace_index":4294967,"call_name":"Collect",)"
              R"("from":"0xc02aaa39b223fe8d0a0e5c4f27ead9083c756cc2","data":{"amount0Requested":"1","amount1Requested":"2",)"
              R"("recipient":"0x7777777777777777777777777777777777777777","tickLower":"-60","tickUpper":"60"}}])");
    const std::pair<int, std::string> faults[] = {
        {2, "FaillibleIteratorError: error occurred while decoding column 1: out of range integral type conversion "
            "attempted"},
        {3, "FaillibleIteratorError: error occurred while decoding column 2: out of range integral type conversion "
            "attempted"},
        {4, "FaillibleIteratorError: error occurred while decoding column 3: input string has an invalid number of bytes"},
        {5, "assertion failed: data.len() >= 4 + 4 * 32"},
        {6, "Function flash not supported"},
        {7, "Cannot match function selector 0x01020304"},
    };
    // Each faulty id fails the whole call. For id 5 the 132 bytes required are the selector plus
    // four words, while the input holds three.
    for (const auto& [id, message] : faults) EXPECT_EQ(json(calls(id)), "error: " + message) << id;
    exec(my_, true, "DROP TABLE univ3_traces");
}

// The statements are traced at DEBUG before they run: the exchange-rate query shows the pool
// description's statement under its own target, then its own.
TEST_F(UniswapV3Sql, StatementsAreTraced) {
    // Threadsafe style makes the death-test child re-execute the test binary to run only this
    // test.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Runs in the child, so the capture ends with it. It runs the exchange-rate query at block 7
    // and reads the capture back whole. It passes only if the pool description's statement comes
    // before the exchange-rate statement and the latter holds the bound as the text '7'.
    auto run = [&] {
        std::FILE* capture = sim::log_test::start_log_capture();
        auto r = uniswap_v3_pool_exchange_rate(settings_, pool(kP1), finance::BlockNumberOrTimestamp(std::uint64_t{7}),
                                               std::nullopt, std::nullopt, std::nullopt);
        // stdout is flushed before the capture is rewound and read.
        std::fflush(stdout);
        std::rewind(capture);
        std::string out;
        char buf[4096];
        for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, capture)) > 0;) out.append(buf, n);
        const auto info = out.find("DEBUG ledra_io::uniswap_v3::uniswap_v3_pool_info: uniswap_v3_pool_info request =\n"
                                   "\nselect unhex(SUBSTR(p.token0, 3)) as token0,");
        const auto rate = out.find("DEBUG ledra_io::uniswap_v3::uniswap_v3_pool_exchange_rate: {{closure}} request =\n"
                                   "with head as (");
        const bool ok = r && info != std::string::npos && rate != std::string::npos && info < rate &&
                        out.find("evt_block_number <= '7'", rate) != std::string::npos;
        std::fprintf(stderr, "%s", ok ? "traced as expected" : ("unexpected log:\n" + out).c_str());
        // The exit code carries the verdict, and EXPECT_EXIT also matches the text on stderr; a
        // wrong log is printed whole for the failure report.
        std::exit(ok ? 0 : 1);
    };
    EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "traced as expected");
}

// A PostgreSQL test server is required. With no database the queries fail for want of an
// analytical one, and with PostgreSQL alone for want of a template its driver fits. The calls
// query reports the missing StarRocks driver in both cases.
TEST_F(UniswapV3Sql, DatabasesThatCannotServe) {
    auto pg = testing::server(false);
    ASSERT_TRUE(pg);
    const ConnectionDescriptor none = DirectConnectionDescriptor{};
    const ConnectionDescriptor pg_only = DirectConnectionDescriptor{*pg, std::nullopt};
    const ConnectionDescriptor both = DirectConnectionDescriptor{*pg, my_};
    const sim::Asset p1 = pool(kP1);
    const finance::BlockNumberOrTimestamp block = std::uint64_t{12377000};
    auto message = [](const auto& r) { return r ? std::string("ok") : r.error().message(); };
    for (const ConnectionDescriptor* s : {&none, &pg_only}) {
        const std::string expect = s == &none ? "No analytical database is available"
                                              : "No matching DB driver for available SQL templates";
        EXPECT_EQ(message(uniswap_v3_pool_info(*s, p1)), expect);
        EXPECT_EQ(message(uniswap_v3_pool_slot0_data(*s, p1, std::nullopt)), expect);
        EXPECT_EQ(message(uniswap_v3_token_pair_pools(*s, TokenDescriptor::from_text("WETH"), std::nullopt)), expect);
        EXPECT_EQ(message(uniswap_v3_pool_exchange_rate(*s, p1, block, std::nullopt, std::nullopt, std::nullopt)), expect);
        EXPECT_EQ(message(uniswap_v3_pool_liquidity_positions(*s, p1, block)), expect);
        EXPECT_EQ(message(uniswap_v3_pool_calls(*s, p1, block, std::nullopt, std::nullopt, std::nullopt)),
                  "StarRocks driver is not available");
    }
    // With both databases the analytical one answers.
    EXPECT_EQ(message(uniswap_v3_pool_info(both, p1)), "ok");
}

}  // namespace
}  // namespace orv::ledra
