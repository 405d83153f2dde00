#include <gtest/gtest.h>

#include <curl/curl.h>


#include "../sim/log_capture.hpp"
#include "access_servers.hpp"
#include "ledra/access/graphql.hpp"
#include "serde/codec.hpp"

namespace orv::ledra {
namespace {

// The reply data of the single-token query.
struct GqlToken {
    std::string address;
    std::optional<std::string> name;
    std::optional<std::string> symbol;
    std::uint8_t decimals = 0;
    bool verified = false;
    static const serde::StructDesc& serde_desc() {
        static const serde::StructDesc d{"GQlTokenInfo",
                                         {serde::field<&GqlToken::address>("address"), serde::field<&GqlToken::name>("name"),
                                          serde::field<&GqlToken::symbol>("symbol"),
                                          serde::field<&GqlToken::decimals>("decimals"),
                                          serde::field<&GqlToken::verified>("verified")}};
        return d;
    }
};
struct TokenData {
    std::optional<GqlToken> tokenInfo;
    static const serde::StructDesc& serde_desc() {
        static const serde::StructDesc d{"Data", {serde::field<&TokenData::tokenInfo>("tokenInfo")}};
        return d;
    }
};

const std::string kTokenQuery =
    "\n    query($_blockchain: String!,\n          $descriptor: String!) {\n        tokenInfo(blockchain: $_blockchain,\n"
    "                  descriptor: $descriptor) {\n            address\n            name\n            symbol\n"
    "            decimals\n            verified\n        }\n    }";

serde::Value token_variables(const std::string& descriptor) {
    return serde::Value(serde::Object{{"_blockchain", serde::Value("Ethereum")}, {"descriptor", serde::Value(descriptor)}});
}

using testing::GraphqlServer;

class LedraGraphql : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server_ = new GraphqlServer(); }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override {
        if (!server_ || server_->port() == 0) GTEST_FAIL() << "the GraphQL test server did not start";
        ::unsetenv("LEDRA_CORRELATION_ID");
    }

    EndpointDescriptor endpoint(const std::string& path, std::optional<std::string> key = std::nullopt) const {
        return EndpointDescriptor{server_->url(path), std::move(key)};
    }
    Result<TokenData, LedraError> token(const std::string& path, const std::string& descriptor = "USDC",
                                        std::optional<std::string> key = std::nullopt, GraphqlOptions options = {}) const {
        return post_graphql_query<TokenData>(endpoint(path, std::move(key)), kTokenQuery, token_variables(descriptor), options);
    }
    std::pair<std::map<std::string, std::string>, std::string> last_request() const { return server_->last_request(); }

    static GraphqlServer* server_;
};
GraphqlServer* LedraGraphql::server_ = nullptr;

TEST_F(LedraGraphql, AnsweredQueryAndWhatWasSent) {
    auto r = token("/graphql", "USDC", "k-123");
    ASSERT_TRUE(r) << r.error().chain_text();
    ASSERT_TRUE(r->tokenInfo);
    EXPECT_EQ(r->tokenInfo->address, "0xa0b86991c6218b36c1d19d4a2e9eb0ce3606eb48");
    EXPECT_EQ(r->tokenInfo->decimals, 6);
    EXPECT_TRUE(r->tokenInfo->verified);

    auto [headers, body] = last_request();
    EXPECT_EQ(headers["content-type"], "application/json");
    EXPECT_EQ(headers["authorization"], "k-123");
    EXPECT_EQ(headers["x-api-key"], "k-123");
    EXPECT_FALSE(headers.contains("x-correlation-id"));
    std::string expected_body = "{\"query\":";
    serde::append_json_string(expected_body, kTokenQuery);
    expected_body += ",\"variables\":{\"_blockchain\":\"Ethereum\",\"descriptor\":\"USDC\"}}";
    EXPECT_EQ(body, expected_body);

    // No key: neither header. An unknown token: data without a row.
    auto none = token("/graphql", "NOPE");
    ASSERT_TRUE(none) << none.error().chain_text();
    EXPECT_FALSE(none->tokenInfo);
    auto [h2, b2] = last_request();
    EXPECT_FALSE(h2.contains("authorization"));
    EXPECT_FALSE(h2.contains("x-api-key"));

    // Compressed and non-UTF-8 replies are read as text first.
    auto zipped = token("/gzip", "WETH");
    ASSERT_TRUE(zipped) << zipped.error().chain_text();
    EXPECT_EQ(zipped->tokenInfo->symbol, "WETH");
    EXPECT_NE(last_request().first["accept-encoding"].find("gzip"), std::string::npos);
    auto latin = post_graphql_query<serde::Value>(endpoint("/latin1"), "{x}", serde::Value(serde::Object{}));
    ASSERT_TRUE(latin) << latin.error().chain_text();
    EXPECT_EQ(*latin->get<serde::Object>()->at("tokenInfo").get<serde::Object>()->at("name").get<std::string>(),
              "caf\xc3\xa9");
}

TEST_F(LedraGraphql, CorrelationIdHeader) {
    struct Case {
        const char* value;
        std::optional<std::string> sent;
    };
    for (const Case& c : {Case{"  abc-1 \t", "abc-1"}, Case{"   ", ""}, Case{"\xe3\x80\x80id\xc2\xa0", "id"},
                          Case{nullptr, std::nullopt}}) {
        if (c.value)
            ::setenv("LEDRA_CORRELATION_ID", c.value, 1);
        else
            ::unsetenv("LEDRA_CORRELATION_ID");
        auto r = token("/graphql");
        ASSERT_TRUE(r) << r.error().chain_text();
        auto headers = last_request().first;
        if (c.sent) {
            ASSERT_TRUE(headers.contains("x-correlation-id")) << c.value;
            EXPECT_EQ(headers["x-correlation-id"], *c.sent);
        } else {
            EXPECT_FALSE(headers.contains("x-correlation-id"));
        }
    }
    ::unsetenv("LEDRA_CORRELATION_ID");
}

TEST_F(LedraGraphql, LineBreaksInHeaderValuesAreNeverSent) {
    ASSERT_TRUE(token("/graphql", "WETH"));
    const std::string before = last_request().second;
    auto key = token("/graphql", "USDC", "key\r\nX-Injected: yes");
    ASSERT_FALSE(key);
    EXPECT_EQ(key.error().message(), "Failed to send request");
    ASSERT_TRUE(key.error().cause());
    EXPECT_EQ(key.error().cause()->message(), "builder error: failed to parse header value");
    ::setenv("LEDRA_CORRELATION_ID", "id\nX-Injected: yes", 1);
    auto id = token("/graphql");
    ::unsetenv("LEDRA_CORRELATION_ID");
    ASSERT_FALSE(id);
    EXPECT_EQ(id.error().message(), "Failed to send request");
    EXPECT_EQ(last_request().second, before);  // nothing reached the server
    EXPECT_TRUE(build_graphql_request(EndpointDescriptor{"u", "tab\tis fine"}).invalid == std::nullopt);
}

TEST_F(LedraGraphql, StatusOtherThan200) {
    for (int code : {201, 204, 304, 404, 500, 599}) {
        auto r = token("/status/" + std::to_string(code));
        ASSERT_FALSE(r) << code;
        const std::string& m = r.error().message();
        const std::string reason = code == 201 ? "Created"
                                   : code == 204 ? "No Content"
                                   : code == 304 ? "Not Modified"
                                   : code == 404 ? "Not Found"
                                   : code == 500 ? "Internal Server Error"
                                                 : "<unknown status code>";
        EXPECT_EQ(m.rfind("Request failed with status: " + std::to_string(code) + " " + reason + "\nURL: " +
                              server_->url("/status/" + std::to_string(code)) + "\nHeaders: {",
                          0),
                  0u)
            << m;
        EXPECT_NE(m.find("\"x-test\": \"a \\\"quoted\\\" value\""), std::string::npos) << m;
        const bool has_body = code != 204 && code != 304;
        EXPECT_TRUE(m.ends_with(has_body ? "}\nBody: status " + std::to_string(code) + " body" : "}\nBody: ")) << m;
        EXPECT_EQ(r.error().cause(), nullptr);
    }
    // Redirects are not followed: the key would go along to wherever they point.
    auto moved = token("/redirect", "USDC", "secret-key");
    ASSERT_FALSE(moved);
    EXPECT_EQ(moved.error().message().rfind("Request failed with status: 302 Found\n", 0), 0u) << moved.error().message();

    // A password in the URL never shows.
    EndpointDescriptor with_password{"http://user:pa55word@127.0.0.1:" + std::to_string(server_->port()) + "/status/500",
                                     std::nullopt};
    auto r = post_graphql_query<TokenData>(with_password, kTokenQuery, token_variables("USDC"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message().find("pa55word"), std::string::npos) << r.error().message();
    EXPECT_NE(r.error().message().find("URL: http://user:***@127.0.0.1:"), std::string::npos) << r.error().message();
}

TEST_F(LedraGraphql, RepliesThatAreNotResults) {
    struct Case {
        std::string path, message;
        std::vector<std::string> causes;
    };
    const Case cases[] = {
        {"/reply/malformed",
         "Failed to parse response as JSON. Error: EOF while parsing a value at line 1 column 26\nBody: {\"data\": {\"tokenInfo\": nul",
         {}},
        {"/reply/null-data", "Query failed: missing data\nRaw response: {\"data\":null}", {}},
        {"/reply/empty-object", "Query failed: missing data\nRaw response: {}", {}},
        {"/reply/data-and-errors", "GraphQL errors returned", {"<query>:0:0: boom"}},
        {"/reply/empty-errors", "GraphQL errors returned", {"Unknown error"}},
        {"/reply/three-errors", "GraphQL errors returned", {":0:0: e3", "<query>:0:0: e2", "tokenInfo/0:2:3: e1"}},
        {"/reply/object-in-path",
         "Failed to deserialize response. Error: data did not match any variant of untagged enum PathFragment\n"
         "JSON: {\"errors\":[{\"message\":\"m\",\"path\":[{\"a\":1}]}]}",
         {}},
        {"/reply/big-index-in-path",
         "Failed to deserialize response. Error: data did not match any variant of untagged enum PathFragment\n"
         "JSON: {\"errors\":[{\"message\":\"m\",\"path\":[2147483648]}]}",
         {}},
        {"/reply/error-without-message",
         "Failed to deserialize response. Error: missing field `message`\nJSON: {\"errors\":[{\"path\":[\"x\"]}]}", {}},
        {"/reply/wrong-decimals",
         "Failed to deserialize response. Error: invalid value: integer `256`, expected u8\n"
         "JSON: {\"data\":{\"tokenInfo\":{\"address\":\"0x1\",\"decimals\":256,\"verified\":true}}}",
         {}},
    };
    for (const Case& c : cases) {
        auto r = token(c.path);
        ASSERT_FALSE(r) << c.path;
        EXPECT_EQ(r.error().message(), c.message) << c.path;
        std::vector<std::string> chain = r.error().chain();
        chain.erase(chain.begin());
        EXPECT_EQ(chain, c.causes) << c.path;
    }
    // An errors member that is null counts as absent.
    auto nulls = token("/reply/null-errors");
    ASSERT_TRUE(nulls) << nulls.error().chain_text();
    EXPECT_FALSE(nulls->tokenInfo);

    // Foreign text in a message is shortened and its control characters escaped.
    auto noisy = post_graphql_query<TokenData>(endpoint("/reply/control-characters"), "{x}", serde::Value(serde::Object{}));
    ASSERT_FALSE(noisy);
    const std::string& m = noisy.error().message();
    EXPECT_NE(m.find("\nBody: esc\\u001b cr\\u000d tab\t lf\n end"), std::string::npos) << m;
    EXPECT_TRUE(m.ends_with("\xE2\x80\xA6 (truncated; was 221 bytes long)")) << m;
}

TEST_F(LedraGraphql, StalledAndUnreachableServers) {
    // The default limit exists; the tests use a short one.
    EXPECT_EQ(GraphqlOptions{}.timeout, std::chrono::milliseconds(120000));
    GraphqlOptions quick{std::chrono::milliseconds(700), std::chrono::milliseconds(700)};
    auto stalled = token("/stall", "USDC", std::nullopt, quick);
    ASSERT_FALSE(stalled);
    EXPECT_EQ(stalled.error().message(), "Failed to send request");
    EXPECT_EQ(stalled.error().cause()->message().rfind("Timeout was reached", 0), 0u) << stalled.error().cause()->message();

    auto half = token("/stall-body", "USDC", std::nullopt, quick);
    ASSERT_FALSE(half);
    EXPECT_EQ(half.error().message(), "Failed to get response body");

    const std::string closed = "http://127.0.0.1:" + std::to_string(testing::closed_port()) + "/graphql";
    for (const std::string& url : {closed, std::string("not a url"), std::string("file:///etc/passwd"), std::string("")}) {
        auto r = post_graphql_query<TokenData>(EndpointDescriptor{url, std::nullopt}, kTokenQuery, token_variables("USDC"));
        ASSERT_FALSE(r) << url;
        EXPECT_EQ(r.error().message(), "Failed to send request") << url;
        ASSERT_TRUE(r.error().cause()) << url;
    }
}

TEST(LedraGraphqlTexts, TruncationForMessages) {
    const std::string hundred(100, 'a');
    EXPECT_EQ(truncate_for_message(hundred, 100), hundred);
    EXPECT_EQ(truncate_for_message(hundred + "b", 100), hundred + "\xE2\x80\xA6 (truncated; was 101 bytes long)");
    // A character is never split.
    EXPECT_EQ(truncate_for_message(std::string(98, 'a') + "\xE2\x82\xAC" + "tail", 100),
              std::string(98, 'a') + "\xE2\x80\xA6 (truncated; was 105 bytes long)");
    EXPECT_EQ(truncate_for_message("a\x1b" "b\rc\td\ne\x7f\xC2\x85", 100), "a\\u001bb\\u000dc\td\ne\\u007f\\u0085");
    // The test uses the character's own length: an escape may pass the limit by a few bytes.
    EXPECT_EQ(truncate_for_message(std::string(99, 'a') + "\x01" + "zz", 100),
              std::string(99, 'a') + "\\u0001\xE2\x80\xA6 (truncated; was 102 bytes long)");
}

TEST(LedraGraphqlTexts, ErrorForms) {
    GraphqlError e;
    e.message = "m";
    EXPECT_EQ(e.to_string(), "<query>:0:0: m");
    e.path = std::vector<PathFragment>{std::string("tokenInfo"), 0};
    e.locations = std::vector<GraphqlLocation>{{2, 3}, {9, 9}};
    EXPECT_EQ(e.to_string(), "tokenInfo/0:2:3: m");
    e.path = std::vector<PathFragment>{std::string("a/"), -1};
    e.locations = std::vector<GraphqlLocation>{};
    EXPECT_EQ(e.to_string(), "a//-1:0:0: m");
    EXPECT_EQ(graphql_errors_to_error(LedraError("top"), std::nullopt).chain(), std::vector<std::string>{"top"});

    EXPECT_EQ(redacted_url("https://u:p@h/x?y=1"), "https://u:***@h/x?y=1");
    EXPECT_EQ(redacted_url("https://u@h/x"), "https://u@h/x");
    EXPECT_EQ(redacted_url("https://h/p:q@r"), "https://h/p:q@r");
}

TEST(LedraGraphqlTexts, TheApiKeyIsNeverLogged) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto run = [] {
        std::FILE* capture = sim::log_test::start_log_capture();
        EndpointDescriptor e{"http://127.0.0.1:" + std::to_string(testing::closed_port()) + "/", "sekrit-key-value"};
        (void)exchange_graphql(e, "{ q }", serde::Value(serde::Object{{"v", serde::Value(1)}}));
        std::fflush(stdout);
        std::rewind(capture);
        std::string out;
        char buf[4096];
        for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, capture)) > 0;) out.append(buf, n);
        const bool ok = out.find("sekrit") == std::string::npos &&
                        out.find("DEBUG ledra_io::graphql_api: Set API key to [redacted]") != std::string::npos &&
                        out.find("DEBUG vuruvid::graphql_api: GraphQL query: { q }") != std::string::npos &&
                        out.find("DEBUG vuruvid::graphql_api: GraphQL variables: {\"v\":1}") != std::string::npos;
        std::fprintf(stderr, "%s", ok ? "log as expected" : ("unexpected log:\n" + out).c_str());
        std::exit(ok ? 0 : 1);
    };
    EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "log as expected");
}

}  // namespace
}  // namespace orv::ledra
