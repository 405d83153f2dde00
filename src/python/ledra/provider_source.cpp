/*
 * Builds the one market-data source that all providers share and keeps the outcome for the rest of
 * the process. The constructor derives the list of secret texts from the stored connection.
 * provider_source fills a mutex-guarded cell on its first call, from the given path or else from
 * the LEDRA_CONFIG variable. Every later call, from any thread, gets that same stored result.
 */
#include "python/ledra/provider_source.hpp"

#include <cstdlib>
#include <mutex>

#include "base/utf8.hpp"
#include "ledra/cache/cached_queries.hpp"
#include "sim/runtime/core_error.hpp"

namespace orv::py::ledra_py {

// secrets_ is read from connection_ after the move. This works because connection_ is declared
// before secrets_ and so is initialized first.
ProviderSource::ProviderSource(ledra::ConnectionDescriptor connection, ledra::cache::CacheLoggerSettings cache)
    : connection_(std::move(connection)),
      cache_(std::move(cache)),
      secrets_(ledra::cache::connection_secrets(connection_)) {}

namespace {

struct SourceCell {
    std::mutex mutex;
    std::optional<Result<SourceHandle, std::string>> outcome;
};

SourceCell& cell() {
    static SourceCell* c = new SourceCell();  // lives until the process ends
    return *c;
}

Result<SourceHandle, std::string> open_source(const std::string& path) {
    auto connection = ledra::read_connection_settings(path);
    if (!connection) return Unexpected("Ledra error: " + connection.error().to_string());
    return std::make_shared<const ProviderSource>(std::move(*connection), ledra::cache::CacheLoggerSettings::from_env());
}

}  // namespace

Result<SourceHandle, std::string> provider_source(const std::optional<std::string>& path) {
    auto& c = cell();
    std::lock_guard lock(c.mutex);
    // A failure is stored too, so a bad path or a missing variable is not retried on later calls.
    if (!c.outcome) {
        if (path) {
            c.outcome = open_source(*path);
        } else if (const char* value = std::getenv("LEDRA_CONFIG"); value == nullptr) {
            c.outcome = Unexpected(sim::error_text(
                sim::make_env_var_error("LEDRA_CONFIG", "environment variable not found", "NotPresent")));
        } else if (!is_utf8(value)) {
            c.outcome = Unexpected(sim::error_text(
                sim::make_env_var_error("LEDRA_CONFIG", "environment variable was not valid unicode", "NotUnicode")));
        } else {
            c.outcome = open_source(value);
        }
    }
    // Returns a copy of the stored result; on success every caller shares ownership of the same
    // source.
    return *c.outcome;
}

}  // namespace orv::py::ledra_py
