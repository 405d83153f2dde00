// The plain search that the redaction is checked against (see secrets_oracle.hpp).
#include "secrets_oracle.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>

#include "base/utf8.hpp"
#include "ledra/access/error.hpp"

namespace orv::ledra {
namespace {

namespace plain {

// Marks a secret's character whose bytes are no valid UTF-8 sequence; it lies above every Unicode
// code point, so no character of a text compares equal to it.
constexpr char32_t kBad = 0xFFFFFFFF;

// One character of a secret: its bytes, its code point (kBad when the bytes are invalid), and the
// byte offset in the secret just past it, which is compared with Pattern's `need`.
struct Char {
    std::string bytes;
    char32_t cp;
    std::size_t through;
};

// Value of one hexadecimal digit of either case, or -1; the numeric references below also use it
// for decimal digits by refusing values of 10 and above.
int hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Reads the four hex digits at `at` as one UTF-16 unit, as they follow a u escape; fewer than four
// characters left, or any non-digit among them, gives nullopt.
std::optional<char32_t> unit_at(std::string_view t, std::size_t at) {
    if (at + 4 > t.size()) return std::nullopt;
    char32_t u = 0;
    for (std::size_t k = 0; k < 4; ++k) {
        if (hex(t[at + k]) < 0) return std::nullopt;
        u = u << 4 | static_cast<char32_t>(hex(t[at + k]));
    }
    return u;
}

// Backslashes from `at`, counted up to 33.
std::size_t run_at(std::string_view t, std::size_t at) {
    // The count stops at 33, so callers can tell a run of 33 or more, which their `run <= 32`
    // refuses, from one of exactly 32.
    std::size_t n = 0;
    while (at + n < t.size() && t[at + n] == '\\' && n <= 32) ++n;
    return n;
}

// Appends the end of every form of `c` that starts at `at`: its raw bytes, every byte
// percent-encoded, + for a space, a backslash repeated 2 to 32 times, 1 to 32 backslashes before a
// short escape or a u unit (a surrogate pair above U+FFFF), and HTML named or numeric references.
// Ends may repeat; `longest` drops the duplicates.
void forms(const Char& c, std::string_view t, std::size_t at, std::vector<std::size_t>& out) {
    if (at >= t.size()) return;
    const std::string_view rest = t.substr(at);
    // Every byte must appear in turn as %XY, e.g. 'A' as %41 (4*16+1 = 65); a single byte that
    // fails gives no end at all.
    const auto percent = [&](std::string_view bytes) {
        std::size_t p = at;
        for (const char b : bytes) {
            if (p + 3 > t.size() || t[p] != '%' || hex(t[p + 1]) < 0 || hex(t[p + 2]) < 0 ||
                hex(t[p + 1]) * 16 + hex(t[p + 2]) != static_cast<unsigned char>(b))
                return;
            p += 3;
        }
        out.push_back(p);
    };
    // The invalid bytes of a secret match only in percent form or as any form of U+FFFD, whose
    // UTF-8 bytes are given here; their raw bytes are never compared.
    if (c.cp == kBad) {
        percent(c.bytes);
        forms(Char{"\xEF\xBF\xBD", 0xFFFD, 0}, t, at, out);
        return;
    }
    if (rest.starts_with(c.bytes)) out.push_back(at + c.bytes.size());
    // U+FFFD also matches any invalid sequence in the text, and the match takes that sequence's
    // length.
    if (c.cp == 0xFFFD && !utf8_sequence(rest).valid) out.push_back(at + utf8_sequence(rest).length);
    percent(c.bytes);
    if (c.cp == ' ' && rest[0] == '+') out.push_back(at + 1);
    const std::size_t run = run_at(t, at);
    if (c.cp == '\\')
        for (std::size_t m = 2; m <= 32; m *= 2)
            if (m <= run) out.push_back(at + m);
    // r is just past the run: e.g. a newline written as two backslashes and n gives run 2, r = at
    // + 2, and an end at at + 3.
    if (run >= 1 && run <= 32 && at + run < t.size()) {
        const std::size_t r = at + run;
        // Pairs of (character, letter after the backslashes): quote, slash, apostrophe, then the
        // five control escapes.
        const std::string_view shorts = "\"\"//''\bb\ff\nn\rr\tt";
        for (std::size_t k = 0; k < shorts.size(); k += 2)
            if (c.cp == static_cast<unsigned char>(shorts[k]) && t[r] == shorts[k + 1]) out.push_back(r + 1);
        if (t[r] == 'u' && c.cp <= 0xFFFF && unit_at(t, r + 1) == c.cp) out.push_back(r + 5);
        // The high surrogate comes first, e.g. U+1F600: 0xF600 >> 10 = 0x3D gives D83D, and 0xF600
        // & 0x3FF = 0x200 gives DE00; the low unit may have its own run of backslashes.
        if (t[r] == 'u' && c.cp > 0xFFFF && unit_at(t, r + 1) == 0xD800 + ((c.cp - 0x10000) >> 10)) {
            const std::size_t s = r + 5, run2 = run_at(t, s);
            if (run2 >= 1 && run2 <= 32 && s + run2 < t.size() && t[s + run2] == 'u' &&
                unit_at(t, s + run2 + 1) == 0xDC00 + ((c.cp - 0x10000) & 0x3FF))
                out.push_back(s + run2 + 5);
        }
    }
    if (rest[0] == '&') {
        const std::pair<char32_t, std::string_view> names[] = {
            {'&', "&amp;"}, {'<', "&lt;"}, {'>', "&gt;"}, {'"', "&quot;"}, {'\'', "&apos;"}};
        for (const auto& [cp, name] : names)
            if (c.cp == cp && rest.starts_with(name)) out.push_back(at + name.size());
        if (rest.size() > 2 && rest[1] == '#') {
            const bool x = rest[2] == 'x' || rest[2] == 'X';
            const int base = x ? 16 : 10;
            std::size_t p = x ? 3 : 2, digits = 0;
            std::uint64_t value = 0;
            // At most 8 hex or 10 decimal digits, so `value` stays within 64 bits; a digit outside
            // the base ends the number, and the reference counts only if ';' follows.
            for (; p < rest.size() && digits < (x ? 8u : 10u) && hex(rest[p]) >= 0 && hex(rest[p]) < base; ++p, ++digits)
                value = value * static_cast<unsigned>(base) + static_cast<unsigned>(hex(rest[p]));
            if (digits > 0 && p < rest.size() && rest[p] == ';' && value == c.cp) out.push_back(at + p + 1);
        }
    }
}

// A secret as the search follows it: its characters, each with the bytes of the secret up to
// its end, and how many bytes of it an occurrence must take.
struct Pattern {
    std::vector<Char> chars;
    std::size_t need = 0;
    explicit Pattern(const Secret& secret) {
        for (std::size_t i = 0; i < secret.text.size();) {
            const Utf8Sequence seq = utf8_sequence(std::string_view(secret.text).substr(i));
            const std::string bytes = secret.text.substr(i, seq.length);
            i += seq.length;
            chars.push_back({bytes, seq.valid ? utf8_code_point(bytes) : kBad, i});
        }
        // A secret not marked whole counts as soon as its first 12 bytes are taken; e.g. a 30-byte
        // secret matches at the character that reaches byte 12, while one of 8 bytes must be taken
        // entire.
        need = secret.whole ? secret.text.size() : std::min<std::size_t>(12, secret.text.size());
    }
};

// Where the longest occurrence of the secret that begins at `at` ends. `seen` holds a zero for
// each place of the text, and is left so.
std::size_t longest(const Pattern& secret, std::string_view t, std::size_t at, std::vector<char>& seen) {
    // Breadth-first: `now` holds every place reached after the characters so far, so each form of
    // the next character is tried from every one of them.
    std::vector<std::size_t> now = {at}, next, ends;
    std::size_t end = std::string_view::npos;
    for (const Char& c : secret.chars) {
        next.clear();
        for (const std::size_t q : now) {
            ends.clear();
            forms(c, t, q, ends);
            // `seen` drops duplicate ends within one step; it is cleared right after, so the next
            // step and the next call start from zeros.
            for (const std::size_t e : ends)
                if (!seen[e]) seen[e] = 1, next.push_back(e);
        }
        for (const std::size_t e : next) seen[e] = 0;
        // When no place is reached the search stops, and any end found at an earlier step stands.
        if (next.empty()) break;
        now.swap(next);
        const std::size_t last = *std::max_element(now.begin(), now.end());
        // Ends count only once the characters taken cover `need` bytes; the furthest place of any
        // such prefix is kept.
        if (c.through >= secret.need) end = end == std::string_view::npos ? last : std::max(end, last);
    }
    return end;
}

std::string redact(std::string_view t, const std::vector<Secret>& secrets) {
    std::vector<Pattern> patterns;
    for (const Secret& s : secrets)
        if (!s.text.empty()) patterns.emplace_back(s);
    // One more than the text's size, since an end may fall just past its last byte.
    std::vector<char> seen(t.size() + 1);
    const auto occurrence = [&](std::size_t at) {
        std::size_t end = std::string_view::npos;
        for (const Pattern& s : patterns) {
            const std::size_t e = longest(s, t, at, seen);
            if (e == std::string_view::npos) continue;
            bool in_marker = false;  // inside a "[redacted]" the text holds
            // Only an occurrence of at most 10 bytes can lie inside a marker. A "[redacted]"
            // starting between e - 10 and `at` covers the whole occurrence, so it is not redacted
            // again.
            for (std::size_t m = e >= 10 ? e - 10 : 0; e - at <= 10 && m <= at; ++m)
                in_marker = in_marker || t.substr(m).starts_with("[redacted]");
            if (!in_marker && (end == std::string_view::npos || e > end)) end = e;
        }
        return end;
    };
    const auto next_char = [&](std::size_t at) { return at + utf8_sequence(t.substr(at)).length; };
    std::string out;
    std::size_t shown = 0;
    for (std::size_t at = 0; at < t.size();) {
        std::size_t end = occurrence(at);
        if (end == std::string_view::npos) {
            at = next_char(at);
            continue;
        }
        // Occurrences that start inside this one extend it, and because `end` grows inside the
        // loop, a chain of overlapping ones merges into a single marker.
        for (std::size_t r = next_char(at); r < end; r = next_char(r))
            if (const std::size_t more = occurrence(r); more != std::string_view::npos) end = std::max(end, more);
        // Text between markers goes through utf8_lossy; the redacted bytes are never written.
        out += utf8_lossy(t.substr(shown, at - shown)) + "[redacted]";
        shown = at = end;
    }
    // URL passwords are masked on the joined result, markers included.
    return mask_url_passwords(out + utf8_lossy(t.substr(shown)));
}

}  // namespace plain

}  // namespace

std::string plain_redaction(std::string_view text, const std::vector<Secret>& secrets) { return plain::redact(text, secrets); }

}  // namespace orv::ledra
