// The call log: with LEDRA_LOG naming a file, every cached query call appends one line after it
// ends, with its outcome and duration, and, with the precall option, one line before its query
// runs:
//
//   [5120] 2024-05-01T09:30:00.123Z: WILL CALL all_token_info(blockchain = Ethereum)
//   [5120] 2024-05-01T09:30:00.123Z: CALL all_token_info(blockchain = Ethereum) -> Success in 85_ms [Write /c/all_token_info-27A5F8116E9CD878]
//
// The head is the correlation id (or the process id), then the call's start time. A line that
// cannot be written is reported by an error event and dropped; the call goes on unchanged. With
// LEDRA_LOG set but empty, the lines become info events instead.
//
// The log never shows secrets: a failure's text passes through redact_secrets first, which
// takes out every form of the connection's passwords and keys (connection_secrets) and masks
// the password of any URL.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ledra/access/secrets.hpp"
#include "ledra/cache/settings.hpp"

namespace orv::ledra::cache {

using WallTime = std::chrono::system_clock::time_point;

struct CacheOutcome {
    enum class Kind : std::uint8_t { None, Write, Read, Mismatch };
    Kind kind = Kind::None;
    std::uint32_t mismatch_id = 0;  // Mismatch only

    static CacheOutcome none() { return {Kind::None, 0}; }
    static CacheOutcome write() { return {Kind::Write, 0}; }
    static CacheOutcome read() { return {Kind::Read, 0}; }
    static CacheOutcome mismatch(std::uint32_t id) { return {Kind::Mismatch, id}; }

    // "None", "Write", "Read" or "Mismatch(0000BEEF)".
    std::string to_string() const;
    friend bool operator==(const CacheOutcome&, const CacheOutcome&) = default;
};

// "2024-05-01T09:30:00.123Z": UTC with exactly three fractional digits.
std::string log_time_text(WallTime time);

void log_precall(const CacheLoggerSettings& settings, WallTime start, std::string_view call);

// `error_text`: absent for a successful call, else the display text of its error.
void log_call_result(const CacheLoggerSettings& settings, WallTime start, CacheOutcome outcome,
                     std::string_view call, const std::optional<std::filesystem::path>& path,
                     std::optional<std::string> error_text, Secrets secrets = {});

// Temporary files older than this in a cache directory are a killed writer's leftovers.
inline constexpr std::chrono::seconds kStaleTemporaryAge = std::chrono::hours(1);

// Removes the leftover temporary files of the cache directory the first time this process
// uses it (remove_stale_temporaries_once), and says so, a line per file, in the call log:
//
//   [5120] 2024-05-01T09:30:00.123Z: REMOVED STALE TEMPORARY /c/.all_token_info-27A5F8116E9CD878.0123456789abcdef.tmp
//
// (an info event without a call log). A file that cannot be removed is a warn event.
void clean_cache_dir(const CacheLoggerSettings& settings);

// Appends one finished line (line feed included) to the file, created when missing; without a
// file name the line becomes an info event. The error's text when the open or write failed.
std::optional<std::string> append_log_line(const std::optional<std::string>& file, std::string_view line);

}  // namespace orv::ledra::cache
