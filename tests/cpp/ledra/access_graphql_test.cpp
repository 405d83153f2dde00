#include <gtest/gtest.h>

#include <curl/curl.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "../sim/log_capture.hpp"
#include "access_servers.hpp"
#include "base/utf8.hpp"
#include "ledra/access/graphql.hpp"
#include "serde/codec.hpp"
#include "serde/value.hpp"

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
                                        std::optional<std::string> key = std::nullopt) const {
        return token_at(endpoint(path, std::move(key)), descriptor);
    }
    static Result<TokenData, LedraError> token_at(const EndpointDescriptor& e, const std::string& descriptor = "USDC") {
        return post_graphql_query<TokenData>(e, kTokenQuery, token_variables(descriptor));
    }
    // The message and its causes, one a line.
    static std::string outcome(const Result<TokenData, LedraError>& r) { return r ? "ok" : r.error().chain_text(); }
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
        {"/reply/null-data", "Query failed: missing data\nRaw response: {\n  \"data\": null\n}", {}},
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

TEST(LedraGraphqlLimits, FromTheSettings) {
    const GraphqlLimits defaults = GraphqlLimits::of(EndpointDescriptor{"u", std::nullopt});
    EXPECT_EQ(defaults.connect_timeout, std::chrono::seconds(15));
    EXPECT_EQ(defaults.stall_timeout, std::chrono::seconds(120));
    EXPECT_EQ(defaults.stall_rate, 1024u);
    EXPECT_EQ(defaults.max_reply_bytes, 1073741824u);
    EndpointDescriptor set{"u"};
    set.connect_timeout = 0;
    set.stall_timeout = 7;
    set.max_reply_bytes = 0;
    const GraphqlLimits given = GraphqlLimits::of(set);
    EXPECT_EQ(given.connect_timeout, std::chrono::seconds(0));
    EXPECT_EQ(given.stall_timeout, std::chrono::seconds(7));
    EXPECT_EQ(given.max_reply_bytes, 0u);
}

// The stall rule over long stretches of time, on a clock of our own: only a span of a whole
// window with too few bytes ends a request; a reply that keeps arriving is never cut, however
// long it lasts (the old limit cut every exchange at 120 s).
TEST(LedraGraphqlLimits, OnlyAStallEndsARequest) {
    using namespace std::chrono;
    using Clock = StallWatch::Clock;
    struct Case {
        const char* name;
        // Bytes that arrive at each tenth of a second (at t = i / 10 s), up to `seconds`.
        std::function<std::uint64_t(int tenth)> arrives;
        int seconds;
        std::optional<double> stalls_at;  // seconds; nothing when the reply is never cut
    };
    const Case cases[] = {
        {"2 KiB a second for ten minutes", [](int i) { return i % 10 == 0 ? 2048u : 0u; }, 600, std::nullopt},
        {"200 KiB every 100 s", [](int i) { return i % 1000 == 0 ? 204800u : 0u; }, 600, std::nullopt},
        {"100 KiB at once, then nothing", [](int i) { return i == 0 ? 102400u : 0u; }, 600, 127.5},
        {"500 bytes a second", [](int i) { return i % 10 == 0 ? 500u : 0u; }, 600, 127.5},
        {"nothing at all (a server that never answers)", [](int) { return 0u; }, 600, 120.0},
        {"fast for ten minutes, then nothing", [](int i) { return i < 6000 ? 10000u : 0u; }, 900, 727.5},
    };
    for (const Case& c : cases) {
        const Clock::time_point start{};
        StallWatch watch(seconds(120), 1024, start);
        std::uint64_t moved = 0;
        std::optional<double> stalled;
        for (int i = 0; i <= c.seconds * 10 && !stalled; ++i) {
            moved += c.arrives(i);
            if (watch.stalled(start + milliseconds(100 * i), moved)) stalled = i / 10.0;
        }
        if (!c.stalls_at) {
            EXPECT_FALSE(stalled) << c.name << ": stalled at " << *stalled;
        } else {
            ASSERT_TRUE(stalled) << c.name;
            // Never before a whole window with too few bytes, at most a sixteenth of it late.
            EXPECT_GE(*stalled, *c.stalls_at - 7.5) << c.name;
            EXPECT_LE(*stalled, *c.stalls_at) << c.name;
        }
    }
}

// The same against the test service, with a stall time of 1 s standing for the default 120 s:
// a reply that trickles for four stall times is read whole, one that stops or crawls is ended.
TEST_F(LedraGraphql, StalledRepliesEndLongOnesDoNot) {
    const std::string too_slow = "Operation too slow: fewer than 1024 bytes a second in 1 s";
    struct Case {
        std::string path;
        std::optional<std::uint32_t> stall_timeout;
        std::string outcome;
    };
    const Case cases[] = {
        // 40 pieces of 2 KiB, one every 0.1 s.
        {"/trickle?pieces=40&size=2048&every=0.1", 1, "ok"},
        {"/stall", 1, "Failed to send request\ncaused by: " + too_slow},
        {"/stall-body", 1, "Failed to get response body\ncaused by: " + too_slow},
        // 200 bytes every 0.3 s: it keeps coming, but too slowly.
        {"/trickle?pieces=8&size=200&every=0.3", 1, "Failed to get response body\ncaused by: " + too_slow},
        // A stall time of 0 is none.
        {"/trickle?pieces=8&size=200&every=0.3", 0, "ok"},
    };
    for (const Case& c : cases) {
        EndpointDescriptor e = endpoint(c.path);
        e.connect_timeout = 1;
        e.stall_timeout = c.stall_timeout;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(outcome(token_at(e)), c.outcome) << c.path;
        if (c.path.starts_with("/trickle?pieces=40")) {  // it did take four stall times
            EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(3900));
        }
    }
}

TEST_F(LedraGraphql, TheLimitsOfTheSettingsFileReachTheExchange) {
    auto settings = parse_connection_settings("[proxy]\nurl = \"" + server_->url("/stall-body") +
                                              "\"\nstall-timeout = 1\n");
    ASSERT_TRUE(settings) << settings.error().message();
    EXPECT_EQ(outcome(token_at(std::get<EndpointDescriptor>(*settings))),
              "Failed to get response body\ncaused by: Operation too slow: fewer than 1024 bytes a second in 1 s");
    auto capped = parse_connection_settings("[proxy]\nurl = \"" + server_->url("/large?bytes=2000") +
                                            "\"\nmax-reply-bytes = 1000\n");
    ASSERT_TRUE(capped) << capped.error().message();
    EXPECT_EQ(outcome(token_at(std::get<EndpointDescriptor>(*capped))), "reply larger than 1000 bytes");
}

TEST_F(LedraGraphql, UnreachableServers) {
    const std::string closed = "http://127.0.0.1:" + std::to_string(testing::closed_port()) + "/graphql";
    for (const std::string& url : {closed, std::string("not a url"), std::string("file:///etc/passwd"), std::string("")}) {
        auto r = post_graphql_query<TokenData>(EndpointDescriptor{url, std::nullopt}, kTokenQuery, token_variables("USDC"));
        ASSERT_FALSE(r) << url;
        EXPECT_EQ(r.error().message(), "Failed to send request") << url;
        ASSERT_TRUE(r.error().cause()) << url;
    }
}

// The service takes a burst of connections at once, as the tests open them (threads of a worker
// pool, several test processes): a connection its listen queue has no room for is not refused but
// waits for its client's next try of the handshake, a second later and then longer. Each client
// gives its connection half a second: far more than the handshake takes on the loopback (the
// kernel makes it, however busy the service is), less than the first try again.
TEST_F(LedraGraphql, TheServiceTakesABurstOfConnectionsAtOnce) {
    constexpr int kClients = 64;
    const std::string url = server_->url("/last-request");
    CURLM* multi = curl_multi_init();
    std::vector<CURL*> clients;
    for (int i = 0; i < kClients; ++i) {
        CURL* c = curl_easy_init();
        curl_easy_setopt(c, CURLOPT_URL, url.c_str());
        curl_easy_setopt(c, CURLOPT_FRESH_CONNECT, 1L);
        curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, 500L);
        curl_easy_setopt(c, CURLOPT_TIMEOUT, 60L);  // the answers wait for a busy service
        curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, +[](char*, std::size_t size, std::size_t n, void*) { return size * n; });
        curl_multi_add_handle(multi, c);
        clients.push_back(c);
    }
    for (int running = kClients; running > 0;) {
        curl_multi_perform(multi, &running);
        if (running > 0) curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    }
    // What each client got: the status of its answer, or why it had none.
    std::map<std::string, int> outcomes;
    int left = 0;
    while (CURLMsg* m = curl_multi_info_read(multi, &left)) {
        if (m->msg != CURLMSG_DONE) continue;
        long status = 0;
        curl_easy_getinfo(m->easy_handle, CURLINFO_RESPONSE_CODE, &status);
        ++outcomes[m->data.result == CURLE_OK ? std::to_string(status) : curl_easy_strerror(m->data.result)];
    }
    for (CURL* c : clients) {
        curl_multi_remove_handle(multi, c);
        curl_easy_cleanup(c);
    }
    curl_multi_cleanup(multi);
    EXPECT_EQ(outcomes, (std::map<std::string, int>{{"200", kClients}}));
}

// The reply is capped as sent and as inflated, while it arrives: a gzip bomb (16 MiB from 16 KiB)
// stops at the cap, even when its sender then goes quiet instead of ending the reply.
TEST_F(LedraGraphql, RepliesLargerThanTheCap) {
    const std::string too_large = "reply larger than 1048576 bytes";
    struct Case {
        std::string path;
        std::optional<std::uint64_t> cap;
        std::string outcome;
    };
    const Case cases[] = {
        {"/gzip-bomb?mib=16&hang=1", 1 << 20, too_large},
        {"/large?bytes=1048577", 1 << 20, too_large},             // told by its length
        {"/large?bytes=1048577&chunked=1", 1 << 20, too_large},   // found while reading
        {"/large?bytes=1048576&chunked=1", 1 << 20, "ok"},        // the cap itself is allowed
        {"/gzip-bomb?mib=16", std::nullopt, "ok"},                 // far below the default
        {"/large?bytes=3000000", 0, "ok"},                         // 0: no cap
    };
    for (const Case& c : cases) {
        EndpointDescriptor e = endpoint(c.path);
        e.max_reply_bytes = c.cap;
        e.stall_timeout = 30;
        EXPECT_EQ(outcome(token_at(e)), c.outcome) << c.path;
    }
}

// The cap counts the reply's text as well as its bytes: a body under the cap whose text passes
// it (a bad byte is the three bytes of U+FFFD, a Latin-1 byte past ASCII two, a UTF-16 unit up
// to three) is refused however it is framed, whatever its status; a text of the cap is not.
TEST_F(LedraGraphql, TextPastTheCapIsRefused) {
    const std::string too_large = "reply larger than 1048576 bytes";
    const std::string not_json = "Failed to parse response as JSON. Error: expected value at line 1 column 1\nBody: ";
    struct Case {
        std::string query, start, end;
    };
    const Case cases[] = {
        {"size=349526&fill=ff", too_large, ""},  // 1048578 bytes of text
        {"size=349526&fill=ff&chunked=1", too_large, ""},
        {"size=349525&fill=ff", not_json, "(truncated; was 1048575 bytes long)"},
        {"size=524289&fill=e9&charset=iso-8859-1", too_large, ""},
        {"size=524288&fill=e9&charset=iso-8859-1", not_json, "(truncated; was 1048576 bytes long)"},
        {"size=800000&fill=ff&start=%FF%FE", too_large, ""},
        {"size=400000&fill=ff&status=404", too_large, ""},
    };
    for (const Case& c : cases) {
        EndpointDescriptor e = endpoint("/bulk?" + c.query);
        e.max_reply_bytes = 1 << 20;
        const std::string got = outcome(token_at(e));
        EXPECT_EQ(got.rfind(c.start, 0), 0u) << c.query << ": " << got.substr(0, 200);
        EXPECT_TRUE(got.ends_with(c.end)) << c.query << ": " << got.substr(0, 200);
    }
}

// A reply refused for its status keeps only the head of its text that the message shows; the
// length the message gives is the whole text's.
TEST_F(LedraGraphql, RefusedRepliesKeepTheHeadTheirMessageShows) {
    std::string fffd33;
    for (int i = 0; i < 33; ++i) fffd33 += "\xEF\xBF\xBD";
    std::string e_acute50;
    for (int i = 0; i < 50; ++i) e_acute50 += "\xC3\xA9";
    struct Case {
        std::string query;
        std::optional<std::uint64_t> cap;
        std::string shown;
        std::size_t length;
    };
    const Case cases[] = {
        {"size=3000000&fill=78&status=500", std::nullopt, std::string(100, 'x'), 3000000},
        {"size=300000&fill=e9&status=503&charset=latin1", 1 << 20, e_acute50, 600000},
        {"size=300000&fill=ff&status=500&chunked=1", 1 << 20, fffd33, 900000},
    };
    for (const Case& c : cases) {
        EndpointDescriptor e = endpoint("/bulk?" + c.query);
        e.max_reply_bytes = c.cap;
        const std::string got = outcome(token_at(e));
        EXPECT_EQ(got.rfind("Request failed with status: 5", 0), 0u) << got.substr(0, 200);
        EXPECT_TRUE(got.ends_with("\nBody: " + c.shown + "\xE2\x80\xA6 (truncated; was " + std::to_string(c.length) +
                                  " bytes long)"))
            << got;
    }
}

// A byte-order mark names the encoding of the body and is dropped; without one, the charset of
// the Content-Type does (UTF-8 when it names none).
TEST_F(LedraGraphql, TheBodyIsReadInItsEncoding) {
    const std::string latin1 = "?type=application%2Fjson%3B%20charset%3Dlatin1";
    struct Case {
        std::string path, text;
    };
    const Case cases[] = {
        {"/raw/%EF%BB%BF%7B%7D", "{}"},
        {"/raw/%FF%FE%7B%00%7D%00", "{}"},
        {"/raw/%FE%FF%00%7B%00%7D", "{}"},
        {"/raw/%FF%FE%7B%00%7D%00" + latin1, "{}"},
        {"/raw/%7B%22a%22:%22%E9%22%7D" + latin1, "{\"a\":\"\xC3\xA9\"}"},
        {"/raw/%7B%22a%22:%22%E9%22%7D", "{\"a\":\"\xEF\xBF\xBD\"}"},
    };
    for (const Case& c : cases) {
        auto reply = exchange_graphql(endpoint(c.path), kTokenQuery, token_variables("USDC"));
        ASSERT_TRUE(reply) << c.path << ": " << reply.error().chain_text();
        EXPECT_EQ(reply->body.view(), c.text) << c.path;
    }
}

// The body arrives whole and in order however it is framed and capped, through the many
// growths of its text.
TEST_F(LedraGraphql, LargeBodiesArriveWhole) {
    struct Case {
        std::size_t bytes;
        bool chunked;
        std::optional<std::uint64_t> cap;
    };
    const Case cases[] = {
        {70u << 20, true, 0},               // no cap, no length: more than one 64 MiB piece
        {3000000, false, 0},                 // no cap: the announced length
        {3000000, true, std::nullopt},       // the default cap
        {3000000, false, std::uint64_t{3000000}},
    };
    for (const Case& c : cases) {
        EndpointDescriptor e = endpoint("/large?bytes=" + std::to_string(c.bytes) + (c.chunked ? "&chunked=1" : ""));
        e.max_reply_bytes = c.cap;
        auto reply = exchange_graphql(e, kTokenQuery, token_variables("USDC"));
        ASSERT_TRUE(reply) << reply.error().chain_text();
        const std::string head = "{\"data\":{\"tokenInfo\":null}}";
        const std::string_view body = reply->body;
        ASSERT_EQ(body.size(), c.bytes) << c.bytes;
        EXPECT_EQ(body.compare(0, head.size(), head), 0) << c.bytes;
        EXPECT_EQ(body.find_first_not_of(' ', head.size()), std::string::npos) << c.bytes;
    }
}

// A service that echoes the API key into a body that a message quotes: the key never shows,
// also when the 100-byte cut falls inside it.
TEST_F(LedraGraphql, AnEchoedKeyNeverShows) {
    const std::string key = "k3y-0123456789-abcdefgh";  // 23 bytes
    const std::string pretty_head = "{\n  \"data\": null,\n  \"extensions\": {\n    \"echo\": \"";
    struct Case {
        std::string path;
        std::string message_start;
    };
    const Case cases[] = {
        // The key at bytes 83 to 105 of the body: the cut at 100 would leave 17 of its bytes.
        {"/echo-key?before=83", "Request failed with status: 500 Internal Server Error\n"},
        {"/echo-key?before=83&status=200", "Failed to parse response as JSON. Error: "},
        {"/echo-key?json=1&before=" + std::to_string(90 - pretty_head.size()), "Query failed: missing data\nRaw response: "},
    };
    for (const Case& c : cases) {
        auto r = token(c.path, "USDC", key);
        ASSERT_FALSE(r) << c.path;
        const std::string& m = r.error().message();
        EXPECT_EQ(m.rfind(c.message_start, 0), 0u) << m;
        EXPECT_NE(m.find("[redacted]"), std::string::npos) << m;
        EXPECT_EQ(m.find(key.substr(0, 8)), std::string::npos) << m;
    }
}

// What a service quotes in its GraphQL errors, or in a value that does not read, stays in the
// error's causes and in the reader's message: redacted there as well, in every form the client
// sent or the settings wrote it.
TEST_F(LedraGraphql, EchoedSecretsInTheCauseChain) {
    EndpointDescriptor e = endpoint("/echo", std::string("k\"ey-KEYCORE42"));
    e.url = "http://alice:pw%2FPWCORE42@127.0.0.1:" + std::to_string(server_->port()) + "/echo?token=QCORE42-token";
    const std::string basic = "YWxpY2U6cHcvUFdDT1JFNDI=";  // base64 of "alice:pw/PWCORE42"
    const std::string echoes[] = {"k\"ey-KEYCORE42", "pw/PWCORE42", "pw%2FPWCORE42", basic, "QCORE42-token",
                                  "token=QCORE42-token"};
    for (const std::string where : {"errors", "field"}) {
        for (const std::string& echo : echoes) {
            server_->set_echo(where, echo);
            auto r = token_at(e);
            ASSERT_FALSE(r) << where << " " << echo;
            const std::string chain = r.error().chain_text();
            EXPECT_EQ(chain.find("CORE42"), std::string::npos) << chain;
            EXPECT_EQ(chain.find(basic), std::string::npos) << chain;
            EXPECT_NE(chain.find("[redacted]"), std::string::npos) << chain;
        }
    }
    server_->set_echo("errors", "k\"ey-KEYCORE42");
    EXPECT_EQ(outcome(token_at(e)),
              "GraphQL errors returned\ncaused by: <query>:0:0: then [redacted]\ncaused by: <query>:0:0: first [redacted]");
}

// Whatever a service puts at any place of a reply, each message of the failure's chain quotes a
// bounded piece of it, with the whole length.
TEST_F(LedraGraphql, EveryQuoteOfAReplyIsBounded) {
    const std::string echo(30000, 'q');  // what fits the echo service's request line
    for (const std::string where : {"status", "status-json", "header", "body", "errors", "error-path", "field", "missing"}) {
        server_->set_echo(where, echo);
        auto r = token("/echo");
        ASSERT_FALSE(r) << where;
        const std::string chain = r.error().chain_text();
        for (const std::string& m : r.error().chain()) EXPECT_LT(m.size(), 2000u) << where << ": " << m;
        EXPECT_NE(chain.find(std::string(50, 'q')), std::string::npos) << where << ": " << chain;
        EXPECT_NE(chain.find("(truncated; was "), std::string::npos) << where << ": " << chain;
    }
}

// The secrets of the settings in every form a service may quote them, from the table the
// Python tests use (tests/fixtures/ledra/secret_echoes.json, written by
// scripts/gen_secret_echoes.py). A provider shows the outermost message alone, so the GraphQL
// errors a reply lists are checked here: quoted in two errors' messages, in an error's path, in
// a value that does not read and in a reply without data, each echo `ECHO(<form>)END` must show
// as `ECHO([redacted])END` in every message of the chain, and the secret's first bytes nowhere.
TEST_F(LedraGraphql, EchoedSecretFormsInEveryMessageOfTheChain) {
    std::ifstream in(std::string(ORV_FIXTURES_DIR) + "/ledra/secret_echoes.json");
    std::stringstream text;
    text << in.rdbuf();
    const auto fixture = serde::from_json<serde::Value>(text.str());
    ASSERT_TRUE(fixture && fixture->get<serde::Object>()) << "secret_echoes.json";
    const serde::Object& root = *fixture->get<serde::Object>();
    auto field = [](const serde::Object& o, const char* key) -> const serde::Value& {
        static const serde::Value none;
        const auto it = o.find(key);
        return it == o.end() ? none : it->second;
    };
    auto str = [&](const serde::Object& o, const char* key) {
        const std::string* s = field(o, key).get<std::string>();
        return s ? *s : std::string();
    };
    auto count = [](const std::string& text, const std::string& part) {
        std::size_t n = 0;
        for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
        return n;
    };
    std::string url = str(root, "url");
    url.replace(url.find("{port}"), 6, std::to_string(server_->port()));
    const auto* kinds = field(root, "kinds").get<serde::Array>();
    ASSERT_TRUE(kinds && !kinds->empty());

    // where: the fewest echoes the chain holds (both errors quote it)
    const std::pair<std::string, std::size_t> places[] = {{"errors", 2}, {"error-path", 1}, {"field", 1}, {"missing", 1}};
    std::vector<std::string> failures;
    std::size_t cases = 0;
    for (const serde::Value& kind_value : *kinds) {
        const serde::Object& kind = *kind_value.get<serde::Object>();
        const bool* with_key = field(kind, "with_key").get<bool>();
        const EndpointDescriptor e{url, with_key && *with_key ? std::optional(str(root, "api_key")) : std::nullopt};
        const std::string head = str(kind, "head");
        ASSERT_FALSE(head.empty());
        for (const serde::Value& form_value : *field(kind, "forms").get<serde::Array>()) {
            const serde::Object& form = *form_value.get<serde::Object>();
            const std::string echo = str(form, "text"), shown = str(form, "shown");
            for (const auto& [where, least] : places) {
                ++cases;
                server_->set_echo(where, echo);
                auto r = token_at(e);
                const std::string label = str(kind, "name") + " | " + str(form, "name") + " | " + where;
                if (r) {
                    failures.push_back(label + ": no error");
                    continue;
                }
                std::size_t echoes = 0;
                bool hidden = true;
                for (const std::string& m : r.error().chain()) {
                    echoes += count(m, "ECHO(");
                    hidden = hidden && is_utf8(m) && count(m, "ECHO(") == count(m, shown) &&
                             m.find(head) == std::string::npos;
                }
                if (!hidden || echoes < least)
                    failures.push_back(label + (echoes < least ? " (the echo is missing)" : "") + ":\n  " +
                                       r.error().chain_text());
            }
        }
    }
    std::string report;
    for (const std::string& f : failures) report += f + "\n";
    EXPECT_TRUE(failures.empty()) << failures.size() << " of " << cases << " cases show a secret:\n" << report;
}

// Only the head that a message keeps is redacted: the same text as when the whole reply is
// redacted and then cut, but for the length given, which is the reply's own.
TEST(LedraGraphqlTexts, OnlyTheKeptHeadIsRedacted) {
    const std::vector<Secret> secrets{"SECRET-abcdefghij", "ghij-and-more-text", "\x01\x01"};
    const std::string mark = "\xE2\x80\xA6 (truncated; was ";
    auto reference = [&](const std::string& text) {
        std::string cut = truncate_for_message(redact_secrets(text, secrets), 100);
        const auto at = cut.rfind(mark);
        if (at == std::string::npos) return cut;
        return cut.substr(0, at) + mark + std::to_string(text.size()) + " bytes long)";
    };
    // Escapes and multi-byte characters before the secret move the cut; the tails decide
    // whether there is one.
    const std::string heads[] = {"", "\x01\x01\x01", "\x02\x02\x02\x02\x02", "\xC3\xA9\xC3\xA9"};
    const std::string tails[] = {"", "y", std::string(30, 'y'), "-and-more-text" + std::string(5000, 'y'),
                                 "\x01\x01\x01\x01", "\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC"};
    for (const std::string& head : heads)
        for (std::size_t offset = 60; offset <= 125; ++offset)
            for (const std::string& tail : tails) {
                const std::string text = head + std::string(offset, 'x') + "SECRET-abcdefghij" + tail;
                ASSERT_EQ(reply_text_for_message(text, secrets), reference(text)) << offset << " " << tail.size();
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

TEST(LedraGraphqlTexts, SecretsAreRedactedBeforeTheCut) {
    const std::vector<Secret> secrets{"SECRET-abcdefghij", "other-key-000"};
    const std::string x90(90, 'x');
    struct Case {
        std::string text, shown;
    };
    const Case cases[] = {
        // A whole secret anywhere: redacted, and the text may then fit.
        {std::string(80, 'x') + "SECRET-abcdefghij tail", std::string(80, 'x') + "[redacted] tail"},
        // The text holds only the secret's head (the service cut it): 13 bytes of it are too
        // many to show, wherever the 100-byte cut then falls.
        {x90 + "SECRET-abcdefXYZ" + std::string(20, 'y'),
         x90 + "[redacted]\xE2\x80\xA6 (truncated; was 126 bytes long)"},
        // 10 bytes of a secret's head say nothing: kept (and cut).
        {std::string(93, 'x') + "SECRET-abc" + std::string(20, 'y'),
         std::string(93, 'x') + "SECRET-\xE2\x80\xA6 (truncated; was 123 bytes long)"},
    };
    for (const Case& c : cases) EXPECT_EQ(reply_text_for_message(c.text, secrets), c.shown) << c.text;
    // A secret across byte 100 of a large reply: redacted before the cut (which then falls in
    // "[redacted]"), and the length given is the reply's own.
    const std::string large = std::string(95, 'x') + "SECRET-abcdefghij" + std::string(1 << 20, 'y');
    EXPECT_EQ(reply_text_for_message(large, secrets),
              std::string(95, 'x') + "[reda\xE2\x80\xA6 (truncated; was 1048688 bytes long)");
}

TEST(LedraGraphqlTexts, ErrorForms) {
    GraphqlError e;
    e.message = "m";
    EXPECT_EQ(e.to_string(), "<query>:0:0: m");
    e.path = KeptList<PathFragment, 128>{{std::string("tokenInfo"), 0}};
    e.locations = KeptList<GraphqlLocation, 1>{{{2, 3}}};
    EXPECT_EQ(e.to_string(), "tokenInfo/0:2:3: m");
    e.path = KeptList<PathFragment, 128>{{std::string("a/"), -1}};
    e.locations = KeptList<GraphqlLocation, 1>{};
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
