// The token, block and Compound v2 reference queries over the GraphQL service: the body each
// query posts, the rows each reads back, and how each fails on a reply it cannot use.

#include <gtest/gtest.h>

#include <functional>

#include "access_servers.hpp"
#include "ledra/queries/reference_queries.hpp"
#include "ledra/queries/token_queries.hpp"
#include "queries_test_util.hpp"
#include "serde/json_writer.hpp"

namespace orv::ledra {
namespace {

using finance::Blockchain;
using testing::GraphqlServer;
using namespace queries_test;

// Fixture that shares one GraphqlServer across every test in the suite; each test reads the
// server's most recent request, so a comparison only holds if it comes right after the call that
// made that request.
class LedraQueriesGraphql : public ::testing::Test {
protected:
    // The server is built once per suite, not per test.
    static void SetUpTestSuite() { server_ = new GraphqlServer(); }
    static void TearDownTestSuite() {
        // The pointer is reset to null after deletion so a later SetUp sees a missing server
        // instead of a freed one.
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override {
        // A port of 0 is taken as the sign that the server never bound. GTEST_FAIL is fatal, so a
        // test body does not run against a dead server.
        if (!server_ || server_->port() == 0) GTEST_FAIL() << "the GraphQL test server did not start";
    }
    static ConnectionDescriptor proxy(const std::string& path = "/graphql") {
        // Points the query at the shared server's URL for the given path, with no second setting.
        return EndpointDescriptor{server_->url(path), std::nullopt};
    }
    // Settings whose service answers every request with this body.
    static ConnectionDescriptor replying(std::string_view body, std::string_view content_type = "application/json") {
        // Body and content type are both percent-encoded into the URL, so quotes, braces,
        // byte-order marks and zero bytes reach the server unchanged and come back as the reply.
        return proxy("/raw/" + percent_encoded(body) + "?type=" + percent_encoded(content_type));
    }
    // The second element of the last request is its body, which the tests compare byte for byte.
    static std::string last_body() { return server_->last_request().second; }

    static GraphqlServer* server_;
};
// Out-of-class definition of the static pointer; it stays null until the suite starts.
GraphqlServer* LedraQueriesGraphql::server_ = nullptr;

// Builds the body a query is expected to post. The document is escaped as a JSON string, but
// `variables` is spliced in verbatim, so it must already be JSON text. The key order, query then
// variables, must match the posted bytes exactly.
std::string body_of(std::string_view document, const std::string& variables) {
    std::string out = "{\"query\":";
    serde::append_json_string(out, document);
    return out + ",\"variables\":" + variables + "}";
}

// A user's text names a token by address only when it is "0x" and exactly 40 hexadecimal digits.
TEST(LedraTokenDescriptor, FromText) {
    // Forty hex digits in mixed case; a successful parse must give back all lower case.
    const std::string digits = "a0B86991c6218b36c1d19d4a2e9eb0ce3606eB48";
    // Each case gives the text, whether it must parse as an address, and what to_string must
    // print. The rejected cases are 39 digits, 41 digits, 39 digits plus a non-hex 'g' (40
    // characters), an upper-case "0X" prefix, no prefix, a short value, empty text and a symbol.
    // Every rejected text is printed back unchanged.
    const struct {
        std::string text;
        bool address;
        std::string sent;
    } cases[] = {
        {"0x" + digits, true, "0xa0b86991c6218b36c1d19d4a2e9eb0ce3606eb48"},
        {"0x" + digits.substr(1), false, "0x" + digits.substr(1)},
        {"0x" + digits + "0", false, "0x" + digits + "0"},
        {"0x" + digits.substr(1) + "g", false, "0x" + digits.substr(1) + "g"},
        {"0X" + digits, false, "0X" + digits},
        {digits, false, digits},
        {"0x1234", false, "0x1234"},
        {"", false, ""},
        {"WETH", false, "WETH"},
    };
    for (const auto& c : cases) {
        const TokenDescriptor d = TokenDescriptor::from_text(c.text);
        // Holding an EthAddr is what marks the text as read as an address; the text is streamed so
        // a failure names its case.
        EXPECT_EQ(std::holds_alternative<sim::EthAddr>(d.value), c.address) << c.text;
        EXPECT_EQ(d.to_string(), c.sent);
    }
}

TEST_F(LedraQueriesGraphql, EachQueryPostsItsDocumentAndVariables) {
    // Upper-case input checks that the posted descriptor is lower-cased.
    const std::string upper_address = "0xA0B86991C6218B36C1D19D4A2E9EB0CE3606EB48";
    // `call` runs one query and renders its result with `shown`; `document` and `variables` are
    // what its posted body must contain.
    const struct Case {
        std::function<std::string()> call;
        std::string_view document;
        std::string variables;
    } cases[] = {
        {[&] { return shown(token_info(proxy(), Blockchain::Ethereum, TokenDescriptor::symbol("USDC"))); },
         kTokenInfoDocument, R"({"_blockchain":"Ethereum","descriptor":"USDC"})"},
        // An address is sent in lower case, whatever case it was written in.
        {[&] { return shown(token_info(proxy(), Blockchain::Ethereum, TokenDescriptor::from_text(upper_address))); },
         kTokenInfoDocument, R"({"_blockchain":"Ethereum","descriptor":"0xa0b86991c6218b36c1d19d4a2e9eb0ce3606eb48"})"},
        {[&] { return shown(token_info(proxy(), Blockchain::Ethereum, TokenDescriptor::symbol("a \"b\" \\ \n;'"))); },
         kTokenInfoDocument, R"({"_blockchain":"Ethereum","descriptor":"a \"b\" \\ \n;'"})"},
        {[&] { return shown(all_token_info(proxy(), Blockchain::Ethereum)); }, kAllTokenInfoDocument,
         R"({"_blockchain":"Ethereum"})"},
        {[&] { return shown(blocks_from_interval(proxy(), Blockchain::Ethereum, {}, {}, {}, {})); },
         kBlocksFromIntervalDocument, R"({"_blockchain":"Ethereum","begin":null,"end":null,"limit":null,"offset":null})"},
        {[&] {
             // A block number is sent as a decimal string ("17000000") and a time as "YYYY-MM-DD
             // hh:mm:ss UTC"; a given limit is a JSON number, and an absent offset is null.
             return shown(blocks_from_interval(proxy(), Blockchain::Ethereum, BlockNumberOrTimestamp{17000000u},
                                               BlockNumberOrTimestamp{UtcTime::from_civil(2023, 1, 31, 0, 0, 0)}, 100u, {}));
         },
         kBlocksFromIntervalDocument,
         R"({"_blockchain":"Ethereum","begin":"17000000","end":"2023-01-31 00:00:00 UTC","limit":100,"offset":null})"},
        {[&] {
             // Edge values. A 1 ns fraction prints all nine digits, ".000000001". Year 10000 gets
             // a leading '+'. A limit of 0 is sent as 0, not null. The offset 4294967295 is the
             // largest 32-bit unsigned value.
             return shown(blocks_from_interval(proxy(), Blockchain::Ethereum,
                                               BlockNumberOrTimestamp{UtcTime::from_civil(2023, 1, 1, 0, 0, 0, 1)},
                                               BlockNumberOrTimestamp{UtcTime::from_civil(10000, 1, 1, 0, 0, 0)}, 0u,
                                               4294967295u));
         },
         kBlocksFromIntervalDocument,
         R"({"_blockchain":"Ethereum","begin":"2023-01-01 00:00:00.000000001 UTC","end":"+10000-01-01 00:00:00 UTC","limit":0,"offset":4294967295})"},
        {[&] { return shown(compound_v2_globals(proxy(), {}, {})); }, kCompoundV2GlobalsDocument,
         R"({"begin":null,"end":null})"},
        {[&] {
             // 500000000 ns prints as ".500", not ".500000000", so the fraction's width depends on
             // its value.
             return shown(compound_v2_globals(proxy(), BlockNumberOrTimestamp{17000000u},
                                              BlockNumberOrTimestamp{UtcTime::from_civil(2023, 1, 31, 0, 0, 0, 500000000)}));
         },
         kCompoundV2GlobalsDocument, R"({"begin":"17000000","end":"2023-01-31 00:00:00.500 UTC"})"},
        {[&] { return shown(compound_v2_market_list(proxy())); }, kCompoundV2MarketListDocument, "{}"},
    };
    // Cases run in order; each call posts one request, and last_body is read before the next
    // case's call replaces it.
    for (const Case& c : cases) {
        const std::string result = c.call();
        // `shown` renders a failure as text starting with "error", so a failed query is caught
        // here before its body is compared.
        EXPECT_FALSE(result.starts_with("error")) << result;
        EXPECT_EQ(last_body(), body_of(c.document, c.variables));
    }

    // The whole body of one query, as published.
    ASSERT_TRUE(all_token_info(proxy(), Blockchain::Ethereum));
    // The exact posted bytes, including the document's newlines and indentation; any change to
    // that layout changes this body.
    EXPECT_EQ(last_body(),
              R"({"query":"\n    query($_blockchain: String!) {\n        allTokenInfo(blockchain: $_blockchain) {\n            address\n            name\n            symbol\n            decimals\n            verified\n        }\n    }","variables":{"_blockchain":"Ethereum"}})");
}

TEST_F(LedraQueriesGraphql, RowsOfTheService) {
    // expected_rows holds the rows the test server answers with, keyed by query name.
    EXPECT_EQ(shown(token_info(proxy(), Blockchain::Ethereum, TokenDescriptor::symbol("USDC"))), expected_rows("token_info"));
    EXPECT_EQ(shown(all_token_info(proxy(), Blockchain::Ethereum)), expected_rows("all_token_info"));
    EXPECT_EQ(shown(blocks_from_interval(proxy(), Blockchain::Ethereum, {}, {}, {}, {})), expected_rows("blocks_from_interval"));
    EXPECT_EQ(shown(compound_v2_globals(proxy(), {}, {})), expected_rows("compound_v2_globals"));
    EXPECT_EQ(shown(compound_v2_market_list(proxy())), expected_rows("compound_v2_market_list"));
    // No token is a result, not an error.
    EXPECT_EQ(shown(token_info(proxy(), Blockchain::Ethereum, TokenDescriptor::symbol("NOPE"))), "null");
}

// Replies each query cannot use, and the error it ends with.
TEST_F(LedraQueriesGraphql, RepliesThatFailAQuery) {
    // A timestamp and an address, both already quoted as JSON values, for building replies.
    const std::string t = "\"2024-01-01T00:00:00Z\"";
    const std::string a = "\"0x5d3a536e4d6dbd6114cc1ead35777bab948e3643\"";
    // Each helper sends the given text as the whole reply and renders what the query makes of it.
    auto token = [&](const std::string& body) {
        return shown(token_info(replying(body), Blockchain::Ethereum, TokenDescriptor::symbol("X")));
    };
    auto tokens = [&](const std::string& body) { return shown(all_token_info(replying(body), Blockchain::Ethereum)); };
    auto blocks = [&](const std::string& body) {
        return shown(blocks_from_interval(replying(body), Blockchain::Ethereum, {}, {}, {}, {}));
    };
    auto globals = [&](const std::string& body) { return shown(compound_v2_globals(replying(body), {}, {})); };
    auto markets = [&](const std::string& body) { return shown(compound_v2_market_list(replying(body))); };
    // Builds a one-row, column-oriented market list. The two address arguments are inserted
    // verbatim as JSON values, so they must carry their own quotes.
    auto market_list = [&](const std::string& market, const std::string& underlying) {
        return markets(R"({"data":{"compoundV2MarketList":{"symbol":["cX"],"underlyingSymbol":[null],"marketAddress":[)" +
                       market + R"(],"underlyingAddress":[)" + underlying + "]}}}");
    };
    // All queries run while the array is initialized, before any comparison. The raw response is
    // echoed pretty-printed with two-space indent, while "{}" stays compact. An empty "errors"
    // list still fails a reply that has data, while a null or missing field under data yields
    // "null". Echoed JSON has its keys sorted and, past a length, is cut off with a note of its
    // full size (121 bytes here). The largest i64 is accepted and a +01:00 offset is converted to
    // UTC, while -1 and 1.5 are rejected. "5e-1" is normalized to "0.5", but "1.080" keeps its
    // trailing zero.
    const struct {
        std::string got, expected;
    } cases[] = {
        // Every query: no data, an errors list, a reply of the wrong shape.
        {token(R"({"data":null})"), "error: Query failed: missing data\nRaw response: {\n  \"data\": null\n}"},
        {tokens("{}"), "error: Query failed: missing data\nRaw response: {}"},
        {blocks(R"({"data":null,"extensions":{"cost":1}})"),
         "error: Query failed: missing data\nRaw response: {\n  \"data\": null,\n  \"extensions\": {\n    \"cost\": 1\n  }\n}"},
        {globals(R"({"data":{"compoundV2Globals":{"timestamp":[],"closeFactor":[],"liquidationIncentive":[]}},"errors":[]})"),
         "error: GraphQL errors returned"},
        {markets("[]"), "error: Failed to deserialize response. Error: invalid length 0, expected struct Response with 3 "
                        "elements\nJSON: []"},
        {token(R"({"data":{"tokenInfo":null}})"), "null"},
        {token(R"({"data":{}})"), "null"},
        // token_info: the address must be "0x" and 40 hexadecimal digits.
        {token(R"({"data":{"tokenInfo":{"address":"a0b86991c6218b36c1d19d4a2e9eb0ce3606eb48","decimals":6,"verified":true}}})"),
         "error: input string has an invalid prefix"},
        {token(R"({"data":{"tokenInfo":{"address":"0x01","decimals":18.0,"verified":true}}})"),
         "error: Failed to deserialize response. Error: invalid type: floating point `18.0`, expected u8\nJSON: "
         "{\"data\":{\"tokenInfo\":{\"address\":\"0x01\",\"decimals\":18.0,\"verified\":true}}}"},
        {token(R"({"data":{"tokenInfo":{"address":"0x01","decimals":-1,"verified":true}}})"),
         "error: Failed to deserialize response. Error: invalid value: integer `-1`, expected u8\nJSON: "
         "{\"data\":{\"tokenInfo\":{\"address\":\"0x01\",\"decimals\":-1,\"verified\":true}}}"},
        // all_token_info: one bad address fails the whole list.
        {tokens(R"({"data":{"allTokenInfo":{"address":["0x0000000000000000000000000000000000000001","0x00000000000000000000000000000000000000g1"],)"
                R"("name":[null,null],"symbol":[null,null],"decimals":[1,2],"verified":[true,false]}}})"),
         "error: Invalid byte g at position 38"},
        {tokens(R"({"data":{"allTokenInfo":{"address":[],"name":[],"symbol":[],"decimals":[],"verified":[]}}})"), "[]"},
        // blocks_from_interval: block numbers are checked, never wrapped.
        {blocks(R"({"data":{"blocksFromInterval":{"number":[1,-1],"timestamp":[)" + t + "," + t + "]}}}"),
         "error: error occurred while decoding field number[1]: out of range integral type conversion attempted"},
        {blocks(R"({"data":{"blocksFromInterval":{"number":[1.5],"timestamp":[)" + t + "]}}}"),
         "error: Failed to deserialize response. Error: invalid type: floating point `1.5`, expected i64\nJSON: "
         "{\"data\":{\"blocksFromInterval\":{\"number\":[1.5],\"timestamp\":[\"2024-01-01T00:00:00Z\"]}}}"},
        {blocks(R"({"data":{"blocksFromInterval":{"number":[9223372036854775807],"timestamp":["2024-01-01 01:00:00+01:00"]}}})"),
         R"([{"number":9223372036854775807,"timestamp":"2024-01-01T00:00:00Z"}])"},
        {blocks(R"({"data":{"blocksFromInterval":{"number":[1,2],"timestamp":[)" + t + "]}}}"),
         "error: columns of unequal length in GQlBlocksFromInterval: `number` has 2 entries, `timestamp` has 1"},
        // compound_v2_globals: decimals are texts, parsed exactly.
        {globals(R"({"data":{"compoundV2Globals":{"timestamp":[)" + t + "," + t +
                 R"(],"closeFactor":["5e-1","0.5"],"liquidationIncentive":["1.08",""]}}})"),
         "error: Failed to parse empty string"},
        {globals(R"({"data":{"compoundV2Globals":{"timestamp":[)" + t +
                 R"(],"closeFactor":[0.5],"liquidationIncentive":["1.08"]}}})"),
         "error: Failed to deserialize response. Error: invalid type: floating point `0.5`, expected a string\nJSON: "
         "{\"data\":{\"compoundV2Globals\":{\"closeFactor\":[0.5],\"liquidationIncentive\":[\"1.08\"],\"timestamp\":[\"2024"
         "\xE2\x80\xA6 (truncated; was 121 bytes long)"},
        {globals(R"({"data":{"compoundV2Globals":{"timestamp":[)" + t +
                 R"(],"closeFactor":["5e-1"],"liquidationIncentive":["1.080"]}}})"),
         R"([{"timestamp":"2024-01-01T00:00:00Z","close_factor":"0.5","liquidation_incentive":"1.080"}])"},
        // compound_v2_market_list: each address checked, the market's first.
        {market_list(a, "\"0x6B175474E89094C44Da98b954EedeAC495271d0F\""),
         R"([{"symbol":"cX","underlying_symbol":null,"market_address":"0x5d3a536e4d6dbd6114cc1ead35777bab948e3643",)"
         R"("underlying_address":"0x6b175474e89094c44da98b954eedeac495271d0f"}])"},
        {market_list("\"0x5d3a536e4d6dbd6114cc1ead35777bab948e364\"", "\"nope\""),
         "error: input string has an invalid number of bytes"},
        {market_list(a, "\"0x5d3a536e4d6dbd6114cc1ead35777bab948e36430\""),
         "error: input string has an invalid number of bytes"},
        {market_list(a, "\"5d3a536e4d6dbd6114cc1ead35777bab948e3643\""), "error: input string has an invalid prefix"},
        {markets(R"({"data":{"compoundV2MarketList":{"symbol":[],"underlyingSymbol":[],"marketAddress":[]}}})"),
         "error: Failed to deserialize response. Error: missing field `underlyingAddress`\nJSON: "
         "{\"data\":{\"compoundV2MarketList\":{\"marketAddress\":[],\"symbol\":[],\"underlyingSymbol\":[]}}}"},
    };
    // When both addresses in a row are bad, the error is the market address's: 39 digits give
    // "invalid number of bytes" before "nope" is looked at.
    for (const auto& c : cases) EXPECT_EQ(c.got, c.expected);
}

// A reply that starts with a byte-order mark is read in the encoding the mark names, whatever
// its Content-Type says; the mark is not part of the text.
TEST_F(LedraQueriesGraphql, RepliesWithAByteOrderMark) {
    // Holds é as two UTF-8 bytes and one character beyond the 16-bit range as four, so every
    // encoding below must carry both.
    const std::string json = "{\"data\":{\"tokenInfo\":{\"address\":\"0x0000000000000000000000000000000000000001\","
                             "\"name\":\"caf\xC3\xA9 \xF0\x9F\x98\x80\",\"decimals\":6,\"verified\":false}}}";
    // Re-encodes `json` as UTF-16 behind its byte-order mark: FE FF for big-endian, FF FE for
    // little-endian. Only the two known multi-byte sequences are recognized; every other byte is
    // ASCII and becomes one unit.
    auto utf16 = [&](bool big_endian) {
        std::string out = big_endian ? "\xFE\xFF" : "\xFF\xFE";
        for (std::size_t i = 0; i < json.size();) {
            // The text is ASCII but for é and one character beyond the 16-bit range.
            std::vector<std::uint16_t> units;
            if (json.compare(i, 2, "\xC3\xA9") == 0) {
                units = {0x00E9};
                i += 2;
            } else if (json.compare(i, 4, "\xF0\x9F\x98\x80") == 0) {
                // Surrogate pair for U+1F600: 0x1F600 - 0x10000 = 0xF600; 0xD800 + (0xF600 >> 10)
                // = 0xD83D; 0xDC00 + (0xF600 & 0x3FF) = 0xDE00.
                units = {0xD83D, 0xDE00};
                i += 4;
            } else {
                // The cast is exact only because the remaining bytes are below 0x80.
                units = {static_cast<std::uint16_t>(json[i])};
                i += 1;
            }
            for (std::uint16_t u : units) {
                // Splits each unit into high and low bytes; only the order in which they are
                // appended depends on the endianness.
                const char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
                out += big_endian ? std::string{hi, lo} : std::string{lo, hi};
            }
        }
        return out;
    };
    const std::string expected = R"({"address":"0x0000000000000000000000000000000000000001","name":"café 😀","symbol":null,)"
                                 R"("decimals":6,"verified":false})";
    // UTF-8 with a mark under a plain type and under a conflicting Latin-1 charset, then UTF-16
    // little-endian, then big-endian under a conflicting utf-8 charset. All four must decode to
    // the same row.
    for (const auto& [body, type] : std::vector<std::pair<std::string, std::string>>{
             {"\xEF\xBB\xBF" + json, "application/json"},
             {"\xEF\xBB\xBF" + json, "application/json; charset=ISO-8859-1"},
             {utf16(false), "application/json"},
             {utf16(true), "application/json; charset=utf-8"}}) {
        // A symbol missing from the reply comes back as null in the rendered row.
        EXPECT_EQ(shown(token_info(replying(body, type), Blockchain::Ethereum, TokenDescriptor::symbol("X"))), expected)
            << type;
    }
    // Without a mark the charset holds; a lone surrogate becomes U+FFFD instead of failing.
    EXPECT_EQ(shown(token_info(replying(std::string("\xFF\xFE{\x00\"\x00\x00\xD8", 8), "application/json"), Blockchain::Ethereum,
                               TokenDescriptor::symbol("X"))),
              "error: Failed to parse response as JSON. Error: EOF while parsing a string at line 1 column 5\nBody: {\"\xEF\xBF\xBD");
}

}  // namespace
}  // namespace orv::ledra
