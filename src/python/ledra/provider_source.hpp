// The market-data source a LedraDataProvider holds: the process-wide connection settings and
// cache settings that every provider method hands to its cached queries.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "ledra/access/settings.hpp"
#include "ledra/cache/settings.hpp"

namespace orv::py::ledra_py {

class ProviderSource {
public:
    ProviderSource(ledra::ConnectionDescriptor connection, ledra::cache::CacheLoggerSettings cache);

    const ledra::ConnectionDescriptor& connection() const { return connection_; }
    const ledra::cache::CacheLoggerSettings& cache_settings() const { return cache_; }
    // The texts of the settings that no message may show (passwords, API key, URL query).
    const std::vector<std::string>& secrets() const { return secrets_; }

private:
    ledra::ConnectionDescriptor connection_;
    ledra::cache::CacheLoggerSettings cache_;
    std::vector<std::string> secrets_;
};

using SourceHandle = std::shared_ptr<const ProviderSource>;

// The process-wide source: made on first use from `path`, or without one from the file named by
// LEDRA_CONFIG. The first outcome stays for the process, whatever later callers pass; a failure
// comes back as its display text.
Result<SourceHandle, std::string> provider_source(const std::optional<std::string>& path);

}  // namespace orv::py::ledra_py
