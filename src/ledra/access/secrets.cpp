#include "ledra/access/secrets.hpp"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <variant>

#include "base/utf8.hpp"
#include "serde/json_writer.hpp"

namespace orv::ledra {

// ---- the forms of the secrets ------------------------------------------------------------------

namespace {

// Query values shorter than this are ordinary parameters, not credentials.
constexpr std::size_t kShortestQueryValue = 8;

// %XX sequences decoded (a "%" without two hexadecimal digits stays as it is); with `plus`, a
// "+" is a blank, as in a form-encoded query.
std::string percent_decoded(std::string_view text, bool plus) {
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
            out.push_back(static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2])));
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

// A JSON-escaped text with every character past ASCII as \u escapes (UTF-16 pairs above U+FFFF).
std::string ascii_escaped(std::string_view escaped) {
    std::string out;
    for (std::size_t i = 0; i < escaped.size();) {
        const auto lead = static_cast<unsigned char>(escaped[i]);
        if (lead < 0x80) {
            out.push_back(escaped[i++]);
            continue;
        }
        const std::size_t len = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
        std::uint32_t cp = lead & (0x7Fu >> len);
        for (std::size_t k = 1; k < len; ++k) cp = cp << 6 | (static_cast<unsigned char>(escaped[i + k]) & 0x3Fu);
        i += len;
        auto unit = [&](std::uint32_t u) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", u);
            out += buf;
        };
        if (cp >= 0x10000) {
            unit(0xD800 + ((cp - 0x10000) >> 10));
            unit(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            unit(cp);
        }
    }
    return out;
}

std::string slash_escaped(std::string_view escaped) {
    std::string out;
    for (const char c : escaped) {
        if (c == '/') out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

// A secret and the forms a JSON writer gives it.
void add_forms(std::vector<std::string>& out, const std::string& secret) {
    if (secret.empty()) return;
    out.push_back(secret);
    std::string quoted;
    serde::append_json_string(quoted, secret);
    const std::string escaped = quoted.substr(1, quoted.size() - 2);
    out.push_back(escaped);
    out.push_back(slash_escaped(escaped));
    if (is_utf8(secret)) {
        const std::string ascii = ascii_escaped(escaped);
        out.push_back(ascii);
        out.push_back(slash_escaped(ascii));
    }
}

// Longest first, each once.
std::vector<std::string> in_order(std::vector<std::string> forms) {
    std::sort(forms.begin(), forms.end(),
              [](const std::string& a, const std::string& b) { return a.size() != b.size() ? a.size() > b.size() : a < b; });
    forms.erase(std::unique(forms.begin(), forms.end()), forms.end());
    return forms;
}

}  // namespace

std::vector<std::string> endpoint_secrets(const EndpointDescriptor& endpoint) {
    std::vector<std::string> out;
    if (endpoint.api_key) add_forms(out, *endpoint.api_key);
    const std::string_view url = endpoint.url;
    const std::size_t fragment = std::min(url.find('#'), url.size());
    const std::size_t query = std::min(url.find('?'), fragment);
    // The user info's password, as written and as curl sends it: decoded, and with the decoded
    // user name in the Basic-auth credentials.
    if (const auto scheme_end = url.find("://"); scheme_end != std::string_view::npos && scheme_end < query) {
        const std::size_t start = scheme_end + 3;
        const std::string_view authority = url.substr(start, std::min(url.find('/', start), query) - start);
        const auto at = authority.rfind('@');
        const auto colon = at == std::string_view::npos ? at : authority.substr(0, at).find(':');
        if (colon != std::string_view::npos && colon + 1 < at) {
            const std::string written(authority.substr(colon + 1, at - colon - 1));
            const std::string password = percent_decoded(written, false);
            add_forms(out, written);
            add_forms(out, password);
            add_forms(out, base64(percent_decoded(authority.substr(0, colon), false) + ":" + password));
        }
    }
    // The query string may carry a key or a token: the whole of it, and each value that may be one.
    if (query + 1 < fragment) {
        const std::string_view text = url.substr(query + 1, fragment - query - 1);
        add_forms(out, std::string(text));
        for (std::size_t from = 0; from <= text.size();) {
            const std::size_t amp = std::min(text.find('&', from), text.size());
            const std::string_view pair = text.substr(from, amp - from);
            if (const auto eq = pair.find('='); eq != std::string_view::npos) {
                const std::string written(pair.substr(eq + 1));
                const std::string decoded = percent_decoded(written, false), form = percent_decoded(written, true);
                if (decoded.size() >= kShortestQueryValue) {
                    add_forms(out, written);
                    add_forms(out, decoded);
                    add_forms(out, form);
                }
            }
            from = amp + 1;
        }
    }
    return in_order(std::move(out));
}

std::vector<std::string> connection_secrets(const ConnectionDescriptor& connection) {
    if (const auto* proxy = std::get_if<EndpointDescriptor>(&connection)) return endpoint_secrets(*proxy);
    std::vector<std::string> out;
    const auto& direct = std::get<DirectConnectionDescriptor>(connection);
    for (const auto* db : {&direct.postgres, &direct.starrocks})
        if (*db) add_forms(out, (*db)->password);
    return in_order(std::move(out));
}

// ---- redaction ---------------------------------------------------------------------------------

namespace {

constexpr std::string_view kMarker = "[redacted]";

// Writes a text redacted from its start, as far as it is asked to, looking no further into the
// text than that needs: every search is bounded by the bytes still to write plus the longest
// secret's length.
class Redactor {
public:
    Redactor(std::string_view text, Secrets secrets) : text_(text), secrets_(secrets), found_(secrets.size()) {}

    // Appends to `out` until it holds `want` bytes or more, or the text ends (then true).
    bool write(std::string& out, std::size_t want) {
        while (pos_ < text_.size() && out.size() < want) {
            const std::size_t room = want - out.size();
            const std::size_t horizon = room >= text_.size() - pos_ ? text_.size() : pos_ + room;
            std::size_t begin = horizon, end = horizon;
            first_secret(pos_, horizon, begin, end);
            const auto url = pending_url(horizon);
            // A URL's password and a secret found at the same place: the longer one leads.
            const bool url_led = url && (url->first < begin || (url->first == begin && url->second >= end));
            if (url_led) {
                begin = url->first;
                end = url->second;
            }
            out.append(text_.substr(pos_, begin - pos_));
            if (begin == horizon && !url_led) {
                pos_ = horizon;
                continue;
            }
            // Every occurrence that overlaps the span joins it, so that no part of one shows.
            const std::size_t led_end = end;
            for (std::size_t from = begin + 1;;) {  // the secrets at `begin` were weighed already
                std::size_t grown = end;
                if (from < end) grown = std::max(grown, last_secret_end(from, end));
                while (const auto next = pending_url(grown)) {
                    grown = std::max(grown, next->second);
                    url_.reset();
                }
                if (grown == end) break;
                from = end;
                end = grown;
            }
            // An empty password ("user:@host") is not passed by the loop above.
            if (url_led && url_ && url_->first == begin) url_.reset();
            out += url_led && end == led_end ? std::string_view("***") : kMarker;
            pos_ = end;
        }
        return pos_ >= text_.size();
    }

private:
    // Whether [at, at + n) lies inside a "[redacted]" that the text holds already.
    bool inside_marker(std::size_t at, std::size_t n) const {
        if (n > kMarker.size()) return false;
        for (std::size_t m = at + n >= kMarker.size() ? at + n - kMarker.size() : 0; m <= at; ++m)
            if (text_.compare(m, kMarker.size(), kMarker) == 0) return true;
        return false;
    }

    // Calls f(at, length) for each occurrence of `s` that begins in [from, before) (the first
    // only, if so asked).
    template <class F>
    void each_occurrence(const std::string& s, std::size_t from, std::size_t before, bool first_only, F&& f) const {
        if (s.empty() || from >= before) return;
        const std::string_view window = text_.substr(0, std::min(text_.size(), before + s.size() - 1));
        for (std::size_t at = window.find(s, from); at != std::string_view::npos; at = window.find(s, at + 1)) {
            if (inside_marker(at, s.size())) continue;
            f(at, s.size());
            if (first_only) break;
        }
    }

    // The earliest occurrence beginning in [from, before), the longest there: [begin, end).
    // Each secret's last search is remembered: the text before a secret's next occurrence is
    // searched once, not again for every occurrence of another secret before it.
    void first_secret(std::size_t from, std::size_t before, std::size_t& begin, std::size_t& end) {
        for (std::size_t i = 0; i < secrets_.size(); ++i) {
            const std::string& s = secrets_[i];
            if (s.empty() || from >= before) continue;
            Found& f = found_[i];
            const bool known = f.searched && f.from <= from &&
                               (f.at == std::string_view::npos ? before <= f.before : f.at >= from);
            if (!known) {
                f = Found{true, from, before, std::string_view::npos};
                each_occurrence(s, from, before, true, [&](std::size_t at, std::size_t) { f.at = at; });
            }
            if (f.at < before && (f.at < begin || (f.at == begin && f.at + s.size() > end))) {
                begin = f.at;
                end = f.at + s.size();
            }
        }
    }

    // The furthest end of the occurrences beginning in [from, before).
    std::size_t last_secret_end(std::size_t from, std::size_t before) const {
        std::size_t end = 0;
        for (const std::string& s : secrets_)
            each_occurrence(s, from, before, false, [&](std::size_t at, std::size_t n) { end = std::max(end, at + n); });
        return end;
    }

    // The next URL password not yet written, when it begins before `before`.
    std::optional<std::pair<std::size_t, std::size_t>> pending_url(std::size_t before) {
        const std::size_t stop = std::min(before, text_.size());
        while (!url_ && url_scan_ < stop) {
            const std::string_view window = text_.substr(0, std::min(text_.size(), stop + 2));
            const std::size_t q = window.find("://", url_scan_);
            if (q == std::string_view::npos) {
                url_scan_ = stop;
                break;
            }
            url_scan_ = q + 3;
            url_ = url_password_span(text_, q);
        }
        if (url_ && url_->first < before) return url_;
        return std::nullopt;
    }

    // A secret's last search: from `from` for a start before `before`, it found `at` (npos: none).
    struct Found {
        bool searched = false;
        std::size_t from = 0, before = 0, at = std::string_view::npos;
    };

    std::string_view text_;
    Secrets secrets_;
    std::vector<Found> found_;
    std::size_t pos_ = 0;        // bytes of the text written
    std::size_t url_scan_ = 0;   // a "://" before this was looked at
    std::optional<std::pair<std::size_t, std::size_t>> url_;  // a URL password not yet written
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

std::string redact_trailing_secret_prefix(std::string text, std::size_t kept, Secrets secrets) {
    constexpr std::size_t kShortest = 8;  // shorter prefixes would hide ordinary text
    kept = std::min(kept, text.size());
    const std::string_view head(text.data(), kept);
    std::size_t longest = 0;
    for (const std::string& secret : secrets) {
        for (std::size_t n = std::min(secret.size(), kept); n >= kShortest && n > longest; --n) {
            if (head.ends_with(std::string_view(secret).substr(0, n))) {
                longest = n;
                break;
            }
        }
    }
    if (longest > 0) text.replace(kept - longest, longest, "[redacted]");
    return text;
}

}  // namespace orv::ledra
