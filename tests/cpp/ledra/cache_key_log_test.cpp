// Call keys (call text, cache file path, argument forms) and the call log's lines.

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <thread>

#include <fmt/format.h>

#include "../base/fork_child.hpp"
#include "cache_test_util.hpp"
#include "ledra/cache/call_key.hpp"
#include "ledra/cache/call_log.hpp"
#include "ledra/cache/events.hpp"

namespace orv::ledra::cache {
namespace {

using test::TempDir;
using test::slurp;

TEST(LedraCacheKey, FileNamesAndCallTexts) {
    struct Case {
        const char* name;
        std::string args;
        std::string call;
        std::string file;
    };
    const std::vector<Case> cases = {
        {"all_token_info", "blockchain = Ethereum", "all_token_info(blockchain = Ethereum)",
         "all_token_info-27A5F8116E9CD878"},
        {"compound_v2_market_list", "", "compound_v2_market_list()", "compound_v2_market_list-30406EA523C53DEF"},
        // The hash covers the argument text as given; the call shows each line feed as a blank
        // and keeps carriage returns.
        {"token_info", "a\nb\r\n", "token_info(a b\r )", "token_info-" + fmt::format("{:016X}", argument_hash("a\nb\r\n"))},
        // Equal arguments hash alike whatever the query.
        {"blocks_from_interval", "blockchain = Ethereum", "blocks_from_interval(blockchain = Ethereum)",
         "blocks_from_interval-27A5F8116E9CD878"},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EventCapture events;
        const CachedCall key = prepare_cached_call(test::with_dir(dir.path()), c.name, c.args);
        EXPECT_EQ(key.call, c.call);
        ASSERT_TRUE(key.path);
        EXPECT_EQ(*key.path, dir.path() / c.file);
        EXPECT_EQ(events.events(), (std::vector<CapturedEvent>{{log::Level::debug, "vuruvid::cache_logger",
                                                                 "CALL " + c.call + " -> " + key.path->string()}}));
    }
    EXPECT_TRUE(dir.names().empty()) << "preparing a call touches no file";
}

TEST(LedraCacheKey, PathsJoinLikeThePlatform) {
    CacheLoggerSettings s;
    EventCapture events;
    EXPECT_EQ(prepare_cached_call(s, "q", "x").path, std::nullopt);
    EXPECT_EQ(events.messages(), std::vector<std::string>{"CALL q(x)"});
    const std::string file = cache_file_name("q", "x");
    for (const char* dir : {"/c", "/c/"}) {
        s.cache_dir = dir;
        EXPECT_EQ(prepare_cached_call(s, "q", "x").path->string(), "/c/" + file);
    }
    s.cache_dir = "";
    EXPECT_EQ(prepare_cached_call(s, "q", "x").path->string(), file);
    // Small hashes keep their leading zeros: always 16 digits.
    for (const char* args : {"", "a", "bb", "blockchain = Ethereum"}) {
        const std::string name = cache_file_name("q", args);
        EXPECT_EQ(name.size(), 2 + 16u);
        EXPECT_EQ(name.find_first_not_of("0123456789ABCDEF", 2), std::string::npos) << name;
    }
}

TEST(LedraCacheKey, ArgumentForms) {
    sim::EthAddr::Bytes bytes{};
    bytes[0] = 0xAB;
    bytes[19] = 0x01;
    const sim::Asset a{sim::EthAddr(bytes)};
    const std::string asset = "Asset { address: 0xab00000000000000000000000000000000000001 }";
    EXPECT_EQ(asset_list_form({}), "[]");
    EXPECT_EQ(asset_list_form({a, a}), "[" + asset + ", " + asset + "]");
    EXPECT_EQ(bool_form(false), "false");
    EXPECT_EQ(option_form(std::nullopt), "None");
    EXPECT_EQ(option_form(optional_form(std::optional<std::uint32_t>(10), [](auto v) { return std::to_string(v); })),
              "Some(10)");
    EXPECT_EQ(ArgumentText()
                  .add("contract", a.debug())
                  .add("begin", "BlockNumber(1)")
                  .add_option("end", std::nullopt)
                  .add_option("limit", "10")
                  .text(),
              "contract = " + asset + ", begin = BlockNumber(1), end = None, limit = Some(10)");
    EXPECT_EQ(ArgumentText().text(), "");
}

// ---- call log ----------------------------------------------------------------------------------

const WallTime kStart = std::chrono::system_clock::time_point(std::chrono::milliseconds(1714555800123));

TEST(LedraCallLog, OutcomesAndTimes) {
    EXPECT_EQ(CacheOutcome::none().to_string(), "None");
    EXPECT_EQ(CacheOutcome::write().to_string(), "Write");
    EXPECT_EQ(CacheOutcome::read().to_string(), "Read");
    EXPECT_EQ(CacheOutcome::mismatch(0x1A2B).to_string(), "Mismatch(00001A2B)");
    EXPECT_EQ(CacheOutcome::mismatch(0xFFFFFFFF).to_string(), "Mismatch(FFFFFFFF)");
    EXPECT_EQ(log_time_text(kStart), "2024-05-01T09:30:00.123Z");
    EXPECT_EQ(log_time_text(std::chrono::system_clock::time_point(std::chrono::microseconds(1714555800000999))),
              "2024-05-01T09:30:00.000Z");
}

// Workers write the call log: a child forked while one of them reads the time for a line writes
// its own lines (the C library's time conversion keeps a lock that no fork handler lets go).
TEST(LedraCallLog, AChildForkedWhileAWorkerTimesALineTimesItsOwn) {
    std::atomic<bool> stop{false};
    std::thread worker([&] {
        while (!stop) (void)log_time_text(std::chrono::system_clock::now());
    });
    int failed = 0;
    for (int i = 0; i < 100 && failed == 0; ++i)
        failed = orv::testing::in_forked_child([] { return log_time_text(kStart) == "2024-05-01T09:30:00.123Z" ? 0 : 1; },
                                               std::chrono::seconds(5));
    stop = true;
    worker.join();
    EXPECT_EQ(failed, 0);
}

TEST(LedraCallLog, LinesInTheFile) {
    TempDir dir;
    CacheLoggerSettings s;
    s.log_file = (dir / "calls.log").string();
    s.correlation_id = "run-7";
    const std::filesystem::path cache = "/data/cache/all_token_info-27A5F8116E9CD878";
    const std::string call = "all_token_info(blockchain = Ethereum)";
    log_precall(s, kStart, call);
    log_call_result(s, kStart, CacheOutcome::write(), call, cache, std::nullopt);
    log_call_result(s, kStart, CacheOutcome::mismatch(0x1A2B), call, cache, std::nullopt);
    log_call_result(s, kStart, CacheOutcome::none(), call, std::nullopt, "Failed to send request\ncaused by: x");
    s.correlation_id = "";
    log_call_result(s, kStart, CacheOutcome::none(), call, cache, "boom");
    s.correlation_id.reset();
    log_call_result(s, kStart, CacheOutcome::read(), call, std::nullopt, std::nullopt);

    std::istringstream lines(slurp(dir / "calls.log"));
    std::vector<std::string> got;
    for (std::string l; std::getline(lines, l);) got.push_back(l);
    ASSERT_EQ(got.size(), 6u);
    const std::string head = "[run-7] 2024-05-01T09:30:00.123Z: ";
    EXPECT_EQ(got[0], head + "WILL CALL " + call);
    // The durations run from a start long ago: only their shape is fixed here.
    auto fits = [](const std::string& line, const std::string& before, const std::string& after) {
        if (!line.starts_with(before) || !line.ends_with(after)) return false;
        const std::string ms = line.substr(before.size(), line.size() - before.size() - after.size());
        return !ms.empty() && ms.find_first_not_of("0123456789") == std::string::npos;
    };
    EXPECT_PRED3(fits, got[1], head + "CALL " + call + " -> Success in ", "_ms [Write " + cache.string() + "]");
    EXPECT_PRED3(fits, got[2], head + "CALL " + call + " -> Success in ",
                 "_ms [Mismatch(00001A2B) " + cache.string() + "]");
    EXPECT_PRED3(fits, got[3], head + "CALL " + call + " -> Failure(Failed to send request caused by: x) in ", "_ms");
    EXPECT_PRED3(fits, got[4], "[] 2024-05-01T09:30:00.123Z: CALL " + call + " -> Failure(boom) in ",
                 "_ms [None " + cache.string() + "]");
    EXPECT_PRED3(fits, got[5], "[" + std::to_string(::getpid()) + "] 2024-05-01T09:30:00.123Z: CALL " + call +
                                   " -> Success in ",
                 "_ms");
}

TEST(LedraCallLog, DurationIsWholeMillisecondsSinceTheStart) {
    TempDir dir;
    CacheLoggerSettings s;
    s.log_file = (dir / "calls.log").string();
    log_call_result(s, std::chrono::system_clock::now() + std::chrono::hours(1), CacheOutcome::none(), "q()",
                    std::nullopt, std::nullopt);
    const std::string line = slurp(dir / "calls.log");
    // A clock that went back gives a negative duration, as it is.
    EXPECT_NE(line.find(" -> Success in -3599"), std::string::npos) << line;
}

TEST(LedraCallLog, WithoutFileOrWithAnEmptyName) {
    CacheLoggerSettings s;
    s.precall = true;
    EventCapture events;
    log_precall(s, kStart, "q()");
    log_call_result(s, kStart, CacheOutcome::none(), "q()", std::nullopt, "e");
    EXPECT_TRUE(events.events().empty());
    s.log_file = "";
    s.correlation_id = "c";
    TempDir dir;
    const auto cwd = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    log_precall(s, kStart, "q()");
    std::filesystem::current_path(cwd);
    EXPECT_TRUE(dir.names().empty());
    EXPECT_EQ(events.events(), (std::vector<CapturedEvent>{{log::Level::info, "vuruvid::cache_logger",
                                                            "[c] 2024-05-01T09:30:00.123Z: WILL CALL q()\n"}}));
}

TEST(LedraCallLog, UnwritableLogIsReportedAndDropped) {
    TempDir dir;
    CacheLoggerSettings s;
    s.log_file = (dir / "missing" / "calls.log").string();
    EventCapture events;
    log_precall(s, kStart, "q()");
    log_call_result(s, kStart, CacheOutcome::none(), "q()", std::nullopt, std::nullopt);
    const std::string message =
        "Error logging call for q() in '" + *s.log_file + "': No such file or directory (os error 2)";
    EXPECT_EQ(events.events(), (std::vector<CapturedEvent>{{log::Level::error, "vuruvid::cache_logger", message},
                                                           {log::Level::error, "vuruvid::cache_logger", message}}));
    EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
}

// The log shows no password, API key or URL credentials, wherever a failure's text holds them.
TEST(LedraCallLog, FailuresNeverShowSecrets) {
    const std::vector<Secret> secrets = {"s3cr:et/pw", "KEY-123456", ""};
    struct Case {
        std::string text;
        std::string shown;
    };
    const std::vector<Case> cases = {
        {"login refused for s3cr:et/pw", "login refused for [redacted]"},
        {"Set API key to KEY-123456 and KEY-123456", "Set API key to [redacted] and [redacted]"},
        {"connect to postgres://ledra:hunter2@db:5432/x failed", "connect to postgres://ledra:***@db:5432/x failed"},
        {"'https://u:p@h/q?x' and http://h2:80/ ok", "'https://u:***@h/q?x' and http://h2:80/ ok"},
        {"user@host has no URL", "user@host has no URL"},
    };
    for (const Case& c : cases) EXPECT_EQ(redact_secrets(c.text, secrets), c.shown);

    TempDir dir;
    CacheLoggerSettings s;
    s.log_file = (dir / "calls.log").string();
    log_call_result(s, kStart, CacheOutcome::none(), "q()", std::nullopt,
                    "Failed to send request\nhttps://me:KEY-123456@proxy/ s3cr:et/pw", secrets);
    const std::string line = slurp(dir / "calls.log");
    EXPECT_NE(line.find("Failure(Failed to send request https://me:***@proxy/ [redacted])"), std::string::npos) << line;
    EXPECT_EQ(line.find("KEY-123456"), std::string::npos);
}

}  // namespace
}  // namespace orv::ledra::cache
