#include "serde/json_writer.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <type_traits>

#include "serde/describe.hpp"
#include "serde/float_format.hpp"
#include "serde/json_text.hpp"
#include "serde/text_scan.hpp"
#include "serde/value.hpp"

// The helpers every token passes through are forced inline: a value then costs a few stores and
// a bounds check rather than a chain of calls.
#define ORV_JSON_INLINE inline __attribute__((always_inline))

namespace orv::serde {
namespace {

// ---- decimal integers ----

constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

ORV_JSON_INLINE void put_pair(char* p, std::uint32_t v) { std::memcpy(p, kDigitPairs + 2 * v, 2); }

// Exactly four / eight digits, leading zeros included.
ORV_JSON_INLINE void put4(char* p, std::uint32_t v) {
    put_pair(p, v / 100);
    put_pair(p + 2, v % 100);
}
ORV_JSON_INLINE void put8(char* p, std::uint32_t v) {
    put4(p, v / 10000);
    put4(p + 4, v % 10000);
}

// The digits of v < 10^4 without leading zeros.
ORV_JSON_INLINE char* put_below_1e4(char* p, std::uint32_t v) {
    if (v < 100) {
        if (v < 10) {
            *p = static_cast<char>('0' + v);
            return p + 1;
        }
        put_pair(p, v);
        return p + 2;
    }
    if (v < 1000) {
        *p = static_cast<char>('0' + v / 100);
        put_pair(p + 1, v % 100);
        return p + 3;
    }
    put4(p, v);
    return p + 4;
}

// The digits of v < 10^8 without leading zeros.
ORV_JSON_INLINE char* put_below_1e8(char* p, std::uint32_t v) {
    if (v < 10000) return put_below_1e4(p, v);
    p = put_below_1e4(p, v / 10000);
    put4(p, v % 10000);
    return p + 4;
}

// Decimal digits in blocks of eight, each worked out in 32-bit arithmetic (at most 20 bytes).
char* put_decimal(char* p, std::uint64_t v) {
    constexpr std::uint64_t k1e8 = 100'000'000;
    if (v < k1e8) return put_below_1e8(p, static_cast<std::uint32_t>(v));
    if (v < k1e8 * k1e8) {
        p = put_below_1e8(p, static_cast<std::uint32_t>(v / k1e8));
        put8(p, static_cast<std::uint32_t>(v % k1e8));
        return p + 8;
    }
    const std::uint64_t low16 = v % (k1e8 * k1e8);
    p = put_below_1e8(p, static_cast<std::uint32_t>(v / (k1e8 * k1e8)));
    put8(p, static_cast<std::uint32_t>(low16 / k1e8));
    put8(p + 8, static_cast<std::uint32_t>(low16 % k1e8));
    return p + 16;
}

char* put_decimal(char* p, std::int64_t v) {
    if (v >= 0) return put_decimal(p, static_cast<std::uint64_t>(v));
    *p++ = '-';
    return put_decimal(p, std::uint64_t{0} - static_cast<std::uint64_t>(v));
}

// ---- string text ----

// The escape of a byte that cannot stand in a JSON string as it is (at most six bytes).
char* put_escape(char* p, unsigned char c) {
    static constexpr char kHex[] = "0123456789abcdef";
    char short_form = 0;
    switch (c) {
        case '"': short_form = '"'; break;
        case '\\': short_form = '\\'; break;
        case '\b': short_form = 'b'; break;
        case '\f': short_form = 'f'; break;
        case '\n': short_form = 'n'; break;
        case '\r': short_form = 'r'; break;
        case '\t': short_form = 't'; break;
        default: {
            const char u[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
            std::memcpy(p, u, sizeof u);
            return p + sizeof u;
        }
    }
    p[0] = '\\';
    p[1] = short_form;
    return p + 2;
}

// Copies the n < 16 bytes at `s` to `p` when none of them needs an escape (else returns false
// having written nothing that counts), by two words that overlap rather than byte by byte.
ORV_JSON_INLINE bool copy_short_plain(const unsigned char* s, std::size_t n, char* p) {
    if (n >= 8) {
#if defined(__SSE2__)
        const __m128i a = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s));
        const __m128i b = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s + n - 8));
        if (detail::string_stops16(_mm_unpacklo_epi64(a, b))) return false;
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p), a);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p + n - 8), b);
#else
        std::uint64_t a, b;
        std::memcpy(&a, s, 8);
        std::memcpy(&b, s + n - 8, 8);
        if (detail::string_stops(a) | detail::string_stops(b)) return false;
        std::memcpy(p, &a, 8);
        std::memcpy(p + n - 8, &b, 8);
#endif
        return true;
    }
    if (n >= 4) {
        std::uint32_t a, b;
        std::memcpy(&a, s, 4);
        std::memcpy(&b, s + n - 4, 4);
#if defined(__SSE2__)
        const __m128i v = _mm_unpacklo_epi32(_mm_cvtsi32_si128(static_cast<int>(a)), _mm_cvtsi32_si128(static_cast<int>(b)));
        if (detail::string_stops16(v) & 0xFF) return false;
#else
        if (detail::string_stops(a | (std::uint64_t{b} << 32))) return false;
#endif
        std::memcpy(p, &a, 4);
        std::memcpy(p + n - 4, &b, 4);
        return true;
    }
    for (std::size_t i = 0; i < n; ++i)
        if (detail::kStringStop[s[i]]) return false;
    for (std::size_t i = 0; i < n; ++i) p[i] = static_cast<char>(s[i]);
    return true;
}

// Copies [s, end) to `p` with the escapes and returns the end of what it wrote. `p` has room for
// six bytes per byte of text and sixteen more: plain text goes over sixteen bytes at a time,
// stored before it is checked.
char* copy_escaped_long(const unsigned char* s, const unsigned char* end, char* p) {
    for (;;) {
#if defined(__SSE2__)
        while (end - s >= 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
            if (const unsigned stops = detail::string_stops16(v)) {
                const int n = std::countr_zero(stops);
                s += n;
                p += n;
                break;
            }
            s += 16;
            p += 16;
        }
#else
        const unsigned char* stop = detail::find_string_stop(s, end);
        std::memcpy(p, s, static_cast<std::size_t>(stop - s));
        p += stop - s;
        s = stop;
#endif
        if (end - s < 16) {
            const auto n = static_cast<std::size_t>(end - s);
            if (copy_short_plain(s, n, p)) return p + n;
            for (; s < end; ++s) {
                if (detail::kStringStop[*s]) {
                    p = put_escape(p, *s);
                } else {
                    *p++ = static_cast<char>(*s);
                }
            }
            return p;
        }
        p = put_escape(p, *s++);
    }
}

ORV_JSON_INLINE char* copy_escaped(const unsigned char* s, const unsigned char* end, char* p) {
    const auto n = static_cast<std::size_t>(end - s);
    if (n < 16 && copy_short_plain(s, n, p)) return p + n;  // most names and short texts
    return copy_escaped_long(s, end, p);
}

// A line feed followed by the deepest indentation copied in one piece.
constexpr std::size_t kIndentLine = 64;
constexpr auto kNewlineSpaces = [] {
    std::array<char, kIndentLine> a{};
    a[0] = '\n';
    for (std::size_t i = 1; i < a.size(); ++i) a[i] = ' ';
    return a;
}();

// The rows of a top-level sequence seen before their sizes are taken for the rest.
constexpr std::size_t kRowsForGuess = 8;

}  // namespace

char* write_json_escaped(char* out, std::string_view piece) {
    const auto* s = reinterpret_cast<const unsigned char*>(piece.data());
    return copy_escaped(s, s + piece.size(), out);
}

// ---- the staged text ----

ORV_JSON_INLINE char* JsonWriter::room(std::size_t n) {
    if (static_cast<std::size_t>(stage_ + kStage - pos_) < n) [[unlikely]]
        flush();
    return pos_;
}

ORV_JSON_INLINE void JsonWriter::put(char c) {
    *room(1) = c;
    ++pos_;
}

ORV_JSON_INLINE void JsonWriter::put(const char* s, std::size_t n) {
    if (static_cast<std::size_t>(stage_ + kStage - pos_) >= n) [[likely]] {
        std::memcpy(pos_, s, n);
        pos_ += n;
    } else {
        put_long(s, n);
    }
}

void JsonWriter::put_long(const char* s, std::size_t n) {
    flush();
    if (n < kStage / 2) {
        std::memcpy(pos_, s, n);
        pos_ += n;
        return;
    }
    // Long texts go straight to the caller's string (as far as it keeps them).
    hand_over(s, n);
}

ORV_JSON_INLINE void JsonWriter::put_string(std::string_view text) {
    if (text.size() > kStringPiece) [[unlikely]] {
        put_string_long(text);
        return;
    }
    char* p = room(6 * text.size() + 18);
    *p++ = '"';
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    p = copy_escaped(s, s + text.size(), p);
    *p++ = '"';
    pos_ = p;
}

void JsonWriter::put_string_long(std::string_view text) {
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = s + text.size();
    put('"');
    while (s != end) {
        const std::size_t n = std::min(static_cast<std::size_t>(end - s), kStringPiece);
        pos_ = copy_escaped(s, s + n, room(6 * n + 16));
        s += n;
    }
    put('"');
}

std::size_t JsonWriter::written() const {
    return out_.size() - start_size_ + dropped_ + static_cast<std::size_t>(pos_ - stage_);
}

void JsonWriter::reserve_for(std::size_t n) {
    const std::size_t need = out_.size() + n;
    if (need <= out_.capacity()) return;
    std::size_t target = std::max(need, 2 * out_.capacity());
    if (rows_ > 0 && rows_begun_ > kRowsForGuess) {
        // The rows so far scaled to all of them, with an eighth to spare so that later rows a
        // little longer than the first do not cost another copy of the whole text. A guess made
        // from unusually long first rows is held to a multiple of what is written.
        const std::size_t before = start_size_ + rows_start_;
        const double done = static_cast<double>(need - before);
        const double guess = static_cast<double>(before) +
                             done / static_cast<double>(rows_begun_) * static_cast<double>(rows_) * 1.125;
        const double most = 256.0 * static_cast<double>(need);
        target = std::max(target, static_cast<std::size_t>(std::min(guess, most)));
    }
    if (keep_ != std::string::npos) target = std::min(target, std::max(need, start_size_ + keep_));
    out_.reserve(target);
}

void JsonWriter::flush() {
    const auto n = static_cast<std::size_t>(pos_ - stage_);
    if (n == 0) return;
    pos_ = stage_;
    hand_over(stage_, n);
}

void JsonWriter::hand_over(const char* s, std::size_t n) {
    const std::size_t kept = out_.size() - start_size_;
    const std::size_t take = kept >= keep_ ? 0 : std::min(n, keep_ - kept);
    dropped_ += n - take;
    if (take == 0) return;
    reserve_for(take);
    out_.append(s, take);
}

ORV_JSON_INLINE void JsonWriter::value_done() {
    if (stack_.empty()) flush();
}

// ---- layout ----

ORV_JSON_INLINE void JsonWriter::newline_indent(std::size_t depth) {
    const std::size_t n = 1 + 2 * (depth + base_depth_);
    if (n <= kIndentLine) [[likely]] {
        // The whole line copied and the cursor moved by what this one needs.
        char* p = room(kIndentLine);
        std::memcpy(p, kNewlineSpaces.data(), kIndentLine);
        pos_ = p + n;
        return;
    }
    deep_newline_indent(n);
}

void JsonWriter::deep_newline_indent(std::size_t n) {
    put('\n');
    for (std::size_t left = n - 1; left > 0;) {
        const std::size_t step = std::min(left, kIndentLine - 1);
        put(kNewlineSpaces.data() + 1, step);
        left -= step;
    }
}

ORV_JSON_INLINE void JsonWriter::separate(Frame& f) {
    const bool comma = !f.first;
    f.first = false;
    if (!pretty_) {
        if (comma) put(',');
        return;
    }
    const std::size_t line = 1 + 2 * (stack_.size() + base_depth_);
    if (line > kIndentLine) [[unlikely]] {
        if (comma) put(',');
        deep_newline_indent(line);
        return;
    }
    // The comma and the whole line copied, the cursor moved by what this one needs.
    char* p = room(1 + kIndentLine);
    *p = ',';
    p += comma;
    std::memcpy(p, kNewlineSpaces.data(), kIndentLine);
    pos_ = p + line;
}

ORV_JSON_INLINE void JsonWriter::pre() {
    if (stack_.empty()) return;
    Frame& f = stack_.back();
    switch (f.kind) {
        case Kind::Seq:
            separate(f);
            if (stack_.size() == 1) ++rows_begun_;
            return;
        case Kind::Map:
            if (f.expect_key) {
                separate(f);
                f.expect_key = false;
                key_mode_ = true;
            } else {
                f.expect_key = true;
            }
            return;
        case Kind::Object:
            return;  // field() wrote the separator and the key
    }
}

ORV_JSON_INLINE bool JsonWriter::pre_value() {
    pre();
    return !key_mode_;
}

Error JsonWriter::key_error() { return Error{"key must be a string"}; }

ORV_JSON_INLINE void JsonWriter::colon() {
    if (pretty_) {
        put(": ", 2);
    } else {
        put(':');
    }
}

ORV_JSON_INLINE void JsonWriter::key_colon() {
    key_mode_ = false;
    colon();
}

ORV_JSON_INLINE void JsonWriter::object_key(std::string_view key) {
    if (stack_.empty()) return;
    separate(stack_.back());
    put_string(key);
    colon();
}

ORV_JSON_INLINE void JsonWriter::object_json_key(std::string_view json_key) {
    separate(stack_.back());
    put(json_key.data(), json_key.size());
    colon();
}

ORV_JSON_INLINE void JsonWriter::open(char c, Kind k) {
    put(c);
    stack_.push_back(Frame{k});
}

void JsonWriter::close(char c) {
    if (stack_.empty()) return;  // an unbalanced end writes nothing rather than corrupt state
    bool empty = stack_.back().first;
    stack_.pop_back();
    if (pretty_ && !empty) newline_indent(stack_.size());
    put(c);
    if (stack_.empty()) {
        rows_ = 0;
        flush();
    }
}

// ---- values ----

Status JsonWriter::write_null() {
    if (!pre_value()) return key_error();
    put("null", 4);
    value_done();
    return {};
}

Status JsonWriter::write_bool(bool v) {
    if (!pre_value()) return key_error();
    if (v) {
        put("true", 4);
    } else {
        put("false", 5);
    }
    value_done();
    return {};
}

// Numbers serve as map keys in their decimal text, quoted.
template <class I>
Status JsonWriter::write_integer(I v) {
    pre();
    char* p = room(kMaxToken);
    if (key_mode_) {
        *p++ = '"';
        p = put_decimal(p, v);
        *p++ = '"';
        pos_ = p;
        key_colon();
        return {};
    }
    pos_ = put_decimal(p, v);
    value_done();
    return {};
}

template <class F>
Status JsonWriter::write_float(F v) {
    pre();
    if (!std::isfinite(v)) {
        if (key_mode_) return Error{"float key must be finite (got NaN or +/-inf)"};
        put("null", 4);
        value_done();
        return {};
    }
    static_assert(kMaxJsonFloat + 2 <= kMaxToken);
    char* p = room(kMaxToken);
    if (key_mode_) *p++ = '"';
    if constexpr (std::is_same_v<F, float>)
        p = write_f32_json(p, v);
    else
        p = write_f64_json(p, v);
    if (key_mode_) {
        *p++ = '"';
        pos_ = p;
        key_colon();
        return {};
    }
    pos_ = p;
    value_done();
    return {};
}

Status JsonWriter::write_i64(std::int64_t v) { return write_integer(v); }
Status JsonWriter::write_u64(std::uint64_t v) { return write_integer(v); }
Status JsonWriter::write_f64(double v) { return write_float(v); }
Status JsonWriter::write_f32(float v) { return write_float(v); }

Status JsonWriter::write_u128(unsigned __int128 v) {
    if (v <= UINT64_MAX) return write_integer(static_cast<std::uint64_t>(v));
    pre();
    char b[40];
    char* end = b + sizeof b;
    char* p = end;
    for (; v != 0; v /= 10) *--p = static_cast<char>('0' + static_cast<int>(v % 10));
    if (key_mode_) {
        put('"');
        put(p, static_cast<std::size_t>(end - p));
        put('"');
        key_colon();
        return {};
    }
    put(p, static_cast<std::size_t>(end - p));
    value_done();
    return {};
}

Status JsonWriter::write_str(std::string_view v) {
    pre();
    put_string(v);
    if (key_mode_) {
        key_colon();
        return {};
    }
    value_done();
    return {};
}

Status JsonWriter::write_bytes(std::span<const std::uint8_t> v) {
    ORV_TRY_VOID(begin_seq(v.size()));
    for (std::uint8_t b : v) ORV_TRY_VOID(write_u64(b));
    return end_seq();
}

// ---- containers ----

Status JsonWriter::begin_seq(std::optional<std::size_t> n) {
    if (!pre_value()) return key_error();
    if (stack_.empty()) {
        rows_ = n.value_or(0);
        rows_begun_ = 0;
        rows_start_ = written();
    }
    open('[', Kind::Seq);
    return {};
}

Status JsonWriter::end_seq() {
    close(']');
    return {};
}

Status JsonWriter::begin_map(std::optional<std::size_t>) {
    if (!pre_value()) return key_error();
    open('{', Kind::Map);
    return {};
}

Status JsonWriter::end_map() {
    close('}');
    return {};
}

Status JsonWriter::begin_struct(std::string_view, std::size_t) {
    if (!pre_value()) return key_error();
    open('{', Kind::Object);
    return {};
}

Status JsonWriter::field(std::string_view key) {
    object_key(key);
    return {};
}

Status JsonWriter::end_struct() {
    close('}');
    return {};
}

Status JsonWriter::unit_variant(std::string_view, std::uint32_t, std::string_view variant) {
    return write_str(variant);
}

// Every variant with content is the one-member object {"Variant": content}.
Status JsonWriter::open_variant(std::string_view variant) {
    if (!pre_value()) return key_error();
    open('{', Kind::Object);
    object_key(variant);
    return {};
}

Status JsonWriter::begin_newtype_variant(std::string_view, std::uint32_t, std::string_view variant) {
    return open_variant(variant);
}

Status JsonWriter::end_newtype_variant() {
    close('}');
    return {};
}

Status JsonWriter::begin_tuple_variant(std::string_view, std::uint32_t, std::string_view variant, std::size_t) {
    ORV_TRY_VOID(open_variant(variant));
    open('[', Kind::Seq);
    return {};
}

Status JsonWriter::end_tuple_variant() {
    close(']');
    close('}');
    return {};
}

Status JsonWriter::begin_struct_variant(std::string_view, std::uint32_t, std::string_view variant, std::size_t) {
    ORV_TRY_VOID(open_variant(variant));
    open('{', Kind::Object);
    return {};
}

Status JsonWriter::end_struct_variant() {
    close('}');
    close('}');
    return {};
}

// ---- described records ----

// The generic layout (a structure of the members written, see detail::write_fields), with the
// names escaped once in the description and no call through the interface per member.
Status JsonWriter::write_record(const StructDesc& d, const void* obj) {
    if (!pre_value()) return key_error();
    open('{', Kind::Object);
    ORV_TRY_VOID(write_record_fields(d, obj));
    close('}');
    return {};
}

Status JsonWriter::write_record_fields(const StructDesc& d, const void* obj) {
    for (std::size_t i = 0; i < d.fields.size(); ++i) {
        const FieldDesc& f = d.fields[i];
        if (f.skip_write && f.skip_write(obj)) continue;
        if (f.flatten) {
            ORV_TRY_VOID(write_record_fields(*f.flat_desc(), f.flat_inner(obj)));
            continue;
        }
        object_json_key(d.json_keys[i]);
        ORV_TRY_VOID(f.write(*this, obj));
    }
    return {};
}

// ---- in-memory values ----

// The generic walk, with every node written by a direct call rather than through the interface.
Status JsonWriter::write_value_tree(const Value& v) { return detail::write_value_nodes(*this, v); }

Status JsonWriter::write_object_tree(const Object& o) { return detail::write_object_nodes(*this, o); }

// Compact text takes the compact text of a held one; where a key belongs, or laid out on
// lines, it is walked as its tree would be.
Status JsonWriter::write_json_text(const JsonText& t) {
    const bool at_key = !stack_.empty() && stack_.back().kind == Kind::Map && stack_.back().expect_key;
    if (pretty_ || at_key) return detail::write_text_nodes(*this, t.text(), nullptr);
    pre();
    detail::compact_json_spans(t, [&](std::string_view span) { put(span.data(), span.size()); });
    value_done();
    return {};
}

}  // namespace orv::serde
