// GraphQL replies read out of parsed JSON values (the envelope, each query's data and its twin),
// and twins turned into rows.

#include <gtest/gtest.h>

#include "base/utf8.hpp"
#include "ledra/access/graphql.hpp"
#include "ledra/records/graphql_variables.hpp"
#include "ledra/records/twin_rows.hpp"
#include "records_test_util.hpp"
#include "serde/json_writer.hpp"
#include "serde/value_reader.hpp"

namespace orv::ledra {
namespace {

// The reply read as the envelope over `Data`: "ok " and the compact text of what was read, or
// the reading's message.
template <class Data>
std::string reply(const std::string& json) {
    // The reply is parsed into a generic value first and the envelope is read from that tree, so
    // these cases exercise reading from values, not from text. A parse failure is only reported by
    // the expectation.
    auto value = serde::from_json<serde::Value>(json);
    EXPECT_TRUE(value) << json;
    auto response = serde::from_value<GraphqlResponse<Data>>(*value);
    // A reading failure comes back as the bare message with no prefix; that is how the cases tell
    // it from an "ok " result.
    if (!response) return response.error().to_string();
    // The envelope is written back out, so every member the reply left out shows as null in the
    // expected text.
    return "ok " + *serde::to_json(*response);
}

// The rows of a reply's data: "ok " and their compact text, or the failure.
template <class Data>
std::string rows_of(const std::string& data_json) {
    // Three outcomes are told apart by prefix. "read: " marks a failure to read the data type from
    // the value. A bare message marks a failure to turn the data into rows, such as unequal
    // columns, unparsable text or a negative block. "ok " precedes the rows.
    auto value = serde::from_json<serde::Value>(data_json);
    EXPECT_TRUE(value) << data_json;
    auto data = serde::from_value<Data>(*value);
    if (!data) return "read: " + data.error().to_string();
    // The data is moved into the conversion and not touched again.
    auto rows = rows_from_data(std::move(*data));
    if (!rows) return rows.error().message();
    return "ok " + *to_compact_json(*rows);
}

// Two well-formed lowercase address texts shared by the cases of this file.
const std::string kUsdc = "0xa0b86991c6218b36c1d19d4a2e9eb0ce3606eb48";
const std::string kWeth = "0xc02aaa39b223fe8d0a0e5c4f27ead9083c756cc2";

using TokenReply = TokenInfoData;

// The envelope is read as follows. Unknown members are ignored, and names match exactly, so "Data"
// is unknown and data stays null. An absent data member reads as null. The envelope reads from an
// array by position only with all three elements, while data reads from [null]. A longer array
// fails. Error locations read from an object or a [line, column] pair, and line must be an integer
// within i32; 2147483648 is 2^31, one past its largest value.
TEST(LedraGraphqlReplies, Envelope) {
    const struct {
        std::string json;
        std::string expected;
    } cases[] = {
        {"{}", "ok {\"data\":null,\"errors\":null,\"extensions\":null}"},
        {"{\"data\":null,\"errors\":null,\"extensions\":null,\"other\":[1]}", "ok {\"data\":null,\"errors\":null,\"extensions\":null}"},
        {"{\"errors\":[]}", "ok {\"data\":null,\"errors\":[],\"extensions\":null}"},
        {"{\"Data\":{\"tokenInfo\":null}}", "ok {\"data\":null,\"errors\":null,\"extensions\":null}"},
        {"{\"data\":{}}", "ok {\"data\":{\"tokenInfo\":null},\"errors\":null,\"extensions\":null}"},
        {"{\"data\":[null]}", "ok {\"data\":{\"tokenInfo\":null},\"errors\":null,\"extensions\":null}"},
        {"{\"data\":[null,1]}", "invalid length 2, expected fewer elements in array"},
        {"{\"data\":5,\"errors\":5}", "invalid type: integer `5`, expected struct Data"},
        {"5", "invalid type: integer `5`, expected struct Response"},
        {"[]", "invalid length 0, expected struct Response with 3 elements"},
        {"[null,null,null]", "ok {\"data\":null,\"errors\":null,\"extensions\":null}"},
        {"[null,null,null,null]", "invalid length 4, expected fewer elements in array"},
        {"{\"errors\":{}}", "invalid type: map, expected a sequence"},
        {"{\"extensions\":[]}", "invalid type: sequence, expected a map"},
        {"{\"errors\":[{\"path\":[\"x\"]}]}", "missing field `message`"},
        {"{\"errors\":[{\"message\":5}]}", "invalid type: integer `5`, expected a string"},
        {"{\"errors\":[{\"message\":\"m\",\"code\":1,\"extensions\":{\"k\":[1,{}]}}]}",
         "ok {\"data\":null,\"errors\":[{\"message\":\"m\",\"locations\":null,\"path\":null,\"extensions\":{}}],"
         "\"extensions\":null}"},
        {"{\"errors\":[{\"message\":\"m\",\"locations\":[{\"line\":1}]}]}", "missing field `column`"},
        {"{\"errors\":[{\"message\":\"m\",\"locations\":[[1,2]]}]}",
         "ok {\"data\":null,\"errors\":[{\"message\":\"m\",\"locations\":[{\"line\":1,\"column\":2}],\"path\":null,"
         "\"extensions\":null}],\"extensions\":null}"},
        {"{\"errors\":[{\"message\":\"m\",\"locations\":[{\"line\":1.0,\"column\":2}]}]}",
         "invalid type: floating point `1.0`, expected i32"},
        {"{\"errors\":[{\"message\":\"m\",\"locations\":[{\"line\":\"3\",\"column\":2}]}]}",
         "invalid type: string \"3\", expected i32"},
        {"{\"errors\":[{\"message\":\"m\",\"locations\":[{\"line\":2147483648,\"column\":2}]}]}",
         "invalid value: integer `2147483648`, expected i32"},
        {"{\"errors\":[{\"message\":\"m\",\"path\":[\"tokenInfo\",0,\"5\",-1]}]}",
         "ok {\"data\":null,\"errors\":[{\"message\":\"m\",\"locations\":null,\"path\":[\"tokenInfo\",0,\"5\",-1],"
         "\"extensions\":null}],\"extensions\":null}"},
    };
    // Each case compares the whole result text, prefix included.
    for (const auto& c : cases) EXPECT_EQ(reply<TokenReply>(c.json), c.expected) << c.json;
    // A path fragment must be a string or an integer that fits, since -1 is accepted above. A
    // fraction, 2^31, a boolean, null, an array and an object are all rejected, and the untagged
    // enum only says that no variant matched.
    for (const char* bad : {"1.5", "2147483648", "true", "null", "[]", "{}"}) {
        EXPECT_EQ(reply<TokenReply>(std::string("{\"errors\":[{\"message\":\"m\",\"path\":[") + bad + "]}]}"),
                  "data did not match any variant of untagged enum PathFragment")
            << bad;
    }
}

// A valid pool-info object used as the base of the cases. Its timestamp has a +02:00 offset and is
// written back in UTC (14:00+02:00 becomes 12:00Z). The absent token0Symbol is written as null,
// and createdAtBlock -3 is accepted because that field reads as i64.
TEST(LedraGraphqlReplies, DataObjectsAndTwins) {
    const std::string pool = "{\"token0\":\"" + kUsdc + "\",\"token1\":\"" + kWeth +
                             "\",\"token1Symbol\":null,\"token0Decimals\":6,\"token1Decimals\":18,"
                             "\"createdAtTimestamp\":\"2021-05-05T14:00:00+02:00\",\"createdAtBlock\":-3,\"feeTier\":\"0.05\","
                             "\"tickSpacing\":10}";
    // Replaces one member's value in a copy of pool. at lands just past `"key":`, the key's length
    // plus two quotes and a colon, hence + 3. The text from there up to the next comma or closing
    // brace is replaced; for "feeTier" that is the 6 bytes `"0.05"`. This holds only for values
    // without commas or braces, as every value in pool is.
    auto pool_with = [&](const std::string& key, const std::string& value) {
        std::string p = pool;
        const auto at = p.find("\"" + key + "\":") + key.size() + 3;
        return "{\"uniswapV3PoolInfo\":" + p.replace(at, p.find_first_of(",}", at) - at, value) + "}";
    };
    // Reads the data object alone, with no rows step, so its failures carry no "read: " prefix.
    auto info = [](const std::string& data) {
        auto value = serde::from_json<serde::Value>(data);
        auto d = serde::from_value<UniswapV3PoolInfoData>(*value);
        return d ? "ok " + *serde::to_json(*d) : d.error().to_string();
    };
    // These cases show the following rules. The pool object reads from an array only with all 10
    // elements. Names match exactly, so "TickSpacing" leaves tickSpacing missing. Integers must
    // fit their type: 256 exceeds u8 and 2^63 exceeds i64. A timestamp without an offset fails. In
    // the columns, an exchange rate may be null but a block number may not, and an integer rate 1
    // comes back as 1.0. A missing object member only yields "ok null" where the field is
    // optional.
    const struct {
        std::string got;
        std::string expected;
    } cases[] = {
        {info("{\"uniswapV3PoolInfo\":" + pool + "}"),
         "ok {\"uniswapV3PoolInfo\":{\"token0\":\"" + kUsdc + "\",\"token1\":\"" + kWeth +
             "\",\"token0Symbol\":null,\"token1Symbol\":null,\"token0Decimals\":6,\"token1Decimals\":18,"
             "\"createdAtTimestamp\":\"2021-05-05T12:00:00Z\",\"createdAtBlock\":-3,\"feeTier\":\"0.05\",\"tickSpacing\":10}}"},
        {info("{\"uniswapV3PoolInfo\":null}"), "ok {\"uniswapV3PoolInfo\":null}"},
        {info("{\"poolInfo\":1}"), "ok {\"uniswapV3PoolInfo\":null}"},
        {info("[null]"), "ok {\"uniswapV3PoolInfo\":null}"},
        {info("[null,1]"), "invalid length 2, expected fewer elements in array"},
        {info("{\"uniswapV3PoolInfo\":[\"a\",\"b\"]}"), "invalid length 2, expected struct GQlUniswapV3PoolInfo with 10 elements"},
        {info("{\"uniswapV3PoolInfo\":" + pool.substr(0, pool.find(",\"tickSpacing")) + ",\"TickSpacing\":10}}"),
         "missing field `tickSpacing`"},
        {info(pool_with("feeTier", "3000")), "invalid type: integer `3000`, expected a string"},
        {info(pool_with("token0Decimals", "18.0")), "invalid type: floating point `18.0`, expected u8"},
        {info(pool_with("token0Decimals", "256")), "invalid value: integer `256`, expected u8"},
        {info(pool_with("createdAtBlock", "9223372036854775808")), "invalid value: integer `9223372036854775808`, expected i64"},
        {info(pool_with("createdAtTimestamp", "\"2021-05-05T12:00:00\"")), "premature end of input"},
        // Of two bad members, the one whose key sorts first is reported.
        {[&] {
             // Two bad members at once: feeTier as the integer 1, and createdAtBlock as 1.5 put in
             // place of the 19 bytes of `"createdAtBlock":-3`.
             std::string both = pool_with("feeTier", "1");
             return info(both.replace(both.find("\"createdAtBlock\":-3"), 19, "\"createdAtBlock\":1.5"));
         }(),
         "invalid type: floating point `1.5`, expected i64"},
        {rows_of<UniswapV3PoolCallsData>("{}"), "read: missing field `uniswapV3PoolCalls`"},
        {rows_of<UniswapV3PoolCallsData>("{\"uniswapV3PoolCalls\":null}"),
         "read: invalid type: null, expected struct GQlUniswapV3PoolCallsTimeseries"},
        {rows_of<UniswapV3PoolCallsData>("{\"uniswapV3PoolCalls\":{\"timestamp\":[],\"blockNumber\":[],\"traceIndex\":[],"
                                         "\"callName\":[],\"from\":[],\"data\":[\"x\"]}}"),
         "read: invalid type: string \"x\", expected a map"},
        {rows_of<UniswapV3PoolCallsData>("{\"uniswapV3PoolCalls\":{\"timestamp\":[],\"blockNumber\":[],\"traceIndex\":[],"
                                         "\"callName\":[],\"from\":[],\"data\":[null]}}"),
         "read: invalid type: null, expected a map"},
        {rows_of<UniswapV3PoolExchangeRateData>("{\"uniswapV3PoolExchangeRate\":{\"timestamp\":[\"2021-05-05T12:00:00Z\","
                                                "\"2021-05-05T12:00:12Z\",\"2021-05-05T12:00:24Z\"],\"blockNumber\":[1,2,3],"
                                                "\"exchangeRate\":[1,null,2.5]}}"),
         "ok [{\"timestamp\":\"2021-05-05T12:00:00Z\",\"block_number\":1,\"exchange_rate\":1.0},"
         "{\"timestamp\":\"2021-05-05T12:00:12Z\",\"block_number\":2,\"exchange_rate\":null},"
         "{\"timestamp\":\"2021-05-05T12:00:24Z\",\"block_number\":3,\"exchange_rate\":2.5}]"},
        {rows_of<UniswapV3PoolExchangeRateData>("{\"uniswapV3PoolExchangeRate\":{\"timestamp\":[],\"blockNumber\":[null],"
                                                "\"exchangeRate\":[\"x\"]}}"),
         "read: invalid type: null, expected i64"},
        {rows_of<UniswapV3PoolExchangeRateData>("{\"uniswapV3PoolExchangeRate\":{\"timestamp\":[],\"blockNumber\":[],"
                                                "\"exchangeRate\":[\"x\"]}}"),
         "read: invalid type: string \"x\", expected f64"},
        {rows_of<UniswapV3PoolLiquidityPositionsData>(
             "{\"uniswapV3PoolLiquidityPositions\":{\"tokenId\":[5,null],\"owner\":[\"" + kUsdc + "\",\"" + kWeth +
             "\"],\"tickLower\":[-10,0],\"tickUpper\":[10,60],\"lpAmount\":[\"1.5\",\"0\"],\"initialTimestamp\":"
             "[\"2021-05-05T12:00:00Z\",\"2021-05-05T12:00:00Z\"],\"latestTimestamp\":[\"2021-05-05T12:00:00Z\","
             "\"2021-05-05T12:00:00Z\"],\"nbEvent\":[1,2]}}"),
         "ok [{\"token_id\":5,\"owner\":\"" + kUsdc +
             "\",\"tick_lower\":-10,\"tick_upper\":10,\"lp_amount\":\"1.5\",\"initial_timestamp\":\"2021-05-05T12:00:00Z\","
             "\"latest_timestamp\":\"2021-05-05T12:00:00Z\",\"nb_event\":1},{\"token_id\":null,\"owner\":\"" + kWeth +
             "\",\"tick_lower\":0,\"tick_upper\":60,\"lp_amount\":\"0\",\"initial_timestamp\":\"2021-05-05T12:00:00Z\","
             "\"latest_timestamp\":\"2021-05-05T12:00:00Z\",\"nb_event\":2}]"},
        {rows_of<UniswapV3PoolLiquidityPositionsData>("{\"uniswapV3PoolLiquidityPositions\":{\"tokenId\":[],\"owner\":[null],"
                                                      "\"tickLower\":[],\"tickUpper\":[],\"lpAmount\":[],\"initialTimestamp\":[],"
                                                      "\"latestTimestamp\":[],\"nbEvent\":[]}}"),
         "read: invalid type: null, expected a string"},
        {rows_of<AllTokenInfoData>("{\"allTokenInfo\":null}"), "read: invalid type: null, expected struct GQlAllTokenInfo"},
        {rows_of<AllTokenInfoData>("{\"tokenInfo\":null}"), "read: missing field `allTokenInfo`"},
        {rows_of<AllTokenInfoData>("{\"allTokenInfo\":{\"address\":[\"" + kUsdc + "\"],\"name\":[null],\"symbol\":[\"U\"],"
                                   "\"decimals\":[6],\"verified\":[1]}}"),
         "read: invalid type: integer `1`, expected a boolean"},
        {rows_of<TokenInfoData>("{\"tokenInfo\":{\"address\":\"x\",\"name\":null,\"decimals\":300,\"verified\":true}}"),
         "read: invalid value: integer `300`, expected u8"},
        {rows_of<TokenInfoData>("{\"tokenInfo\":{\"address\":\"" + kUsdc + "\",\"name\":null,\"decimals\":6,\"verified\":true}}"),
         "ok {\"address\":\"" + kUsdc + "\",\"name\":null,\"symbol\":null,\"decimals\":6,\"verified\":true}"},
        {rows_of<TokenInfoData>("{}"), "ok null"},
        {rows_of<BlocksFromIntervalData>("{\"blocksFromInterval\":{\"number\":[9223372036854775808],\"timestamp\":[]}}"),
         "read: invalid value: integer `9223372036854775808`, expected i64"},
        {rows_of<BlocksFromIntervalData>("{\"blocksFromInterval\":{}}"), "read: missing field `number`"},
        {rows_of<CompoundV2MarketSnapshotData>("{\"compoundV2MarketSnapshot\":null}"), "ok null"},
        {rows_of<CompoundV2MarketBorrowIndexData>("{\"compoundV2MarketBorrowIndex\":{\"timestamp\":\"2021-01-01T00:00:00\","
                                                  "\"blockNumber\":1}}"),
         "read: premature end of input"},
        {rows_of<CompoundV2MarketBorrowIndexData>("{\"compoundV2MarketBorrowIndex\":{\"timestamp\":\"2021-01-01T00:00:00Z\","
                                                  "\"blockNumber\":1}}"),
         "read: missing field `borrowIndex`"},
        {rows_of<CompoundV2MarketListData>("{\"compoundV2MarketList\":{\"symbol\":[null],\"underlyingSymbol\":[null],"
                                           "\"marketAddress\":[null],\"underlyingAddress\":[]}}"),
         "read: invalid type: null, expected a string"},
    };
    // The results were computed while the table was built, so each comparison only checks text.
    for (const auto& c : cases) EXPECT_EQ(c.got, c.expected);
}

// Twins into rows: every text is parsed, block numbers must not be negative, columns must agree.
TEST(LedraGraphqlReplies, TwinsIntoRows) {
    // One quoted UTC timestamp, spliced into every twin below.
    const std::string t = "\"2021-01-01T00:00:00Z\"";
    // The three columns are spliced in as raw JSON texts, so a case can give them different
    // lengths.
    auto globals = [&](const std::string& timestamps, const std::string& close, const std::string& incentive) {
        return rows_of<CompoundV2GlobalsData>("{\"compoundV2Globals\":{\"timestamp\":" + timestamps + ",\"closeFactor\":" +
                                              close + ",\"liquidationIncentive\":" + incentive + "}}");
    };
    // A one-row market-calls reply whose block, from and value are spliced raw, so a string must
    // arrive with its quotes. The data object's keys b, a come out sorted as a, b.
    auto calls = [&](const std::string& block, const std::string& from, const std::string& value) {
        return rows_of<CompoundV2MarketCallsData>(
            "{\"compoundV2MarketCalls\":{\"callName\":[\"mint\"],\"timestamp\":[" + t + "],\"blockNumber\":[" + block +
            "],\"traceIndex\":[0],\"from\":[" + from + "],\"marketAddress\":[\"" + kWeth + "\"],\"data\":[{\"b\":1,\"a\":2}],"
            "\"value\":[" + value + "]}}");
    };
    // The borrow index is a single object, not columns, so its block error names no row index.
    auto borrow = [&](const std::string& block, const std::string& index) {
        return rows_of<CompoundV2MarketBorrowIndexData>("{\"compoundV2MarketBorrowIndex\":{\"timestamp\":" + t +
                                                        ",\"blockNumber\":" + block + ",\"borrowIndex\":" + index + "}}");
    };
    // Eleven of the twelve decimal members are "1" and cash is the caller's. eventIndex and
    // underlyingDecimals sit at 2^32 − 1 and 255, showing both upper bounds read. Members the
    // reply leaves out, such as multiplier, come out null.
    auto snapshot = [&](const std::string& cash, const std::string& block) {
        std::string s = "{\"compoundV2MarketSnapshot\":{\"timestamp\":" + t + ",\"eventBlockNumber\":" + block +
                        ",\"eventIndex\":4294967295,\"underlyingDecimals\":255";
        for (const char* k : {"underlyingPriceEth", "underlyingPriceUsd", "cash", "exchangeRate", "collateralFactor",
                              "reserveFactor", "reserves", "totalSupply", "borrowRate", "totalBorrow", "supplyRate",
                              "utilization"})
            s += std::string(",\"") + k + "\":" + (std::string(k) == "cash" ? cash : "\"1\"");
        // kink "1e-7" is written back as "1E-7", and the null baseRate stays null.
        s += ",\"kink\":\"1e-7\",\"baseRate\":null}}";
        return rows_of<CompoundV2MarketSnapshotData>(s);
    };
    // Forty integer digits and a fraction, more than a 64-bit integer or a double holds, which
    // must come back verbatim as cash.
    const std::string forty = "\"1234567890123456789012345678901234567890.5\"";
    // In these cases, "5e-1" is written as "0.5", and a value of "255" is written in hex as
    // "0xff". Values are read in base 10, so "0x10" fails, and an address without its 0x prefix
    // fails. The borrow index -4294967301 is 2^32 + 5, written as a sign and 32-bit limbs
    // [-1,[5,1]]. Likewise 2^96 as a sqrt price becomes [0,0,0,1]. eventBlockNumber 2^63 − 1 is
    // accepted.
    const struct {
        std::string got;
        std::string expected;
    } cases[] = {
        {globals("[" + t + "]", "[\"0.5\"]", "[\"1.08\"]"),
         "ok [{\"timestamp\":\"2021-01-01T00:00:00Z\",\"close_factor\":\"0.5\",\"liquidation_incentive\":\"1.08\"}]"},
        {globals("[" + t + "]", "[\"5e-1\"]", "[\"1.08\"]"),
         "ok [{\"timestamp\":\"2021-01-01T00:00:00Z\",\"close_factor\":\"0.5\",\"liquidation_incentive\":\"1.08\"}]"},
        {globals("[]", "[]", "[]"), "ok []"},
        // Columns of unequal length are an error, not rows dropped in silence.
        {globals("[" + t + "," + t + "," + t + "]", "[\"0.5\",\"0.5\"]", "[\"1\",\"1\"]"),
         "columns of unequal length in GQlCompoundV2GlobalsTimeseries: `timestamp` has 3 entries, `closeFactor` has 2"},
        {globals("[" + t + "]", "[\"0.5\"]", "[\"1\",\"2\"]"),
         "columns of unequal length in GQlCompoundV2GlobalsTimeseries: `timestamp` has 1 entries, `liquidationIncentive` has 2"},
        {globals("[" + t + "]", "[\"abc\"]", "[\"1\"]"), "invalid digit found in string"},
        {calls("7", "\"" + kUsdc + "\"", "null"),
         "ok [{\"call_name\":\"mint\",\"timestamp\":\"2021-01-01T00:00:00Z\",\"block_number\":7,\"trace_index\":0,\"from\":\"" +
             kUsdc + "\",\"market_address\":\"" + kWeth + "\",\"data\":{\"a\":2,\"b\":1},\"value\":null}]"},
        {calls("7", "\"" + kUsdc + "\"", "\"255\""),
         "ok [{\"call_name\":\"mint\",\"timestamp\":\"2021-01-01T00:00:00Z\",\"block_number\":7,\"trace_index\":0,\"from\":\"" +
             kUsdc + "\",\"market_address\":\"" + kWeth + "\",\"data\":{\"a\":2,\"b\":1},\"value\":\"0xff\"}]"},
        // A negative block number is an error, never 2^64 - 1.
        {calls("-1", "\"" + kUsdc + "\"", "null"), "error occurred while decoding field blockNumber[0]: out of range integral type conversion attempted"},
        {calls("7", "\"" + kUsdc + "\"", "\"0x10\""), "digit 33 is out of range for base 10"},
        {calls("7", "\"" + kUsdc.substr(2) + "\"", "null"), "input string has an invalid prefix"},
        {borrow("1", "\"-4294967301\""), "ok {\"timestamp\":\"2021-01-01T00:00:00Z\",\"block_number\":1,\"borrow_index\":[-1,[5,1]]}"},
        {borrow("-1", "\"5\""), "error occurred while decoding field blockNumber: out of range integral type conversion attempted"},
        {borrow("1", "\"12a\""), "invalid digit found in string"},
        {snapshot(forty, "9223372036854775807"),
         "ok {\"timestamp\":\"2021-01-01T00:00:00Z\",\"event_block_number\":9223372036854775807,\"event_index\":4294967295,"
         "\"underlying_decimals\":255,\"underlying_price_eth\":\"1\",\"underlying_price_usd\":\"1\",\"cash\":" + forty +
             ",\"exchange_rate\":\"1\",\"collateral_factor\":\"1\",\"reserve_factor\":\"1\",\"reserves\":\"1\",\"total_supply\":\"1\","
             "\"borrow_rate\":\"1\",\"total_borrow\":\"1\",\"supply_rate\":\"1\",\"utilization\":\"1\",\"multiplier\":null,"
             "\"base_rate\":null,\"multiplier_per_block\":null,\"jump_multiplier_per_block\":null,\"blocks_per_year\":null,"
             "\"kink\":\"1E-7\",\"base_rate_per_block\":null}"},
        {snapshot("\"1\"", "-1"), "error occurred while decoding field eventBlockNumber: out of range integral type conversion attempted"},
        {snapshot("\"cash\"", "1"), "invalid digit found in string"},
        {rows_of<BlocksFromIntervalData>("{\"blocksFromInterval\":{\"number\":[-1],\"timestamp\":[" + t + "]}}"),
         "error occurred while decoding field number[0]: out of range integral type conversion attempted"},
        {rows_of<UniswapV3PoolSlot0DataData>("{\"uniswapV3PoolSlot0Data\":{\"timestamp\":" + t +
                                             ",\"blockNumber\":5,\"tick\":-887272,\"sqrtPriceRatioX96\":\"79228162514264337593543950336\"}}"),
         "ok {\"timestamp\":\"2021-01-01T00:00:00Z\",\"block_number\":5,\"tick\":-887272,\"sqrt_price_ratio_x96\":[0,0,0,1]}"},
        {rows_of<UniswapV3PoolSlot0DataData>("{\"uniswapV3PoolSlot0Data\":{\"timestamp\":" + t +
                                             ",\"blockNumber\":5,\"tick\":0,\"sqrtPriceRatioX96\":\"1.5\"}}"),
         "invalid digit found in string"},
        {rows_of<UniswapV3PoolSlot0DataData>("{\"uniswapV3PoolSlot0Data\":{\"timestamp\":" + t +
                                             ",\"blockNumber\":5,\"tick\":0,\"sqrtPriceRatioX96\":7}}"),
         "read: invalid type: integer `7`, expected a string"},
        {rows_of<UniswapV3PoolLiquidityPositionsData>("{\"uniswapV3PoolLiquidityPositions\":{\"tokenId\":[-5],\"owner\":[\"" + kUsdc +
                                                      "\"],\"tickLower\":[0],\"tickUpper\":[1],\"lpAmount\":[\"1\"],\"initialTimestamp\":"
                                                      "[" + t + "],\"latestTimestamp\":[" + t + "],\"nbEvent\":[1]}}"),
         "error occurred while decoding field tokenId[0]: out of range integral type conversion attempted"},
        {rows_of<UniswapV3TokenPairPoolsData>("{\"uniswapV3TokenPairPools\":{\"poolAddress\":[],\"createdAt\":[],"
                                              "\"token0Address\":[],\"token0Symbol\":[],\"token0Decimals\":[],\"token1Address\":[],"
                                              "\"token1Symbol\":[],\"token1Decimals\":[],\"feeTier\":[],\"evaluatedAt\":[],"
                                              "\"totalValueLockedUsd\":[],\"volumeUsd\":[],\"feesUsd\":[1]}}"),
         "columns of unequal length in GQlUniswapV3TokenPairPools: `poolAddress` has 0 entries, `feesUsd` has 1"},
    };
    // Conversion failures carry no "read: " prefix, as they come from the rows step.
    for (const auto& c : cases) EXPECT_EQ(c.got, c.expected);
}

// A reply quoted in a failure is cut between characters, never inside one.
TEST(LedraGraphqlReplies, QuotedRepliesAreCutBetweenCharacters) {
    // 60 two-byte characters, 120 bytes in all.
    std::string text;
    for (int i = 0; i < 60; ++i) text += "\xC3\xA9";  // é
    // The JSON text: a quote, then 120 bytes of é; 100 bytes hold the quote and 49 of them.
    const LedraError e = deserialize_failure(serde::Error{"boom", 0, 0}, serde::Value(text), {});
    // The quote and 99 bytes would split the 50th character, so the cut steps back to the quote
    // and 98 bytes, 49 whole characters.
    const std::string kept = "\"" + text.substr(0, 98);
    EXPECT_EQ(e.message(), "Failed to deserialize response. Error: boom\nJSON: " + kept +
                               "\xE2\x80\xA6 (truncated; was 122 bytes long)");
    EXPECT_TRUE(is_utf8(e.message()));
    // A four-byte sequence at the front, inside an object, shifts every offset so that any cut
    // lands elsewhere within a character. The missing-data message must still be valid UTF-8.
    const serde::Value tree(serde::Object{{"x", serde::Value("\xF0\x9F\x98\x80" + text)}});
    const LedraError missing = missing_data(&tree, GraphqlReply{});
    EXPECT_TRUE(is_utf8(missing.message())) << missing.message();
}

// A reply's records are read from its text; a failure quotes the reply only in bounded pieces
// (each with its whole length), redacted before the library quotes them, and a reply whose tree
// would pass what the cap allows is told from its text.
TEST(LedraGraphqlReplies, WhatAFailureQuotesIsBoundedAndRedacted) {
    // The key holds a quote and a backslash, so each JSON escaping changes it, and "SECRET" marks
    // it for the searches.
    const std::string key = "k\"ey\\-SECRET-0123456789";
    const std::vector<Secret> secrets = {key};
    // Reads a reply text with the secrets and a cap, 0 by default, expecting failure. An
    // unexpected success yields a default error, so the comparisons fail instead of reading an
    // absent error.
    auto failure = [&](const std::string& body, std::uint64_t cap = 0) {
        auto got = read_graphql_reply<TokenReply>(GraphqlReply{ReplyText(body), secrets, cap});
        EXPECT_FALSE(got) << body.substr(0, 200);
        return got ? LedraError() : got.error();
    };
    // One level of JSON escaping: the string form of the text without its surrounding quotes.
    auto json_escaped = [](const std::string& text) {
        std::string out;
        serde::append_json_string(out, text);
        return out.substr(1, out.size() - 2);
    };
    const std::string address = "\"address\":\"" + kUsdc + "\"";
    // Every cut ends with this: an ellipsis, then the whole length in bytes.
    const std::string note = "\xE2\x80\xA6 (truncated; was ";

    // A long text where a number belongs: 100 bytes of it in the reader's message, then the
    // reply's JSON cut as ever.
    const std::string body = "{\"data\":{\"tokenInfo\":{" + address + ",\"decimals\":\"" + std::string(1 << 20, 's') +
                             "\",\"verified\":true}}}";
    // The quoted JSON is the body's first 100 bytes followed by the body's full size.
    const std::string json_head = body.substr(0, 100);
    // The reader's own message quotes the bad string at 100 bytes as well, with its length 1 << 20
    // = 1048576.
    EXPECT_EQ(failure(body).message(), "Failed to deserialize response. Error: invalid type: string \"" +
                                           std::string(100, 's') + "\"" + note + "1048576 bytes long), expected u8\nJSON: " +
                                           json_head + note + std::to_string(body.size()) + " bytes long)");

    // The key in a value, escaped four and five times by the service (and once more as the
    // reply's JSON): quoting it again makes one level more, which the redaction of the value
    // itself, before it is quoted, never sees.
    std::string echoed = key;
    // Each pass adds one level of escaping. Only levels 4 and 5 build a reply, and each is escaped
    // once more inside it.
    for (int level = 1; level <= 5; ++level) {
        echoed = json_escaped(echoed);
        // Levels 1 to 3 only build up the escaping.
        if (level < 4) continue;
        const LedraError e = failure("{\"data\":{\"tokenInfo\":{" + address + ",\"decimals\":\"" + json_escaped(echoed) +
                                     "\",\"verified\":true}}}");
        // Neither the reader's message nor the quoted JSON may show the key, and both show
        // "[redacted]" in place of the whole string.
        EXPECT_EQ(e.message().find("SECRET"), std::string::npos) << e.message();
        EXPECT_NE(e.message().find("invalid type: string \"[redacted]\", expected u8"), std::string::npos) << e.message();
        EXPECT_NE(e.message().find("\"decimals\":\"[redacted]\""), std::string::npos) << e.message();
    }

    // Past the cap's allowance, the tree is not built: the text reader's message (with its
    // place) and the head of the text.
    std::string zeros = "{\"data\":{\"tokenInfo\":{" + address + ",\"decimals\":\"x\",\"extra\":[0";
    // 100000 extra elements make the tree far larger than the text itself.
    for (int i = 0; i < 100000; ++i) zeros += ",0";
    zeros += "]}}}";
    // With the cap equal to the text's size, the text reader's own message is used, so it carries
    // a position, and the head is the first 100 bytes.
    EXPECT_EQ(failure(zeros, zeros.size()).message(),
              "Failed to deserialize response. Error: invalid type: string \"x\", expected u8 at line 1 column 91\nJSON: " +
                  zeros.substr(0, 100) + note + std::to_string(zeros.size()) + " bytes long)");
    // Within it, the tree's reading as ever.
    EXPECT_EQ(failure(zeros, 100 * zeros.size()).message().substr(0, 90),
              "Failed to deserialize response. Error: invalid type: string \"x\", expected u8\nJSON: {\"data\"");

    // The errors: the first sixteen, then how many more; a message shown up to 1024 bytes.
    std::string many = "{\"errors\":[";
    // Forty errors, with messages e0 to e39.
    for (int i = 0; i < 40; ++i) many += (i ? ",{\"message\":\"e" : "{\"message\":\"e") + std::to_string(i) + "\"}";
    many += "]}";
    // The chain holds the heading, a count line and sixteen errors: 1 + 1 + 16 = 18 entries, with
    // 40 − 16 = 24 not shown. The errors run from e15 down to e0, so the first sixteen appear in
    // reverse order.
    const std::vector<std::string> chain = failure(many).chain();
    ASSERT_EQ(chain.size(), 18u);
    EXPECT_EQ(chain[1], "24 more errors not shown");
    EXPECT_EQ(chain[2], "<query>:0:0: e15");
    EXPECT_EQ(chain.back(), "<query>:0:0: e0");
    // The message as read is 5000 bytes plus the key, and the note reports that whole length while
    // 1024 bytes are shown.
    const std::string long_message = std::string(5000, 'm') + key;
    // This cut falls inside the 'm's, well before the key. In the next case the key starts at byte
    // 1020: it is replaced first, so the cut keeps "[red", and the note reports 1020 plus the
    // key's length, the unredacted length.
    EXPECT_EQ(failure("{\"errors\":[{\"message\":\"" + std::string(5000, 'm') + json_escaped(key) + "\"}]}").chain()[1],
              "<query>:0:0: " + std::string(1024, 'm') + note + std::to_string(long_message.size()) + " bytes long)");
    // A secret at the cut is redacted before the cut.
    EXPECT_EQ(failure("{\"errors\":[{\"message\":\"" + std::string(1020, 'm') + json_escaped(key) + "\"}]}").chain()[1],
              "<query>:0:0: " + std::string(1020, 'm') + "[red" + note + std::to_string(1020 + key.size()) + " bytes long)");

    // A reply without data, echoing a long text: the tree indented and cut.
    const std::string without_data = "{\"data\":null,\"extensions\":{\"echo\":\"" + json_escaped(key) + std::string(300, 'z') + "\"}}";
    // The size of the pretty-printed tree of the unredacted reply, which the note reports as the
    // whole length.
    const std::size_t indented = serde::to_json(*serde::from_json<serde::Value>(without_data), true)->size();
    EXPECT_EQ(failure(without_data).message(),
              "Query failed: missing data\nRaw response: {\n  \"data\": null,\n  \"extensions\": {\n    \"echo\": \"[redacted]" +
                  std::string(41, 'z') + note + std::to_string(indented) + " bytes long)");
}

// A reply's GraphQL errors are kept under "GraphQL errors returned" and redacted only when the
// cause is read: by then the reply and the secrets it was read with may be gone, and each copy
// of the error reads the same redacted chain, however the errors quote the key.
TEST(LedraGraphqlReplies, TheErrorsAreRedactedWhenTheCauseIsRead) {
    // No quote or backslash this time, so the key appears raw in messages unless redacted.
    const std::string key = "k3y-SECRET-0123456789";
    const struct {
        std::string errors;
        std::vector<std::string> chain;
    } cases[] = {
        {"[{\"message\":\"bad key k3y-SECRET-0123456789\"}]", {"<query>:0:0: bad key [redacted]"}},
        {"[{\"message\":\"a\",\"path\":[\"k3y-SECRET-0123\",2],\"locations\":[{\"line\":1,\"column\":7}]},"
         "{\"message\":\"k3y\\\\u002dSECRET-0123456789\"}]",
         {"<query>:0:0: [redacted]", "[redacted]/2:1:7: a"}},
        {"[]", {"Unknown error"}},
    };
    for (const auto& c : cases) {
        // The error outlives the block holding the secrets and the reply, so reading its chain
        // afterwards shows that redaction needs neither.
        std::optional<LedraError> error;
        {
            const std::vector<Secret> secrets = {key};
            auto got = read_graphql_reply<TokenReply>(GraphqlReply{ReplyText("{\"errors\":" + c.errors + "}"), secrets, 0});
            ASSERT_FALSE(got) << c.errors;
            error = got.error();
        }
        // The copy is taken before either chain is read, and must redact the same on its own.
        const LedraError copy = *error;
        std::vector<std::string> chain = {"GraphQL errors returned"};
        chain.insert(chain.end(), c.chain.begin(), c.chain.end());
        // The message is only the heading; the errors appear only in the chain.
        EXPECT_EQ(error->message(), "GraphQL errors returned");
        EXPECT_EQ(copy.chain(), chain) << c.errors;
        EXPECT_EQ(error->chain(), chain) << c.errors;
    }
}

// Every member is written, absent ones as null, under the names the variables use, such as
// _blockchain and exclusive_upper_bound.
TEST(LedraGraphqlReplies, VariablesAreWrittenWholeWithNulls) {
    EXPECT_EQ(*serde::to_json(BlocksFromIntervalVariables{"Ethereum", {}, {}, {}, {}}),
              "{\"_blockchain\":\"Ethereum\",\"begin\":null,\"end\":null,\"limit\":null,\"offset\":null}");
    EXPECT_EQ(*serde::to_json(CompoundV2MarketCallsVariables{{"0xa", "0xb"}, "2021-01-01 00:00:00 UTC", {}, 10, 0}),
              "{\"markets\":[\"0xa\",\"0xb\"],\"begin\":\"2021-01-01 00:00:00 UTC\",\"end\":null,\"limit\":10,\"offset\":0}");
    EXPECT_EQ(*serde::to_json(CompoundV2MarketSnapshotVariables{"0xc", true, {}}),
              "{\"market\":\"0xc\",\"exclusive_upper_bound\":true,\"at\":null}");
    EXPECT_EQ(*serde::to_json(CompoundV2MarketBorrowIndexVariables{"0xc", "AccrueInterest", "1"}),
              "{\"market\":\"0xc\",\"event_type\":\"AccrueInterest\",\"at\":\"1\"}");
    EXPECT_EQ(*serde::to_json(UniswapV3TokenPairPoolsVariables{"WETH", {}}), "{\"token0\":\"WETH\",\"token1\":null}");
}

}  // namespace
}  // namespace orv::ledra
