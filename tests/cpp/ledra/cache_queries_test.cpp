// The cached entries of the queries against the test GraphQL service: recorded while it runs,
// replayed after it stopped with equal results, and verified against a service whose answers
// changed.

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "access_servers.hpp"
#include "cache_test_util.hpp"
#include "ledra/cache/cache_file.hpp"
#include "ledra/cache/cached_queries.hpp"
#include "ledra/queries/reference_queries.hpp"

namespace orv::ledra::cache {
namespace {

using test::slurp;
using test::TempDir;

const sim::Asset kPool{*sim::EthAddr::parse("0x88e6a0c2ddd26feeb64f039a2c41296fcb3f5640")};
const BlockNumberOrTimestamp kBlock{std::uint64_t{12377000}};

// Each cached entry with fixed arguments, as compact JSON of its result or its error's text.
using Entry = std::function<std::string(const CacheLoggerSettings&, const ConnectionDescriptor&)>;

template <class R>
std::string shown(const R& r) {
    return r ? test::compact(*r) : "error: " + r.error().to_string();
}

const std::vector<std::pair<std::string, Entry>>& entries() {
    using S = const CacheLoggerSettings&;
    using C = const ConnectionDescriptor&;
    static const std::vector<std::pair<std::string, Entry>> e = {
        {"token_info", [](S s, C c) { return shown(cached_token_info(s, c, Blockchain::Ethereum, TokenDescriptor::symbol("USDC"))); }},
        {"all_token_info", [](S s, C c) { return shown(cached_all_token_info(s, c, Blockchain::Ethereum)); }},
        {"blocks_from_interval",
         [](S s, C c) { return shown(cached_blocks_from_interval(s, c, Blockchain::Ethereum, {}, {}, {}, {})); }},
        {"compound_v2_globals", [](S s, C c) { return shown(cached_compound_v2_globals(s, c, {}, {})); }},
        {"compound_v2_market_list", [](S s, C c) { return shown(cached_compound_v2_market_list(s, c)); }},
        {"uniswap_v3_pool_info", [](S s, C c) { return shown(cached_uniswap_v3_pool_info(s, c, kPool)); }},
        {"uniswap_v3_token_pair_pools",
         [](S s, C c) {
             return shown(cached_uniswap_v3_token_pair_pools(s, c, TokenDescriptor::symbol("USDC"),
                                                             TokenDescriptor::symbol("WETH")));
         }},
        {"uniswap_v3_pool_exchange_rate",
         [](S s, C c) { return shown(cached_uniswap_v3_pool_exchange_rate(s, c, kPool, kBlock, {}, 10, {})); }},
        {"uniswap_v3_pool_liquidity_positions",
         [](S s, C c) { return shown(cached_uniswap_v3_pool_liquidity_positions(s, c, kPool, kBlock)); }},
        {"uniswap_v3_pool_slot0_data",
         [](S s, C c) { return shown(cached_uniswap_v3_pool_slot0_data(s, c, kPool, std::nullopt)); }},
        {"uniswap_v3_pool_calls",
         [](S s, C c) { return shown(cached_uniswap_v3_pool_calls(s, c, kPool, kBlock, {}, {}, 5)); }},
    };
    return e;
}

ConnectionDescriptor proxy(const testing::GraphqlServer& server) {
    return EndpointDescriptor{server.url("/graphql"), std::nullopt};
}

TEST(LedraCachedQueries, RecordThenReplayWithTheServiceStopped) {
    for (CacheFormat format : {CacheFormat::MessagePack, CacheFormat::JSON}) {
        SCOPED_TRACE(std::string(to_string(format)));
        TempDir dir;
        CacheLoggerSettings s = test::with_dir(dir.path(), CacheAction::Cache, format);
        s.log_file = (dir / "calls.log").string();
        std::vector<std::string> recorded;
        ConnectionDescriptor connection;
        {
            testing::GraphqlServer server;
            ASSERT_NE(server.port(), 0);
            connection = proxy(server);
            CacheLoggerSettings none;  // no cache: the query as it answers
            for (const auto& [name, entry] : entries()) {
                const std::string live = entry(none, connection);
                EXPECT_FALSE(live.starts_with("error: ")) << name << ": " << live;
                EXPECT_NE(live, "null") << name;
                EXPECT_NE(live, "[]") << name;
                recorded.push_back(entry(s, connection));
                EXPECT_EQ(recorded.back(), live) << name;
            }
        }
        // The service is gone: every answer comes from the cache files.
        const std::string offline = entries().front().second(CacheLoggerSettings{}, connection);
        ASSERT_TRUE(offline.starts_with("error: ")) << offline;
        for (CacheAction action : {CacheAction::Cache, CacheAction::Read}) {
            s.cache_action = action;
            for (std::size_t i = 0; i < entries().size(); ++i)
                EXPECT_EQ(entries()[i].second(s, connection), recorded[i]) << entries()[i].first;
        }
        // One file per query, named by the query and its arguments' hash.
        const auto names = dir.names();
        EXPECT_EQ(names.size(), entries().size() + 1);
        for (const char* name : {"all_token_info-27A5F8116E9CD878", "compound_v2_market_list-30406EA523C53DEF"})
            EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
        std::size_t writes = 0, reads = 0;
        std::istringstream log(slurp(dir / "calls.log"));
        for (std::string line; std::getline(log, line);) {
            writes += line.find(" -> Success in ") != std::string::npos && line.find(" [Write ") != std::string::npos;
            reads += line.find(" -> Success in ") != std::string::npos && line.find(" [Read ") != std::string::npos;
        }
        EXPECT_EQ(writes, entries().size());
        EXPECT_EQ(reads, 2 * entries().size());
    }
}

// The call texts of the entries: the arguments in the query's order, in their value forms.
TEST(LedraCachedQueries, CallTexts) {
    TempDir dir;
    CacheLoggerSettings s;
    s.log_file = (dir / "calls.log").string();
    const ConnectionDescriptor nowhere = EndpointDescriptor{"http://127.0.0.1:" + std::to_string(testing::closed_port()) + "/", std::nullopt};
    for (const auto& [name, entry] : entries()) entry(s, nowhere);
    (void)cached_blocks_from_interval(s, nowhere, Blockchain::Ethereum, BlockNumberOrTimestamp{UtcTime::from_civil(2023, 4, 8, 20, 56, 47, 250000000)},
                                kBlock, 10, 20);
    (void)cached_uniswap_v3_token_pair_pools(s, nowhere, TokenDescriptor::address(kPool.address), std::nullopt);
    std::vector<std::string> calls;
    std::istringstream log(slurp(dir / "calls.log"));
    for (std::string line; std::getline(log, line);) {
        const auto start = line.find(": CALL ") + 7;
        calls.push_back(line.substr(start, line.find(" -> ") - start));
    }
    const std::string pool = "Asset { address: 0x88e6a0c2ddd26feeb64f039a2c41296fcb3f5640 }";
    EXPECT_EQ(calls, (std::vector<std::string>{
                         "token_info(blockchain = Ethereum, descriptor = USDC)",
                         "all_token_info(blockchain = Ethereum)",
                         "blocks_from_interval(blockchain = Ethereum, begin = None, end = None, limit = None, offset = None)",
                         "compound_v2_globals(begin = None, end = None)",
                         "compound_v2_market_list()",
                         "uniswap_v3_pool_info(contract = " + pool + ")",
                         "uniswap_v3_token_pair_pools(token0 = USDC, token1 = Some(WETH))",
                         "uniswap_v3_pool_exchange_rate(contract = " + pool +
                             ", begin = BlockNumber(12377000), end = None, limit = Some(10), offset = None)",
                         "uniswap_v3_pool_liquidity_positions(contract = " + pool + ", at = BlockNumber(12377000))",
                         "uniswap_v3_pool_slot0_data(contract = " + pool + ", at = None)",
                         "uniswap_v3_pool_calls(contract = " + pool +
                             ", begin = BlockNumber(12377000), end = None, limit = None, offset = Some(5))",
                         "blocks_from_interval(blockchain = Ethereum, begin = Some(Timestamp(2023-04-08T20:56:47.250Z)), "
                         "end = Some(BlockNumber(12377000)), limit = Some(10), offset = Some(20))",
                         "uniswap_v3_token_pair_pools(token0 = 0x88e6a0c2ddd26feeb64f039a2c41296fcb3f5640, token1 = None)",
                     }));
}

// A service whose answers changed since the recording: Verify returns the new answer, reports
// the mismatch and keeps both sides beside the cache file.
TEST(LedraCachedQueries, VerifyCatchesAChangedReply) {
    TempDir dir;
    CacheLoggerSettings s = test::with_dir(dir.path(), CacheAction::Write, CacheFormat::MessagePack);
    s.log_file = (dir / "calls.log").string();
    auto rows = ledra::test::fixture_rows();
    std::string before, after;
    {
        testing::GraphqlServer server;
        before = shown(cached_all_token_info(s, proxy(server), Blockchain::Ethereum));
    }
    auto& tokens = *rows.at("all_token_info").get<serde::Array>();
    tokens[0].get<serde::Object>()->insert_or_assign("decimals", serde::Value(std::uint64_t{7}));
    test::put(dir / "changed.json", *serde::to_json(serde::Value(rows)));
    s.cache_action = CacheAction::Verify;
    {
        testing::GraphqlServer server((dir / "changed.json").string());
        after = shown(cached_all_token_info(s, proxy(server), Blockchain::Ethereum));
    }
    EXPECT_NE(after, before);
    EXPECT_NE(after.find("\"decimals\":7"), std::string::npos) << after;
    const std::string log = slurp(dir / "calls.log");
    const auto at = log.find("[Mismatch(");
    ASSERT_NE(at, std::string::npos) << log;
    const std::string base = "all_token_info-27A5F8116E9CD878.mismatch_" + log.substr(at + 10, 8);
    const std::string call = "all_token_info(blockchain = Ethereum)";
    auto json = [](const std::string& compact) {
        return *to_pretty_json(*read_result_from_json<AllTokenInfoResult>(compact));
    };
    EXPECT_EQ(slurp(dir / (base + ".ref.json")), cache_file_bytes(call, 0, CacheFormat::JSON, json(before)));
    EXPECT_EQ(slurp(dir / (base + ".call.json")), cache_file_bytes(call, 0, CacheFormat::JSON, json(after)));
}

TEST(LedraCachedQueries, SecretsOfTheConnection) {
    DBConnectionDescriptor db;
    db.password = "pg-pw";
    DBConnectionDescriptor sr;
    sr.password = "sr-pw";
    EXPECT_EQ(connection_secrets(DirectConnectionDescriptor{db, sr}), (std::vector<Secret>{"pg-pw", "sr-pw"}));
    // The key, the password, the Basic-auth credentials of "u:p", the whole query.
    EXPECT_EQ(connection_secrets(EndpointDescriptor{"https://u:p@h/x?token=abc", std::string("KEY")}),
              (std::vector<Secret>{"KEY", "p", "dTpw", Secret("token=abc", true)}));
    EXPECT_TRUE(connection_secrets(EndpointDescriptor{"https://h/x", std::nullopt}).empty());
}

}  // namespace
}  // namespace orv::ledra::cache
