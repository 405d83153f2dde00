// The cached call: what each action reads, runs, writes and reports, with fake queries over the
// rows' result types; record then replay of every result; concurrent identical calls.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "cache_test_util.hpp"
#include "ledra/cache/cached_call.hpp"
#include "ledra/cache/events.hpp"

namespace orv::ledra::cache {
namespace {

using test::put;
using test::slurp;
using test::TempDir;
using Blocks = BlocksFromIntervalResult;

const Blocks kCached = {BlockInfo{1, UtcTime::from_civil(2023, 1, 1, 0, 0, 0)}};
const Blocks kFresh = {BlockInfo{2, UtcTime::from_civil(2023, 1, 1, 0, 0, 12)}};

// A query not yet started: counts its runs and gives its reply.
struct FakeQuery {
    Result<Blocks, LedraError> reply;
    int runs = 0;
    auto fn() {
        return [this]() -> Result<Blocks, LedraError> {
            ++runs;
            return reply;
        };
    }
};

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

TEST(LedraCachedCall, Actions) {
    enum File { NoFile, HoldsCached, Broken };
    struct Case {
        CacheAction action;
        File file;
        bool query_fails;
        std::string returned;  // "cached", "fresh", "query error" or "read error"
        bool runs;
        std::string outcome;
        std::string file_after;  // "none", "cached", "fresh", "broken"
    };
    using A = CacheAction;
    const std::vector<Case> cases = {
        {A::Cache, NoFile, false, "fresh", true, "Write", "fresh"},
        {A::Cache, HoldsCached, false, "cached", false, "Read", "cached"},
        {A::Cache, NoFile, true, "query error", true, "None", "none"},
        // A file that does not read is left as it is; nothing was written, so no "Write".
        {A::Cache, Broken, false, "fresh", true, "None", "broken"},
        {A::Write, NoFile, false, "fresh", true, "Write", "fresh"},
        {A::Write, HoldsCached, false, "fresh", true, "Write", "fresh"},
        {A::Write, HoldsCached, true, "query error", true, "None", "cached"},
        {A::Read, HoldsCached, false, "cached", false, "Read", "cached"},
        {A::Read, NoFile, false, "read error", false, "Read", "none"},
        {A::TryRead, HoldsCached, false, "cached", false, "Read", "cached"},
        {A::TryRead, NoFile, false, "fresh", true, "None", "none"},
        {A::TryRead, Broken, true, "query error", true, "None", "broken"},
        {A::Verify, NoFile, false, "read error", false, "Read", "none"},
        {A::Verify, HoldsCached, false, "fresh", true, "Mismatch", "cached"},
        {A::Verify, HoldsCached, true, "query error", true, "None", "cached"},
    };
    const std::string call = "blocks_from_interval(x)";
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(to_string(c.action)) + " file " + std::to_string(c.file) +
                     (c.query_fails ? " failing" : ""));
        TempDir dir;
        CacheLoggerSettings s = test::with_dir(dir.path(), c.action, CacheFormat::JSON);
        s.log_file = (dir / "calls.log").string();
        s.precall = true;
        const auto path = dir / cache_file_name("blocks_from_interval", "x");
        if (c.file == HoldsCached) write_cache_file(call, path, 0, kCached, CacheFormat::MessagePack);
        if (c.file == Broken) put(path, "broken");
        auto bytes_of = [&](const Blocks& v, CacheFormat f) { return cache_file_bytes(call, 0, f, *encode_payload(v, f)); };
        const std::string before = c.file == NoFile ? "" : slurp(path);

        FakeQuery q{c.query_fails ? Result<Blocks, LedraError>(LedraError("query error")) : kFresh};
        auto got = cached_call<Blocks>(s, "blocks_from_interval", "x", q.fn());

        std::string returned = got ? (test::compact(*got) == test::compact(kCached)  ? "cached"
                                      : test::compact(*got) == test::compact(kFresh) ? "fresh"
                                                                                     : "?")
                                   : got.error().to_string();
        if (!got && got.error().to_string().starts_with("Error reading cache file")) returned = "read error";
        EXPECT_EQ(returned, c.returned);
        EXPECT_EQ(q.runs, c.runs ? 1 : 0);

        std::string after = "none";
        if (std::filesystem::exists(path)) {
            const std::string now = slurp(path);
            after = now == before ? (c.file == Broken ? "broken" : "cached")
                    : now == bytes_of(kFresh, CacheFormat::JSON) ? "fresh"
                                                                 : "other";
        }
        EXPECT_EQ(after, c.file_after);

        // One "WILL CALL" line exactly when the query ran, then the result line with the outcome.
        const auto lines = lines_of(slurp(dir / "calls.log"));
        ASSERT_EQ(lines.size(), c.runs ? 2u : 1u);
        if (c.runs) {
            EXPECT_NE(lines[0].find(": WILL CALL " + call), std::string::npos) << lines[0];
        }
        const std::string& result = lines.back();
        EXPECT_NE(result.find(c.query_fails || c.returned == "read error" ? " -> Failure(" : " -> Success in "),
                  std::string::npos)
            << result;
        EXPECT_NE(result.find(" [" + c.outcome), std::string::npos) << result;
        EXPECT_TRUE(result.ends_with(path.string() + "]")) << result;

        // Verification kept both sides of the difference under the id the log shows.
        const auto names = dir.names();
        if (c.outcome == "Mismatch") {
            ASSERT_EQ(names.size(), 4u);
            const std::string id = result.substr(result.find("[Mismatch(") + 10, 8);
            const auto base = path.string() + ".mismatch_" + id;
            EXPECT_EQ(slurp(base + ".ref.json"), bytes_of(kCached, CacheFormat::JSON));
            EXPECT_EQ(slurp(base + ".call.json"), bytes_of(kFresh, CacheFormat::JSON));
        } else {
            EXPECT_LE(names.size(), 2u);
        }
    }
}

TEST(LedraCachedCall, VerifyEqualAndNoCacheDirectory) {
    TempDir dir;
    write_cache_file("blocks_from_interval(x)", dir / cache_file_name("blocks_from_interval", "x"), 0, kCached,
                     CacheFormat::MessagePack);
    FakeQuery same{kCached};
    auto got = cached_call<Blocks>(test::with_dir(dir.path(), CacheAction::Verify), "blocks_from_interval", "x", same.fn());
    ASSERT_TRUE(got);
    EXPECT_EQ(same.runs, 1);
    EXPECT_EQ(dir.names().size(), 1u) << "no mismatch files";

    // Without a cache directory every action runs the query and touches no file.
    for (CacheAction a : {CacheAction::Cache, CacheAction::Read, CacheAction::Verify}) {
        CacheLoggerSettings s;
        s.cache_action = a;
        s.log_file = (dir / "calls.log").string();
        FakeQuery q{kFresh};
        EXPECT_TRUE(cached_call<Blocks>(s, "blocks_from_interval", "x", q.fn()));
        EXPECT_EQ(q.runs, 1);
    }
    for (const auto& line : lines_of(slurp(dir / "calls.log"))) EXPECT_TRUE(line.ends_with("_ms")) << line;
}

// Without a log file, precall writes nothing; the call's secrets never reach the log, nor any
// message of the error returned.
TEST(LedraCachedCall, LogOptionsAndSecrets) {
    TempDir dir;
    CacheLoggerSettings s = test::with_dir(dir.path());
    s.precall = true;
    FakeQuery q{LedraError("connect to postgres://u:pw-123@db/x refused for pw-123")};
    EventCapture events;
    EXPECT_FALSE(cached_call<Blocks>(s, "q", "", q.fn()));
    for (const auto& m : events.messages()) EXPECT_TRUE(m.starts_with("CALL ")) << m;

    s.log_file = (dir / "calls.log").string();
    const std::vector<Secret> secrets = {"pw-123"};
    EXPECT_FALSE(cached_call<Blocks>(s, "q", "", q.fn(), secrets));
    const std::string log = slurp(dir / "calls.log");
    EXPECT_EQ(log.find("pw-123"), std::string::npos) << log;
    EXPECT_NE(log.find("Failure(connect to postgres://u:***@db/x refused for [redacted])"), std::string::npos) << log;

    FakeQuery chained{LedraError("GraphQL errors returned", LedraError("<query>:0:0: bad key pw-123"))};
    auto r = cached_call<Blocks>(s, "q", "", chained.fn(), secrets);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().chain(), (std::vector<std::string>{"GraphQL errors returned", "<query>:0:0: bad key [redacted]"}));
}

// A failure's causes quote the server, and no call-log line or message shows them: the cached
// call redacts the message it logs and returns, and each cause only when something reads it,
// then with the call's secrets.
TEST(LedraCachedCall, ACauseIsRedactedOnlyWhenRead) {
    struct Quoting final : LedraError::CauseMaker {
        explicit Quoting(int& made) : made(made) {}
        LedraError make() const override {
            ++made;
            return LedraError("<query>:0:0: bad key pw-123");
        }
        int& made;
    };
    TempDir dir;
    CacheLoggerSettings s = test::with_dir(dir.path());
    s.log_file = (dir / "calls.log").string();
    const std::vector<Secret> secrets = {"pw-123"};
    int made = 0;
    FakeQuery q{LedraError("GraphQL errors returned for pw-123", std::make_unique<const Quoting>(made))};
    EventCapture events;
    auto r = cached_call<Blocks>(s, "q", "", q.fn(), secrets);
    ASSERT_FALSE(r);
    const std::string log = slurp(dir / "calls.log");
    EXPECT_NE(log.find("-> Failure(GraphQL errors returned for [redacted]) in "), std::string::npos) << log;
    EXPECT_EQ(r.error().message(), "GraphQL errors returned for [redacted]");
    EXPECT_EQ(made, 0);
    EXPECT_EQ(r.error().chain(),
              (std::vector<std::string>{"GraphQL errors returned for [redacted]", "<query>:0:0: bad key [redacted]"}));
    EXPECT_EQ(made, 1);
    for (const auto& m : events.messages()) EXPECT_EQ(m.find("pw-123"), std::string::npos) << m;
}

// Every query's result recorded, then replayed with a query that can no longer answer, in both
// formats: equal results, the query never runs.
TEST(LedraCachedCall, RecordThenReplayEveryResult) {
    auto replays = [&]<class T>(const std::string& query) {
        for (CacheFormat f : {CacheFormat::JSON, CacheFormat::MessagePack}) {
            SCOPED_TRACE(query + " " + std::string(to_string(f)));
            TempDir dir;
            const T recorded = test::sample<T>(query);
            int runs = 0;
            auto online = [&]() -> Result<T, LedraError> {
                ++runs;
                return recorded;
            };
            auto offline = [&]() -> Result<T, LedraError> {
                ++runs;
                return LedraError("Failed to send request");
            };
            auto first = cached_call<T>(test::with_dir(dir.path(), CacheAction::Write, f), query, "a = 1", online);
            ASSERT_TRUE(first);
            for (CacheAction a : {CacheAction::Cache, CacheAction::Read, CacheAction::TryRead}) {
                auto again = cached_call<T>(test::with_dir(dir.path(), a, f), query, "a = 1", offline);
                ASSERT_TRUE(again) << again.error().to_string();
                EXPECT_EQ(test::compact(*again), test::compact(recorded));
            }
            EXPECT_EQ(runs, 1);
        }
    };
    replays.operator()<TokenInfoResult>("token_info");
    replays.operator()<AllTokenInfoResult>("all_token_info");
    replays.operator()<BlocksFromIntervalResult>("blocks_from_interval");
    replays.operator()<CompoundV2GlobalsResult>("compound_v2_globals");
    replays.operator()<CompoundV2MarketListResult>("compound_v2_market_list");
    replays.operator()<CompoundV2MarketCallsResult>("compound_v2_market_calls");
    replays.operator()<CompoundV2MarketSnapshotResult>("compound_v2_market_snapshot");
    replays.operator()<CompoundV2MarketBorrowIndexResult>("compound_v2_market_borrow_index");
    replays.operator()<UniswapV3PoolInfoResult>("uniswap_v3_pool_info");
    replays.operator()<UniswapV3PoolCallsResult>("uniswap_v3_pool_calls");
    replays.operator()<UniswapV3PoolSlot0Result>("uniswap_v3_pool_slot0_data");
    replays.operator()<UniswapV3TokenPairPoolsResult>("uniswap_v3_token_pair_pools");
    replays.operator()<UniswapV3PoolExchangeRateResult>("uniswap_v3_pool_exchange_rate");
    replays.operator()<UniswapV3PoolLiquidityPositionsResult>("uniswap_v3_pool_liquidity_positions");
}

// Identical calls at once under Cache: each gets its query's result, one whole file stays, and
// exactly one call reports "Write".
TEST(LedraCachedCall, ConcurrentIdenticalCalls) {
    TempDir dir;
    CacheLoggerSettings s = test::with_dir(dir.path(), CacheAction::Cache, CacheFormat::JSON);
    s.log_file = (dir / "calls.log").string();
    AllTokenInfoResult rows(2000, test::sample<AllTokenInfoResult>("all_token_info").front());
    std::atomic<bool> go{false};
    std::atomic<int> ok{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            while (!go) std::this_thread::yield();
            auto got = cached_call<AllTokenInfoResult>(s, "all_token_info", "blockchain = Ethereum",
                                                       [&]() -> Result<AllTokenInfoResult, LedraError> { return rows; });
            if (got && got->size() == rows.size()) ++ok;
        });
    go = true;
    for (auto& t : threads) t.join();
    EXPECT_EQ(ok.load(), 8);
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"all_token_info-27A5F8116E9CD878", "calls.log"}));
    EXPECT_EQ(slurp(dir / "all_token_info-27A5F8116E9CD878"),
              cache_file_bytes("all_token_info(blockchain = Ethereum)", 0, CacheFormat::JSON, *to_pretty_json(rows)));
    int writes = 0;
    for (const auto& line : lines_of(slurp(dir / "calls.log"))) writes += line.find(" [Write ") != std::string::npos;
    EXPECT_EQ(writes, 1);
}

// A writer killed between making its temporary file and placing it leaves the file behind. The
// first call of a process with a cache directory removes such files once they are an hour old,
// and only those: the cache's own temporary naming, regular files, not followed through links.
TEST(LedraCachedCall, FirstUseRemovesStaleTemporaries) {
    namespace fs = std::filesystem;
    TempDir dir;
    TempDir elsewhere;
    auto age = [](const fs::path& p, std::chrono::seconds by) {
        const auto t = std::chrono::system_clock::now() - by;
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
        const timespec times[2] = {{ns / 1000000000, ns % 1000000000}, {ns / 1000000000, ns % 1000000000}};
        ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << p;
    };
    const std::chrono::seconds old = std::chrono::hours(2), recent = std::chrono::minutes(50);
    const std::string stale = ".blocks_from_interval-8C3E5A8E1E0C9A6F.0123456789abcdef.tmp";
    struct Entry {
        std::string name;
        std::chrono::seconds age;
        bool kept;
    };
    const std::vector<Entry> files = {
        {stale, old, false},
        {".all_token_info-27A5F8116E9CD878.mismatch_0000BEEF.ref.json.00000000000000ff.tmp", old, false},
        {".blocks_from_interval-8C3E5A8E1E0C9A6F.1123456789abcdef.tmp", recent, true},  // a live writer's
        {".blocks_from_interval-8C3E5A8E1E0C9A6F.0123456789ABCDEF.tmp", old, true},     // not our digits
        {"blocks_from_interval-8C3E5A8E1E0C9A6F.0123456789abcdef.tmp", old, true},      // no leading dot
        {".blocks_from_interval.0123456789abcde.tmp", old, true},                         // 15 digits
        {"..0123456789abcdef.tmp", old, true},                                            // no file name
        {".x.0123456789abcdef.temp", old, true},
        {"blocks_from_interval-8C3E5A8E1E0C9A6F", old, true},  // a cache file
    };
    for (const Entry& f : files) {
        put(dir / f.name, "bytes");
        age(dir / f.name, f.age);
    }
    // A folder and a link named like a temporary file are not ours to remove.
    fs::create_directory(dir / ".d.2123456789abcdef.tmp");
    age(dir / ".d.2123456789abcdef.tmp", old);
    put(elsewhere / "target", "bytes");
    age(elsewhere / "target", old);
    fs::create_symlink(elsewhere / "target", dir / ".l.3123456789abcdef.tmp");
    age(dir / ".l.3123456789abcdef.tmp", old);

    CacheLoggerSettings s = test::with_dir(dir.path());
    s.log_file = (dir / "calls.log").string();
    FakeQuery q{kFresh};
    ASSERT_TRUE(cached_call<Blocks>(s, "blocks_from_interval", "x", q.fn()));
    for (const Entry& f : files) EXPECT_EQ(fs::exists(fs::symlink_status(dir / f.name)), f.kept) << f.name;
    EXPECT_TRUE(fs::is_directory(dir / ".d.2123456789abcdef.tmp"));
    EXPECT_TRUE(fs::is_symlink(dir / ".l.3123456789abcdef.tmp"));
    EXPECT_TRUE(fs::exists(elsewhere / "target"));

    // The log says what went, sorted by name, before the call's own line.
    const auto lines = lines_of(slurp(dir / "calls.log"));
    ASSERT_EQ(lines.size(), 3u);
    const std::string head = "[" + std::to_string(::getpid()) + "] ";
    EXPECT_TRUE(lines[0].starts_with(head)) << lines[0];
    EXPECT_TRUE(lines[0].ends_with(": REMOVED STALE TEMPORARY " + (dir / files[1].name).string())) << lines[0];
    EXPECT_TRUE(lines[1].ends_with(": REMOVED STALE TEMPORARY " + (dir / stale).string())) << lines[1];
    EXPECT_NE(lines[2].find(": CALL blocks_from_interval(x) -> Success in "), std::string::npos) << lines[2];

    // Once per directory and process: a file gone stale later stays until the next process.
    put(dir / stale, "bytes");
    age(dir / stale, old);
    ASSERT_TRUE(cached_call<Blocks>(s, "blocks_from_interval", "y", q.fn()));
    EXPECT_TRUE(fs::exists(dir / stale));
    EXPECT_EQ(lines_of(slurp(dir / "calls.log")).size(), 4u);

    // Without a call log, an info event says it.
    TempDir quiet;
    put(quiet / stale, "bytes");
    age(quiet / stale, old);
    EventCapture events;
    ASSERT_TRUE(cached_call<Blocks>(test::with_dir(quiet.path()), "blocks_from_interval", "x", q.fn()));
    EXPECT_FALSE(fs::exists(quiet / stale));
    const auto captured = events.events();
    ASSERT_FALSE(captured.empty());
    EXPECT_EQ(captured[0], (CapturedEvent{log::Level::info, std::string(kTarget),
                                          "Removed stale temporary cache file " + (quiet / stale).string()}));
}

}  // namespace
}  // namespace orv::ledra::cache
