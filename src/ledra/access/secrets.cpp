#include "ledra/access/secrets.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <deque>
#include <limits>
#include <optional>
#include <queue>
#include <span>
#include <unordered_map>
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
// What a decoder writes for a bad sequence, and so what a service may quote for a secret's
// bytes that are not UTF-8.
constexpr char32_t kReplacementCp = 0xFFFD;
// The longest form of one character: a surrogate pair, each half behind 32 backslashes.
constexpr std::size_t kLongestForm = 2 * (kMostBackslashes + 5);
// How far past what is asked a run of backslashes is counted (Text).
constexpr std::size_t kRunAhead = 1024;
// How far past a place reading the forms that begin there may read.
constexpr std::size_t kPlaceRead = kLongestForm + kMostBackslashes + kRunAhead;
// How many bytes of a text at a time the first occurrence of a whole-only secret is looked for in.
constexpr std::size_t kScanStep = 4096;

// The head of a text is made in steps of this many bytes of it, so that it reads little past
// what it shows.
constexpr std::size_t kHeadStep = 256;
// How far the head looks for the end of a URL's authority (bytes of the text) before it gives
// the URL up: a user info, a host and a port are short, and a text that only looks like a URL
// must not be read to its end.
constexpr std::size_t kHeadAuthority = 4096;
// How far past the place where a span of occurrences begins the head may read: a span is
// followed as long as what it reads stays within this. An occurrence of a secret takes at most
// 37 bytes for each of its bytes (a character escaped behind 32 backslashes).
constexpr std::size_t kHeadBudget = 16 << 10;
constexpr std::size_t kHeadBudgetPerByte = 80;  // for each byte of the longest secret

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

// How many of the `n` bytes from `p` are `b` before another byte, eight compared at a time.
std::size_t byte_span(const char* p, std::size_t n, char b) {
    const std::uint64_t eight = 0x0101010101010101ull * static_cast<unsigned char>(b);
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t w;
        std::memcpy(&w, p + i, 8);
        if (w != eight) break;
    }
    while (i < n && p[i] == b) ++i;
    return i;
}

// A text being searched, with the runs of backslashes last looked at: a search visits many
// places of one run (every place of it is a start), and each run is counted once, only as far
// as a form can reach into it.
class Text {
public:
    explicit Text(std::string_view text) : text_(text) {}
    std::string_view view() const { return text_; }

    // The backslashes from `at` (one is there), counted up to `most`.
    std::size_t backslashes(std::size_t at, std::size_t most) {
        Run* run = &runs_[last_];
        if (!(run->from <= at && at < run->end)) {
            run = nullptr;
            for (std::size_t k = 0; k < runs_.size() && !run; ++k)
                if (runs_[k].from <= at && at < runs_[k].end) run = &runs_[last_ = k];
            if (!run) {
                last_ = next_;
                next_ = (next_ + 1) % runs_.size();
                run = &runs_[last_];
                *run = {at, at, false};
            }
        }
        if (!run->closed && run->end - at < most) {
            // Counted a little further than asked, for the places after this one.
            const std::size_t ahead = most + kRunAhead;
            const std::size_t limit = ahead >= text_.size() - at ? text_.size() : at + ahead;
            run->end += byte_span(text_.data() + run->end, limit - run->end, '\\');
            run->closed = run->end < limit || run->end == text_.size();
        }
        return std::min(run->end - at, most);
    }

private:
    // The backslashes [from, end); `closed` when `end` is the run's end.
    struct Run {
        std::size_t from = 0, end = 0;
        bool closed = false;
    };
    std::string_view text_;
    std::array<Run, 4> runs_{};
    std::size_t last_ = 0, next_ = 0;  // the run last used; the slot to take next
};

// The character a short escape's letter stands for (\" \/ \' \b \f \n \r \t), or 0.
char32_t short_escaped(char letter) {
    switch (letter) {
        case '"': return '"';
        case '/': return '/';
        case '\'': return '\'';
        case 'b': return '\b';
        case 'f': return '\f';
        case 'n': return '\n';
        case 'r': return '\r';
        case 't': return '\t';
        default: return 0;
    }
}

constexpr std::pair<char32_t, std::string_view> kHtmlNames[] = {
    {'&', "&amp;"}, {'<', "&lt;"}, {'>', "&gt;"}, {'"', "&quot;"}, {'\'', "&apos;"}};

// One character of a secret: its bytes (a bad sequence when it is no UTF-8 character), its code
// point, how many bytes of the secret it completes, and for a backslash, how many backslashes
// the secret has from it on.
struct SecretChar {
    std::string_view bytes;
    char32_t cp = kNotUtf8;
    std::size_t through = 0;
    std::size_t backslashes = 0;
};

// ---- the forms that begin at a place of a text ----
//
// The text is read, not the secret: every form that begins at a place is read from its first
// byte once, whichever secret is looked for, and then matched against a secret's character.

// A form read from a place of the text: where it ends and what it stands for.
struct Form {
    enum class Kind : std::uint8_t {
        character,     // a character, as itself or escaped
        bad_sequence,  // a bad sequence of the text, which is shown as U+FFFD
        bad_bytes,     // percent escapes of bytes that are no character
    };
    std::size_t end = 0;
    Kind kind = Kind::character;
    std::uint8_t length = 0;  // of `bytes`
    std::array<char, 4> bytes{};
    char32_t cp = 0;  // a character's code point

    std::string_view byte_view() const { return {bytes.data(), length}; }

    // Whether it stands for the secret's character `c`. The secret's bytes that are no UTF-8
    // character stand as themselves percent-escaped, or as U+FFFD in any form (what a decoder
    // makes of them); U+FFFD, also as a bad sequence of the text.
    bool stands_for(const SecretChar& c) const {
        switch (kind) {
            case Kind::character: return cp == c.cp || (cp == kReplacementCp && c.cp == kNotUtf8);
            case Kind::bad_sequence: return c.cp == kReplacementCp || c.cp == kNotUtf8;
            case Kind::bad_bytes: return c.cp == kNotUtf8 && c.bytes == byte_view();
        }
        return false;
    }
};

// The forms that begin at one place: at most a character, four percent escapes (or a blank for
// "+", or a reference), and for a backslash its five escaped forms and three escapes.
class Forms {
public:
    void push_back(const Form& f) { items_[size_++] = f; }
    void clear() { size_ = 0; }
    const Form* begin() const { return items_.data(); }
    const Form* end() const { return items_.data() + size_; }

private:
    std::array<Form, 12> items_;
    std::size_t size_ = 0;
};

void add_character(Forms& out, std::size_t end, char32_t cp) {
    Form f;
    f.end = end;
    f.cp = cp;
    out.push_back(f);
}

// %XX escapes from `at`: one form for each run of them whose bytes are one character, or one bad
// sequence as utf8_sequence splits bytes (as a secret's bytes are split).
void percent_forms(std::string_view text, std::size_t at, Forms& out) {
    Form f;
    for (std::size_t p = at, k = 0; k < f.bytes.size(); ++k, p += 3) {
        if (p + 3 > text.size() || text[p] != '%') return;
        const int high = hex_value(text[p + 1]), low = hex_value(text[p + 2]);
        if (high < 0 || low < 0) return;
        f.bytes[k] = static_cast<char>(high * 16 + low);
        const std::string_view bytes(f.bytes.data(), k + 1);
        const Utf8Sequence seq = utf8_sequence(bytes);
        if (seq.length < bytes.size()) return;  // more than one character
        f.end = p + 3;
        f.length = static_cast<std::uint8_t>(k + 1);
        f.kind = seq.valid ? Form::Kind::character : Form::Kind::bad_bytes;
        f.cp = seq.valid ? utf8_code_point(bytes) : 0;
        out.push_back(f);
    }
}

// The escapes that begin with the backslash at `at`: a backslash escaped once or more (2, 4, ...
// 32 of them), and a short or \u escape behind up to 32 backslashes (past U+FFFF, a surrogate
// pair, each half escaped alike); `backslashes`: the escaped backslashes too.
void escape_forms(Text& searched, std::size_t at, Forms& out, bool backslashes) {
    const std::string_view text = searched.view();
    const std::size_t run = searched.backslashes(at, kMostBackslashes + 1);
    for (const std::size_t m : kEscapedBackslashes)
        if (backslashes && m <= run) add_character(out, at + m, '\\');
    if (run > kMostBackslashes || at + run >= text.size()) return;
    const std::size_t r = at + run;
    if (const char32_t c = short_escaped(text[r])) add_character(out, r + 1, c);
    if (text[r] != 'u') return;
    const auto unit = code_unit(text, r + 1);
    if (!unit) return;
    add_character(out, r + 5, *unit);
    if (*unit < 0xD800 || *unit > 0xDBFF) return;
    const std::size_t s = r + 5;
    if (s >= text.size() || text[s] != '\\') return;
    const std::size_t run2 = searched.backslashes(s, kMostBackslashes + 1);
    if (run2 > kMostBackslashes || s + run2 >= text.size() || text[s + run2] != 'u') return;
    if (const auto low = code_unit(text, s + run2 + 1); low && *low >= 0xDC00 && *low <= 0xDFFF)
        add_character(out, s + run2 + 5, 0x10000 + ((*unit - 0xD800) << 10) + (*low - 0xDC00));
}

// HTML character references from `at`: the named ones, decimal and hex.
void reference_forms(std::string_view text, std::size_t at, Forms& out) {
    if (at + 1 < text.size() && text[at + 1] != '#') {
        for (const auto& [cp, name] : kHtmlNames)
            if (text.compare(at, name.size(), name) == 0) add_character(out, at + name.size(), cp);
    } else if (at + 2 < text.size()) {
        std::size_t p = at + 2;
        const bool hex = text[p] == 'x' || text[p] == 'X';
        if (hex) ++p;
        if (const auto value = reference_number(text, p, hex ? 16 : 10, hex ? 8 : 10)) add_character(out, p, *value);
    }
}

// Whether a form that begins with the byte `b` can be other than the character itself.
bool begins_escapes(unsigned char b) { return b >= 0x80 || b == '%' || b == '+' || b == '\\' || b == '&'; }

// Whether the byte at `at` is a percent sign that begins no escape (a text of them is common).
bool percent_alone(std::string_view text, std::size_t at) {
    return text[at] == '%' && (at + 1 >= text.size() || hex_value(text[at + 1]) < 0);
}

// Adds to `out` every form that begins at `at`: the character there (a bad sequence as one), and
// the escapes that begin with its byte.
void read_forms(Text& searched, std::size_t at, Forms& out) {
    const std::string_view text = searched.view();
    if (at >= text.size()) return;
    const auto first = static_cast<unsigned char>(text[at]);
    if (first >= 0x80) {
        const Utf8Sequence seq = utf8_sequence(text.substr(at));
        if (seq.valid) {
            add_character(out, at + seq.length, utf8_code_point(text.substr(at, seq.length)));
        } else {
            Form f;
            f.end = at + seq.length;
            f.kind = Form::Kind::bad_sequence;
            out.push_back(f);
        }
        return;
    }
    add_character(out, at + 1, first);
    switch (first) {
        case '%': percent_forms(text, at, out); break;
        case '+': add_character(out, at + 1, ' '); break;
        case '\\': escape_forms(searched, at, out, true); break;
        case '&': reference_forms(text, at, out); break;
        default: break;
    }
}

// The forms that begin at `at`, of a text with a byte there. Most places hold a character that
// begins no escape: its one form is `plain` (a Form as made), read without a list; the others'
// go to `forms`. (Read at every place of a text: kept inline, as the check it holds was.)
[[gnu::always_inline]] inline std::span<const Form> forms_at(Text& searched, std::size_t at, Form& plain, Forms& forms) {
    const std::string_view text = searched.view();
    if (const auto b = static_cast<unsigned char>(text[at]); !begins_escapes(b) || percent_alone(text, at)) {
        plain.end = at + 1;
        plain.cp = b;
        return {&plain, 1};
    }
    forms.clear();
    read_forms(searched, at, forms);
    return {forms.begin(), forms.end()};
}

// Adds to `out` where each form of `c` that begins at `at` ends (`forms`: scratch space).
void forms_ending(const SecretChar& c, Text& searched, std::size_t at, Forms& forms,
                  std::vector<std::size_t>& out) {
    const std::string_view text = searched.view();
    if (at >= text.size()) return;
    if (const auto first = static_cast<unsigned char>(text[at]); !begins_escapes(first) || percent_alone(text, at)) {
        if (c.cp == first) out.push_back(at + 1);
        return;
    }
    forms.clear();
    if (text[at] == '\\' && c.cp != '\\')
        escape_forms(searched, at, forms, false);  // what an escape stands for: not the backslash
    else
        read_forms(searched, at, forms);
    for (const Form& f : forms)
        if (f.stands_for(c)) out.push_back(f.end);
}

// ---- backslashes of a secret against a run of backslashes ----
//
// j backslashes of a secret take exactly T backslashes of a run iff T is a sum of j parts of
// 1, 2, 4, 8, 16 or 32 (each a backslash escaped 0 to 5 times): iff fewest_parts(T) <= j <= T,
// every j between being reached by halving a part. So a run is matched as a whole, by the counts
// of characters it can take, not place by place: a secret with n backslashes would otherwise
// follow up to 32 n places of a run for each of them.

// The fewest parts of 1..32 that sum to `t` (the bits below 32 counted by a table: the generic
// build has no instruction for it, and a library call cost a sixth of a search).
constexpr std::size_t fewest_parts(std::size_t t) {
    constexpr auto kBits = [] {
        std::array<std::uint8_t, kMostBackslashes> bits{};
        for (std::size_t v = 0; v < bits.size(); ++v) bits[v] = static_cast<std::uint8_t>(std::popcount(v));
        return bits;
    }();
    return t / kMostBackslashes + kBits[t % kMostBackslashes];
}

// The most backslashes, at most `run`, that `parts` backslashes of a secret can take.
constexpr std::size_t most_taken(std::size_t parts, std::size_t run) {
    const std::size_t most = std::min(run, kMostBackslashes * parts);
    std::size_t left = parts - most / kMostBackslashes, kept = 0;
    for (std::size_t bit = kMostBackslashes / 2; bit > 0 && left > 0; bit >>= 1)
        if (most & bit) {
            kept |= bit;
            --left;
        }
    return most / kMostBackslashes * kMostBackslashes + kept;
}

// A place reached while matching the backslashes of a secret, with the counts of them still to
// match there: every count from `lo` to `hi`.
struct GroupState {
    std::size_t at, lo, hi;
};

// Scratch space of a search, kept from one start to the next.
struct Scratch {
    std::vector<std::size_t> now, next, ends;
    std::vector<GroupState> work;
    Forms forms;
};

// A secret as characters, and where a run of them is long enough to count.
//
// An occurrence that begins at a place is found by following every form of the secret's
// characters from there (longest_at). A secret of 11 bytes or more that need not be whole is
// followed so only as far as it must be to count: the rest of it, and every occurrence that
// begins inside a span of them, is followed by an automaton over the secret's characters that
// reads each place of the span once (see SecretReplacer). A secret that repeats itself begins
// again at every place of a text that repeats it, and following each such place to the secret's
// end would cost the span's length times the secret's.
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
        for (std::size_t k = chars_.size(); k-- > 0;)
            if (chars_[k].cp == '\\') chars_[k].backslashes = k + 1 < chars_.size() ? chars_[k + 1].backslashes + 1 : 1;
        need_ = secret.whole ? s.size() : std::min(kShortestRun, s.size());
        while (chars_[need_chars_].through < need_) ++need_chars_;
        ++need_chars_;
        // An occurrence that a text's "[redacted]" holds is none (a short secret's); a longer one
        // cannot fit in it, and needs no start to be known.
        followed_ = !secret.whole && need_ > kMarker.size();
        scanned_ = secret.whole && need_ > kMarker.size();
        searched_ = followed_ ? need_chars_ : chars_.size();
        for (const SecretChar& c : chars_) longest_ += c.cp != kNotUtf8 && c.cp > 0xFFFF ? kLongestForm : kLongestForm / 2;
        // A start's search takes a run of the secret's backslashes whole, and counts a run of the
        // text's up to 32 for each of them (and some more: Text); a character's longest form is
        // an escape behind 32 backslashes, of a surrogate pair past U+FFFF.
        reach_ = kMostBackslashes + kRunAhead + 2 * kLongestForm;
        for (std::size_t searched = 0;
             searched < searched_ || (searched > 0 && searched < chars_.size() && chars_[searched - 1].backslashes > 1);) {
            const SecretChar& c = chars_[searched++];
            reach_ += (c.cp != kNotUtf8 && c.cp > 0xFFFF ? kLongestForm : kLongestForm / 2) + kMostBackslashes * (c.cp == '\\');
        }
        const SecretChar& c = chars_.front();
        first_bytes_[static_cast<unsigned char>(c.bytes.front())] = true;
        first_bytes_['%'] = true;
        if (c.cp == ' ') first_bytes_['+'] = true;
        first_bytes_['\\'] = first_bytes_['&'] = true;
        // A bad sequence, or U+FFFD, stands also as any bad sequence of the text.
        if (c.cp == kNotUtf8 || c.cp == kReplacementCp)
            for (std::size_t b = 0x80; b < first_bytes_.size(); ++b) first_bytes_[b] = true;
        // The bytes whose percent escape can begin an occurrence (none known when the secret
        // begins with a percent sign itself).
        if (c.bytes.front() != '%') {
            percent_known_ = true;
            percent_first_[static_cast<unsigned char>(c.bytes.front())] = true;
            if (c.cp == kNotUtf8 || c.cp == kReplacementCp) percent_first_[0xEF] = true;
        }
    }

    // Marks the bytes a form of the secret can begin with.
    void mark_first_bytes(std::array<bool, 256>& table) const {
        for (std::size_t b = 0; b < table.size(); ++b) table[b] = table[b] || first_bytes_[b];
    }

    // The most bytes past a start that longest_at reads.
    std::size_t reach() const { return reach_; }

    // Whether a form of the secret's first character may begin at `at` (of a text with a byte
    // there): a percent sign begins one only as the escape of its first byte (a text of percent
    // signs is common enough to keep cheap).
    bool may_begin(std::string_view view, std::size_t at) const {
        return first_bytes_[static_cast<unsigned char>(view[at])] &&
               !(view[at] == '%' && percent_known_ && !starts_percent_escape(view, at));
    }

    // The secret's first character.
    const SecretChar& first() const { return chars_.front(); }

    // Whether the rest of the secret, and the occurrences inside a span, are followed by the
    // automaton below rather than from each start.
    bool followed() const { return followed_; }

    // Whether the secret counts only whole and is longer than a "[redacted]": its occurrences
    // are found by one pass over the text (WholeScan), not from each start.
    bool scanned() const { return scanned_; }

    // The most bytes an occurrence of the whole secret takes.
    std::size_t longest_occurrence() const { return longest_; }

    // How many characters the secret has (the state of an occurrence of the whole of it).
    std::uint32_t length() const { return static_cast<std::uint32_t>(chars_.size()); }

    // How far before a place a run of the secret too short to count yet can have begun.
    std::size_t window() const { return need_chars_ * kLongestForm; }

    // ---- the automaton: the secret's string-matching automaton over its characters ----
    //
    // A state is a number of the secret's leading characters that a place of the text ends. A
    // place ends a set of them (a run of the secret's head and every shorter run that is a
    // border of it); a state stands for itself and all its borders, so a set is kept as the few
    // states that are no border of another (within). A form read from a place moves a state to
    // the longest border that the form's character extends (next); the secret's characters are
    // numbered by class, and each state keeps only the moves back to a border that are not to
    // the empty run (no more than the secret has characters, in all states together).

    // Builds the automaton, once: only a text with an occurrence needs it.
    void prepare() {
        if (cls_.empty()) build_automaton();
    }

    // Whether the state reached counts as an occurrence.
    bool counts(std::uint32_t state) const { return state >= need_chars_; }

    std::uint32_t next(std::uint32_t state, std::uint32_t cls) const {
        if (state < cls_.size() && cls_[state] == cls) return state + 1;
        const auto first = moves_.begin() + move_at_[state], last = moves_.begin() + move_at_[state + 1];
        const auto it = std::lower_bound(first, last, cls, [](const Move& m, std::uint32_t c) { return m.cls < c; });
        return it != last && it->cls == cls ? it->to : 0;
    }

    // Calls `fn` with each class of the secret's characters that `form` stands for.
    template <class F>
    void classes_of(const Form& form, F&& fn) const {
        const auto bad = [&] {
            for (const auto& [bytes, cls] : bad_classes_) fn(cls);
        };
        switch (form.kind) {
            case Form::Kind::character:
                if (form.cp < ascii_class_.size()) {
                    if (ascii_class_[form.cp] >= 0) fn(static_cast<std::uint32_t>(ascii_class_[form.cp]));
                } else if (const auto it = cp_class_.find(form.cp); it != cp_class_.end()) {
                    fn(it->second);
                }
                if (form.cp == kReplacementCp) bad();
                break;
            case Form::Kind::bad_sequence:
                if (const auto it = cp_class_.find(kReplacementCp); it != cp_class_.end()) fn(it->second);
                bad();
                break;
            case Form::Kind::bad_bytes:
                for (const auto& [bytes, cls] : bad_classes_)
                    if (bytes == form.byte_view()) fn(cls);
                break;
        }
    }

    // Whether `shorter` is a border of `longer` (or the same state).
    bool within(std::uint32_t shorter, std::uint32_t longer) const {
        return tin_[shorter] <= tin_[longer] && tout_[longer] <= tout_[shorter];
    }

    // A run of the text's backslashes can end many counts of the secret's backslashes at one
    // place (a backslash escaped once is two, and so on), none of them a border of another but
    // where the secret begins with them: so the states lo..hi inside one run of the secret's
    // backslashes are kept as one range, which a backslash moves as one.

    // Whether the states lo..hi lie in one run of the secret's backslashes (the last may be the
    // state past the run).
    bool one_run(std::uint32_t lo, std::uint32_t hi) const { return trailing_[hi] >= hi - lo; }

    // Moves the states lo..hi (one state, or a range in one run) by a form of the class `cls`:
    // calls `fn(lo, hi)` with each range, or state, reached.
    template <class F>
    void move(std::uint32_t lo, std::uint32_t hi, std::uint32_t cls, F&& fn) const {
        if (lo < hi && static_cast<std::int32_t>(cls) == ascii_class_['\\']) {
            const auto past = static_cast<std::uint32_t>(lo + chars_[lo].backslashes);
            fn(lo + 1, std::min(hi + 1, past));
            if (hi < past) return;
            lo = past;
        }
        for (std::uint32_t a = lo; a <= hi; ++a)
            if (const std::uint32_t to = next(a, cls)) fn(to, to);
    }

    // The end of the longest occurrence that begins at `at`, or npos (of a followed secret: only
    // as far as it must be followed to count). The forms of a character may end in several
    // places, so every place reached is followed, each once; a run of the secret's backslashes is
    // followed in one step (group_ends).
    std::size_t longest_at(Text& text, std::size_t at, Scratch& s) const {
        std::size_t end = std::string_view::npos;
        if (!may_begin(text.view(), at)) return end;
        s.now.assign(1, at);
        for (std::size_t k = 0; k < searched_;) {
            const SecretChar& c = chars_[k];
            s.next.clear();
            std::size_t farthest = std::string_view::npos;
            if (c.backslashes > 0) {
                group_ends(text, k, s, farthest);
                k += c.backslashes;
            } else {
                for (const std::size_t q : s.now) forms_ending(c, text, q, s.forms, s.next);
                if (!s.next.empty() && c.through >= need_) farthest = *std::max_element(s.next.begin(), s.next.end());
                ++k;
            }
            if (farthest != std::string_view::npos)
                end = end == std::string_view::npos ? farthest : std::max(end, farthest);
            if (s.next.empty()) break;
            if (s.next.size() > 1) {
                std::sort(s.next.begin(), s.next.end());
                s.next.erase(std::unique(s.next.begin(), s.next.end()), s.next.end());
            }
            s.now.swap(s.next);
        }
        return end;
    }

private:
    bool starts_percent_escape(std::string_view view, std::size_t at) const {
        if (at + 2 >= view.size()) return false;
        const int high = hex_value(view[at + 1]), low = hex_value(view[at + 2]);
        return high >= 0 && low >= 0 && percent_first_[static_cast<std::size_t>(high * 16 + low)];
    }

    // The backslashes of the secret from character `k` on (n of them), matched from each place of
    // `s.now`: writes to `s.next` the places where the character after them can begin, and to
    // `farthest` the farthest place where enough of the secret is matched (npos when none).
    //
    // Places are followed forward from each start: in a run of backslashes of length D, counts
    // m..M still to match leave, at the run's end, every count from max(m - D, 0) to
    // M - fewest_parts(D); with 1..32 of its backslashes and a "u005c" after it standing for one
    // more character, every count from max(m - D, 0) to M - 1 - (D - 1) / 32. The places inside
    // the run where the matched backslashes end are not followed one by one: the character after
    // them can only begin an escape there, whose form is the same from each place that leaves
    // 1..32 backslashes, and the farthest of them is computed (most_taken).
    void group_ends(Text& text, std::size_t k, Scratch& s, std::size_t& farthest) const {
        const std::string_view view = text.view();
        const SecretChar& backslash = chars_[k];
        const std::size_t n = backslash.backslashes;
        const std::size_t before = k == 0 ? 0 : chars_[k - 1].through;
        // How many of them must match for the run of the secret to count (at least one).
        const std::size_t need = need_ > before ? need_ - before : 1;
        const bool counts = need <= n;
        const auto further = [&](std::size_t at) {
            farthest = farthest == std::string_view::npos ? at : std::max(farthest, at);
        };
        const auto reached = [&](std::size_t at, std::size_t lo, std::size_t hi) {
            if (counts && n - lo >= need) further(at);
            if (lo == 0) s.next.push_back(at);
            if (hi > 0 && at < view.size() && (view[at] == '\\' || view[at] == '%' || view[at] == '&'))
                s.work.push_back({at, std::max<std::size_t>(lo, 1), hi});
        };
        s.work.clear();
        for (const std::size_t q : s.now) s.work.push_back({q, n, n});
        while (!s.work.empty()) {
            const GroupState st = s.work.back();
            s.work.pop_back();
            if (st.at >= view.size()) continue;
            if (view[st.at] != '\\') {
                // One backslash in a form that does not begin with one: %5c, &#92;.
                s.ends.clear();
                forms_ending(backslash, text, st.at, s.forms, s.ends);
                for (const std::size_t e : s.ends) reached(e, st.lo - 1, st.hi - 1);
                continue;
            }
            // The run is counted as far as `hi` backslashes can use it: up to 32 each, and the
            // 32 of an escape after them.
            const std::size_t run = text.backslashes(st.at, kMostBackslashes * (st.hi + 1) + 1);
            const std::size_t end = st.at + run;
            if (counts) {
                const std::size_t most = std::min(st.hi, run + n - need);
                if (most >= st.lo) further(st.at + most_taken(most, run));
            }
            if (run > kMostBackslashes * st.hi + kMostBackslashes) continue;  // too long to pass
            const std::size_t escape_least = (run - 1) / kMostBackslashes;
            // All of them matched inside the run, with 1..32 backslashes left for an escape of
            // the character after them: one such place stands for all.
            if (std::max(st.lo, escape_least) <= std::min(st.hi, run - 1) && end < view.size())
                s.next.push_back(end - 1);
            const std::size_t fewest = fewest_parts(run);
            if (fewest <= st.hi) {
                const std::size_t lo = std::max(st.lo, fewest);
                reached(end, lo > run ? lo - run : 0, st.hi - fewest);
            }
            if (escape_least + 1 <= st.hi && end < view.size() && view[end] == 'u' && code_unit(view, end + 1) == 0x5C) {
                const std::size_t lo = std::max(st.lo, escape_least + 1);
                reached(end + 5, lo > run ? lo - run : 0, st.hi - 1 - escape_least);
            }
        }
    }

    // The classes of the characters, each state's moves back and its place in the tree of
    // borders (a state's parent is its longest border: `within` asks whether one state is an
    // ancestor of another by the order a walk of the tree enters and leaves them).
    void build_automaton() {
        const std::size_t m = chars_.size();
        ascii_class_.fill(-1);
        cls_.resize(m);
        for (std::size_t k = 0; k < m; ++k) {
            const SecretChar& c = chars_[k];
            const auto fresh = static_cast<std::uint32_t>(bad_classes_.size() + cp_class_.size() + ascii_count_);
            if (c.cp == kNotUtf8) {
                const auto it = std::find_if(bad_classes_.begin(), bad_classes_.end(),
                                             [&](const auto& b) { return b.first == c.bytes; });
                cls_[k] = it != bad_classes_.end() ? it->second : bad_classes_.emplace_back(c.bytes, fresh).second;
            } else if (c.cp < ascii_class_.size()) {
                if (ascii_class_[c.cp] < 0) {
                    ascii_class_[c.cp] = static_cast<std::int32_t>(fresh);
                    ++ascii_count_;
                }
                cls_[k] = static_cast<std::uint32_t>(ascii_class_[c.cp]);
            } else {
                cls_[k] = cp_class_.emplace(c.cp, fresh).first->second;
            }
        }
        // The longest proper border of each run of the head (`fail`), and from it each state's
        // moves: those of its longest border, and the move forward from that border, less the
        // move forward from the state itself.
        trailing_.assign(m + 1, 0);
        for (std::size_t k = 0; k < m; ++k) trailing_[k + 1] = chars_[k].cp == '\\' ? trailing_[k] + 1 : 0;
        std::vector<std::uint32_t> fail(m + 1, 0);
        for (std::size_t i = 1; i < m; ++i) {
            std::uint32_t k = fail[i];
            while (k > 0 && cls_[k] != cls_[i]) k = fail[k];
            fail[i + 1] = cls_[k] == cls_[i] ? k + 1 : 0;
        }
        move_at_.assign(m + 2, 0);
        std::vector<Move> moves;
        for (std::size_t a = 1; a <= m; ++a) {
            const std::uint32_t f = fail[a];
            moves.assign(moves_.begin() + move_at_[f], moves_.begin() + move_at_[f + 1]);
            const Move forward{cls_[f], f + 1};
            moves.insert(std::lower_bound(moves.begin(), moves.end(), forward.cls,
                                          [](const Move& x, std::uint32_t c) { return x.cls < c; }),
                         forward);
            if (a < m)
                std::erase_if(moves, [&](const Move& x) { return x.cls == cls_[a]; });
            moves_.insert(moves_.end(), moves.begin(), moves.end());
            move_at_[a + 1] = static_cast<std::uint32_t>(moves_.size());
        }
        // The walk of the tree of borders.
        std::vector<std::uint32_t> child_at(m + 2, 0), children(m);
        for (std::size_t a = 1; a <= m; ++a) ++child_at[fail[a] + 1];
        for (std::size_t a = 1; a < child_at.size(); ++a) child_at[a] += child_at[a - 1];
        std::vector<std::uint32_t> fill(child_at.begin(), child_at.end() - 1);
        for (std::size_t a = 1; a <= m; ++a) children[fill[fail[a]]++] = static_cast<std::uint32_t>(a);
        tin_.assign(m + 1, 0);
        tout_.assign(m + 1, 0);
        std::uint32_t clock = 0;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> stack = {{0, child_at[0]}};
        tin_[0] = clock++;
        while (!stack.empty()) {
            auto& [node, next] = stack.back();
            if (next == child_at[node + 1]) {
                tout_[node] = clock++;
                stack.pop_back();
                continue;
            }
            const std::uint32_t child = children[next++];
            tin_[child] = clock++;
            stack.push_back({child, child_at[child]});
        }
    }

    std::vector<SecretChar> chars_;
    std::size_t need_ = 0;
    std::size_t need_chars_ = 0;  // the fewest characters that count
    std::size_t searched_ = 0;    // the characters longest_at follows
    bool followed_ = false;
    bool scanned_ = false;
    std::size_t longest_ = 0;     // the most bytes an occurrence takes
    std::size_t reach_ = 0;
    std::array<bool, 256> first_bytes_{};
    // The bytes whose escape %XX may begin the secret, when that is all a "%" can begin.
    std::array<bool, 256> percent_first_{};
    bool percent_known_ = false;

    struct Move {
        std::uint32_t cls, to;
    };
    std::vector<std::uint32_t> cls_;  // the class of each character
    std::array<std::int32_t, 128> ascii_class_{};
    std::size_t ascii_count_ = 0;
    std::unordered_map<char32_t, std::uint32_t> cp_class_;
    std::vector<std::pair<std::string_view, std::uint32_t>> bad_classes_;
    std::vector<std::uint32_t> move_at_;  // each state's moves back: moves_[move_at_[a], move_at_[a + 1])
    std::vector<Move> moves_;
    std::vector<std::uint32_t> tin_, tout_;
    std::vector<std::uint32_t> trailing_;  // how many backslashes each run of the head ends with
};

// ---- the occurrences of a secret that counts only whole ----
//
// Such a secret (a URL's query) has no short head whose run marks where an occurrence begins:
// only the whole of it counts, and following it from each place of a text that repeats it would
// read as far as the secret is long from every place. So its occurrences are found by one pass
// over the text with its automaton, a run of the secret beginning at every place, and each is
// known by where it ends and where it begins. Of the occurrences that end at one place only the
// one that begins first is needed, as the others lie inside it (and so join the same spans).
//
// A place ends a set of runs of the secret's head: a state (how many characters) and where each
// began. The automaton keeps one state for a run and its borders (the runs its own last
// characters make), so the runs keep the places where their characters ended, as paths in a
// tree of places shared by the runs (`nodes_`), and a run that goes on from a border begins where
// that border's characters began on the path.
//
// That is exact where the runs ending at a place all came from one place before it: they then
// lie on one division of the text into forms, and a border of one is the other's own run. Where
// runs come to a place from two places (a run of backslashes, each an escaped one or a part of
// one; "%25" read as one character or three), two divisions meet, and a border's run may begin
// earlier than the path that stands for it says. The runs that end there began no earlier than
// the earliest of them: from those places on, up to that place, each start is followed on its
// own as every other secret's is (Pattern::longest_at), which is exact, and what it finds joins
// what the pass finds (whose every occurrence is a real one, only perhaps not the longest).
class WholeScan {
public:
    // An occurrence: [start, end).
    struct Found {
        std::size_t start, end;
    };

    WholeScan(Pattern& pattern, std::string_view text)
        : pattern_(pattern), text_(text), searched_(text), followed_text_(text), levels_(std::bit_width(pattern.length())) {}

    // The most bytes past a place that finding the occurrences that begin there reads.
    static std::size_t reach(const Pattern& p) {
        return std::max(p.longest_occurrence() + kLongestForm + kPlaceRead, p.reach());
    }

    // Reads on until every occurrence that begins before `before` is known, reading the text
    // before `limit` only; false when `limit` comes first.
    bool settle(std::size_t before, std::size_t limit) {
        const std::size_t n = text_.size();
        const std::size_t place_limit = limit > kPlaceRead ? limit - kPlaceRead : 0;
        for (;;) {
            if (at_ > n || (at_ >= before && earliest_live() >= before)) break;
            if (waiting_ == 0) {
                // Nothing under way: only a form of the secret's first character begins a run,
                // and none needs looking for past `before`.
                const std::size_t stop = std::min({n, place_limit, std::max(before, at_)});
                while (at_ < stop && !begins_run(at_)) at_ = next_char(at_);
                if (at_ >= before && earliest_live() >= before) break;
            }
            if (at_ < n && at_ >= place_limit) return false;
            place(at_);
            if (at_ < n && pass_steady_run(at_, before, place_limit)) continue;
            at_ = at_ < n ? next_char(at_) : n + 1;
        }
        // The starts where runs from two places met, each followed on its own.
        const std::size_t reach = pattern_.reach();
        while (!uncertain_.empty() && (followed_to_ = std::max(followed_to_, uncertain_.front().start)) < before) {
            if (followed_to_ >= uncertain_.front().end) {
                uncertain_.pop_front();
                continue;
            }
            if (limit < followed_to_ + reach) return false;
            const std::size_t end = pattern_.longest_at(followed_text_, followed_to_, scratch_);
            if (end != std::string_view::npos) found_.push({followed_to_, end});
            followed_to_ = next_char(followed_to_);
        }
        return true;
    }

    // The earliest place at or past `from` where an occurrence begins, of those known, or npos;
    // the occurrences that begin before `from` are let go. (Of those none ends past `from`: one
    // that began before a span's end and ended past it made the span go on.)
    std::size_t first_start(std::size_t from) {
        while (!found_.empty() && found_.top().start < from) found_.pop();
        std::size_t first = found_.empty() ? std::string_view::npos : found_.top().start;
        if (open_.end > from) first = std::min(first, open_.start);
        return first;
    }

    // The farthest end, or `end`, of the occurrences known that begin before `end`: a span's end
    // only grows, so each occurrence is taken once.
    std::size_t farthest_end(std::size_t end) {
        while (!found_.empty() && found_.top().start < end) {
            taken_end_ = std::max(taken_end_, found_.top().end);
            found_.pop();
        }
        if (open_.start < end) taken_end_ = std::max(taken_end_, open_.end);
        return std::max(end, taken_end_);
    }

private:
    static constexpr std::uint64_t kNoNode = std::numeric_limits<std::uint64_t>::max();

    // A run of the secret's head that ends at a place: its state, the node of that place (none
    // for the run of no characters), where it began, and the place it came from.
    struct Run {
        std::uint32_t state;
        std::uint64_t node;
        std::size_t start, from;
    };

    // The places where runs' characters end, as a tree: a node's parent is the place where the
    // character before it ended, or where the run began (a root). A run of state s ends at a node
    // and began at the node s steps up, which the node's steps of 2^k up find; a node keeps those
    // no longer than the state of the run that made it, so no step leaves a run's own
    // characters, and the nodes of places before every run under way are never read again.
    std::size_t node_place(std::uint64_t node) const { return nodes_[(node - base_) * (levels_ + 1)]; }
    std::uint64_t node_up(std::uint64_t node, std::size_t k) const {
        return nodes_[(node - base_) * (levels_ + 1) + 1 + k];
    }

    std::uint64_t new_node(std::size_t place, std::uint64_t parent, std::uint32_t state) {
        const std::uint64_t id = base_ + nodes_.size() / (levels_ + 1);
        nodes_.push_back(place);
        const std::size_t first_up = nodes_.size();
        nodes_.resize(first_up + levels_, kNoNode);
        if (parent != kNoNode) {
            nodes_[first_up] = parent;
            for (std::size_t k = 1; k < levels_ && (std::size_t{1} << k) <= state; ++k)
                nodes_[first_up + k] = node_up(nodes_[first_up + k - 1], k - 1);
        }
        return id;
    }

    // The node `steps` up from `node` (no more than the state of the run that made it).
    std::uint64_t up(std::uint64_t node, std::size_t steps) const {
        for (std::size_t k = 0; steps > 0; ++k, steps >>= 1)
            if (steps & 1) node = node_up(node, k);
        return node;
    }

    // The earliest place a run under way may have begun: runs wait at most a form ahead of the
    // place read, and each came from one read within that distance.
    std::size_t earliest_live() {
        while (!recent_starts_.empty() && recent_starts_.front().first + kLongestForm < at_) recent_starts_.pop_front();
        return recent_starts_.empty() ? at_ : std::min(at_, recent_starts_.front().second);
    }

    std::size_t next_char(std::size_t at) const {
        return static_cast<unsigned char>(text_[at]) < 0x80 ? at + 1 : at + char_length(text_, at);
    }

    // The runs that end at `at` (and the one that begins there) kept, an occurrence noted, and
    // the runs moved by the forms that begin there.
    void place(std::size_t at) {
        std::vector<Run>& here = waiting_at_[at % waiting_at_.size()];
        waiting_ -= here.size();
        std::size_t earliest = at;
        bool met = false;  // runs came here from two places
        for (const Run& r : here) {
            earliest = std::min(earliest, r.start);
            met = met || r.from != here.front().from;
        }
        if (met) {
            if (!uncertain_.empty() && uncertain_.back().end >= earliest)
                uncertain_.back().end = std::max(uncertain_.back().end, at + 1);
            else
                uncertain_.push_back({earliest, at + 1});
        }
        here.push_back({0, kNoNode, at, at});
        if (here.size() > 1) keep_longest(here);
        if (here.front().state == pattern_.length()) note(here.front().start, at);
        while (!recent_starts_.empty() && recent_starts_.back().second >= earliest) recent_starts_.pop_back();
        recent_starts_.emplace_back(at, earliest);
        if (at < text_.size()) move(at, here);
        here.clear();
        // The nodes of places before every run under way.
        const std::size_t live = earliest_live();
        const std::size_t stride = levels_ + 1;
        while (front_ * stride < nodes_.size() && nodes_[front_ * stride] + kLongestForm < live) ++front_;
        if (front_ >= 4096 && front_ * 2 * stride >= nodes_.size()) {
            nodes_.erase(nodes_.begin(), nodes_.begin() + static_cast<std::ptrdiff_t>(front_ * stride));
            base_ += front_;
            front_ = 0;
        }
    }

    // Deep in a run of a short unit repeated (up to 4 bytes, each read only as itself), once the
    // runs that wait at each place have been, for a whole unit, those a unit before them moved by
    // a unit, every place after gets them again, up to near the run's end: the run is passed in
    // one step (the runs' last characters made again as nodes), with the occurrences it holds,
    // all one span. True when it was (`at_` is then the place after the last one passed).
    bool pass_steady_run(std::size_t at, std::size_t before, std::size_t place_limit) {
        const std::vector<Run>& next = waiting_at_[(at + 1) % waiting_at_.size()];
        const bool simple = plain_moves_ && waiting_ == next.size() && !next.empty() && last_component_ < at;
        shape_.clear();
        if (simple)
            for (const Run& r : next) shape_.emplace_back(r.state, at + 1 - r.start);
        std::sort(shape_.begin(), shape_.end());
        std::size_t period = 0;
        for (std::size_t p = 1; p < steady_.size(); ++p) {
            const bool same = simple && placed_ >= p && at >= p && text_[at] == text_[at - p] &&
                              shapes_[(placed_ - p) % shapes_.size()] == shape_;
            steady_[p] = same ? steady_[p] + 1 : 0;
            if (period == 0 && steady_[p] >= std::max<std::size_t>(p, 8)) period = p;
        }
        shapes_[placed_++ % shapes_.size()] = shape_;
        if (period == 0 || last_component_ + period > at) return false;
        // Every run's characters each a byte of the run, so that the nodes are made again alike.
        std::uint32_t longest = 0;
        for (const auto& [state, behind] : shape_) {
            if (behind != state) return false;
            longest = std::max(longest, state);
        }
        // How far the text repeats the unit; the forms of a place read a little past it.
        const std::size_t n = text_.size();
        const std::size_t want = std::min(place_limit, before + pattern_.longest_occurrence() + kLongestForm);
        const std::size_t cap = std::min(n, want + kPlaceRead);
        std::size_t end = at + 1;
        while (end < cap && text_[end] == text_[end - period]) ++end;
        if (end < at + kPlaceRead + longest + 256) return false;
        const std::size_t last = at + (std::min(end - kPlaceRead, want) - at) / period * period;
        if (last < at + longest + 256) return false;
        const std::size_t shift = last - at;
        std::uint64_t tip = new_node(last + 1 - longest, kNoNode, 0);
        for (std::uint32_t k = 1; k <= longest; ++k) tip = new_node(last + 1 - longest + k, tip, k);
        // (The two places may share a slot.)
        std::vector<Run> moved = std::move(waiting_at_[(at + 1) % waiting_at_.size()]);
        waiting_at_[(at + 1) % waiting_at_.size()].clear();
        for (Run& r : moved) r = {r.state, tip, r.start + shift, r.from + shift};
        waiting_at_[(last + 1) % waiting_at_.size()] = std::move(moved);
        for (auto& [place, start] : recent_starts_) place += shift, start += shift;
        if (open_.end + period > at) open_.end += shift;
        steady_.fill(0);
        placed_ = 0;
        at_ = last + 1;
        return true;
    }

    // Keeps of the runs at a place those that no other stands for: of one state the one that
    // began first, and none whose state is a border of another's.
    void keep_longest(std::vector<Run>& here) const {
        std::sort(here.begin(), here.end(), [](const Run& a, const Run& b) {
            return a.state != b.state ? a.state > b.state : a.start < b.start;
        });
        std::size_t kept = 0;
        for (const Run& r : here) {
            bool covered = false;
            for (std::size_t k = 0; k < kept && !covered; ++k)
                covered = here[k].state == r.state || pattern_.within(r.state, here[k].state);
            if (!covered) here[kept++] = r;
        }
        here.resize(kept);
    }

    // Notes an occurrence the pass found. Those found one after another that overlap are kept as
    // one, as they make one span (a text that repeats the secret has one at every place).
    void note(std::size_t start, std::size_t end) {
        if (start < open_.end) {
            open_ = {std::min(open_.start, start), end};
            return;
        }
        if (open_.end > 0) found_.push(open_);
        open_ = {start, end};
        last_component_ = end;
    }

    // Whether a form of the secret's first character begins at `at`: their ends in `ends_`.
    bool begins_run(std::size_t at) {
        ends_.clear();
        if (pattern_.may_begin(text_, at)) forms_ending(pattern_.first(), searched_, at, forms_, ends_);
        return !ends_.empty();
    }

    void move(std::size_t at, const std::vector<Run>& runs) {
        plain_moves_ = true;
        if (runs.size() == 1 && runs.front().state == 0) {
            // Only the run that begins here: it moves by the forms of the secret's first character.
            if (!begins_run(at)) return;
            pattern_.prepare();
            const std::uint64_t root = new_node(at, kNoNode, 0);
            for (const std::size_t end : ends_) {
                waiting_at_[end % waiting_at_.size()].push_back({1, new_node(end, root, 1), at, at});
                ++waiting_;
                plain_moves_ = plain_moves_ && end == at + 1;
            }
            return;
        }
        pattern_.prepare();
        Form plain;
        const std::span<const Form> forms = forms_at(searched_, at, plain, forms_);
        plain_moves_ = forms.size() == 1 && forms.front().end == at + 1 && forms.front().kind == Form::Kind::character;
        std::uint64_t root = kNoNode;  // of the run that begins here
        for (const Run& r : runs) {
            for (const Form& f : forms) {
                pattern_.classes_of(f, [&](std::uint32_t cls) {
                    const std::uint32_t to = pattern_.next(r.state, cls);
                    if (to == 0) return;
                    if (r.node == kNoNode && root == kNoNode) root = new_node(at, kNoNode, 0);
                    const std::uint64_t node = new_node(f.end, r.node != kNoNode ? r.node : root, to);
                    waiting_at_[f.end % waiting_at_.size()].push_back({to, node, node_place(up(node, to)), at});
                    ++waiting_;
                });
            }
        }
    }

    Pattern& pattern_;
    std::string_view text_;
    Text searched_;
    Text followed_text_;  // the same, for the starts followed on their own (behind the pass)
    std::size_t levels_;  // of a node's steps up: 2^k <= the secret's characters
    std::size_t at_ = 0;  // the next place to read (past the text's end: all read)
    // The runs that end at the places ahead of the one read, by place (a form is shorter than this).
    std::array<std::vector<Run>, 128> waiting_at_;
    std::size_t waiting_ = 0;
    // For the places read last (a form's length of them), the earliest start of a run there, as
    // a queue whose starts ascend.
    std::deque<std::pair<std::size_t, std::size_t>> recent_starts_;
    // The nodes from `base_` on, each its place and steps up; those before `front_` let go.
    std::vector<std::uint64_t> nodes_;
    std::uint64_t base_ = 0;
    std::size_t front_ = 0;
    // The occurrences known and not taken, the earliest start first, and the farthest end of
    // those taken.
    struct LaterStart {
        bool operator()(const Found& a, const Found& b) const { return a.start > b.start; }
    };
    std::priority_queue<Found, std::vector<Found>, LaterStart> found_;
    Found open_{0, 0};  // the last the pass found, with those it overlaps
    std::size_t taken_end_ = 0;
    // The places where runs may have begun that met runs from another place, [start, end), and
    // how far their starts have been followed on their own.
    std::deque<Found> uncertain_;
    std::size_t followed_to_ = 0;
    // A run of a short unit: whether the last place read had only its byte as a form, where the
    // last span of occurrences began anew, and for the places read last the runs waiting after
    // each (state, and how far behind its start is) and, for each length of a unit, how many
    // places in a row had those a unit before them.
    bool plain_moves_ = false;
    std::size_t last_component_ = 0;
    std::vector<std::pair<std::uint32_t, std::size_t>> shape_;
    std::array<std::vector<std::pair<std::uint32_t, std::size_t>>, 4> shapes_;
    std::array<std::size_t, 5> steady_{};
    std::size_t placed_ = 0;
    Scratch scratch_;
    Forms forms_;
    std::vector<std::size_t> ends_;
};

// Writes a text with its secrets replaced, from its start, as far as it is asked to: the text is
// read up to the bytes still to write, and as far as an occurrence that begins among them runs.
//
// Occurrences that overlap are one span. Where a span begins is found by looking for an
// occurrence at each place, and among those a whole-only secret's scan has found (WholeScan);
// the span is then read once from its start, place by place: the occurrences of a short secret
// are still looked for at each place inside it, those of a whole-only one that begin inside it
// take its end on to theirs as its scan finds them, and those of a followed secret are
// followed together, as the states of its automaton that each place ends (`live_`), among them
// at every place inside the span the empty run, which begins a new occurrence there. A move to
// a state that counts ends the span no earlier than where the form moved to ends: the run that
// counts begins inside the span, or is the rest of one that did.
//
// Where the span seems to end, a run too short to count yet may still be going on from a place
// inside it and count further on, and the states do not tell where their runs began (a run that
// began at the span's end or past it belongs to no span yet). So the places inside the span
// that such a run can have begun at are looked at as places where an occurrence may begin,
// each once; if one runs past the span's end, the span goes on, and every state read so far
// began inside it.
//
// For a head (`head`), a span is followed only as far as the head may read from its start: one
// that runs further is cut there, and nothing follows its "[redacted]".
class SecretReplacer {
public:
    SecretReplacer(std::string_view text, Secrets secrets, bool head) : text_(text), searched_(text), head_(head) {
        std::size_t longest = 0;
        // What a place reads past itself: a search from it, or the forms read there.
        std::size_t read_ahead = kPlaceRead;
        for (const Secret& s : secrets) {
            if (s.text.empty()) continue;
            longest = std::max(longest, s.text.size());
            Pattern pattern(s);
            if (pattern.scanned()) {
                read_ahead = std::max(read_ahead, WholeScan::reach(pattern));
                wholes_.push_back(std::move(pattern));
                continue;
            }
            pattern.mark_first_bytes(first_bytes_);
            if (!pattern.followed()) pattern.mark_first_bytes(others_first_bytes_);
            read_ahead = std::max(read_ahead, pattern.reach());
            window_ = std::max(window_, pattern.followed() ? pattern.window() : 0);
            patterns_.push_back(std::move(pattern));
        }
        scans_.reserve(wholes_.size());
        for (Pattern& p : wholes_) scans_.emplace_back(p, text);
        budget_ = kHeadBudget + kHeadBudgetPerByte * longest;
        follow_ = budget_ - read_ahead;
    }

    // Appends to `out` until it holds `want` bytes or more, or the text ends, or every occurrence
    // that begins before `stop` is written; true when nothing is left to write.
    bool write(std::string& out, std::size_t want, std::size_t stop = std::string_view::npos) {
        const std::size_t n = text_.size();
        while (!cut_ && pos_ < n && pos_ < stop && out.size() < want) {
            const std::size_t room = want - out.size();
            std::size_t horizon = std::min(stop, room >= n - pos_ ? n : pos_ + room);
            // The first place before the horizon where an occurrence of a whole-only secret begins,
            // looked for a step at a time (the scans read as far as that needs).
            std::size_t whole_at = std::string_view::npos;
            for (std::size_t before = pos_; !scans_.empty() && before < horizon;) {
                before = horizon - before > kScanStep ? before + kScanStep : horizon;
                if (!settle_scans(before, pos_)) {
                    cut_ = true;
                    return true;
                }
                for (WholeScan& scan : scans_) whole_at = std::min(whole_at, scan.first_start(pos_));
                if (whole_at < before) {
                    horizon = whole_at;
                    break;
                }
                whole_at = std::string_view::npos;
            }
            std::size_t at = pos_, end = std::string_view::npos;
            while (at < horizon && (end = occurrence_at(at, Which::all)) == std::string_view::npos) at = next_char(at);
            if (at == whole_at) {
                // The occurrences that begin there: every one that begins before the place past it.
                if (const std::size_t other = occurrence_at(at, Which::all); other != std::string_view::npos) end = other;
                end = std::max(end == std::string_view::npos ? at + 1 : end, farthest_whole_end(at + 1));
            }
            append_text(out, text_.substr(pos_, at - pos_));
            pos_ = at;
            if (end == std::string_view::npos) continue;
            out += kMarker;
            pos_ = span_end(at, end);
        }
        return cut_ || pos_ >= n;
    }

    // The bytes of the text written (a cut span: as far as it was followed).
    std::size_t read() const { return pos_; }
    // Whether a span was cut, which ends what is written.
    bool cut() const { return cut_; }

private:
    // States lo..hi of a followed secret's automaton at a place (see Pattern::move).
    struct Live {
        std::uint32_t pattern, lo, hi;
    };

    // Where the character after the one at `at` begins.
    std::size_t next_char(std::size_t at) const {
        return static_cast<unsigned char>(text_[at]) < 0x80 ? at + 1 : at + char_length(text_, at);
    }

    // The end of the span of overlapping occurrences that begins at `at` with one that ends at
    // `end`.
    std::size_t span_end(std::size_t at, std::size_t end) {
        for (Pattern& p : patterns_)
            if (p.followed()) p.prepare();
        std::size_t looked_to = at + 1;  // every place before it (past `at`) was looked at for a start
        std::size_t read = 0;            // places read, the last of them in `recent_`
        for (std::size_t r = at;; r = next_char(r)) {
            if (patterns_.empty() && r > at) {
                // Only whole-only secrets, whose scans take the span on: no place inside it is
                // read, and a head cuts a span that runs on past what it follows at once (at the
                // first place past that, the span's end, as it would walking to it).
                if (r < end) {
                    if (head_ && end - at > follow_) {
                        cut_ = true;
                        break;
                    }
                    r = end;
                }
            }
            if (head_ && r - at > follow_) {
                cut_ = true;
                end = std::max(end, r);
                break;
            }
            // No form begins where the text ends, and there is no byte there to read.
            if (r < text_.size()) step(r, end);
            if (r >= end) {
                // A run too short to count yet that began inside the span may count past it.
                for (std::size_t k = read; k-- > 0 && k + recent_.size() > read;) {
                    const std::size_t q = recent_[k % recent_.size()];
                    if (q < looked_to || q + window_ < end) break;
                    end = std::max(end, occurrence_at(q, Which::followed, 0));
                }
                // An occurrence of a whole-only secret that began inside the span takes it on.
                if (!scans_.empty()) {
                    if (!settle_scans(end, at)) {
                        cut_ = true;
                        break;
                    }
                    end = farthest_whole_end(end);
                }
                looked_to = r;
                if (r >= end) break;
            }
            if (r > at && others_first_bytes_[static_cast<unsigned char>(text_[r])])
                end = std::max(end, occurrence_at(r, Which::others, 0));
            recent_[read++ % recent_.size()] = r;
            r = pass_steady_run(at, r, end, read);
        }
        for (auto& bucket : live_) bucket.clear();
        steady_.fill(0);
        placed_ = 0;
        return end;
    }

    // Deep in a run of a short unit repeated (a byte, or up to 4 bytes that begin no escape), a
    // place is reached by the forms of the places just before it alone (for a run of backslashes,
    // the 32 before it: escaped, a backslash takes 1 to 32 of them; else the one before it). Once
    // the states at each place have been those a unit before it for as many places in a row as
    // the longest form is long, each place after them gets them again from those before it, up to
    // near the run's end: the run is passed in one step. Gives the place read last.
    std::size_t pass_steady_run(std::size_t at, std::size_t r, std::size_t& end, std::size_t& read) {
        const auto same_states = [](const std::vector<Live>& x, const std::vector<Live>& y) {
            return x.size() == y.size() && std::equal(x.begin(), x.end(), y.begin(), [](const Live& a, const Live& b) {
                       return a.pattern == b.pattern && a.lo == b.lo && a.hi == b.hi;
                   });
        };
        std::size_t period = 0;
        for (std::size_t p = 1; p < steady_.size(); ++p) {
            const bool same = placed_ >= p && r - at >= p && text_[r] == text_[r - p] &&
                              same_states(moving_, history_[(placed_ - p) % history_.size()]);
            steady_[p] = same ? steady_[p] + 1 : 0;
            if (period == 0 && steady_[p] >= kLongestForm) period = p;
        }
        history_[placed_++ % history_.size()] = moving_;
        if (period == 0 || moving_.empty()) return r;
        // The unit's bytes: a backslash, or bytes that begin no escape (in a run of them, "%" and
        // "&" begin none either).
        const char b = text_[r];
        for (std::size_t k = 0; k < period; ++k) {
            const auto byte = static_cast<unsigned char>(text_[r - k]);
            if (others_first_bytes_[byte] || (begins_escapes(byte) && !(period == 1 && (b == '\\' || b == '%' || b == '&'))))
                return r;
        }
        const std::size_t reach = b == '\\' ? kMostBackslashes : 1;
        // The states at a place past `r`: those a whole number of units before it.
        const auto states_at = [&](std::size_t q) -> const std::vector<Live>& {
            return history_[(placed_ - 1 - (period - (q - r) % period) % period) % history_.size()];
        };
        // The last place passed: its forms are the run's own, and the span and a head go on past it.
        const std::size_t limit = head_ ? std::min(text_.size(), at + follow_ + reach + 2) : text_.size();
        std::size_t run_end = r + 1;
        if (period == 1)
            run_end = r + byte_span(text_.data() + r, limit - r, b);
        else
            while (run_end < limit && text_[run_end] == text_[run_end - period]) ++run_end;
        bool counts = false;
        for (std::size_t k = 0; k < period; ++k)
            for (const Live& l : states_at(r + 1 + k)) counts = counts || patterns_[l.pattern].counts(l.hi);
        std::size_t last = run_end - std::min(run_end, reach + 1);
        if (!counts) last = std::min(last, end - 1);
        if (head_) last = std::min(last, at + follow_);
        if (last <= r + reach + period) return r;
        // The places after the last one passed get the states from those before them.
        for (auto& bucket : live_) bucket.clear();
        for (std::size_t q = last + 1; q <= last + reach; ++q) live_[q % live_.size()] = states_at(q);
        for (std::size_t q = last + reach; counts && q > last + reach - period; --q)
            if (std::any_of(states_at(q).begin(), states_at(q).end(),
                            [&](const Live& l) { return patterns_[l.pattern].counts(l.hi); })) {
                end = std::max(end, q);
                break;
            }
        for (std::size_t q = std::max(r + 1, last + 1 - std::min(last + 1, recent_.size())); q <= last; ++q)
            recent_[read++ % recent_.size()] = q;
        steady_.fill(0);
        placed_ = 0;
        return last;
    }

    // Moves the states at place `r`, and the empty run of each followed secret, by each form that
    // begins there; a move to a state that counts makes the span end no earlier than the form.
    void step(std::size_t r, std::size_t& end) {
        std::vector<Live>& here = live_[r % live_.size()];
        // The empty run is a border of every state: it needs adding only for a secret without one.
        for (std::uint32_t p = 0; p < patterns_.size(); ++p)
            if (patterns_[p].followed() &&
                std::none_of(here.begin(), here.end(), [&](const Live& l) { return l.pattern == p; }))
                here.push_back({p, 0, 0});
        if (here.size() > 1) keep_longest(here);
        moving_.swap(here);
        here.clear();
        if (moving_.empty()) return;
        Form plain;
        const std::span<const Form> forms = forms_at(searched_, r, plain, forms_);
        // The states of one secret are together (keep_longest sorts them by secret).
        for (std::size_t i = 0; i < moving_.size();) {
            const std::uint32_t pattern = moving_[i].pattern;
            const Pattern& p = patterns_[pattern];
            // Each form's classes are read once for all the secret's states here.
            edges_.clear();
            for (const Form& f : forms) p.classes_of(f, [&](std::uint32_t cls) { edges_.push_back({cls, f.end}); });
            for (; i < moving_.size() && moving_[i].pattern == pattern; ++i) {
                // The forms of one character (a backslash escaped 0 to 5 times) move the states alike.
                std::uint32_t moved_by = std::numeric_limits<std::uint32_t>::max();
                bool counts = false;
                for (const auto& [cls, at] : edges_) {
                    if (cls != moved_by) {
                        moved_.clear();
                        p.move(moving_[i].lo, moving_[i].hi, cls, [&](std::uint32_t lo, std::uint32_t hi) {
                            moved_.push_back({pattern, lo, hi});
                        });
                        moved_by = cls;
                        counts = std::any_of(moved_.begin(), moved_.end(), [&](const Live& l) { return p.counts(l.hi); });
                    }
                    if (moved_.empty()) continue;
                    if (counts) end = std::max(end, at);
                    std::vector<Live>& there = live_[at % live_.size()];
                    for (const Live& l : moved_)
                        // A run of backslashes moves the same states to a place from many.
                        if (there.empty() || there.back().lo != l.lo || there.back().hi != l.hi ||
                            there.back().pattern != pattern)
                            there.push_back(l);
                }
            }
        }
    }

    // Keeps of the states at a place only those that are no border of another, with ranges
    // joined, the longest first.
    void keep_longest(std::vector<Live>& here) const {
        std::sort(here.begin(), here.end(), [](const Live& a, const Live& b) {
            return a.pattern != b.pattern ? a.pattern < b.pattern : a.hi != b.hi ? a.hi > b.hi : a.lo < b.lo;
        });
        std::size_t kept = 0;
        for (const Live& e : here) {
            const Pattern& p = patterns_[e.pattern];
            bool joined = false;
            for (std::size_t j = kept; j-- > 0 && here[j].pattern == e.pattern && !joined;) {
                Live& k = here[j];
                if (k.lo <= e.lo || (e.lo == e.hi && k.lo == k.hi && p.within(e.lo, k.lo))) {
                    joined = true;  // the same states, or borders of one (`k` is no shorter)
                } else if (e.hi + 1 >= k.lo && p.one_run(e.lo, k.hi)) {
                    k.lo = e.lo;
                    joined = true;
                }
            }
            if (!joined) here[kept++] = e;
        }
        here.resize(kept);
    }

    // Reads the whole-only secrets' occurrences that begin before `before`; a head reads no further
    // than its bound past `from`, where what it writes stands.
    bool settle_scans(std::size_t before, std::size_t from) {
        const std::size_t limit = head_ ? from + budget_ - kPlaceRead : std::string_view::npos;
        for (WholeScan& scan : scans_)
            if (!scan.settle(before, limit)) return false;
        return true;
    }

    // The farthest end, or `end`, of the whole-only secrets' occurrences that begin before `end`.
    std::size_t farthest_whole_end(std::size_t end) {
        std::size_t farthest = end;
        for (WholeScan& scan : scans_) farthest = std::max(farthest, scan.farthest_end(end));
        return farthest;
    }

    enum class Which { all, followed, others };

    // The end of the longest occurrence of those secrets that begins at `at`, or `none`.
    std::size_t occurrence_at(std::size_t at, Which which, std::size_t none = std::string_view::npos) {
        if (!first_bytes_[static_cast<unsigned char>(text_[at])]) [[likely]]
            return none;
        std::size_t end = none;
        for (const Pattern& p : patterns_) {
            if (which != Which::all && p.followed() != (which == Which::followed)) continue;
            const std::size_t e = p.longest_at(searched_, at, scratch_);
            if (e != std::string_view::npos && !inside_marker(at, e) && (end == none || e > end)) end = e;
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
    bool head_ = false;
    std::vector<Pattern> patterns_;  // those looked for from each start
    std::vector<Pattern> wholes_;    // the whole-only secrets that scans_ read
    std::vector<WholeScan> scans_;
    std::size_t budget_ = 0;         // how far past where its text stands a head reads
    std::array<bool, 256> first_bytes_{};
    std::size_t window_ = 0;  // how far before a span's end a run too short to count can begin
    std::size_t follow_ = 0;  // how far past its start a head follows a span
    Scratch scratch_;
    // The states at the places ahead of the one read, by place (a form is shorter than this).
    std::array<std::vector<Live>, 128> live_;
    std::vector<Live> moving_;
    // The states at the places read last (the last ones `placed_` counts), and for each length
    // of a unit, how many places in a row had those a unit before them.
    std::array<std::vector<Live>, 4> history_;
    std::size_t placed_ = 0;
    std::array<std::size_t, 4> steady_{};
    std::vector<Live> moved_;                                     // where a form's class moves a state
    std::vector<std::pair<std::uint32_t, std::size_t>> edges_;    // the forms' classes, and ends
    Forms forms_;
    // The places of the span read last: more than a window's worth (a place is a byte or more).
    std::array<std::size_t, 1024> recent_{};
    std::array<bool, 256> others_first_bytes_{};  // those of the secrets not followed
    std::size_t pos_ = 0;             // bytes of the text written
    bool cut_ = false;
};

// Writes a text redacted from its start, as far as it is asked to: the secrets replaced, then
// the password of every URL of that text masked. The URLs are looked for in the text as the
// secrets left it, since a secret that holds a quotation mark or a slash would otherwise end a
// URL's user info before its password; the password of a URL is masked whatever it holds, a
// "[redacted]" too, so that a second redaction finds nothing to change. The replaced text is
// made as far as the masking needs it: the bytes still to write, and the rest of a URL's
// authority. A head (`head`) makes it in short steps, and gives a URL up (ends before its
// authority) when the authority's end lies further than the head may read.
class Redactor {
public:
    Redactor(std::string_view text, Secrets secrets, bool head) : secrets_(text, secrets, head), head_(head) {}

    // Appends to `out` until it holds `want` bytes or more, or the redacted text ends, or a head
    // ends early; true when `out` ends where the redacted text does.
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
                if (done_ && pos_ >= replaced_.size()) return !secrets_.cut();
                continue;
            }
            if (s - pos_ >= room) {
                // The bytes asked for end before this URL: its authority is not needed.
                out.append(replaced_, pos_, s - pos_);
                pos_ = scan_ = s;
                break;
            }
            // The URL's authority ends at a delimiter, or where the text does.
            const std::size_t read_from = secrets_.read();
            for (std::size_t from = s + 3; !done_ && replaced_.find_first_of(kUrlAuthorityEnds, from) == std::string::npos;) {
                if (head_ && secrets_.read() - read_from > kHeadAuthority) break;
                from = replaced_.size();
                replace_up_to(replaced_.size() + (head_ ? kHeadStep : 4096));
            }
            if ((!done_ || secrets_.cut()) && replaced_.find_first_of(kUrlAuthorityEnds, s + 3) == std::string::npos) {
                // Where this authority ends is further than a head reads. Up to its first colon
                // it reads the same whatever follows (a user info's password begins after one),
                // so the head shows that much of it, and ends there.
                const std::size_t colon = replaced_.find(':', s + 3);
                const std::size_t end = colon == std::string::npos ? replaced_.size() : colon + 1;
                out.append(replaced_, pos_, end - pos_);
                pos_ = end;
                return false;
            }
            scan_ = s + 3;
            const auto span = url_password_span(replaced_, s);
            if (!span) continue;
            out.append(replaced_, pos_, span->first - pos_);
            out += "***";
            pos_ = span->second;
        }
        return done_ && !secrets_.cut() && pos_ >= replaced_.size();
    }

private:
    void replace_up_to(std::size_t bytes) {
        if (!done_ && replaced_.size() < bytes)
            done_ = secrets_.write(replaced_, bytes, head_ ? secrets_.read() + kHeadStep : std::string_view::npos);
    }

    SecretReplacer secrets_;
    bool head_ = false;
    std::string replaced_;   // the text with its secrets replaced, as far as made
    bool done_ = false;      // `replaced_` is all there is to make of it
    std::size_t pos_ = 0;    // bytes of `replaced_` written
    std::size_t scan_ = 0;   // every "://" that begins before this was looked at
};

}  // namespace

std::string redact_secrets(std::string_view text, Secrets secrets) {
    std::string out;
    Redactor(text, secrets, false).write(out, std::string::npos);
    return out;
}

std::string redact_secrets_head(std::string_view text, Secrets secrets, std::size_t want, bool& whole) {
    std::string out;
    whole = Redactor(text, secrets, true).write(out, want);
    return out;
}

namespace {

// The redacted cause of an error, made when it is read: its own cause deferred in turn, so a
// reader pays for the messages it reads.
class RedactedCause final : public LedraError::CauseMaker {
public:
    RedactedCause(LedraError of, std::shared_ptr<const std::vector<Secret>> secrets)
        : of_(std::move(of)), secrets_(std::move(secrets)) {}
    LedraError make() const override { return redacted(*of_.cause(), secrets_); }

    static LedraError redacted(const LedraError& error, const std::shared_ptr<const std::vector<Secret>>& secrets) {
        std::string message = redact_secrets(error.message(), *secrets);
        if (!error.has_cause()) return LedraError(std::move(message));
        return LedraError(std::move(message), std::make_unique<const RedactedCause>(error, secrets));
    }

private:
    LedraError of_;  // the error whose cause this is
    std::shared_ptr<const std::vector<Secret>> secrets_;
};

}  // namespace

LedraError redact_error(const LedraError& error, Secrets secrets) {
    if (!error.has_cause()) return LedraError(redact_secrets(error.message(), secrets));
    return RedactedCause::redacted(error, std::make_shared<const std::vector<Secret>>(secrets.begin(), secrets.end()));
}

}  // namespace orv::ledra
