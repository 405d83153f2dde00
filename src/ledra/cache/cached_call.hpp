// The cached call: the one road by which a market-data query call meets the cache and the call
// log. It builds the call key, then does what the settings' action says:
//
//   no cache directory  run the query                                         outcome None
//   Cache    the cache file if it reads; else run the query and keep a success
//            in a new file (a file already there stays)                      Read / Write
//   Write    run the query and put a success in place of any file            Write
//   Read     the cache file or its read error; the query never runs          Read
//   TryRead  the cache file if it reads; else run the query, keep nothing    Read / None
//   Verify   read the file (its error ends the call); run the query; compare;
//            a difference is kept in two mismatch files; the fresh result     Read / Mismatch / None
//
// The outcome "Write" is reported only when a file was written: a failed query, a file that
// was there already or a failed write is "None". Then the result line goes to the call log.
// Nothing here changes what a successful query returns. The first call of a process with a
// cache directory removes the temporary files that killed writers left there first
// (clean_cache_dir).
//
// `query` is the query not yet started: a callable returning Result<T, LedraError>, called at
// most once, and only where the action needs it. `secrets` (every form of the connection's
// passwords and keys: connection_secrets) are redacted from every message of a failure's chain:
// the message that the call log and the error returned show at once, each cause when something
// reads it (redact_error).
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <utility>

#include "base/result.hpp"
#include "ledra/access/error.hpp"
#include "ledra/access/secrets.hpp"
#include "ledra/cache/cache_file.hpp"
#include "ledra/cache/call_key.hpp"
#include "ledra/cache/call_log.hpp"
#include "ledra/cache/settings.hpp"

namespace orv::ledra::cache {

template <class T, class Query>
Result<T, LedraError> cached_call(const CacheLoggerSettings& settings, std::string_view name,
                                  std::string_view argument_text, Query&& query, Secrets secrets = {}) {
    clean_cache_dir(settings);
    const CachedCall key = prepare_cached_call(settings, name, argument_text);
    const WallTime start = std::chrono::system_clock::now();

    auto run = [&]() -> Result<T, LedraError> {
        if (settings.precall) log_precall(settings, start, key.call);
        return std::forward<Query>(query)();
    };
    // Outcome of keeping a successful result in the cache file.
    auto keep = [&](const Result<T, LedraError>& result, Placement placement) {
        if (!result) return CacheOutcome::none();
        const FileWrite w = write_cache_file(key.call, *key.path, 0, *result, settings.cache_format, placement);
        return w == FileWrite::Written ? CacheOutcome::write() : CacheOutcome::none();
    };

    Result<T, LedraError> result = LedraError();
    CacheOutcome outcome = CacheOutcome::none();
    if (!key.path) {
        result = run();
    } else {
        switch (settings.cache_action) {
            case CacheAction::Cache:
                result = read_cache_file<T>(key.call, *key.path);
                if (result) {
                    outcome = CacheOutcome::read();
                } else {
                    result = run();
                    outcome = keep(result, Placement::CreateNew);
                }
                break;
            case CacheAction::Write:
                result = run();
                outcome = keep(result, Placement::Replace);
                break;
            case CacheAction::Read:
                result = read_cache_file<T>(key.call, *key.path);
                outcome = CacheOutcome::read();
                break;
            case CacheAction::TryRead:
                result = read_cache_file<T>(key.call, *key.path);
                if (result) {
                    outcome = CacheOutcome::read();
                } else {
                    result = run();
                }
                break;
            case CacheAction::Verify: {
                auto cached = read_cache_file<T>(key.call, *key.path);
                if (!cached) {
                    result = std::move(cached);
                    outcome = CacheOutcome::read();
                    break;
                }
                result = run();
                if (result) {
                    const auto id = record_mismatch(key.call, *key.path, *cached, *result);
                    outcome = id ? CacheOutcome::mismatch(*id) : CacheOutcome::read();
                }
                break;
            }
        }
    }
    // A failure's texts may quote the server (a reply, a database's message): whoever shows or
    // logs them, and whichever of the chain, sees them redacted. Only the message is shown, so
    // only it is redacted now; a cause is when it is read.
    std::optional<std::string> error_text;
    if (!result) {
        result = redact_error(result.error(), secrets);
        error_text = result.error().to_string();
    }
    log_call_result(settings, start, outcome, key.call, key.path, std::move(error_text), secrets);
    return result;
}

}  // namespace orv::ledra::cache
