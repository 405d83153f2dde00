// The secrets of the market-data settings and their removal from texts that reach a message, a
// log line or an exception.
//
// A server may quote a secret back in whatever form it holds it: as sent, JSON-escaped by any
// writer (once, or again inside another JSON text), percent-encoded, as HTML, as a language's
// repr, or shortened. No list of forms keeps up with the ways servers write text, so a secret
// is matched character by character, each character of it standing in the text as any of:
//
//   itself
//   a \u escape of its UTF-16 code unit (hex digits in either case; past U+FFFF, the surrogate
//   pair), or a short escape (\" \\ \/ \' and \b \f \n \r \t for those controls), behind one
//   backslash or several: a text escaped once or more
//   a percent escape of each of its UTF-8 bytes (hex in either case; a blank also as "+")
//   an HTML character reference: &amp; &lt; &gt; &quot; &apos;, decimal or hex
//
// Bytes of a secret that are no UTF-8 character (a URL password such as "%E6%FF..." decodes to
// them) are matched a bad sequence at a time, as utf8_sequence splits them and as a reply's
// decoder does, which writes one U+FFFD for each: such a sequence stands in the text as its own
// bytes percent-escaped, or as U+FFFD in any of the forms above. A bad sequence of the text is
// shown as U+FFFD, and is one wherever U+FFFD is looked for.
//
// A run of the secret's leading 12 bytes or more in these forms counts as the secret (a shorter
// secret: the whole of it), which catches a server that shortens what it echoes; a shorter run
// or a piece from the middle gives away too little to hide. A secret upper-cased by a server is
// not looked for.
//
// The secrets of the settings, derived here once:
//
//   database password          as written
//   API key                    as written
//   URL user-info password     percent-decoded (what curl sends), and the Basic-auth
//                              credentials base64("user:password")
//   URL query string           the whole of it (only whole), and each value of 8 bytes or more
//                              percent-decoded, with "+" as itself and as a blank
//
// The forms above cover the password and the values as written in the URL. The password alone
// in base64 is not a secret: nothing sends it that way, and a server that decodes the
// credentials quotes the plain text. Short query values (a version, a flag, a format name) are
// left alone: they are ordinary parameters, and hiding them would garble messages wherever those
// few bytes occur. A secret the settings name as one counts whatever its length (only an empty
// one is none).
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ledra/access/error.hpp"
#include "ledra/access/settings.hpp"

namespace orv::ledra {

// A text that must never be shown.
struct Secret {
    Secret(std::string text, bool whole = false) : text(std::move(text)), whole(whole) {}
    Secret(const char* text) : text(text) {}

    std::string text;
    bool whole = false;  // only the whole text counts, not a run of its leading bytes
    bool operator==(const Secret&) const = default;
};

// The secrets, in no particular order; empty ones are ignored.
using Secrets = std::span<const Secret>;

// The secrets of the connection settings (see above), each once.
std::vector<Secret> connection_secrets(const ConnectionDescriptor& connection);
std::vector<Secret> endpoint_secrets(const EndpointDescriptor& endpoint);

// `text` with every occurrence of a secret, in any of the forms above, replaced by "[redacted]"
// and the password of every URL's user info by "***". Occurrences that overlap are one span, so
// no part of either shows. Occurrences begin and end on whole characters, and the result is
// valid UTF-8 whatever the text's and the secrets' bytes (bytes of the text that are not UTF-8
// are shown as U+FFFD). An occurrence inside a "[redacted]" that the text holds already is not
// one, nor is a URL password that is one: redacting twice changes nothing, save where an
// occurrence of a secret that holds a "[" or a "]" (or of a run of its head) begins or ends inside
// a "[redacted]" the first redaction wrote and reaches past it. With the secrets
// `acted]-more-text` and `k3y-Secret-123`, `k3y-Secret-123-more-text` is redacted to
// `[redacted]-more-text`, and that to `[red[redacted]`.
std::string redact_secrets(std::string_view text, Secrets secrets);

// The head of the redacted text, for a message that shows only its start: always a prefix of
// redact_secrets(text, secrets), of `want` bytes or more unless it ends early as said below.
// It reads `text` no further than 16 KiB and 80 bytes for each byte of the longest secret past
// the text that the result stands for, whatever the text's length. A span of overlapping
// occurrences is followed to its end as long as that reads within the bound (a span shorter than
// 14 KiB always is). So the head ends early:
//   - with the "[redacted]" of a span that runs on past that (a secret beginning with many
//     backslashes, in a text of backslashes; a long secret that repeats itself, in a text that
//     repeats it); redact_secrets shows the whole span as that one "[redacted]" too;
//   - at the first colon of a URL whose authority runs on for more than 4 KiB of the text (what
//     follows the colon could be a password; a user info, host and port are far shorter), or
//     where the bytes read end when the authority has no colon among them.
// `whole` is true only when the result is the whole redacted text.
std::string redact_secrets_head(std::string_view text, Secrets secrets, std::size_t want, bool& whole);

// The error with every message of its chain redacted: the outermost now, each cause when it is
// read (LedraError's deferred causes), so a failure whose causes nobody reads costs the
// redaction of its message alone.
LedraError redact_error(const LedraError& error, Secrets secrets);

}  // namespace orv::ledra
