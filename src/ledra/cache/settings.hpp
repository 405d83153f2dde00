// Settings of the query-result cache and of the call log, read once per process from the
// environment:
//
//   LEDRA_LOG             call-log file; set but empty: log lines become info events
//   LEDRA_LOG_OPTIONS     "precall": also a "WILL CALL" line before a query runs
//   LEDRA_CACHE_DIR       directory of the cache files; unset: no cache, every query runs
//   LEDRA_CACHE_FORMAT    "JSON" or "MessagePack" (default): payload of the files written
//   LEDRA_CACHE_ACTION    "Cache" (default), "Write", "Read", "TryRead" or "Verify"
//   LEDRA_CORRELATION_ID  written at the head of every log line instead of the process id
//
// Reading never fails: an unusable value falls back to its default with one warning event
// (target "vuruvid::cache_logger::settings").
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orv::ledra::cache {

enum class CacheFormat : std::uint8_t { JSON = 0, MessagePack = 1 };
enum class CacheAction : std::uint8_t { Cache = 0, Write = 1, Read = 2, TryRead = 3, Verify = 4 };

// "JSON", "MessagePack": what the variable accepts and what a cache file's data marker names.
std::string_view to_string(CacheFormat format);
std::string_view to_string(CacheAction action);
// The value of exactly that name (case-sensitive), else nothing.
std::optional<CacheFormat> cache_format_from_name(std::string_view name);
std::optional<CacheAction> cache_action_from_name(std::string_view name);

// The text of a failed name lookup.
inline constexpr std::string_view kNoMatchingVariant = "Matching variant not found";

// What reading one environment variable gave.
struct EnvValue {
    enum class Kind : std::uint8_t { Absent, NotUnicode, Text };
    Kind kind = Kind::Absent;
    // Text: the value. NotUnicode: the reading error, "environment variable was not valid
    // unicode: " and the raw value quoted, its undecodable bytes escaped as \xNN.
    std::string value;

    static EnvValue absent() { return {}; }
    static EnvValue text(std::string v) { return {Kind::Text, std::move(v)}; }
    static EnvValue not_unicode(std::string_view raw);
    // Reads the process environment.
    static EnvValue read(const char* name);
};

struct CacheLoggerSettings {
    std::optional<std::string> log_file;
    std::optional<std::string> cache_dir;
    std::optional<std::string> correlation_id;
    bool precall = false;
    CacheFormat cache_format = CacheFormat::MessagePack;
    CacheAction cache_action = CacheAction::Cache;

    // Reads the six variables in the order above.
    static CacheLoggerSettings from_env();

    friend bool operator==(const CacheLoggerSettings&, const CacheLoggerSettings&) = default;
};

// One reader per variable, from what reading it gave; each may emit its warning.
std::optional<std::string> log_file_from_env(const EnvValue& v);
bool log_options_from_env(const EnvValue& v);
std::optional<std::string> cache_dir_from_env(const EnvValue& v);
CacheFormat cache_format_from_env(const EnvValue& v);
CacheAction cache_action_from_env(const EnvValue& v);
std::optional<std::string> correlation_id_from_env(const EnvValue& v);

}  // namespace orv::ledra::cache
