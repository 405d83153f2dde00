// The Compound v2 market snapshot, market calls and borrow index queries over the GraphQL
// service: the variables each query posts, and what each makes of the replies it gets.

#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "access_servers.hpp"
#include "ledra/queries/compound_v2_market_calls.hpp"
#include "ledra/queries/compound_v2_market_state.hpp"
#include "queries_compound_fixture.hpp"
#include "queries_test_util.hpp"
#include "serde/json_writer.hpp"

namespace orv::ledra {
namespace {

using compound_test::address;
using compound_test::kCDai;
using compound_test::kCEth;
using namespace queries_test;

using Point = std::optional<BlockNumberOrTimestamp>;

// Fixture for the GraphQL-path tests, sharing the suite's one test server. `replying` builds an
// endpoint whose reply body the test chooses, and `last_body` reads back what a query posted.
class LedraCompoundGraphql : public compound_test::ServiceSuite {
protected:
    void SetUp() override {
        // A port of 0 means the server did not start. GTEST_FAIL is a fatal failure inside SetUp,
        // so gtest skips the test body and the cases never run against a dead endpoint.
        if (!server_ || server_->port() == 0) GTEST_FAIL() << "the GraphQL test server did not start";
    }
    static ConnectionDescriptor replying(std::string_view body) {
        // The body is percent-encoded into the path so that quotes, braces and spaces survive in a
        // URL. The query string gives the content type as application/json. The reply tests rely
        // on the server answering with exactly this body.
        return proxy("/raw/" + percent_encoded(body) + "?type=application%2Fjson");
    }
    // The second member of the last request is its body: the JSON text the query posted. Only the
    // latest request is kept, so it must be read right after the query that sent it.
    static std::string last_body() { return server_->last_request().second; }
};

// A failure's text up to the quoted JSON, which the exchange's own tests pin.
std::string head(const std::string& shown_result) {
    // Cuts a failure at the first "\nJSON: " and keeps what comes before it, or keeps the whole
    // text if the marker is absent. For example, "error: X\nJSON: {...}" becomes "error: X".
    // Successful results hold no such marker and pass through unchanged.
    const auto json = shown_result.find("\nJSON: ");
    // The cut starts at the newline itself, so the kept head never ends in a trailing line break.
    return json == std::string::npos ? shown_result : shown_result.substr(0, json);
}

// A time with no fractional second: it is posted as "2024-01-02 03:04:05 UTC", with no fraction at
// all.
const UtcTime kNewYear = UtcTime::from_civil(2024, 1, 2, 3, 4, 5);
// Adds nanoseconds to kNewYear. The posted fraction is only as long as it needs to be: 250000000
// ns becomes ".250", and 1000 ns becomes ".000001".
UtcTime new_year_plus(std::uint32_t nanos) { return UtcTime::from_civil(2024, 1, 2, 3, 4, 5, nanos); }

// Each case is a closure that runs one query against the data-set service, paired with the
// document and variables that query should post. The loop then checks the exact request body,
// including member order, null bounds and string escaping.
TEST_F(LedraCompoundGraphql, EachQueryPostsItsVariables) {
    // The address is held as bytes: the case it was written in plays no part.
    const sim::EthAddr dai = address("0x5D3A536E4D6DBD6114CC1EAD35777BAB948E3643");
    // The market member expected in every snapshot and borrow index case: lower-case hexadecimal
    // with "0x", whatever case `dai` was written in.
    const std::string market = R"("market":"0x5d3a536e4d6dbd6114cc1ead35777bab948e3643")";
    // The outer lambdas return closures instead of running the query. Each query then runs inside
    // the loop, just before last_body() reads what it posted. The inner [=] copies `dai` and the
    // arguments, so the closures stay valid after the outer call returns.
    auto snapshot = [&](bool exclusive, Point at) {
        return [=] { return shown(compound_v2_market_snapshot(proxy(), dai, exclusive, at)); };
    };
    // The event type is taken by value and copied into the closure unchanged. This lets the cases
    // below send padded or quote-laden text and check that it arrives as given.
    auto borrow_index = [&](std::string event_type, Point at) {
        return [=] { return shown(compound_v2_market_borrow_index(proxy(), dai, event_type, at)); };
    };
    // The markets are copied into the closure in the caller's order, duplicates included; limit
    // and offset stay optional so their nulls can be checked.
    auto calls = [&](std::vector<sim::EthAddr> markets, BlockNumberOrTimestamp begin, Point end,
                     std::optional<std::uint32_t> limit, std::optional<std::uint32_t> offset) {
        return [=] { return shown(compound_v2_market_calls(proxy(), markets, begin, end, limit, offset)); };
    };
    // One expected request: the query to run, the GraphQL document it must send, and the variables
    // object as its exact JSON text.
    const struct {
        std::function<std::string()> call;
        std::string_view document;
        std::string variables;
    } cases[] = {
        // No bound is null, never left out; false is the JSON literal.
        {snapshot(false, std::nullopt), kCompoundV2MarketSnapshotDocument,
         "{" + market + R"(,"exclusive_upper_bound":false,"at":null})"},
        // A block number travels as the text of its digits.
        {snapshot(true, std::uint64_t{17000000}), kCompoundV2MarketSnapshotDocument,
         "{" + market + R"(,"exclusive_upper_bound":true,"at":"17000000"})"},
        {snapshot(true, kNewYear), kCompoundV2MarketSnapshotDocument,
         "{" + market + R"(,"exclusive_upper_bound":true,"at":"2024-01-02 03:04:05 UTC"})"},
        {snapshot(false, new_year_plus(250000000)), kCompoundV2MarketSnapshotDocument,
         "{" + market + R"(,"exclusive_upper_bound":false,"at":"2024-01-02 03:04:05.250 UTC"})"},
        {borrow_index("cErc20_evt_AccrueInterest", new_year_plus(1000)), kCompoundV2MarketBorrowIndexDocument,
         "{" + market + R"(,"event_type":"cErc20_evt_AccrueInterest","at":"2024-01-02 03:04:05.000001 UTC"})"},
        // The event type goes as it is: the service decides what it makes of it.
        {borrow_index("cErc20_evt_AccrueInterest ", std::nullopt), kCompoundV2MarketBorrowIndexDocument,
         "{" + market + R"(,"event_type":"cErc20_evt_AccrueInterest ","at":null})"},
        {borrow_index("x\"y'\\;", std::uint64_t{0}), kCompoundV2MarketBorrowIndexDocument,
         "{" + market + R"(,"event_type":"x\"y'\\;","at":"0"})"},
        // No market is an empty list (no market list is asked for); duplicates stay.
        {calls({}, std::uint64_t{500}, std::nullopt, std::nullopt, std::nullopt), kCompoundV2MarketCallsDocument,
         R"({"markets":[],"begin":"500","end":null,"limit":null,"offset":null})"},
        {calls({dai, address(kCEth), dai}, UtcTime::from_civil(2023, 1, 1, 0, 0, 0),
               UtcTime::from_civil(2023, 1, 1, 0, 0, 1, 500000000), 10u, 20u),
         kCompoundV2MarketCallsDocument,
         R"({"markets":["0x5d3a536e4d6dbd6114cc1ead35777bab948e3643","0x4ddc2d193948926d02f9b1fe9e1daa0718270ed5",)"
         R"("0x5d3a536e4d6dbd6114cc1ead35777bab948e3643"],"begin":"2023-01-01 00:00:00 UTC",)"
         R"("end":"2023-01-01 00:00:01.500 UTC","limit":10,"offset":20})"},
        // An offset alone: no default limit on this path.
        {calls({dai}, std::uint64_t{500}, std::uint64_t{600}, std::nullopt, 20u), kCompoundV2MarketCallsDocument,
         R"({"markets":["0x5d3a536e4d6dbd6114cc1ead35777bab948e3643"],"begin":"500","end":"600","limit":null,"offset":20})"},
    };
    // The order inside the loop matters: c.call() must finish before last_body(), which holds only
    // the most recent request.
    for (const auto& c : cases) {
        const std::string result = c.call();
        // A result starting with "error" would mean the service refused the request; the variables
        // are still compared so a refusal shows what was sent.
        EXPECT_FALSE(result.starts_with("error")) << result;
        // The document is escaped with the library's own JSON string writer, so the expectation
        // follows its escaping rather than hand-written escapes. The whole body must match:
        // "query" first, then "variables", with no whitespace.
        std::string body = "{\"query\":";
        serde::append_json_string(body, c.document);
        EXPECT_EQ(last_body(), body + ",\"variables\":" + c.variables + "}");
    }
}

// A reply whose root field holds these members, some replaced ("-" leaves a member out).
template <std::size_t N>
std::string root_reply(std::string_view root, const std::pair<const char*, const char*> (&members)[N],
                  const std::map<std::string, std::string>& changes) {
    // Writes {"data":{"<root>":{...}}} with members in the array's order. A value in `changes`
    // replaces the member's value, and "-" drops the member. Keys in `changes` that match no
    // member are ignored. For example, members a:1, b:2 with a set to "-" give
    // {"data":{"r":{"b":2}}}.
    std::string out = "{\"data\":{\"" + std::string(root) + "\":{";
    // `first` decides whether a comma comes before the member. Because it only flips once a member
    // is written, dropping the first member still gives no leading comma.
    bool first = true;
    for (const auto& [key, value] : members) {
        const auto change = changes.find(key);
        const std::string v = change == changes.end() ? value : change->second;
        if (v == "-") continue;
        out += (first ? "\"" : ",\"") + std::string(key) + "\":" + v;
        first = false;
    }
    return out + "}}}";
}

// A snapshot reply's record with some members replaced ("-" leaves a member out).
std::string snapshot_reply(const std::map<std::string, std::string>& changes) {
    // Reply values in the service's camelCase. The timestamp carries a +02:00 offset and
    // "reserves" is in exponent form, so the expected record shows the conversion to UTC
    // (10:00:00Z) and to plain digits ("5000").
    const std::pair<const char*, const char*> members[] = {
        {"timestamp", R"("2021-06-01T12:00:00+02:00")"}, {"eventBlockNumber", "12550000"}, {"eventIndex", "137"},
        {"underlyingDecimals", "18"}, {"underlyingPriceEth", R"("0.000384")"}, {"underlyingPriceUsd", R"("1.0012")"},
        {"cash", R"("0.0200")"}, {"exchangeRate", R"("0.0210862387640982")"}, {"collateralFactor", R"("0.75")"},
        {"reserveFactor", R"("0.15")"}, {"reserves", R"("5e3")"}, {"totalSupply", R"("38000000000.12345678")"},
        {"borrowRate", R"("0.0000000081")"}, {"totalBorrow", R"("1200000000")"}, {"supplyRate", R"("0.000000005")"},
        {"utilization", R"("0.71")"}, {"multiplier", R"("0.05")"}, {"baseRate", "null"},
        {"multiplierPerBlock", R"("0.0000000237823")"}, {"jumpMultiplierPerBlock", R"("1")"},
        {"blocksPerYear", R"("2102400")"}, {"kink", R"("0.8")"}, {"baseRatePerBlock", R"("-0.5")"}};
    return root_reply("compoundV2MarketSnapshot", members, changes);
}

// Each body is served as the reply to one snapshot query. Only the head of the shown result is
// compared, with the body streamed on a mismatch.
TEST_F(LedraCompoundGraphql, SnapshotReplies) {
    auto snapshot = [&](const std::string& body) {
        return shown(compound_v2_market_snapshot(replying(body), address(kCDai), false, std::nullopt));
    };
    // The expected record in snake_case, with the timestamp in UTC. Small decimals are shown in
    // exponent form: "0.0000000081" becomes "8.1E-9" and "0.0000000237823" becomes "2.37823E-8".
    const std::string record =
        R"({"timestamp":"2021-06-01T10:00:00Z","event_block_number":12550000,"event_index":137,"underlying_decimals":18,)"
        R"("underlying_price_eth":"0.000384","underlying_price_usd":"1.0012","cash":"0.0200",)"
        R"("exchange_rate":"0.0210862387640982","collateral_factor":"0.75","reserve_factor":"0.15","reserves":"5000",)"
        R"("total_supply":"38000000000.12345678","borrow_rate":"8.1E-9","total_borrow":"1200000000",)"
        R"("supply_rate":"5E-9","utilization":"0.71","multiplier":"0.05","base_rate":null,)"
        R"("multiplier_per_block":"2.37823E-8","jump_multiplier_per_block":"1","blocks_per_year":"2102400",)"
        R"("kink":"0.8","base_rate_per_block":"-0.5"})";
    // The prefix of failures raised while reading the reply into its type: missing members, wrong
    // JSON types, integers out of range. Failures in the conversions done after the reading carry
    // their own texts instead.
    const std::string bad_reply = "error: Failed to deserialize response. Error: ";
    const struct {
        std::string body, expected;
    } cases[] = {
        // The offset is applied (decimals: below).
        {snapshot_reply({}), record},
        // No record is a result, not an error.
        {R"({"data":{"compoundV2MarketSnapshot":null}})", "null"},
        {R"({"data":{}})", "null"},
        {snapshot_reply({{"kink", "-"}}), record.substr(0, record.find("\"kink\":")) + R"("kink":null,"base_rate_per_block":"-0.5"})"},
        {snapshot_reply({{"cash", "-"}}), bad_reply + "missing field `cash`"},
        {snapshot_reply({{"cash", "1.5"}}), bad_reply + "invalid type: floating point `1.5`, expected a string"},
        {snapshot_reply({{"underlyingDecimals", "256"}}), bad_reply + "invalid value: integer `256`, expected u8"},
        {snapshot_reply({{"eventIndex", "-1"}}), bad_reply + "invalid value: integer `-1`, expected u32"},
        {snapshot_reply({{"eventIndex", "4294967296"}}), bad_reply + "invalid value: integer `4294967296`, expected u32"},
        {snapshot_reply({{"eventBlockNumber", "12.0"}}), bad_reply + "invalid type: floating point `12.0`, expected i64"},
        // A list is read as the record's positional form, whose first value is the time.
        {R"({"data":{"compoundV2MarketSnapshot":[{"timestamp":"2021-06-01T10:00:00Z"}]}})",
         bad_reply + "invalid type: map, expected an RFC 3339 formatted date and time string"},
        // Conversions after the reading, in the record's order; the first failure ends it.
        {snapshot_reply({{"eventBlockNumber", "-1"}}),
         "error: error occurred while decoding field eventBlockNumber: out of range integral type conversion attempted"},
        {snapshot_reply({{"eventBlockNumber", "-1"}, {"cash", R"("x")"}}),
         "error: error occurred while decoding field eventBlockNumber: out of range integral type conversion attempted"},
        {snapshot_reply({{"cash", R"("")"}}), "error: Failed to parse empty string"},
        {snapshot_reply({{"cash", R"("1,5")"}, {"kink", R"("")"}}), "error: invalid digit found in string"},
        {snapshot_reply({{"kink", R"("")"}}), "error: Failed to parse empty string"},
        // The exchange's failures reach the caller as they are.
        {R"({"errors":[]})", "error: GraphQL errors returned"},
        {"{}", "error: Query failed: missing data\nRaw response: {}"},
    };
    // The failing body is streamed with each mismatch, since several cases share the same expected
    // text.
    for (const auto& c : cases) EXPECT_EQ(head(snapshot(c.body)), c.expected) << c.body;

    // Decimals keep the digits and the scale of their text: nothing is rounded or rescaled.
    auto read = compound_v2_market_snapshot(replying(snapshot_reply({})), address(kCDai), false, std::nullopt);
    // `read` holds both an outcome and an optional record. The check needs the query to succeed
    // and to find a record, because every dereference below relies on both.
    ASSERT_TRUE(read && *read);
    // Shows a decimal as its unscaled magnitude and its scale: value = magnitude × 10^-scale.
    // "0.0200" is 200 with scale 4, which keeps the trailing zero. "5e3" is 5 with scale -3.
    // "0.0000000081" is 81 with scale 10.
    const auto held = [](const BigDecimal& d) { return d.digits.magnitude.to_string() + " " + std::to_string(d.scale); };
    EXPECT_EQ(held((*read)->cash), "200 4");
    EXPECT_EQ(held((*read)->reserves), "5 -3");
    EXPECT_EQ(held((*read)->borrow_rate), "81 10");
    // "-0.5" is held as magnitude 5 with scale 1; the sign is a separate flag, checked on the next
    // line.
    EXPECT_EQ(held(*(*read)->base_rate_per_block), "5 1");
    EXPECT_TRUE((*read)->base_rate_per_block->digits.negative);
}

// The event type "AccrueInterest" is only posted here, so the reply alone decides the result. The
// SQL tests below refuse that same type.
TEST_F(LedraCompoundGraphql, BorrowIndexReplies) {
    auto borrow_index = [&](const std::string& body) {
        return shown(compound_v2_market_borrow_index(replying(body), address(kCDai), "AccrueInterest", std::nullopt));
    };
    // The block number and borrow index are inserted as raw JSON text, so callers quote strings
    // themselves. Passing 5 unquoted tests that a bare number is refused. The timestamp's +02:00
    // offset becomes 10:00:00Z in the record.
    auto reply = [](const std::string& block, const std::string& index) {
        return R"({"data":{"compoundV2MarketBorrowIndex":{"timestamp":"2021-06-01T12:00:00+02:00","blockNumber":)" +
               block + R"(,"borrowIndex":)" + index + "}}}";
    };
    // The borrow index is shown as [sign,[32-bit limbs, least significant first]]. For example,
    // 1050000000000000000 = 244472175 × 2^32 + 3593011200, which gives [1,[3593011200,244472175]].
    // Likewise "-5" gives [-1,[5]] and "-0" gives [0,[]].
    auto record = [](const std::string& index) {
        return R"({"timestamp":"2021-06-01T10:00:00Z","block_number":12549999,"borrow_index":)" + index + "}";
    };
    const std::string bad_reply = "error: Failed to deserialize response. Error: ";
    // The index text may carry a leading "+" or "-", and "_" between digits is skipped ("1_000" is
    // 1000). An empty text, a lone sign, an exponent, a space or a leading "_" is refused.
    const struct {
        std::string body, expected;
    } cases[] = {
        {reply("12549999", R"("1050000000000000000")"), record("[1,[3593011200,244472175]]")},
        {reply("12549999", R"("-5")"), record("[-1,[5]]")},
        {reply("12549999", R"("+5")"), record("[1,[5]]")},
        {reply("12549999", R"("1_000")"), record("[1,[1000]]")},
        {reply("12549999", R"("-0")"), record("[0,[]]")},
        {R"({"data":{"compoundV2MarketBorrowIndex":null}})", "null"},
        {R"({"data":{}})", "null"},
        {reply("12549999", R"("")"), "error: cannot parse integer from empty string"},
        {reply("12549999", R"("-")"), "error: cannot parse integer from empty string"},
        {reply("12549999", R"("1e18")"), "error: invalid digit found in string"},
        {reply("12549999", R"(" 5")"), "error: invalid digit found in string"},
        {reply("12549999", R"("_5")"), "error: invalid digit found in string"},
        {reply("-1", R"("x")"),
         "error: error occurred while decoding field blockNumber: out of range integral type conversion attempted"},
        {reply("9223372036854775808", R"("5")"),
         bad_reply + "invalid value: integer `9223372036854775808`, expected i64"},
        {reply("12.0", R"("5")"), bad_reply + "invalid type: floating point `12.0`, expected i64"},
        {reply("1", "5"), bad_reply + "invalid type: integer `5`, expected a string"},
        {R"({"data":{"compoundV2MarketBorrowIndex":[{"timestamp":"2021-06-01T10:00:00Z","blockNumber":1,"borrowIndex":"1"}]}})",
         bad_reply + "invalid type: map, expected an RFC 3339 formatted date and time string"},
        {R"({"data":{"compoundV2MarketBorrowIndex":{"timestamp":"2021-06-01T10:00:00Z","blockNumber":1}}})",
         bad_reply + "missing field `borrowIndex`"},
        {R"({"data":null,"errors":[{"message":"unknown event type","path":["compoundV2MarketBorrowIndex"]}]})",
         "error: GraphQL errors returned"},
    };
    // Same comparison as in the snapshot cases; the failing body is streamed with each mismatch.
    for (const auto& c : cases) EXPECT_EQ(head(borrow_index(c.body)), c.expected) << c.body;
}

// A calls reply: the eight columns, each a JSON array text.
std::string calls_reply(const std::map<std::string, std::string>& changes) {
    // The calls reply is columnar: each member is an array with one entry per row. Row one uses
    // the largest u32 trace index, an upper-case sender and a null value. Row two uses a
    // fractional-second time and a value with "_" that shows as "0x3e8".
    const std::pair<const char*, const char*> columns[] = {
        {"callName", R"(["MintCerc20","anything"])"},
        {"timestamp", R"(["2021-06-01T12:00:00+02:00","2021-06-01T10:00:12.5Z"])"},
        {"blockNumber", "[12550000,12550001]"},
        {"traceIndex", "[4294967295,0]"},
        {"from", R"(["0xC02AAA39B223FE8D0A0E5C4F27EAD9083C756CC2","0x0000000000000000000000000000000000000001"])"},
        {"marketAddress", R"(["0x5d3a536e4d6dbd6114cc1ead35777bab948e3643","0x4ddc2d193948926d02f9b1fe9e1daa0718270ed5"])"},
        {"data", R"([{"mintAmount":"1000"},{"any":[1,{"x":null}]}])"},
        {"value", R"([null,"1_000"])"},
    };
    // Shares root_reply, so "-" drops a whole column and a replacement swaps a whole array.
    return root_reply("compoundV2MarketCalls", columns, changes);
}

// Every calls query posts an empty market list and begin 1; only the reply varies.
TEST_F(LedraCompoundGraphql, CallsReplies) {
    // Unlike the other tests, each case's query runs while the cases array is built, so `got`
    // already holds the shown result when the loop compares it.
    auto calls = [&](const std::string& body) {
        return shown(compound_v2_market_calls(replying(body), {}, std::uint64_t{1}, std::nullopt, std::nullopt,
                                              std::nullopt));
    };
    // Replaces only the second row's value and keeps the first null. The cases then compare the
    // text from the last "value" onwards, which is that row's value and the closing brackets.
    auto values = [&](const std::string& second) { return calls(calls_reply({{"value", "[null," + second + "]"}})); };
    const std::string bad_reply = "error: Failed to deserialize response. Error: ";
    // 2^256 − 1, the largest value that fits; the next case adds one and must fail as too large.
    const std::string max = "115792089237316195423570985008687907853269984665640564039457584007913129639935";
    const struct {
        std::string got, expected;
    } cases[] = {
        // Rows in the service's order, names and arguments taken as they are, times in UTC.
        {calls(calls_reply({})),
         R"([{"call_name":"MintCerc20","timestamp":"2021-06-01T10:00:00Z","block_number":12550000,)"
         R"("trace_index":4294967295,"from":"0xc02aaa39b223fe8d0a0e5c4f27ead9083c756cc2",)"
         R"("market_address":"0x5d3a536e4d6dbd6114cc1ead35777bab948e3643","data":{"mintAmount":"1000"},"value":null},)"
         R"({"call_name":"anything","timestamp":"2021-06-01T10:00:12.500Z","block_number":12550001,"trace_index":0,)"
         R"("from":"0x0000000000000000000000000000000000000001","market_address":)"
         R"("0x4ddc2d193948926d02f9b1fe9e1daa0718270ed5","data":{"any":[1,{"x":null}]},"value":"0x3e8"}])"},
        {calls(R"({"data":{"compoundV2MarketCalls":{"callName":[],"timestamp":[],"blockNumber":[],"traceIndex":[],)"
               R"("from":[],"marketAddress":[],"data":[],"value":[]}}})"),
         "[]"},
        // The value: digits with "_" skipped, "" is 0, at most 256 bits; anything else fails.
        {values(R"("")").substr(values(R"("")").rfind("\"value\"")), R"("value":"0x0"}])"},
        {values("\"" + max + "\"").substr(values("\"" + max + "\"").rfind("\"value\"")),
         R"("value":"0xffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"}])"},
        {values(R"("115792089237316195423570985008687907853269984665640564039457584007913129639936")"),
         "error: the value is too large to fit the target type"},
        {values(R"("0x10")"), "error: digit 33 is out of range for base 10"},
        {values(R"("-1")"), "error: invalid digit: -"},
        {values(R"("1e3")"), "error: digit 14 is out of range for base 10"},
        {values("5"), bad_reply + "invalid type: integer `5`, expected a string"},
        // Addresses are "0x" and 40 digits, checked after the reading.
        {calls(calls_reply({{"from", R"(["c02aaa39b223fe8d0a0e5c4f27ead9083c756cc2","0x01"])"}})),
         "error: input string has an invalid prefix"},
        {calls(calls_reply({{"marketAddress", R"(["0x5d3a536e4d6dbd6114cc1ead35777bab948e3643","0x01"])"}})),
         "error: input string has an invalid number of bytes"},
        // Block numbers are never wrapped; a transaction index must fit 32 bits.
        {calls(calls_reply({{"blockNumber", "[1,-1]"}})),
         "error: error occurred while decoding field blockNumber[1]: out of range integral type conversion attempted"},
        {calls(calls_reply({{"traceIndex", "[0,-1]"}})), bad_reply + "invalid value: integer `-1`, expected u32"},
        {calls(calls_reply({{"traceIndex", "[0,4294967296]"}})),
         bad_reply + "invalid value: integer `4294967296`, expected u32"},
        {calls(calls_reply({{"blockNumber", "[1,2.0]"}})), bad_reply + "invalid type: floating point `2.0`, expected i64"},
        // Every column whole: an entry beyond the others still fails the reading, and columns of
        // unequal length are refused rather than cut to the shortest.
        {calls(calls_reply({{"traceIndex", "[0,1,-1]"}})), bad_reply + "invalid value: integer `-1`, expected u32"},
        {calls(calls_reply({{"value", "[null]"}})),
         "error: columns of unequal length in GQlCompoundV2MarketCallsTimeseries: `callName` has 2 entries, `value` has 1"},
        {calls(calls_reply({{"data", R"([{"mintAmount":"1000"},null])"}})),
         bad_reply + "invalid type: null, expected a map"},
        {calls(calls_reply({{"value", "null"}})), bad_reply + "invalid type: null, expected a sequence"},
        {calls(calls_reply({{"value", "-"}})), bad_reply + "missing field `value`"},
        {calls(R"({"data":{"compoundV2MarketCalls":null}})"),
         bad_reply + "invalid type: null, expected struct GQlCompoundV2MarketCallsTimeseries"},
        {calls(R"({"data":null})"), "error: Query failed: missing data\nRaw response: {\n  \"data\": null\n}"},
    };
    // Unlike the other loops, no body is streamed here: each case has already run, and a mismatch
    // shows only the two texts.
    for (const auto& c : cases) EXPECT_EQ(head(c.got), c.expected);
}

}  // namespace
}  // namespace orv::ledra
