/*
 * Writes the cache's call log: a line before a query runs, a line after it with status, duration
 * and cache outcome, and lines for stale temporaries swept from the cache directory. Every writer
 * checks settings.log_file first. When the setting is present, lines go through append_log_line,
 * and a failed write becomes an error event instead of failing the call.
 */
#include "ledra/cache/call_log.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "base/time/utc_time.hpp"
#include "ledra/access/error.hpp"
#include "ledra/cache/call_key.hpp"
#include "ledra/cache/events.hpp"
#include "ledra/cache/file_io.hpp"

namespace orv::ledra::cache {

std::string CacheOutcome::to_string() const {
    switch (kind) {
        case Kind::None: return "None";
        case Kind::Write: return "Write";
        case Kind::Read: return "Read";
        case Kind::Mismatch: return fmt::format("Mismatch({:08X})", mismatch_id);
    }
    // Reached only for a kind outside the enum's four values.
    return "None";
}

std::string log_time_text(WallTime time) {
    using namespace std::chrono;
    const auto ms = floor<milliseconds>(time).time_since_epoch().count();
    std::int64_t secs = ms / 1000;
    long frac = static_cast<long>(ms % 1000);
    // Division truncates toward zero, so before the epoch the remainder is negative and is
    // borrowed from the seconds. For ms = -1500, secs is -1 and frac is -500, which become secs -2
    // and frac 500.
    if (frac < 0) {
        frac += 1000;
        --secs;
    }
    // Our own calendar rather than gmtime_r, whose lock a forked child finds held for good when
    // a worker of the parent was converting a time at the fork.
    const CivilDateTime t = UtcTime{secs, 0}.civil();
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", t.year, t.month, t.day, t.hour, t.minute,
                       t.second, frac);
}

namespace {

std::string line_id(const CacheLoggerSettings& settings) {
    if (settings.correlation_id) return *settings.correlation_id;
    return std::to_string(::getpid());
}

// An empty file name stands for the info events.
std::optional<std::string> log_target(const CacheLoggerSettings& settings) {
    // Callers reach this only with log_file set, so the dereference relies on their check.
    if (settings.log_file->empty()) return std::nullopt;
    return settings.log_file;
}

void append_or_report(const CacheLoggerSettings& settings, std::string_view call, const std::string& line) {
    if (auto error = append_log_line(log_target(settings), line))
        emit_event(log::Level::error, kTarget,
                   fmt::format("Error logging call for {} in '{}': {}", call, *settings.log_file, *error));
}

}  // namespace

void log_precall(const CacheLoggerSettings& settings, WallTime start, std::string_view call) {
    if (!settings.log_file) return;
    append_or_report(settings, call, fmt::format("[{}] {}: WILL CALL {}\n", line_id(settings), log_time_text(start), call));
}

void log_call_result(const CacheLoggerSettings& settings, WallTime start, CacheOutcome outcome,
                     std::string_view call, const std::optional<std::filesystem::path>& path,
                     std::optional<std::string> error_text, Secrets secrets) {
    if (!settings.log_file) return;
    const auto elapsed = std::chrono::system_clock::now() - start;
    // Whole milliseconds, truncated toward zero (negative when the clock went back).
    const std::int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
    // Failure text is redacted first, then its line feeds are collapsed so the whole result stays
    // on one log line.
    const std::string status =
        error_text ? collapse_newlines("Failure(" + redact_secrets(*error_text, secrets) + ")") : "Success";
    std::string line =
        fmt::format("[{}] {}: CALL {} -> {} in {}_ms", line_id(settings), log_time_text(start), call, status, ms);
    // The cache outcome and file appear only when a cache directory gave the call a path.
    if (path)
        line += fmt::format(" [{} {}]\n", outcome.to_string(), path_display(*path));
    else
        line += '\n';
    append_or_report(settings, call, line);
}

void clean_cache_dir(const CacheLoggerSettings& settings) {
    if (!settings.cache_dir) return;
    const StaleSweep sweep = remove_stale_temporaries_once(*settings.cache_dir, kStaleTemporaryAge);
    for (const std::filesystem::path& path : sweep.removed) {
        const std::string shown = path_display(path);
        // With a call log, each removal gets its own line, and the file's text stands in as the
        // call in any error message.
        if (settings.log_file) {
            append_or_report(settings, shown,
                             fmt::format("[{}] {}: REMOVED STALE TEMPORARY {}\n", line_id(settings),
                                         log_time_text(std::chrono::system_clock::now()), shown));
        } else {
            emit_event(log::Level::info, kTarget, "Removed stale temporary cache file " + shown);
        }
    }
    for (const std::string& failure : sweep.failures)
        emit_event(log::Level::warn, kTarget, "Could not remove stale temporary cache file " + failure);
}

std::optional<std::string> append_log_line(const std::optional<std::string>& file, std::string_view line) {
    if (!file) {
        emit_event(log::Level::info, kTarget, line);
        return std::nullopt;
    }
    // O_APPEND places each write at the file's current end, so processes sharing the log add lines
    // rather than overwrite them. The file is opened for each line and never held open.
    const int fd = ::open(file->c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return os_error_text(errno);
    auto written = write_all(fd, line);
    ::close(fd);
    if (!written) return written.error();
    return std::nullopt;
}

}  // namespace orv::ledra::cache
