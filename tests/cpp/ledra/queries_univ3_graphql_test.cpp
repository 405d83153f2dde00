// The Uniswap v3 queries over GraphQL, against the test service, and agreement with SQL: the
// data set of queries_univ3_fixture.hpp, once as tables on the test database and once as the
// service's answers (tests/fixtures/ledra/queries_univ3_rows.json), gives the same rows both
// ways. Then the request bodies and the reply faults of these queries' own records.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>

#include "ledra/queries/uniswap_v3_exchange_rate.hpp"
#include "ledra/queries/uniswap_v3_liquidity_positions.hpp"
#include "ledra/queries/uniswap_v3_pool_calls.hpp"
#include "ledra/queries/uniswap_v3_pool_info.hpp"
#include "ledra/queries/uniswap_v3_pool_slot0.hpp"
#include "ledra/queries/uniswap_v3_token_pair_pools.hpp"
#include "ledra/records/row_forms.hpp"
#include "queries_univ3_fixture.hpp"
#include "queries_univ3_util.hpp"

namespace orv::ledra {
namespace {

using namespace test;
using P = finance::BlockNumberOrTimestamp;

// The service answers from this file, and expected() loads the same file by name, so both paths
// are judged against one set of rows.
constexpr const char* kRowsFile = "tests/fixtures/ledra/queries_univ3_rows.json";

// The data set's answer for a query, in the same compact form.
template <class T>
std::string expected(const char* query) {
    // The file is read whole on each call. The query's entry is parsed into T and written back
    // compact, so the file's own layout and number forms do not matter.
    const serde::Value all = load_fixture("queries_univ3_rows.json");
    const serde::Value& v = member(all, query);
    auto rows = read_result_from_json<T>(*serde::to_json(v));
    // A failed read marks the test failed and returns "", which the caller's comparison also
    // reports.
    EXPECT_TRUE(rows) << query;
    return rows ? *to_compact_json(*rows) : "";
}

// Bytes std::isalnum accepts pass through unchanged. Every other byte, '-', '_' and '.' included,
// becomes % and two upper-case hex digits: '{' gives %7B and '"' gives %22. buf holds those three
// characters and the terminator.
std::string percent_encoded(std::string_view text) {
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c)) {
            out.push_back(static_cast<char>(c));
        } else {
            char buf[4];
            std::snprintf(buf, sizeof buf, "%%%02X", c);
            out += buf;
        }
    }
    return out;
}

// Runs only with the test servers. Each query goes once through SQL on the fixture tables and once
// through the service, and both are compared with the same expected text.
TEST(UniswapV3Graphql, AgreesWithSql) {
    auto my = testing::server(true);
    if (!my) GTEST_SKIP() << "no test database servers (run through scripts/test-servers)";
    testing::GraphqlServer service(kRowsFile);
    ASSERT_NE(service.port(), 0);
    create_univ3_fixture(*my);
    const ConnectionDescriptor sql = DirectConnectionDescriptor{std::nullopt, *my};
    const ConnectionDescriptor proxy = EndpointDescriptor{service.url("/graphql"), std::nullopt};

    // SCOPED_TRACE names the path in any failure of this pass.
    for (const ConnectionDescriptor* s : {&sql, &proxy}) {
        SCOPED_TRACE(s == &sql ? "SQL" : "GraphQL");
        EXPECT_EQ(json(uniswap_v3_pool_info(*s, pool(kP1))), expected<UniswapV3PoolInfoResult>("uniswap_v3_pool_info"));
        EXPECT_EQ(json(uniswap_v3_pool_slot0_data(*s, pool(kP1), std::nullopt)),
                  expected<UniswapV3PoolSlot0Result>("uniswap_v3_pool_slot0_data"));
        EXPECT_EQ(json(uniswap_v3_pool_exchange_rate(*s, pool(kP1), P(std::uint64_t{12377001}), std::nullopt,
                                                     std::nullopt, std::nullopt)),
                  expected<UniswapV3PoolExchangeRateResult>("uniswap_v3_pool_exchange_rate"));
        // The point 2021-06-30 covers the mint, the burn and the manager's events, but not the
        // holder's mint of 2021-07-01.
        EXPECT_EQ(json(uniswap_v3_pool_liquidity_positions(*s, pool(kP1), P(*parse_rfc3339("2021-06-30T00:00:00Z")))),
                  expected<UniswapV3PoolLiquidityPositionsResult>("uniswap_v3_pool_liquidity_positions"));
        // The database evaluates the pools now; the service's answer was evaluated once.
        auto pairs = uniswap_v3_token_pair_pools(*s, TokenDescriptor::from_text("WETH"), std::nullopt);
        // The test ends here on an error, since the loop below dereferences the result.
        ASSERT_TRUE(pairs) << pairs.error().message();
        // Every row's evaluated_at is set to one fixed instant, so the result no longer depends on
        // when the database ran; the file's rows must carry that same instant.
        for (auto& p : *pairs) p.evaluated_at = *parse_rfc3339("2024-01-01T00:00:00Z");
        EXPECT_EQ(*to_compact_json(*pairs), expected<UniswapV3TokenPairPoolsResult>("uniswap_v3_token_pair_pools"));
    }
    // The traces statement runs on StarRocks alone: its rows come from a table of the same shape
    // (queries_univ3_sql_test.cpp); here the service's calls read as those rows.
    EXPECT_EQ(json(uniswap_v3_pool_calls(proxy, pool(kP1), P(std::uint64_t{12377000}), std::nullopt, std::nullopt,
                                         std::nullopt)),
              expected<UniswapV3PoolCallsResult>("uniswap_v3_pool_calls"));
}

// What the service is sent: the document and the variables, addresses in lower case, absent
// arguments as null under their keys.
TEST(UniswapV3Graphql, RequestBodies) {
    // The rows file lets every call get an answer; each check reads back the body of the latest
    // request.
    testing::GraphqlServer service(kRowsFile);
    ASSERT_NE(service.port(), 0);
    const ConnectionDescriptor proxy = EndpointDescriptor{service.url("/graphql"), std::nullopt};
    // A 40-hex-digit address with capitals at both ends; each variable below must show it
    // lower-cased.
    const sim::Asset capitals = pool("0xAB" + std::string(36, '0') + "Cd");
    // The call is an argument, so it has run before last_request() is read; its result is not
    // checked.
    auto sent = [&](auto&& result) {
        (void)result;
        return service.last_request().second;
    };
    // The expected envelope has the document as a JSON string, escaped by serde, then the
    // variables as given. The keys come in that order, with no spaces.
    auto body = [](std::string_view document, const std::string& variables) {
        return "{\"query\":" + *serde::to_json(serde::Value(std::string(document))) + ",\"variables\":" + variables + "}";
    };
    const std::string lower = "\"0xab" + std::string(36, '0') + "cd\"";
    EXPECT_EQ(sent(uniswap_v3_pool_info(proxy, capitals)),
              body(kUniswapV3PoolInfoDocument, "{\"contract\":" + lower + "}"));
    EXPECT_EQ(sent(uniswap_v3_pool_slot0_data(proxy, capitals, std::nullopt)),
              body(kUniswapV3PoolSlot0DataDocument, "{\"contract\":" + lower + ",\"at\":null}"));
    // Times go as text with a " UTC" suffix, and milliseconds appear only when there is a
    // fraction: .5 s gives "12:00:00.500 UTC", while the whole second below gives "2023-05-01
    // 00:00:00 UTC".
    EXPECT_EQ(sent(uniswap_v3_pool_slot0_data(proxy, capitals, P(*parse_rfc3339("2021-05-05T12:00:00.5Z")))),
              body(kUniswapV3PoolSlot0DataDocument,
                   "{\"contract\":" + lower + ",\"at\":\"2021-05-05 12:00:00.500 UTC\"}"));
    // Block points go as decimal texts and offset as a JSON number; an absent end or limit goes as
    // null.
    EXPECT_EQ(sent(uniswap_v3_pool_calls(proxy, capitals, P(std::uint64_t{17000000}), std::nullopt, std::nullopt, 100u)),
              body(kUniswapV3PoolCallsDocument, "{\"contract\":" + lower +
                                                    ",\"begin\":\"17000000\",\"end\":null,\"limit\":null,\"offset\":100}"));
    // A limit of 0 is sent as 0, kept apart from an absent limit.
    EXPECT_EQ(sent(uniswap_v3_pool_exchange_rate(proxy, capitals, P(*parse_rfc3339("2023-05-01T00:00:00Z")),
                                                 P(std::uint64_t{18000000}), 0u, std::nullopt)),
              body(kUniswapV3PoolExchangeRateDocument,
                   "{\"contract\":" + lower +
                       ",\"begin\":\"2023-05-01 00:00:00 UTC\",\"end\":\"18000000\",\"limit\":0,\"offset\":null}"));
    // Block 0 is still sent, as "0", not dropped as null.
    EXPECT_EQ(sent(uniswap_v3_pool_liquidity_positions(proxy, capitals, P(std::uint64_t{0}))),
              body(kUniswapV3PoolLiquidityPositionsDocument, "{\"contract\":" + lower + ",\"at\":\"0\"}"));
    // An address token is lower-cased like the pool; a symbol goes as written, its double quotes
    // escaped by the JSON encoding.
    EXPECT_EQ(sent(uniswap_v3_token_pair_pools(proxy, TokenDescriptor::from_text("0xA0B86991C6218B36C1D19D4A2E9EB0CE3606EB48"),
                                               std::nullopt)),
              body(kUniswapV3TokenPairPoolsDocument,
                   "{\"token0\":\"0xa0b86991c6218b36c1d19d4a2e9eb0ce3606eb48\",\"token1\":null}"));
    EXPECT_EQ(sent(uniswap_v3_token_pair_pools(proxy, TokenDescriptor::from_text("WETH"),
                                               TokenDescriptor::from_text("it's \"x\""))),
              body(kUniswapV3TokenPairPoolsDocument, "{\"token0\":\"WETH\",\"token1\":\"it's \\\"x\\\"\"}"));
}

// The replies that fit the envelope but not these queries' records or rows.
TEST(UniswapV3Graphql, ReplyFaults) {
    // No rows file: each reply travels percent-encoded in a /raw/ URL, and the service returns
    // that text.
    testing::GraphqlServer service;
    ASSERT_NE(service.port(), 0);
    auto proxy = [&](const std::string& reply) -> ConnectionDescriptor {
        return EndpointDescriptor{service.url("/raw/" + percent_encoded(reply)), std::nullopt};
    };
    const sim::Asset p1 = pool(kP1);
    // A block point of 0, shared by the lambdas below.
    const P zero = std::uint64_t{0};
    auto rate = [&](const std::string& reply) {
        return json(uniswap_v3_pool_exchange_rate(proxy(reply), p1, zero, std::nullopt, std::nullopt, std::nullopt));
    };
    auto positions = [&](const std::string& reply) {
        return json(uniswap_v3_pool_liquidity_positions(proxy(reply), p1, zero));
    };
    auto pairs = [&](const std::string& reply) {
        return json(uniswap_v3_token_pair_pools(proxy(reply), TokenDescriptor::from_text("WETH"), std::nullopt));
    };
    // Two hours ahead of UTC, so every row below shows this time as 2021-05-05T22:00:00Z.
    const std::string t = R"("2021-05-06T00:00:00+02:00")";

    // A single record's root may be null or missing: no record. A column record's may not.
    EXPECT_EQ(json(uniswap_v3_pool_info(proxy(R"({"data":{"uniswapV3PoolInfo":null}})"), p1)), "null");
    // An empty data object is also no record for slot0; the errors below quote the expected type
    // or field and echo the reply after "JSON: ".
    EXPECT_EQ(json(uniswap_v3_pool_slot0_data(proxy(R"({"data":{}})"), p1, std::nullopt)), "null");
    EXPECT_EQ(rate(R"({"data":{"uniswapV3PoolExchangeRate":null}})"),
              "error: Failed to deserialize response. Error: invalid type: null, expected struct "
              "GQlUniswapV3PoolExchangeRateTimeseries\nJSON: {\"data\":{\"uniswapV3PoolExchangeRate\":null}}");
    EXPECT_EQ(pairs(R"({"data":{}})"),
              "error: Failed to deserialize response. Error: missing field `uniswapV3TokenPairPools`\nJSON: {\"data\":{}}");

    // Rows: offsets converted to UTC, a null rate is NaN, entries checked.
    EXPECT_EQ(rate(R"({"data":{"uniswapV3PoolExchangeRate":{"timestamp":[)" + t + R"(],"blockNumber":[7],"exchangeRate":[null]}}})"),
              R"([{"timestamp":"2021-05-05T22:00:00Z","block_number":7,"exchange_rate":null}])");
    // -1 fails the conversion to the unsigned block type; the error names the column and the entry
    // index.
    EXPECT_EQ(rate(R"({"data":{"uniswapV3PoolExchangeRate":{"timestamp":[)" + t + R"(],"blockNumber":[-1],"exchangeRate":[1]}}})"),
              "error: error occurred while decoding field blockNumber[0]: out of range integral type conversion attempted");
    // A quoted number is refused where an integer is expected. Only the prefix is compared, since
    // the message goes on to echo the reply.
    EXPECT_THAT(rate(R"({"data":{"uniswapV3PoolExchangeRate":{"timestamp":[],"blockNumber":["1"],"exchangeRate":[]}}})"),
                ::testing::StartsWith(
                    "error: Failed to deserialize response. Error: invalid type: string \"1\", expected i64\nJSON: {"));

    // The columns that every one-row positions reply shares.
    const std::string cols = R"("tickLower":[-887272],"tickUpper":[887272],"initialTimestamp":[)" + t +
                             R"(],"latestTimestamp":[)" + t + R"(],"nbEvent":[1])";
    auto position_reply = [&](const std::string& token_id, const std::string& owner, const std::string& amount) {
        return R"({"data":{"uniswapV3PoolLiquidityPositions":{"tokenId":[)" + token_id + R"(],"owner":[")" + owner +
               R"("],"lpAmount":[")" + amount + R"("],)" + cols + "}}}";
    };
    // A null token id stays null, and "1.5e3" is read as 1500.
    EXPECT_EQ(positions(position_reply("null", kLp, "1.5e3")),
              R"([{"token_id":null,"owner":"0x7777777777777777777777777777777777777777","tick_lower":-887272,)"
              R"("tick_upper":887272,"lp_amount":"1500","initial_timestamp":"2021-05-05T22:00:00Z",)"
              R"("latest_timestamp":"2021-05-05T22:00:00Z","nb_event":1}])");
    EXPECT_EQ(positions(position_reply("-1", kLp, "1")),
              "error: error occurred while decoding field tokenId[0]: out of range integral type conversion attempted");
    // An upper-case 0X prefix is refused.
    EXPECT_EQ(positions(position_reply("1", "0X" + kLp.substr(2), "1")), "error: input string has an invalid prefix");
    // substr(0, 41) leaves 39 hex digits, an odd count, so no whole number of bytes.
    EXPECT_EQ(positions(position_reply("1", kLp.substr(0, 41), "1")),
              "error: input string has an invalid number of bytes");
    // The g sits at index 6 of the text, which is 4 after the 0x; the error counts from there.
    EXPECT_EQ(positions(position_reply("1", "0x7777g" + kLp.substr(7), "1")), "error: Invalid byte g at position 4");
    EXPECT_EQ(positions(position_reply("1", kLp, "")), "error: Failed to parse empty string");
    // tokenId has two entries and owner one, and the check names both columns with their counts.
    EXPECT_EQ(positions(R"({"data":{"uniswapV3PoolLiquidityPositions":{"tokenId":[1,2],"owner":[")" + kLp +
                        R"("],"lpAmount":["1"],)" + cols + "}}}"),
              "error: columns of unequal length in GQlUniswapV3PoolLiquidityPositions: `tokenId` has 2 entries, "
              "`owner` has 1");

    auto pair_reply = [&](const std::string& pool_address, const std::string& decimals) {
        return R"({"data":{"uniswapV3TokenPairPools":{"poolAddress":[")" + pool_address + R"("],"createdAt":[)" + t +
               R"(],"token0Address":[")" + kUsdc + R"("],"token0Symbol":[null],"token0Decimals":[)" + decimals +
               R"(],"token1Address":[")" + kWeth + R"("],"token1Symbol":["WETH"],"token1Decimals":[18],)"
               R"("feeTier":[0.05],"evaluatedAt":[)" + t + R"(],"totalValueLockedUsd":[null],"volumeUsd":[1],)"
               R"("feesUsd":[2.5]}}})";
    };
    // The integer volume 1 is written back as 1.0; a null symbol and a null value locked stay
    // null.
    EXPECT_EQ(pairs(pair_reply(kP1, "6")),
              R"([{"pool_address":"0x88e6a0c2ddd26feeb64f039a2c41296fcb3f5640","created_at":"2021-05-05T22:00:00Z",)"
              R"("token0_address":"0xa0b86991c6218b36c1d19d4a2e9eb0ce3606eb48","token0_symbol":null,"token0_decimals":6,)"
              R"("token1_address":"0xc02aaa39b223fe8d0a0e5c4f27ead9083c756cc2","token1_symbol":"WETH","token1_decimals":18,)"
              R"("fee_tier":0.05,"evaluated_at":"2021-05-05T22:00:00Z","total_value_locked_usd":null,"volume_usd":1.0,)"
              R"("fees_usd":2.5}])");
    // "0x12" is one byte, where an address needs twenty.
    EXPECT_EQ(pairs(pair_reply("0x12", "6")), "error: input string has an invalid number of bytes");
    // 256 does not fit the u8 of the decimals.
    EXPECT_THAT(pairs(pair_reply(kP1, "256")),
                ::testing::StartsWith("error: Failed to deserialize response. Error: invalid value: integer `256`, "
                                      "expected u8\nJSON: {"));
}

}  // namespace
}  // namespace orv::ledra
