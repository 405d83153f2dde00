#include "ledra/access/secrets.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <variant>

#include "base/utf8.hpp"

namespace orv::ledra {

// ---- the secrets of the settings ---------------------------------------------------------------

namespace {

// Query values shorter than this are ordinary parameters, not credentials.
constexpr std::size_t kShortestQueryValue = 8;

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// %XX sequences decoded (a "%" without two hexadecimal digits stays as it is); with `plus`, a
// "+" is a blank, as in a form-encoded query.
std::string percent_decoded(std::string_view text, bool plus) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
            out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
            i += 2;
        } else {
            out.push_back(plus && text[i] == '+' ? ' ' : text[i]);
        }
    }
    return out;
}

std::string base64(std::string_view bytes) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
        std::uint32_t v = 0;
        for (std::size_t k = 0; k < 3; ++k)
            v = v << 8 | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0u);
        for (std::size_t k = 0; k < 4; ++k) out.push_back(k <= n ? kAlphabet[(v >> (18 - 6 * k)) & 63] : '=');
    }
    return out;
}

// Adds a secret unless it is empty or listed already.
void add(std::vector<Secret>& out, std::string text, bool whole = false) {
    if (text.empty()) return;
    Secret s(std::move(text), whole);
    if (std::find(out.begin(), out.end(), s) == out.end()) out.push_back(std::move(s));
}

}  // namespace

std::vector<Secret> endpoint_secrets(const EndpointDescriptor& endpoint) {
    std::vector<Secret> out;
    if (endpoint.api_key) add(out, *endpoint.api_key);
    const std::string_view url = endpoint.url;
    const std::size_t fragment = std::min(url.find('#'), url.size());
    const std::size_t query = std::min(url.find('?'), fragment);
    // The user info's password as curl sends it: decoded, and with the decoded user name in the
    // Basic-auth credentials.
    if (const auto scheme_end = url.find("://"); scheme_end != std::string_view::npos && scheme_end < query) {
        const std::size_t start = scheme_end + 3;
        const std::string_view authority = url.substr(start, std::min(url.find('/', start), query) - start);
        const auto at = authority.rfind('@');
        const auto colon = at == std::string_view::npos ? at : authority.substr(0, at).find(':');
        if (colon != std::string_view::npos && colon + 1 < at) {
            const std::string password = percent_decoded(authority.substr(colon + 1, at - colon - 1), false);
            add(out, password);
            add(out, base64(percent_decoded(authority.substr(0, colon), false) + ":" + password));
        }
    }
    // The query string may carry a key or a token: the whole of it, and each value that may be one.
    if (query + 1 < fragment) {
        const std::string_view text = url.substr(query + 1, fragment - query - 1);
        add(out, std::string(text), /*whole=*/true);
        for (std::size_t from = 0; from <= text.size();) {
            const std::size_t amp = std::min(text.find('&', from), text.size());
            const std::string_view pair = text.substr(from, amp - from);
            if (const auto eq = pair.find('='); eq != std::string_view::npos) {
                const std::string_view written = pair.substr(eq + 1);
                if (std::string decoded = percent_decoded(written, false); decoded.size() >= kShortestQueryValue) {
                    add(out, std::move(decoded));
                    add(out, percent_decoded(written, true));
                }
            }
            from = amp + 1;
        }
    }
    return out;
}

std::vector<Secret> connection_secrets(const ConnectionDescriptor& connection) {
    if (const auto* proxy = std::get_if<EndpointDescriptor>(&connection)) return endpoint_secrets(*proxy);
    std::vector<Secret> out;
    const auto& direct = std::get<DirectConnectionDescriptor>(connection);
    for (const auto* db : {&direct.postgres, &direct.starrocks})
        if (*db) add(out, (*db)->password);
    return out;
}

// ---- matching a secret in its forms ------------------------------------------------------------

namespace {

constexpr std::string_view kMarker = "[redacted]";
// A run of this many leading bytes of a secret counts as the secret.
constexpr std::size_t kShortestRun = 12;
// The most backslashes in front of one escape: a text escaped five times over. Bounding it keeps
// a text of many backslashes linear to search.
constexpr std::size_t kMostBackslashes = 32;
// A backslash escaped n times is 2^n backslashes, whichever writers escaped it.
constexpr std::size_t kEscapedBackslashes[] = {2, 4, 8, 16, 32};
constexpr char32_t kNotUtf8 = 0xFFFFFFFF;

// The length of the character (or bad sequence) at `at`.
std::size_t char_length(std::string_view text, std::size_t at) {
    return static_cast<unsigned char>(text[at]) < 0x80 ? 1 : utf8_sequence(text.substr(at)).length;
}

// The number in `text` from `at` up to a ";", in that base, with at most `most` digits.
std::optional<char32_t> reference_number(std::string_view text, std::size_t& at, int base, std::size_t most) {
    std::uint64_t value = 0;
    std::size_t digits = 0;
    for (; at < text.size() && digits < most; ++at, ++digits) {
        const int d = hex_value(text[at]);
        if (d < 0 || d >= base) break;
        value = value * static_cast<unsigned>(base) + static_cast<unsigned>(d);
    }
    if (digits == 0 || at >= text.size() || text[at] != ';') return std::nullopt;
    ++at;
    return static_cast<char32_t>(std::min<std::uint64_t>(value, kNotUtf8 - 1));
}

// Four hexadecimal digits from `at`.
std::optional<char32_t> code_unit(std::string_view text, std::size_t at) {
    if (at + 4 > text.size()) return std::nullopt;
    char32_t unit = 0;
    for (std::size_t k = 0; k < 4; ++k) {
        const int d = hex_value(text[at + k]);
        if (d < 0) return std::nullopt;
        unit = unit << 4 | static_cast<char32_t>(d);
    }
    return unit;
}

// A text being searched, with the end of the run of backslashes last looked at: a search
// visits many places of one run, which then count it once.
class Text {
public:
    explicit Text(std::string_view text) : text_(text) {}
    std::string_view view() const { return text_; }

    // The backslashes from `at`, counted up to one past the most an escape may have.
    std::size_t backslashes(std::size_t at) {
        if (at < run_from_ || at >= run_end_) {
            if (at >= text_.size() || text_[at] != '\\') return 0;
            run_from_ = run_end_ = at;
            while (run_end_ < text_.size() && text_[run_end_] == '\\') ++run_end_;
        }
        return std::min(run_end_ - at, kMostBackslashes + 1);
    }

private:
    std::string_view text_;
    std::size_t run_from_ = 0, run_end_ = 0;
};

// The letter of a character's short escape, or 0.
char short_escape(char32_t c) {
    switch (c) {
        case '"': return '"';
        case '/': return '/';
        case '\'': return '\'';
        case '\b': return 'b';
        case '\f': return 'f';
        case '\n': return 'n';
        case '\r': return 'r';
        case '\t': return 't';
        default: return 0;
    }
}

std::string_view html_name(char32_t c) {
    switch (c) {
        case '&': return "&amp;";
        case '<': return "&lt;";
        case '>': return "&gt;";
        case '"': return "&quot;";
        case '\'': return "&apos;";
        default: return {};
    }
}

// One character of a secret: its bytes (a bad sequence when it is no UTF-8 character), its code
// point, and how many bytes of the secret it completes.
struct SecretChar {
    std::string_view bytes;
    char32_t cp = kNotUtf8;
    std::size_t through = 0;
};

// Adds to `out` where each form of `c` that begins at `at` ends.
void forms_ending(const SecretChar& c, Text& searched, std::size_t at, std::vector<std::size_t>& out) {
    const std::string_view text = searched.view();
    if (at >= text.size()) return;
    const char first = text[at];
    // Itself, as a whole character of the text (a bad sequence only where the text has the same).
    if (first == c.bytes.front() && (c.bytes.size() == 1 || text.compare(at, c.bytes.size(), c.bytes) == 0) &&
        (c.cp != kNotUtf8 || utf8_sequence(text.substr(at)).length == c.bytes.size()))
        out.push_back(at + c.bytes.size());
    if (first == '%' || (first == '+' && c.cp == ' ')) {
        if (first == '+') out.push_back(at + 1);
        std::size_t p = at;
        for (const char b : c.bytes) {
            if (p + 3 > text.size() || text[p] != '%' || hex_value(text[p + 1]) < 0 || hex_value(text[p + 2]) < 0 ||
                hex_value(text[p + 1]) * 16 + hex_value(text[p + 2]) != static_cast<unsigned char>(b)) {
                p = std::string_view::npos;
                break;
            }
            p += 3;
        }
        if (p != std::string_view::npos) out.push_back(p);
    }
    if (c.cp == kNotUtf8) return;
    if (first == '\\') {
        const std::size_t run = searched.backslashes(at);
        if (c.cp == '\\')
            for (const std::size_t m : kEscapedBackslashes)
                if (m <= run) out.push_back(at + m);
        if (run <= kMostBackslashes && at + run < text.size()) {
            const std::size_t r = at + run;
            if (const char letter = short_escape(c.cp); letter && text[r] == letter) out.push_back(r + 1);
            if (text[r] == 'u') {
                const auto unit = code_unit(text, r + 1);
                if (c.cp <= 0xFFFF) {
                    if (unit == c.cp) out.push_back(r + 5);
                } else if (unit == 0xD800 + ((c.cp - 0x10000) >> 10)) {
                    // The low half of the pair, escaped alike.
                    const std::size_t s = r + 5;
                    const std::size_t run2 = searched.backslashes(s);
                    if (run2 >= 1 && run2 <= kMostBackslashes && s + run2 < text.size() && text[s + run2] == 'u' &&
                        code_unit(text, s + run2 + 1) == 0xDC00 + ((c.cp - 0x10000) & 0x3FF))
                        out.push_back(s + run2 + 5);
                }
            }
        }
    }
    if (first == '&') {
        if (const std::string_view name = html_name(c.cp); !name.empty() && text.compare(at, name.size(), name) == 0)
            out.push_back(at + name.size());
        if (at + 2 < text.size() && text[at + 1] == '#') {
            std::size_t p = at + 2;
            const bool hex = text[p] == 'x' || text[p] == 'X';
            if (hex) ++p;
            if (reference_number(text, p, hex ? 16 : 10, hex ? 8 : 10) == c.cp) out.push_back(p);
        }
    }
}

// A secret as characters, and where a run of them is long enough to count.
class Pattern {
public:
    explicit Pattern(const Secret& secret) {
        const std::string_view s = secret.text;
        for (std::size_t i = 0; i < s.size();) {
            const Utf8Sequence seq = utf8_sequence(s.substr(i));
            const std::string_view bytes = s.substr(i, seq.length);
            chars_.push_back({bytes, seq.valid ? utf8_code_point(bytes) : kNotUtf8, i + seq.length});
            i += seq.length;
        }
        need_ = secret.whole ? s.size() : std::min(kShortestRun, s.size());
        const SecretChar& c = chars_.front();
        first_bytes_[static_cast<unsigned char>(c.bytes.front())] = true;
        first_bytes_['%'] = true;
        if (c.cp == ' ') first_bytes_['+'] = true;
        if (c.cp != kNotUtf8) first_bytes_['\\'] = first_bytes_['&'] = true;
    }

    // Marks the bytes a form of the secret can begin with.
    void mark_first_bytes(std::array<bool, 256>& table) const {
        for (std::size_t b = 0; b < table.size(); ++b) table[b] = table[b] || first_bytes_[b];
    }

    // The end of the longest occurrence that begins at `at`, or npos. The forms of each character
    // may end in several places (a run of backslashes), so every place reached is followed, each
    // once; `now` and `next` are scratch space.
    std::size_t longest_at(Text& text, std::size_t at, std::vector<std::size_t>& now,
                           std::vector<std::size_t>& next) const {
        std::size_t end = std::string_view::npos;
        if (!first_bytes_[static_cast<unsigned char>(text.view()[at])]) return end;
        now.assign(1, at);
        for (const SecretChar& c : chars_) {
            next.clear();
            for (const std::size_t q : now) forms_ending(c, text, q, next);
            if (next.empty()) break;
            if (next.size() > 1) {
                std::sort(next.begin(), next.end());
                next.erase(std::unique(next.begin(), next.end()), next.end());
            }
            now.swap(next);
            if (c.through >= need_) end = end == std::string_view::npos ? now.back() : std::max(end, now.back());
        }
        return end;
    }

private:
    std::vector<SecretChar> chars_;
    std::size_t need_ = 0;
    std::array<bool, 256> first_bytes_{};
};

// Writes a text with its secrets replaced, from its start, as far as it is asked to: the text is
// read up to the bytes still to write, and as far as an occurrence that begins among them runs.
class SecretReplacer {
public:
    SecretReplacer(std::string_view text, Secrets secrets) : text_(text), searched_(text) {
        for (const Secret& s : secrets) {
            if (s.text.empty()) continue;
            patterns_.emplace_back(s);
            patterns_.back().mark_first_bytes(first_bytes_);
        }
    }

    // Appends to `out` until it holds `want` bytes or more, or the text ends (then true).
    bool write(std::string& out, std::size_t want) {
        const std::size_t n = text_.size();
        while (pos_ < n && out.size() < want) {
            const std::size_t room = want - out.size();
            const std::size_t horizon = room >= n - pos_ ? n : pos_ + room;
            std::size_t at = pos_, end = std::string_view::npos;
            while (at < horizon && (end = occurrence_at(at)) == std::string_view::npos) at = next_char(at);
            append_text(out, text_.substr(pos_, at - pos_));
            pos_ = at;
            if (end == std::string_view::npos) continue;
            // Every occurrence that overlaps the span joins it, so that no part of one shows.
            for (std::size_t r = next_char(at); r < end; r = next_char(r))
                if (const std::size_t more = occurrence_at(r); more != std::string_view::npos) end = std::max(end, more);
            out += kMarker;
            pos_ = end;
        }
        return pos_ >= n;
    }

private:
    // Where the character after the one at `at` begins.
    std::size_t next_char(std::size_t at) const {
        return static_cast<unsigned char>(text_[at]) < 0x80 ? at + 1 : at + char_length(text_, at);
    }

    // The end of the longest occurrence of a secret that begins at `at`, or npos.
    std::size_t occurrence_at(std::size_t at) {
        if (!first_bytes_[static_cast<unsigned char>(text_[at])]) [[likely]]
            return std::string_view::npos;
        return longest_at(at);
    }

    std::size_t longest_at(std::size_t at) {
        std::size_t end = std::string_view::npos;
        for (const Pattern& p : patterns_) {
            const std::size_t e = p.longest_at(searched_, at, now_, next_);
            if (e != std::string_view::npos && !inside_marker(at, e) && (end == std::string_view::npos || e > end))
                end = e;
        }
        return end;
    }

    // Whether [at, end) lies inside a "[redacted]" that the text holds already.
    bool inside_marker(std::size_t at, std::size_t end) const {
        if (end - at > kMarker.size()) return false;
        for (std::size_t m = end >= kMarker.size() ? end - kMarker.size() : 0; m <= at; ++m)
            if (text_.compare(m, kMarker.size(), kMarker) == 0) return true;
        return false;
    }

    // Text that is no occurrence, its bytes that are not UTF-8 as U+FFFD.
    static void append_text(std::string& out, std::string_view piece) {
        if (is_utf8(piece))
            out.append(piece);
        else
            out += utf8_lossy(piece);
    }

    std::string_view text_;
    Text searched_;
    std::vector<Pattern> patterns_;
    std::array<bool, 256> first_bytes_{};
    std::vector<std::size_t> now_, next_;
    std::size_t pos_ = 0;  // bytes of the text written
};

// Writes a text redacted from its start, as far as it is asked to: the secrets replaced, then
// the password of every URL of that text masked. The URLs are looked for in the text as the
// secrets left it, since a secret that holds a quotation mark or a slash would otherwise end a
// URL's user info before its password; the password of a URL is masked whatever it holds, a
// "[redacted]" too, so that a second redaction finds nothing to change. The replaced text is
// made as far as the masking needs it: the bytes still to write, and the rest of a URL's
// authority.
class Redactor {
public:
    Redactor(std::string_view text, Secrets secrets) : secrets_(text, secrets) {}

    // Appends to `out` until it holds `want` bytes or more, or the text ends (then true).
    bool write(std::string& out, std::size_t want) {
        while (out.size() < want) {
            // The bytes still to write, and the rest of a "://" that begins among them.
            const std::size_t room = want - out.size();
            replace_up_to(room > std::string::npos - pos_ - 2 ? std::string::npos : pos_ + room + 2);
            const std::size_t s = replaced_.find("://", scan_);
            if (s == std::string::npos) {
                // No URL begins in the text replaced so far; its last two bytes may begin a "://".
                const std::size_t safe =
                    done_ ? replaced_.size() : replaced_.size() >= pos_ + 2 ? replaced_.size() - 2 : pos_;
                out.append(replaced_, pos_, safe - pos_);
                pos_ = scan_ = safe;
                if (done_ && pos_ >= replaced_.size()) return true;
                continue;
            }
            // The URL's authority ends at a delimiter, or where the text does.
            for (std::size_t from = s + 3; !done_ && replaced_.find_first_of(kUrlAuthorityEnds, from) == std::string::npos;) {
                from = replaced_.size();
                replace_up_to(replaced_.size() + 4096);
            }
            scan_ = s + 3;
            const auto span = url_password_span(replaced_, s);
            if (!span) continue;
            out.append(replaced_, pos_, span->first - pos_);
            out += "***";
            pos_ = span->second;
        }
        return done_ && pos_ >= replaced_.size();
    }

private:
    void replace_up_to(std::size_t bytes) {
        if (!done_ && replaced_.size() < bytes) done_ = secrets_.write(replaced_, bytes);
    }

    SecretReplacer secrets_;
    std::string replaced_;   // the text with its secrets replaced, as far as made
    bool done_ = false;      // `replaced_` is the whole of it
    std::size_t pos_ = 0;    // bytes of `replaced_` written
    std::size_t scan_ = 0;   // every "://" that begins before this was looked at
};

}  // namespace

std::string redact_secrets(std::string_view text, Secrets secrets) {
    std::string out;
    Redactor(text, secrets).write(out, std::string::npos);
    return out;
}

std::string redact_secrets_head(std::string_view text, Secrets secrets, std::size_t want, bool& whole) {
    std::string out;
    whole = Redactor(text, secrets).write(out, want);
    return out;
}

LedraError redact_error(const LedraError& error, Secrets secrets) {
    const std::vector<std::string> chain = error.chain();
    LedraError out(redact_secrets(chain.back(), secrets));
    for (std::size_t i = chain.size() - 1; i-- > 0;) out = LedraError(redact_secrets(chain[i], secrets), std::move(out));
    return out;
}

}  // namespace orv::ledra
