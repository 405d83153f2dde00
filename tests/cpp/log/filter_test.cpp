#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "../base/fork_child.hpp"
#include "log/filter.hpp"
#include "log/format.hpp"

namespace orv::log {
namespace {

struct Case {
    const char* directives;
    const char* target;
    Level level;
    bool enabled;
};

TEST(NativeLogFilter, DecidesByMostSpecificTargetPrefix) {
    const Case cases[] = {
        // Nothing given: ERROR for every target.
        {"", "orv_sdk::orv_sdk", Level::error, true},
        {"", "orv_sdk::orv_sdk", Level::warn, false},
        // A bare level replaces the default for every target.
        {"info", "orv_sdk::orv_sdk", Level::info, true},
        {"info", "orv_sdk::orv_sdk", Level::debug, false},
        {"INFO", "simulator::simulator", Level::info, true},
        {"4", "x", Level::debug, true},
        {"0", "x", Level::error, false},
        {"off", "x", Level::error, false},
        // A target directive: other targets keep the default ERROR.
        {"simulator=debug", "simulator::shared_state", Level::debug, true},
        {"simulator=debug", "orv_sdk::orv_sdk", Level::warn, false},
        {"simulator=debug", "orv_sdk::orv_sdk", Level::error, true},
        // The longest matching target wins, whatever the order of the pieces.
        {"a::b=debug,a=off", "a::b::c", Level::debug, true},
        {"a=off,a::b=debug", "a::b::c", Level::debug, true},
        {"a::b=debug,a=off", "a::x", Level::error, false},
        {"a::b=debug,c=off", "c::d", Level::error, false},
        {"a::b=debug,c=off", "a::b", Level::trace, false},
        // The prefix is a plain text prefix.
        {"a::b=debug", "a::bc", Level::debug, true},
        // A bare target and a target with "=" but no level mean trace.
        {"vuruvid", "vuruvid::cache_logger", Level::trace, true},
        {"vuruvid=", "vuruvid::cache_logger", Level::trace, true},
        // A later directive with the same selector replaces the earlier one.
        {"a=trace,a=warn", "a", Level::info, false},
        {"debug,warn", "a", Level::info, false},
        // Empty pieces are skipped; a bad piece does not spoil the others.
        {",,info,", "a", Level::info, true},
        {"a=loud,info", "a", Level::info, true},
    };
    for (const auto& c : cases) {
        Filter f = Filter::parse(c.directives);
        EXPECT_EQ(f.enabled_static(c.level, c.target), c.enabled)
            << "NATIVE_LOG=" << c.directives << " target=" << c.target
            << " level=" << to_string(c.level);
        // The cheap pre-check never refuses what the full check accepts.
        if (c.enabled) {
            EXPECT_TRUE(f.may_enable_static(c.level, c.target)) << c.directives;
        }
    }
}

TEST(NativeLogFilter, SkipsPiecesThatDoNotParseWithAWarning) {
    std::vector<std::string> skipped;
    Filter f = Filter::parse("a=loud,=info,a b,[x,info", &skipped);
    EXPECT_EQ(skipped, (std::vector<std::string>{
                           "ignoring `a=loud`: invalid filter directive",
                           "ignoring `=info`: invalid filter directive",
                           "ignoring `a b`: invalid filter directive",
                           "ignoring `[x`: invalid filter directive",
                       }));
    EXPECT_TRUE(f.enabled_static(Level::info, "a"));
    EXPECT_EQ(f.level_hint(), LevelFilter::info);
}

TEST(NativeLogFilter, ParsesSpanAndFieldSelectors) {
    auto d = parse_directive("orv_sdk::simulator[run{id=7, name}]=debug");
    ASSERT_TRUE(d);
    EXPECT_EQ(d->target, "orv_sdk::simulator");
    EXPECT_EQ(d->span, "run");
    ASSERT_EQ(d->fields.size(), 2u);
    EXPECT_EQ(d->fields[0], (FieldMatch{"id", "7"}));
    EXPECT_EQ(d->fields[1], (FieldMatch{"name", std::nullopt}));
    EXPECT_EQ(d->level, LevelFilter::debug);
    EXPECT_FALSE(d->is_static());

    auto names_only = parse_directive("[{return}]=trace");
    ASSERT_TRUE(names_only);
    EXPECT_TRUE(names_only->is_static());
}

TEST(NativeLogFilter, SpanDirectivesGrantTheirLevelInsideMatchingSpans) {
    Filter f = Filter::parse("[run]=debug,orv_sdk[{id=7}]=trace");
    EXPECT_EQ(f.span_scope("orv_sdk::simulator", "run", {}), LevelFilter::debug);
    EXPECT_EQ(f.span_scope("orv_sdk::simulator", "build", {}), std::nullopt);
    FieldView id7[] = {{"id", "7"}};
    FieldView id8[] = {{"id", "8"}};
    EXPECT_EQ(f.span_scope("orv_sdk::simulator", "build", id7), LevelFilter::trace);
    EXPECT_EQ(f.span_scope("orv_sdk::simulator", "build", id8), std::nullopt);
    EXPECT_EQ(f.span_scope("simulator::simulator", "build", id7), std::nullopt);
    // Outside the spans only the default ERROR holds.
    EXPECT_FALSE(f.enabled_static(Level::warn, "orv_sdk::simulator"));
    // Values are known only when spans are made, so any level may be needed.
    EXPECT_EQ(f.level_hint(), LevelFilter::trace);
}

TEST(NativeLogFilter, FieldNameDirectivesNeedTheNamedField) {
    Filter f = Filter::parse("orv_sdk[{return}]=trace");
    FieldView with_return[] = {{"return", "Ok(())"}};
    EXPECT_TRUE(f.enabled_static(Level::trace, "orv_sdk::simulator", with_return));
    EXPECT_FALSE(f.enabled_static(Level::trace, "orv_sdk::simulator"));
    EXPECT_TRUE(f.may_enable_static(Level::trace, "orv_sdk::simulator"));
    EXPECT_TRUE(f.enabled_static(Level::error, "orv_sdk::simulator"));
}

TEST(NativeLogFilter, LevelHintIsTheMostVerboseDirective) {
    EXPECT_EQ(Filter::parse("").level_hint(), LevelFilter::error);
    EXPECT_EQ(Filter::parse("off").level_hint(), LevelFilter::off);
    EXPECT_EQ(Filter::parse("warn,a::b=debug").level_hint(), LevelFilter::debug);
    EXPECT_EQ(Filter::parse("a=off").level_hint(), LevelFilter::error);
}

TEST(LogFormat, WritesTimeLevelSpansTargetMessageAndFields) {
    std::vector<detail::SpanRecord> spans;
    spans.push_back({"run_with_gil", "orv_sdk::simulator", {}, std::nullopt});
    spans.push_back({"run", "orv_sdk::simulator", {{"id", "1"}}, std::nullopt});
    Field fields[] = {{"return", "Ok(())"}};
    EXPECT_EQ(detail::format_line("T", Level::info, spans, "orv_sdk::simulator", "done", fields,
                                  false),
              "T  INFO run_with_gil:run{id=1}: orv_sdk::simulator: done return=Ok(())");
    EXPECT_EQ(detail::format_line("T", Level::trace, {}, "t", "", fields, false),
              "T TRACE t: return=Ok(())");
    // A field named "message" is written as the message, without its name.
    Field message_field[] = {{"message", "Pool {\n    fee: 500,\n}"}, {"return", "Ok(())"}};
    EXPECT_EQ(detail::format_line("T", Level::trace, {}, "t", "", message_field, false),
              "T TRACE t: Pool {\n    fee: 500,\n} return=Ok(())");
    EXPECT_EQ(detail::format_line("T", Level::error, {}, "t", "m", {}, true),
              "\x1b[2mT\x1b[0m \x1b[31mERROR\x1b[0m \x1b[2mt:\x1b[0m m");
}

TEST(LogFormat, TimeIsUtcWithMicroseconds) {
    using namespace std::chrono;
    system_clock::time_point t{seconds{1438270000} + microseconds{42}};
    EXPECT_EQ(detail::format_time(t), "2015-07-30T15:26:40.000042Z");
}

// What a file holds, from its start.
std::string contents(std::FILE* file) {
    std::rewind(file);
    std::string text;
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, file)) > 0;) text.append(buf, n);
    return text;
}

// The subscriber is process-wide and installed for good, so activation runs in a forked child,
// which starts without one whatever this process's other tests (or earlier rounds of a repeated
// run) did; the child writes into files this process then reads. One test covers activation and
// what it then prints. The child's exit code names the step that failed.
TEST(LogActivation, PrintsWhatTheFilterEnablesAndRefusesASecondActivation) {
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    ASSERT_TRUE(out && err);
    // Whatever the runner left in its buffers would be written again by the child's first line.
    std::fflush(stdout);
    std::fflush(stderr);
    const int outcome = orv::testing::in_forked_child([&] {
        if (::dup2(fileno(out), STDOUT_FILENO) < 0 || ::dup2(fileno(err), STDERR_FILENO) < 0) return 1;
        setenv("NATIVE_LOG", "[run]=debug,orv_sdk::orv_sdk=info,bad=loud", 1);
        setenv("NO_COLOR", "1", 1);
        // Nothing is enabled before activation.
        if (would_log(Level::error, "orv_sdk::orv_sdk")) return 2;
        if (!activate_log()) return 3;
        ORV_EVENT(Level::info, "orv_sdk::orv_sdk", "shown");
        ORV_EVENT(Level::debug, "orv_sdk::orv_sdk", "hidden: below the target's level");
        ORV_EVENT(Level::warn, "simulator::simulator", "hidden: other targets pass at ERROR");
        ORV_EVENT(Level::error, "simulator::simulator", "shown at error");
        {
            // A span more verbose than the directive naming it stays off.
            Span too_verbose(Level::trace, "orv_sdk::simulator", "run");
            if (too_verbose.is_enabled()) return 4;
            Span run(Level::debug, "orv_sdk::simulator", "run");
            if (!run.is_enabled()) return 5;
            {
                // Inside "run", spans and events up to DEBUG pass, whatever their target.
                Span inner(Level::debug, "orv_sdk::simulator", "step", {Field{"block", "7"}});
                if (!inner.is_enabled()) return 6;
                ORV_EVENT(Level::debug, "simulator::simulator", "inside", Field{"return", "Ok(())"});
            }
            ORV_EVENT(Level::trace, "simulator::simulator", "hidden: above the span's level");
        }
        {
            Span other(Level::debug, "orv_sdk::simulator", "build");
            if (other.is_enabled()) return 7;
            ORV_EVENT(Level::debug, "simulator::simulator", "hidden: no matching span");
        }
        // The second activation reads the filter again, and warns again: the warnings checked
        // are the first activation's.
        const int null = ::open("/dev/null", O_WRONLY);
        if (null < 0 || ::dup2(null, STDERR_FILENO) < 0) return 1;
        auto second = activate_log();
        if (second) return 8;
        if (second.error().to_string() != "a global default trace dispatcher has already been set") return 9;
        std::fflush(stdout);
        return 0;
    });
    const std::string printed = contents(out);
    const std::string warned = contents(err);
    std::fclose(out);
    std::fclose(err);
    EXPECT_EQ(outcome, 0) << "the step of the child that failed (see its returns); its output:\n" << printed
                          << warned;

    std::vector<std::string> lines;
    for (std::size_t pos = 0, next; pos < printed.size(); pos = next + 1) {
        next = printed.find('\n', pos);
        ASSERT_NE(next, std::string::npos);
        // Drop the time stamp ("...Z ") at the start of each line.
        std::string line = printed.substr(pos, next - pos);
        lines.push_back(line.substr(line.find("Z ") + 2));
    }
    EXPECT_EQ(lines, (std::vector<std::string>{
                         " INFO orv_sdk::orv_sdk: Log enabled with level: debug",
                         " INFO orv_sdk::orv_sdk: shown",
                         "ERROR simulator::simulator: shown at error",
                         "DEBUG run:step{block=7}: simulator::simulator: inside return=Ok(())",
                     }));
    EXPECT_EQ(warned, "ignoring `bad=loud`: invalid filter directive\n");
}

}  // namespace
}  // namespace orv::log
