// Market-data settings: where the market-data library gets its data from, read once per process
// from a TOML file.
//
//   [proxy]                          # every query is a GraphQL POST
//   url = "https://..."
//   api-key = "..."                  # optional
//   connect-timeout = 15             # optional, seconds to open the connection; 0: no limit
//   stall-timeout = 120              # optional, seconds in which fewer than 1024 bytes a second
//                                    # arriving end the request; 0: no limit
//   max-reply-bytes = 1073741824     # optional, largest reply (as sent and as inflated); 0: no cap
//
//   [connection.postgres]            # or [connection.starrocks]; either, both or neither
//   host = "..."   port = 5432   user = "..."   password = "..."   database = "..."
//   acquire-timeout = 30   idle-timeout = 600   max-connections = 5   # optional
//
// The first top-level key in document order picks the variant; later top-level entries are
// ignored. Each record may also be written as an array of its values in field order (then every
// element is required). The records have no text form on purpose: they hold the password and
// the API key, which must never reach a log or a message.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "base/result.hpp"
#include "ledra/access/error.hpp"

namespace orv::ledra {

struct DBConnectionDescriptor {
    std::string host;
    std::uint16_t port = 0;
    std::string user;
    std::string password;
    std::string database;
    std::optional<std::uint32_t> acquire_timeout;   // seconds; absent means 30
    std::optional<std::uint32_t> idle_timeout;      // seconds; absent means 600
    std::optional<std::uint32_t> max_connections;   // absent means 5
    friend bool operator==(const DBConnectionDescriptor&, const DBConnectionDescriptor&) = default;
};

struct EndpointDescriptor {
    EndpointDescriptor() = default;
    explicit EndpointDescriptor(std::string u, std::optional<std::string> key = std::nullopt)
        : url(std::move(u)), api_key(std::move(key)) {}

    std::string url;
    std::optional<std::string> api_key;
    // Read by name only: the array form of the record holds `url` and `api-key` alone.
    std::optional<std::uint32_t> connect_timeout;   // seconds; absent means 15, 0 none
    std::optional<std::uint32_t> stall_timeout;     // seconds; absent means 120, 0 none
    std::optional<std::uint64_t> max_reply_bytes;   // absent means 1 GiB, 0 none
    friend bool operator==(const EndpointDescriptor&, const EndpointDescriptor&) = default;
};

struct DirectConnectionDescriptor {
    std::optional<DBConnectionDescriptor> postgres;
    std::optional<DBConnectionDescriptor> starrocks;
    friend bool operator==(const DirectConnectionDescriptor&, const DirectConnectionDescriptor&) = default;
};

// `proxy` (index 0) or `connection` (index 1).
using ConnectionDescriptor = std::variant<EndpointDescriptor, DirectConnectionDescriptor>;

// Reads the settings file at `path`. The error's message is that of the failure: the operating
// system's ("No such file or directory (os error 2)"), "stream did not contain valid UTF-8", or
// the TOML reader's, which begins "TOML parse error at line L, column C" and then gives the
// fault. Neither the offending line nor the document's characters at a syntax fault are quoted,
// and a value of the wrong kind under `password`, `api-key` or `url` is named by its key alone
// ("invalid type for `password` (value not shown), expected a string"); the password of a URL
// quoted anywhere in a message is masked. So no fault can show a secret.
Result<ConnectionDescriptor, LedraError> read_connection_settings(const std::string& path);

// The same for settings already in memory.
Result<ConnectionDescriptor, LedraError> parse_connection_settings(std::string_view text);

}  // namespace orv::ledra
