// The secrets of the market-data settings (passwords, the API key, the query string of the
// proxy URL) and their removal from texts that reach a message, a log line or an exception.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ledra/access/settings.hpp"

namespace orv::ledra {

// Texts that must never be shown, in no particular order; empty ones are ignored.
using Secrets = std::span<const std::string>;

// The texts of the connection settings that must never reach a message or the call log: the
// databases' passwords, the API key and the query string of the proxy URL (the password of a
// URL's user info is masked wherever a URL appears).
std::vector<std::string> connection_secrets(const ConnectionDescriptor& connection);
std::vector<std::string> endpoint_secrets(const EndpointDescriptor& endpoint);

// `text` with every non-empty secret replaced by "[redacted]" and every URL's password by "***".
std::string redact_secrets(std::string_view text, Secrets secrets);

// A text that was cut for a message may end inside a secret, whose whole text the redaction
// above no longer finds: such a trailing prefix of a secret, when it is long enough to tell
// (8 bytes or more), becomes "[redacted]" too. `kept` is the length of the cut text's part that
// came from the input (before any suffix that marks the cut).
std::string redact_trailing_secret_prefix(std::string text, std::size_t kept, Secrets secrets);

}  // namespace orv::ledra
