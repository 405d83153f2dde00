// Cache settings from the environment: values, fallbacks and the one warning each unusable
// value gives.

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include "ledra/cache/events.hpp"
#include "ledra/cache/settings.hpp"

namespace orv::ledra::cache {
namespace {

std::string shown(const std::optional<std::string>& v) { return v ? "'" + *v + "'" : "absent"; }

struct Case {
    const char* variable;
    EnvValue value;
    std::string expected;  // the field's value as shown()
    std::string warning;   // "" for none
};

std::string read_field(const Case& c) {
    const std::string var = c.variable;
    if (var == "LEDRA_LOG") return shown(log_file_from_env(c.value));
    if (var == "LEDRA_LOG_OPTIONS") return log_options_from_env(c.value) ? "true" : "false";
    if (var == "LEDRA_CACHE_DIR") return shown(cache_dir_from_env(c.value));
    if (var == "LEDRA_CACHE_FORMAT") return std::string(to_string(cache_format_from_env(c.value)));
    if (var == "LEDRA_CACHE_ACTION") return std::string(to_string(cache_action_from_env(c.value)));
    return shown(correlation_id_from_env(c.value));
}

TEST(LedraCacheSettings, EachVariableFallsBackWithOneWarning) {
    const EnvValue bad = EnvValue::not_unicode("a\xff" "b");
    const std::string why = "environment variable was not valid unicode: \"a\\xFFb\"";
    using V = EnvValue;
    const std::vector<Case> cases = {
        {"LEDRA_LOG", V::absent(), "absent", ""},
        {"LEDRA_LOG", V::text(""), "''", ""},
        {"LEDRA_LOG", V::text("calls.log"), "'calls.log'", ""},
        {"LEDRA_LOG", bad, "absent", "LEDRA log filename error: " + why + "; fallback to no log"},
        {"LEDRA_LOG_OPTIONS", V::absent(), "false", ""},
        {"LEDRA_LOG_OPTIONS", V::text("precall"), "true", ""},
        {"LEDRA_LOG_OPTIONS", V::text(""), "false",
         "LEDRA log options error: invalid options ''; fallback to default log options"},
        {"LEDRA_LOG_OPTIONS", V::text("Precall"), "false",
         "LEDRA log options error: invalid options 'Precall'; fallback to default log options"},
        {"LEDRA_LOG_OPTIONS", V::text(" precall"), "false",
         "LEDRA log options error: invalid options ' precall'; fallback to default log options"},
        {"LEDRA_LOG_OPTIONS", V::text("precall,x"), "false",
         "LEDRA log options error: invalid options 'precall,x'; fallback to default log options"},
        {"LEDRA_LOG_OPTIONS", bad, "false", "LEDRA log options error: " + why + "; fallback to default log options"},
        {"LEDRA_CACHE_DIR", V::absent(), "absent", ""},
        {"LEDRA_CACHE_DIR", V::text(""), "''", ""},
        {"LEDRA_CACHE_DIR", bad, "absent", "LEDRA cache directory error: " + why + "; fallback to no cache usage"},
        {"LEDRA_CACHE_FORMAT", V::absent(), "MessagePack", ""},
        {"LEDRA_CACHE_FORMAT", V::text("JSON"), "JSON", ""},
        {"LEDRA_CACHE_FORMAT", V::text("MessagePack"), "MessagePack", ""},
        {"LEDRA_CACHE_FORMAT", V::text(""), "MessagePack", ""},
        {"LEDRA_CACHE_FORMAT", V::text("json"), "MessagePack",
         "Invalid LEDRA cache format 'json': Matching variant not found; fallback to MessagePack"},
        {"LEDRA_CACHE_FORMAT", bad, "MessagePack", "LEDRA cache format error: " + why + "; fallback to MessagePack"},
        {"LEDRA_CACHE_ACTION", V::absent(), "Cache", ""},
        {"LEDRA_CACHE_ACTION", V::text("TryRead"), "TryRead", ""},
        {"LEDRA_CACHE_ACTION", V::text("Verify"), "Verify", ""},
        {"LEDRA_CACHE_ACTION", V::text(""), "Cache", ""},
        {"LEDRA_CACHE_ACTION", V::text("tryread"), "Cache",
         "Invalid LEDRA cache action 'tryread': Matching variant not found; fallback to default Cache"},
        {"LEDRA_CACHE_ACTION", V::text(" Read"), "Cache",
         "Invalid LEDRA cache action ' Read': Matching variant not found; fallback to default Cache"},
        {"LEDRA_CACHE_ACTION", bad, "Cache", "LEDRA cache action error: " + why + "; fallback to default Cache"},
        {"LEDRA_CORRELATION_ID", V::absent(), "absent", ""},
        {"LEDRA_CORRELATION_ID", V::text(" \trun 7 \xE3\x80\x80"), "'run 7'", ""},
        {"LEDRA_CORRELATION_ID", V::text("   "), "''", ""},
        {"LEDRA_CORRELATION_ID", bad, "absent",
         "LEDRA correlation id error: " + why + "; fallback to default process id"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.variable) + " = " + c.value.value);
        EventCapture events;
        EXPECT_EQ(read_field(c), c.expected);
        const auto seen = events.events();
        if (c.warning.empty()) {
            EXPECT_TRUE(seen.empty());
        } else {
            ASSERT_EQ(seen.size(), 1u);
            EXPECT_EQ(seen[0], (CapturedEvent{log::Level::warn, "vuruvid::cache_logger::settings", c.warning}));
        }
    }
}

TEST(LedraCacheSettings, ReadingErrorEscapesWhatIsNotText) {
    EXPECT_EQ(EnvValue::not_unicode("\xC3\x28q\"\n\xE2\x82").value,
              "environment variable was not valid unicode: \"\\xC3(q\\\"\\n\\xE2\\x82\"");
}

// The environment itself, read in the order of the variables: warnings come in that order.
TEST(LedraCacheSettings, FromEnvironment) {
    const char* names[] = {"LEDRA_LOG", "LEDRA_LOG_OPTIONS", "LEDRA_CACHE_DIR", "LEDRA_CACHE_FORMAT",
                           "LEDRA_CACHE_ACTION", "LEDRA_CORRELATION_ID"};
    for (const char* n : names) ::unsetenv(n);
    {
        EventCapture events;
        EXPECT_EQ(CacheLoggerSettings::from_env(), CacheLoggerSettings{});
        EXPECT_TRUE(events.events().empty());
    }
    ::setenv("LEDRA_LOG", "", 1);
    ::setenv("LEDRA_LOG_OPTIONS", "precall", 1);
    ::setenv("LEDRA_CACHE_DIR", "/tmp/c\xff", 1);
    ::setenv("LEDRA_CACHE_FORMAT", "Json", 1);
    ::setenv("LEDRA_CACHE_ACTION", "Verify", 1);
    ::setenv("LEDRA_CORRELATION_ID", " run-7\n", 1);
    EventCapture events;
    const CacheLoggerSettings s = CacheLoggerSettings::from_env();
    for (const char* n : names) ::unsetenv(n);
    EXPECT_EQ(s.log_file, "");
    EXPECT_TRUE(s.precall);
    EXPECT_EQ(s.cache_dir, std::nullopt);
    EXPECT_EQ(s.cache_format, CacheFormat::MessagePack);
    EXPECT_EQ(s.cache_action, CacheAction::Verify);
    EXPECT_EQ(s.correlation_id, "run-7");
    EXPECT_EQ(events.messages(),
              (std::vector<std::string>{
                  "LEDRA cache directory error: environment variable was not valid unicode: \"/tmp/c\\xFF\"; "
                  "fallback to no cache usage",
                  "Invalid LEDRA cache format 'Json': Matching variant not found; fallback to MessagePack"}));
}

}  // namespace
}  // namespace orv::ledra::cache
