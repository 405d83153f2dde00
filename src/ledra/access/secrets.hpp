// The secrets of the market-data settings and their removal from texts that reach a message, a
// log line or an exception.
//
// A server may quote a secret back in any form it saw or stores it in, so the secrets are
// kept as the list of those forms, derived here once from the settings:
//
//   secret                     forms
//   database password          as written, JSON-escaped
//   API key                    as written, JSON-escaped
//   URL user-info password     as written in the URL, percent-decoded (what curl sends), the
//                              Basic-auth credentials base64("user:password"); each JSON-escaped
//   URL query string           the whole of it, and each value of 8 bytes or more, as
//                              written and percent-decoded ("+" as a blank too), JSON-escaped
//
// "JSON-escaped" is every way a JSON writer commonly writes the text inside a string: our own
// writer's escapes (`"`, `\` and control characters), with the characters past ASCII as \u
// escapes (Python's default), and either of those with "/" written "\/" (PHP's default). A
// form that equals the plain text adds nothing. The password alone in base64 is not a form:
// nothing sends it that way, and a server that decodes the credentials quotes the plain text.
// Short query values (a version, a flag, a format name) are left alone: they are ordinary
// parameters, and hiding them would garble messages wherever those few bytes occur. A secret
// the settings name as one counts whatever its length (only an empty one is none).
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ledra/access/error.hpp"
#include "ledra/access/settings.hpp"

namespace orv::ledra {

// Texts that must never be shown, in no particular order; empty ones are ignored.
using Secrets = std::span<const std::string>;

// Every form of every secret of the connection settings (see above), longest first, each once.
std::vector<std::string> connection_secrets(const ConnectionDescriptor& connection);
std::vector<std::string> endpoint_secrets(const EndpointDescriptor& endpoint);

// `text` with every occurrence of a non-empty secret replaced by "[redacted]" and the password
// of every URL's user info by "***". Occurrences that overlap are one span, so no part of either
// shows; an occurrence lying inside a "[redacted]" that the text already holds is not one, so
// redacting twice changes nothing.
std::string redact_secrets(std::string_view text, Secrets secrets);

// The same for the first bytes of a text only: the redacted text's first `want` bytes or more,
// exactly as redact_secrets would begin, reading no further into `text` than they need (the
// bytes they cover, and the longest secret's length to see an occurrence whole). `whole` is set
// when the result is the whole redacted text.
std::string redact_secrets_head(std::string_view text, Secrets secrets, std::size_t want, bool& whole);

// The error with every message of its chain redacted.
LedraError redact_error(const LedraError& error, Secrets secrets);

// A text that was cut for a message may end inside a secret, whose whole text the redaction
// above no longer finds: such a trailing prefix of a secret, when it is long enough to tell
// (8 bytes or more), becomes "[redacted]" too. `kept` is the length of the cut text's part that
// came from the input (before any suffix that marks the cut).
std::string redact_trailing_secret_prefix(std::string text, std::size_t kept, Secrets secrets);

}  // namespace orv::ledra
