/*
 * Reads JSON text straight into visitor calls, without building a tree. Each typed read skips
 * whitespace, checks the next byte, then either parses a scalar or opens a container, and calls
 * the matching visit method. Containers go through seq_body and map_body, which hand the visitor a
 * JsonSeq or JsonMap that pulls members one by one from the same reader. Keys go through
 * JsonKeyReader, and enums through JsonObjectVariant or JsonNameVariant. All of these share the
 * reader's position, the nesting budget and the failed-object mark. Errors are located by line and
 * column, and a document read finishes with end(), which refuses trailing text.
 */
#include "serde/json_reader.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "base/hex.hpp"
#include "base/utf8.hpp"
#include "serde/float_format.hpp"
#include "serde/text_scan.hpp"
#include "serde/value.hpp"

namespace orv::serde {
namespace {

using K = Found::Kind;

// Takes an int so that the results of peek() and skip_ws() can be tested directly: the end-of-text
// value is negative and is never a digit.
bool is_digit(int c) { return c >= '0' && c <= '9'; }

// Seq, map, key and enum accesses over the JSON text.

// Steps to the next member of a list (`Close` = ']') or an object ('}'), over the comma that
// separates it from the one before. False when the container ends here, else true with the
// reader on the member's first byte.
template <char Close>
Res<bool> step_to_member(JsonReader& r, bool& first) {
    constexpr bool list = Close == ']';
    int p = r.skip_ws();
    if (p == Close) return false;
    // Only members after the first are preceded by a comma. Any other byte becomes the first
    // member's start while first is set, and is a missing separator after that: `[1 2]` fails at
    // `2`.
    if (p == ',' && !first) {
        r.eat();
        p = r.skip_ws();
    } else if (p >= 0) {
        if (!first) return r.peek_error(list ? "expected `,` or `]`" : "expected `,` or `}`");
        first = false;
    } else {
        return r.peek_error(list ? "EOF while parsing a list" : "EOF while parsing an object");
    }
    // Checked only after a comma: `[1,]` and `{"a":1,}` are refused here, while `[]` already
    // returned false above.
    if (p == Close) return r.peek_error("trailing comma");
    if (p < 0) return r.peek_error("EOF while parsing a value");
    return true;
}

class JsonSeq final : public SeqAccess {
public:
    explicit JsonSeq(JsonReader& r) : r_(r) {}
    Flavor flavor() const override { return Flavor::Json; }
    // Each call moves over the separator and hands the reader itself to elem, so the element is
    // read in place from its first byte. A false result leaves the closing bracket unread, for
    // seq_body's end_seq to consume.
    Res<bool> next(ReadFn elem) override {
        if (!ORV_TRY(step_to_member<']'>(r_, first_))) return false;
        ORV_TRY_VOID(elem(r_));
        return true;
    }

private:
    JsonReader& r_;
    // Set until the first member is seen, so the first step takes no comma.
    bool first_ = true;
};

}  // namespace

// Map keys: text keys are visited as text; numeric readers accept a number inside the quotes.
class JsonKeyReader final : public SelfDescribingReader {
public:
    explicit JsonKeyReader(JsonReader& r) : r_(r) {}
    Flavor flavor() const override { return Flavor::Json; }
    // Called with the reader on the key's opening quote, which JsonMap::next_key has already
    // checked. The quote is eaten and the decoded text is visited.
    Status read_any(Visitor& v) override {
        r_.eat();
        auto s = ORV_TRY(r_.parse_str());
        return v.visit_str(Flavor::Json, s);
    }
    // For a key like `"12"` read as an integer: eats the opening quote and requires a digit or `-`
    // right after it, so `" 12"` is refused. read_number then parses and visits 12, and the
    // closing quote is required and eaten, so `"12x"` fails at the `x`.
    Status numeric(Visitor& v) {
        r_.eat();
        int p = r_.peek();
        if (!(is_digit(p) || p == '-')) return r_.error("invalid value: expected key to be a number in quotes");
        ORV_TRY_VOID(r_.read_number(v));
        if (r_.peek() != '"') return r_.peek_error("invalid value: expected key to be a number in quotes");
        r_.eat();
        return {};
    }
    // Keys are read as texts far more often than anything else: straight to read_any.
    Status read_str(Visitor& v) override { return read_any(v); }
    Status read_identifier(Visitor& v) override { return read_any(v); }
    Status read_i64(Visitor& v) override { return numeric(v); }
    Status read_u64(Visitor& v) override { return numeric(v); }
    Status read_f64(Visitor& v) override { return numeric(v); }
    Status read_enum(std::string_view n, std::span<const std::string_view> vs, Visitor& v) override {
        return r_.read_enum(n, vs, v);
    }
    // Parses the key only to move past it and to report a malformed one; the text itself is
    // dropped.
    Status read_ignored() override {
        r_.eat();
        auto s = r_.parse_str();
        if (!s) return s.error();
        return {};
    }

private:
    JsonReader& r_;
};

namespace {

class JsonMap final : public MapAccess {
public:
    explicit JsonMap(JsonReader& r) : r_(r) {}
    Flavor flavor() const override { return Flavor::Json; }
    // Steps over the separator, requires the key to open with a quote, and gives the key callback
    // a JsonKeyReader over this reader. A key is therefore always a string but may be read as a
    // number. ended_ records that the closing brace was reached; map_body consults it after a
    // failure.
    Res<bool> next_key(ReadFn key) override {
        if (!ORV_TRY(step_to_member<'}'>(r_, first_))) {
            ended_ = true;
            return false;
        }
        if (r_.peek() != '"') return r_.peek_error("key must be a string");
        JsonKeyReader k(r_);
        ORV_TRY_VOID(key(k));
        return true;
    }
    Status next_value(ReadFn value) override {
        // Cleared before the colon is read, so that pass_over_failed can tell a missing colon
        // (nothing to skip) from a value that failed after it.
        value_start_ = kNoValue;
        ORV_TRY_VOID(r_.parse_object_colon());
        // The value's first position: pass_over_failed rewinds here to pass over a value the
        // visitor refused.
        value_start_ = r_.position();
        return value(r_);
    }
    bool last_counts() const override { return r_.read_as() == ReadAs::Tree; }
    // An error without a location first gets the current one. The reader is then moved past the
    // failed value by JsonReader::pass_over_failed, which may find that the value was already
    // passed.
    Status pass_over_failed(Error& e) override {
        e = r_.fix_position(std::move(e));
        // A member without its colon is not JSON: nothing to pass over, the map ends here.
        if (value_start_ == kNoValue) return e;
        return r_.pass_over_failed(value_start_);
    }
    // Whether the reader went through the whole object, up to its closing brace.
    bool ended() const { return ended_; }

private:
    // No text position equals the largest size_t, so this value marks that no value has begun.
    static constexpr std::size_t kNoValue = static_cast<std::size_t>(-1);
    JsonReader& r_;
    std::size_t value_start_ = kNoValue;
    bool first_ = true;
    bool ended_ = false;
};

// {"Variant": content}
class JsonObjectVariant final : public EnumAccess, public VariantAccess {
public:
    explicit JsonObjectVariant(JsonReader& r) : r_(r) {}
    Flavor flavor() const override { return Flavor::Json; }
    // Reached after read_enum has eaten `{`. The tag callback reads the variant name from this
    // reader as the object's key, then the colon is consumed and this object serves as the content
    // access. read_enum checks the closing brace after the content.
    Res<VariantAccess*> variant(ReadFn tag) override {
        ORV_TRY_VOID(tag(r_));
        ORV_TRY_VOID(r_.parse_object_colon());
        return static_cast<VariantAccess*>(this);
    }
    Status unit() override { return read_unit_content(r_); }
    Status newtype(ReadFn content) override { return content(r_); }
    // Content is read through the reader's own sequence and struct paths, so `{"V":[1,2]}` and
    // `{"V":{"a":1}}` spend the same depth budget as any nested container.
    Status tuple(std::size_t, Visitor& v) override { return r_.read_seq(v); }
    Status struct_(std::string_view, std::span<const std::string_view> fields, Visitor& v) override {
        // The name is passed empty because JsonReader::read_struct does not use it.
        return r_.read_struct("", fields, v);
    }

private:
    JsonReader& r_;
};

// "Variant" (a bare name: unit variants only)
class JsonNameVariant final : public EnumAccess, public VariantAccess {
public:
    explicit JsonNameVariant(JsonReader& r) : r_(r) {}
    Flavor flavor() const override { return Flavor::Json; }
    // The reader stands on the opening quote and the tag callback reads the whole string; only
    // unit content is accepted after it.
    Res<VariantAccess*> variant(ReadFn tag) override {
        ORV_TRY_VOID(tag(r_));
        return static_cast<VariantAccess*>(this);
    }
    Status unit() override { return {}; }
    Status newtype(ReadFn) override {
        // A bare string carries no content, so every content form is refused, with a unit variant
        // reported as what was found.
        return invalid_type(Found::of(K::UnitVariant), "newtype variant", Flavor::Json);
    }
    Status tuple(std::size_t, Visitor&) override {
        return invalid_type(Found::of(K::UnitVariant), "tuple variant", Flavor::Json);
    }
    Status struct_(std::string_view, std::span<const std::string_view>, Visitor&) override {
        return invalid_type(Found::of(K::UnitVariant), "struct variant", Flavor::Json);
    }

private:
    JsonReader& r_;
};

}  // namespace

// ---------------------------------------------------------------------------------------------

Error JsonReader::error_at(std::size_t index, std::string_view msg) const {
    std::uint32_t line = 1;
    std::size_t line_start = 0;
    const char* base = s_.data();
    for (const char* p = base; p < base + index;) {
        const void* nl = std::memchr(p, '\n', static_cast<std::size_t>(base + index - p));
        if (!nl) break;
        ++line;
        p = static_cast<const char*>(nl) + 1;
        line_start = static_cast<std::size_t>(p - base);
    }
    return Error{std::string(msg), line, static_cast<std::uint32_t>(index - line_start)};
}

Error JsonReader::fix_position(Error e) const {
    // An error that already has a place is kept as it is. Otherwise it is placed at the current
    // position, so a visitor's error raised after a value lands at that value's end.
    if (!e.located()) {
        Error at = error_at(i_, "");
        e.line = at.line;
        e.column = at.column;
    }
    return e;
}

int JsonReader::skip_ws_slow() {
    while (i_ < s_.size()) {
        // Only the four JSON whitespace bytes are skipped. Each byte is returned as an unsigned
        // char, so bytes of 0x80 and above stay positive and -1 is reserved for the end of text.
        char c = s_[i_];
        if (c == ' ' || c == '\n' || c == '\t' || c == '\r')
            ++i_;
        else
            return static_cast<unsigned char>(c);
    }
    return -1;
}

Status JsonReader::end() {
    // Only whitespace may follow the top value: `1 2` fails at `2`.
    if (skip_ws() >= 0) return peek_error("trailing characters");
    return {};
}

Status JsonReader::parse_ident(std::string_view rest) {
    // The caller has already eaten the first letter. Each following byte is consumed before it is
    // compared, so the error is reported past the first mismatch, and a short text such as `tru`
    // ends with an EOF error.
    for (char want : rest) {
        if (i_ >= s_.size()) return error("EOF while parsing a value");
        char got = s_[i_++];
        if (got != want) return error("expected ident");
    }
    return {};
}

Status JsonReader::parse_object_colon() {
    // Used between a key and its value, for both maps and object variants; whitespace before the
    // colon is allowed.
    int p = skip_ws();
    if (p == ':') {
        eat();
        return {};
    }
    if (p >= 0) return peek_error("expected `:`");
    return peek_error("EOF while parsing an object");
}

// Called with the opening quote already eaten. Without escapes, the result is a view of the source
// text itself. Once an escape is met, decoded text is built in scratch_ and the result views
// scratch_, so it is overwritten by the next string read here that contains an escape. start marks
// the first byte of the current unescaped run.
Res<std::string_view> JsonReader::parse_str() {
    const std::size_t n = s_.size();
    const unsigned char* d = reinterpret_cast<const unsigned char*>(s_.data());
    std::size_t start = i_;
    bool copied = false;
    for (;;) {
        std::uint64_t high = 0;
        // skip_plain_text leaves the reader on the next byte the code below deals with: a quote, a
        // backslash, the end of text, or otherwise a control character. high is tested against
        // detail::kTopBits to decide whether the run needs a UTF-8 check.
        const std::size_t j = static_cast<std::size_t>(detail::skip_plain_text(d + i_, d + n, high) - d);
        i_ = j;
        if (high & detail::kTopBits) {
            // Validated per run; a run never splits a multi-byte character.
            if (!is_utf8(s_.substr(start, j - start))) {
                // Located after the string as far as it goes, like a complete string would be.
                while (i_ < n && d[i_] != '"') ++i_;
                if (i_ < n) ++i_;
                return error("invalid unicode code point");
            }
        }
        if (i_ == n) return error("EOF while parsing a string");
        unsigned char c = d[i_];
        // At the closing quote, a string with no escapes is returned as a slice of the source;
        // otherwise the last run is appended and scratch_ is returned.
        if (c == '"') {
            if (!copied) {
                std::string_view out = s_.substr(start, i_ - start);
                ++i_;
                return out;
            }
            scratch_.append(s_.data() + start, i_ - start);
            ++i_;
            return std::string_view(scratch_);
        }
        if (c == '\\') {
            // The first escape clears whatever an earlier string left in scratch_. From then on,
            // each run before an escape is appended exactly once.
            if (!copied) {
                scratch_.clear();
                copied = true;
            }
            scratch_.append(s_.data() + start, i_ - start);
            ++i_;
            if (i_ == n) return error("EOF while parsing a string");
            char e = s_[i_++];
            switch (e) {
                case '"': scratch_.push_back('"'); break;
                case '\\': scratch_.push_back('\\'); break;
                case '/': scratch_.push_back('/'); break;
                case 'b': scratch_.push_back('\b'); break;
                case 'f': scratch_.push_back('\f'); break;
                case 'n': scratch_.push_back('\n'); break;
                case 'r': scratch_.push_back('\r'); break;
                case 't': scratch_.push_back('\t'); break;
                case 'u': {
                    // Reads four hex digits. With fewer than four bytes left it moves to the end
                    // and reports EOF; a non-hex digit is reported right after it is consumed.
                    auto hex4 = [&]() -> Res<std::uint32_t> {
                        if (i_ + 4 > n) {
                            i_ = n;
                            return error("EOF while parsing a string");
                        }
                        std::uint32_t v = 0;
                        for (int k = 0; k < 4; ++k) {
                            int h = hex_digit_value(static_cast<char>(d[i_++]));
                            if (h < 0) return error("invalid escape");
                            v = (v << 4) | static_cast<std::uint32_t>(h);
                        }
                        return v;
                    };
                    std::uint32_t n1 = ORV_TRY(hex4());
                    // A low surrogate with no high surrogate before it is refused.
                    if (n1 >= 0xDC00 && n1 <= 0xDFFF) return error("lone leading surrogate in hex escape");
                    if (n1 >= 0xD800 && n1 <= 0xDBFF) {
                        if (i_ == n) return error("EOF while parsing a string");
                        if (d[i_] != '\\') {
                            ++i_;
                            return error("unexpected end of hex escape");
                        }
                        ++i_;
                        if (i_ == n) return error("EOF while parsing a string");
                        if (d[i_] != 'u') {
                            ++i_;
                            return error("unexpected end of hex escape");
                        }
                        ++i_;
                        std::uint32_t n2 = ORV_TRY(hex4());
                        if (n2 < 0xDC00 || n2 > 0xDFFF) return error("lone leading surrogate in hex escape");
                        append_utf8(scratch_, (((n1 - 0xD800) << 10) | (n2 - 0xDC00)) + 0x10000);
                    } else {
                        append_utf8(scratch_, n1);
                    }
                    break;
                }
                default: return error("invalid escape");
            }
            // The next run starts after the escape, so the escape sequence itself is never copied.
            start = i_;
            continue;
        }
        // A control character inside a string.
        ++i_;
        return error("control character (\\u0000-\\u001F) found while parsing a string");
    }
}

// ---- numbers -------------------------------------------------------------------------------

Res<JsonReader::Number> JsonReader::parse_integer(bool positive, std::size_t start) {
    // Reads the integer part starting at i_, after any `-`. start is where the number began, sign
    // included, so a float fallback can reparse the whole text. A single `0` may not be followed
    // by a digit, so `01` is refused.
    if (i_ >= s_.size()) return error("EOF while parsing a value");
    int c = static_cast<unsigned char>(s_[i_++]);
    if (c == '0') {
        if (is_digit(peek())) return peek_error("invalid number");
    } else if (c >= '1' && c <= '9') {
        std::uint64_t sig = static_cast<std::uint64_t>(c - '0');
        // Nineteen digits never overflow: those are taken without the check.
        const char* q = s_.data() + i_;
        // The first digit plus at most eighteen more always fit: nineteen nines is about 1e19,
        // below 2^64 at about 1.8e19.
        const char* unchecked_end = q + std::min<std::size_t>(s_.size() - i_, 18);
        while (q < unchecked_end && is_digit(*q)) sig = sig * 10 + static_cast<std::uint64_t>(*q++ - '0');
        i_ = static_cast<std::size_t>(q - s_.data());
        bool overflow = false;
        while (is_digit(peek())) {
            std::uint64_t d = static_cast<std::uint64_t>(peek() - '0');
            // From the twentieth digit on, each step is checked. After an overflow the digits are
            // still consumed, so the whole integer text can be reparsed as a float.
            if (!overflow && (sig > (UINT64_MAX - d) / 10)) overflow = true;
            if (!overflow) sig = sig * 10 + d;
            eat();
        }
        // Too large for 64 bits, so the number is read as a float: 18446744073709551616 (2^64)
        // becomes about 1.8446744073709552e19.
        if (overflow) {
            int p = peek();
            if (p == '.') return parse_decimal(positive, start);
            if (p == 'e' || p == 'E') return parse_exponent(positive, start);
            return finish_float(positive, start);
        }
        int p = peek();
        if (p == '.') return parse_decimal(positive, start);
        if (p == 'e' || p == 'E') return parse_exponent(positive, start);
        Number n{Number::U};
        if (positive) {
            n.u = sig;
            return n;
        }
        // The signed range reaches 2^63 below zero, so -9223372036854775808 is the smallest I,
        // found by negating in unsigned arithmetic. -9223372036854775809 is reparsed from the text
        // as a float, and -0 becomes a float so that its sign is kept.
        if (sig == 0 || sig > (static_cast<std::uint64_t>(INT64_MAX) + 1)) {
            // -0 and integers below the signed range are floating point.
            n.kind = Number::F;
            n.f = -static_cast<double>(sig);
            if (sig > (static_cast<std::uint64_t>(INT64_MAX) + 1)) return finish_float(positive, start);
            return n;
        }
        n.kind = Number::I;
        n.i = static_cast<std::int64_t>(0 - sig);
        return n;
    } else {
        return error("invalid number");
    }
    // A single leading zero.
    int p = peek();
    if (p == '.') return parse_decimal(positive, start);
    if (p == 'e' || p == 'E') return parse_exponent(positive, start);
    // A positive 0 is an unsigned integer and -0 is the float -0.0, while `0.5` and `0e1` go on as
    // floats.
    Number n{Number::U};
    if (positive) return n;
    n.kind = Number::F;
    n.f = -0.0;
    return n;
}

Res<JsonReader::Number> JsonReader::parse_decimal(bool positive, std::size_t start) {
    // Entered at the `.`. At least one digit must follow, so `1.` and `1.e3` are refused. The
    // number's text is parsed later as a whole, from start.
    eat();  // '.'
    std::size_t digits = 0;
    while (is_digit(peek())) {
        eat();
        ++digits;
    }
    if (digits == 0) {
        if (peek() >= 0) return peek_error("invalid number");
        return peek_error("EOF while parsing a value");
    }
    int p = peek();
    if (p == 'e' || p == 'E') return parse_exponent(positive, start);
    return finish_float(positive, start);
}

Res<JsonReader::Number> JsonReader::parse_exponent(bool positive, std::size_t start) {
    // Where the mantissa ends, used below to tell whether all its digits are zero.
    std::size_t mantissa_end = i_;
    eat();  // 'e'
    bool positive_exp = true;
    int p = peek();
    if (p == '+') {
        eat();
    } else if (p == '-') {
        eat();
        positive_exp = false;
    }
    // The exponent needs a digit after its optional sign, so `1e` and `1e+` are refused.
    if (i_ >= s_.size()) return error("EOF while parsing a value");
    int c = static_cast<unsigned char>(s_[i_++]);
    if (!is_digit(c)) return error("invalid number");
    std::int64_t exp = c - '0';
    while (is_digit(peek())) {
        int d = peek() - '0';
        // The exponent is counted only to spot one beyond INT32_MAX; the float itself comes from
        // the text in finish_float. So `1e99999999999` is out of range, while `0e99999999999` and
        // `1e-99999999999` read as zero carrying the number's sign.
        if (exp > (INT32_MAX - d) / 10) {
            // The exponent overflows: zero for a zero mantissa or a negative exponent, else an error
            // located at the digit that overflowed.
            eat();
            bool zero = true;
            // Signs, points and zeros are passed over; any digit from 1 to 9 in the mantissa makes
            // it nonzero.
            for (std::size_t k = start; k < mantissa_end; ++k)
                if (s_[k] >= '1' && s_[k] <= '9') zero = false;
            if (!zero && positive_exp) return error("number out of range");
            while (is_digit(peek())) eat();
            Number n{Number::F};
            n.f = positive ? 0.0 : -0.0;
            return n;
        }
        exp = exp * 10 + d;
        eat();
    }
    return finish_float(positive, start);
}

Res<JsonReader::Number> JsonReader::finish_float(bool positive, std::size_t start) {
    Number n{Number::F};
    // Parses the whole number text from start, sign included, with std::from_chars. Every path
    // that reaches here has already checked the text against the JSON grammar.
    const char* b = s_.data() + start;
    const char* e = s_.data() + i_;
    auto r = std::from_chars(b, e, n.f);
    if (r.ec == std::errc::result_out_of_range) {
        // Overflow is an error; underflow reads as zero. Tell them apart by the decimal magnitude.
        if (decimal_magnitude(std::string_view(b, static_cast<std::size_t>(e - b))) > 0)
            return error("number out of range");
        n.f = positive ? 0.0 : -0.0;
        return n;
    }
    // An infinite result is refused as well.
    if (std::isinf(n.f)) return error("number out of range");
    return n;
}

Status JsonReader::visit_number(const Number& n, Visitor& v) {
    switch (n.kind) {
        case Number::U: return v.visit_u64(Flavor::Json, n.u);
        case Number::I: return v.visit_i64(Flavor::Json, n.i);
        case Number::F: return v.visit_f64(Flavor::Json, n.f);
    }
    return {};
}

Status JsonReader::read_number(Visitor& v) {
    // Accepts only a number; any other value is consumed and reported as a type error for what it
    // is. A visitor error is placed at the end of the number.
    int p = skip_ws();
    if (p < 0) return peek_error("EOF while parsing a value");
    Status st;
    if (p == '-') {
        std::size_t start = i_;
        eat();
        auto n = ORV_TRY(parse_integer(false, start));
        st = visit_number(n, v);
    } else if (is_digit(p)) {
        auto n = ORV_TRY(parse_integer(true, i_));
        st = visit_number(n, v);
    } else {
        return peek_invalid_type(v);
    }
    if (!st) return fix_position(std::move(st).error());
    return {};
}

Status JsonReader::read_u128(unsigned __int128& out) {
    // Reads a non-negative integer of up to 128 bits, digits only. It stops at the first non-digit
    // and leaves any fraction or exponent to the caller. A minus sign is refused as out of range,
    // and a value above 2^128 - 1 (39 digits) is refused only after all its digits are consumed.
    int p = skip_ws();
    if (p < 0) return peek_error("EOF while parsing a value");
    if (p == '-') return peek_error("number out of range");
    eat();
    if (p == '0') {
        if (is_digit(peek())) return peek_error("invalid number");
        out = 0;
        return {};
    }
    if (p < '1' || p > '9') return error("invalid number");
    constexpr unsigned __int128 kMax = ~static_cast<unsigned __int128>(0);
    unsigned __int128 v = static_cast<unsigned __int128>(p - '0');
    bool overflow = false;
    while (is_digit(peek())) {
        const auto d = static_cast<unsigned __int128>(peek() - '0');
        if (!overflow && v > (kMax - d) / 10) overflow = true;
        if (!overflow) v = v * 10 + d;
        eat();
    }
    if (overflow) return error("number out of range");
    out = v;
    return {};
}

// ---- typed reads -----------------------------------------------------------------------------

Error JsonReader::peek_invalid_type(const Visitor& v) {
    // Builds the visitor's type error for the value under the reader. A scalar is parsed and
    // consumed, so the error names it (the string's text, the number's value) and is placed after
    // it; a syntax error in that value is returned instead. Containers are handed to
    // refused_container.
    Error err;
    int p = peek();
    switch (p) {
        case 'n':
            eat();
            if (auto s = parse_ident("ull"); !s) return s.error();
            err = v.type_error(Found::of(K::Unit), Flavor::Json);
            break;
        case 't':
            eat();
            if (auto s = parse_ident("rue"); !s) return s.error();
            err = v.type_error(Found::boolean(true), Flavor::Json);
            break;
        case 'f':
            eat();
            if (auto s = parse_ident("alse"); !s) return s.error();
            err = v.type_error(Found::boolean(false), Flavor::Json);
            break;
        case '"': {
            eat();
            auto s = parse_str();
            if (!s) return s.error();
            err = v.type_error(Found::str(*s), Flavor::Json);
            break;
        }
        case '[': return refused_container(v.type_error(Found::of(K::Seq), Flavor::Json), i_);
        case '{': return refused_container(v.type_error(Found::of(K::Map), Flavor::Json), i_);
        default: {
            if (p != '-' && !is_digit(p)) return peek_error("expected value");
            std::size_t start = i_;
            bool positive = p != '-';
            if (!positive) eat();
            auto n = parse_integer(positive, start);
            if (!n) return n.error();
            Found f = n->kind == Number::U   ? Found::unsigned_(n->u)
                      : n->kind == Number::I ? Found::signed_(n->i)
                                             : Found::float_(n->f);
            err = v.type_error(f, Flavor::Json);
        }
    }
    return fix_position(std::move(err));
}

Error JsonReader::refused_container(Error e, std::size_t open) {
    // Rewinds to the opening bracket and skips the whole container, so the type error is placed
    // after it, as it is for scalars. If the container is malformed, that skip error is dropped
    // and the type error is placed just past the bracket.
    i_ = open;
    if (!ignore_value()) i_ = open + 1;
    return fix_position(std::move(e));
}

Status JsonReader::seq_body(Visitor& v) {
    // budget_ counts the container levels still allowed. It is taken for this list and given back
    // once the visitor returns, so it bounds nesting depth rather than the number of lists.
    if (budget_ == 0) return peek_error("recursion limit exceeded");
    --budget_;
    const std::size_t open = i_;
    eat();
    JsonSeq seq(*this);
    Status ret = v.visit_seq(seq);
    ++budget_;
    if (!ret) failed_object_end_ = 0;  // an object failed inside is not where this list ends
    // Refused before anything inside was looked at: the list is of the wrong kind.
    if (!ret && !ret.error().located() && i_ == open + 1) return refused_container(std::move(ret).error(), open);
    // The closing bracket is checked even after a failure, but the visitor's error still takes
    // precedence over the tail's.
    Status tail = end_seq();
    if (!ret) return ret;
    return tail;
}

Status JsonReader::map_body(Visitor& v) {
    if (budget_ == 0) return peek_error("recursion limit exceeded");
    --budget_;
    const std::size_t open = i_;
    eat();
    JsonMap map(*this);
    Status ret = v.visit_map(map);
    ++budget_;
    if (!ret) failed_object_end_ = 0;
    if (!ret && !ret.error().located() && i_ == open + 1) return refused_container(std::move(ret).error(), open);
    Status tail = end_map();
    if (!ret) {
        // If the map access reached the closing brace and end_map consumed it, the position after
        // the brace is recorded. pass_over_failed in an enclosing map then does not rescan this
        // object.
        if (map.ended() && tail) failed_object_end_ = i_;
        return ret;
    }
    return tail;
}

Status JsonReader::pass_over_failed(std::size_t start) {
    // An object ends where the next member's key begins at the earliest, so a mark left by one
    // read before this value began is never where the reader stands now.
    if (failed_object_end_ == i_ && i_ > start) return {};
    // Otherwise the reader rewinds to the value's first byte and check_json_value passes over it.
    i_ = start;
    return check_json_value(*this);
}

Status JsonReader::end_seq() {
    // Runs after the visitor has stopped taking elements. A visitor that takes two elements of
    // `[1,2,3]` fails here with trailing characters, and `[1,2,]` fails with a trailing comma.
    int p = skip_ws();
    if (p == ']') {
        eat();
        return {};
    }
    if (p == ',') {
        eat();
        if (skip_ws() == ']') return peek_error("trailing comma");
        return peek_error("trailing characters");
    }
    if (p >= 0) return peek_error("trailing characters");
    return peek_error("EOF while parsing a list");
}

Status JsonReader::end_map() {
    // The same check for objects, except that any comma at this point is reported as a trailing
    // comma.
    int p = skip_ws();
    if (p == '}') {
        eat();
        return {};
    }
    if (p == ',') return peek_error("trailing comma");
    if (p >= 0) return peek_error("trailing characters");
    return peek_error("EOF while parsing an object");
}

Status JsonReader::read_any(Visitor& v) {
    // Dispatches on the first byte to the visit method for the value's own kind. Numbers come out
    // as u64, i64 or f64 by parse_integer's rules.
    int p = skip_ws();
    if (p < 0) return peek_error("EOF while parsing a value");
    Status st;
    switch (p) {
        case 'n':
            eat();
            ORV_TRY_VOID(parse_ident("ull"));
            st = v.visit_unit(Flavor::Json);
            break;
        case 't':
            eat();
            ORV_TRY_VOID(parse_ident("rue"));
            st = v.visit_bool(Flavor::Json, true);
            break;
        case 'f':
            eat();
            ORV_TRY_VOID(parse_ident("alse"));
            st = v.visit_bool(Flavor::Json, false);
            break;
        case '"': {
            eat();
            auto s = ORV_TRY(parse_str());
            st = v.visit_str(Flavor::Json, s);
            break;
        }
        case '[': st = seq_body(v); break;
        case '{': st = map_body(v); break;
        default: {
            if (p != '-' && !is_digit(p)) return peek_error("expected value");
            std::size_t start = i_;
            bool positive = p != '-';
            if (!positive) eat();
            auto n = ORV_TRY(parse_integer(positive, start));
            st = visit_number(n, v);
        }
    }
    if (!st) return fix_position(std::move(st).error());
    return {};
}

Status JsonReader::read_bool(Visitor& v) {
    int p = skip_ws();
    if (p < 0) return peek_error("EOF while parsing a value");
    Status st;
    if (p == 't') {
        eat();
        ORV_TRY_VOID(parse_ident("rue"));
        st = v.visit_bool(Flavor::Json, true);
    } else if (p == 'f') {
        eat();
        ORV_TRY_VOID(parse_ident("alse"));
        st = v.visit_bool(Flavor::Json, false);
    } else {
        return peek_invalid_type(v);
    }
    if (!st) return fix_position(std::move(st).error());
    return {};
}

Status JsonReader::read_str(Visitor& v) {
    int p = skip_ws();
    if (p < 0) return peek_error("EOF while parsing a value");
    if (p != '"') return peek_invalid_type(v);
    eat();
    auto s = ORV_TRY(parse_str());
    Status st = v.visit_str(Flavor::Json, s);
    if (!st) return fix_position(std::move(st).error());
    return {};
}

Status JsonReader::read_bytes(Visitor& v) {
    // A list is read element by element by the visitor. A string gives its decoded bytes, escapes
    // resolved, as a byte span.
    int p = skip_ws();
    if (p < 0) return peek_error("EOF while parsing a value");
    if (p == '[') return read_seq(v);
    if (p != '"') return peek_invalid_type(v);
    eat();
    auto s = ORV_TRY(parse_str());
    Status st = v.visit_bytes(Flavor::Json, {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()});
    if (!st) return fix_position(std::move(st).error());
    return {};
}

Status JsonReader::read_option(Visitor& v) {
    // Only `null` is none. Anything else, end of text included, goes to visit_some with this
    // reader, whose read of the inner value reports any problem.
    if (skip_ws() == 'n') {
        eat();
        ORV_TRY_VOID(parse_ident("ull"));
        return v.visit_none(Flavor::Json);
    }
    return v.visit_some(*this);
}

Status JsonReader::read_unit(Visitor& v) {
    int p = skip_ws();
    if (p < 0) return peek_error("EOF while parsing a value");
    if (p != 'n') return peek_invalid_type(v);
    eat();
    ORV_TRY_VOID(parse_ident("ull"));
    Status st = v.visit_unit(Flavor::Json);
    if (!st) return fix_position(std::move(st).error());
    return {};
}

Status JsonReader::read_seq(Visitor& v) {
    int p = skip_ws();
    if (p < 0) return peek_error("EOF while parsing a value");
    if (p != '[') return peek_invalid_type(v);
    Status st = seq_body(v);
    if (!st) return fix_position(std::move(st).error());
    return {};
}

Status JsonReader::read_map(Visitor& v) {
    int p = skip_ws();
    if (p < 0) return peek_error("EOF while parsing a value");
    if (p != '{') return peek_invalid_type(v);
    Status st = map_body(v);
    if (!st) return fix_position(std::move(st).error());
    return {};
}

Status JsonReader::read_struct(std::string_view, std::span<const std::string_view>, Visitor& v) {
    // The name and fields are not used: a struct may be written as a positional list or as an
    // object.
    int p = skip_ws();
    if (p < 0) return peek_error("EOF while parsing a value");
    Status st;
    if (p == '[')
        st = seq_body(v);
    else if (p == '{')
        st = map_body(v);
    else
        return peek_invalid_type(v);
    if (!st) return fix_position(std::move(st).error());
    return {};
}

Status JsonReader::read_enum(std::string_view, std::span<const std::string_view>, Visitor& v) {
    int p = skip_ws();
    // Object form `{"Variant": content}` takes budget like any container. After the visitor has
    // read the tag and the content, the object must close, so `{"A":1,"B":2}` fails at the comma.
    if (p == '{') {
        if (budget_ == 0) return peek_error("recursion limit exceeded");
        --budget_;
        eat();
        JsonObjectVariant access(*this);
        Status ret = v.visit_enum(access);
        ++budget_;
        if (!ret) {
            failed_object_end_ = 0;
            return fix_position(std::move(ret).error());
        }
        p = skip_ws();
        if (p == '}') {
            eat();
            return {};
        }
        if (p >= 0) return error("expected value");
        return error("EOF while parsing an object");
    }
    if (p == '"') {
        // A bare name refused (a variant with content, say) is located at its closing quote.
        JsonNameVariant access(*this);
        // The reader is left on the quote, and the tag callback reads the string itself.
        Status st = v.visit_enum(access);
        if (!st) return fix_position(std::move(st).error());
        return {};
    }
    if (p >= 0) return peek_error("expected value");
    return peek_error("EOF while parsing a value");
}

// ---- skipping --------------------------------------------------------------------------------

Status JsonReader::ignore_str() {
    // The same scan as parse_str but without building text: escapes are checked for shape only,
    // and nothing is decoded or copied.
    const std::size_t n = s_.size();
    const auto* d = reinterpret_cast<const unsigned char*>(s_.data());
    for (;;) {
        std::uint64_t high = 0;
        i_ = static_cast<std::size_t>(detail::skip_plain_text(d + i_, d + n, high) - d);
        if (i_ == n) return error("EOF while parsing a string");
        char c = s_[i_];
        if (c == '"') {
            ++i_;
            return {};
        }
        if (c == '\\') {
            ++i_;
            if (i_ == n) return error("EOF while parsing a string");
            char e = s_[i_++];
            switch (e) {
                case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't': break;
                case 'u':
                    if (i_ + 4 > n) {
                        i_ = n;
                        return error("EOF while parsing a string");
                    }
                    for (int k = 0; k < 4; ++k)
                        if (hex_digit_value(s_[i_++]) < 0) return error("invalid escape");
                    break;
                default: return error("invalid escape");
            }
            continue;
        }
        ++i_;
        return error("control character (\\u0000-\\u001F) found while parsing a string");
    }
}

Status JsonReader::ignore_number() {
    // At a digit (the sign was consumed). Well-formedness only; no range check.
    int c = i_ < s_.size() ? static_cast<unsigned char>(s_[i_++]) : 0;
    if (c == '0') {
        if (is_digit(peek())) return peek_error("invalid number");
    } else if (c >= '1' && c <= '9') {
        while (is_digit(peek())) eat();
    } else {
        return error("invalid number");
    }
    int p = peek();
    if (p == '.') {
        eat();
        bool any = false;
        while (is_digit(peek())) {
            eat();
            any = true;
        }
        if (!any) return peek_error("invalid number");
        p = peek();
    }
    // An exponent needs a digit after its optional sign; its size is not checked here.
    if (p == 'e' || p == 'E') {
        eat();
        if (peek() == '+' || peek() == '-') eat();
        int d = i_ < s_.size() ? static_cast<unsigned char>(s_[i_++]) : 0;
        if (!is_digit(d)) return error("invalid number");
        while (is_digit(peek())) eat();
    }
    return {};
}

Status JsonReader::read_ignored() {
    // In Tree mode the skipped value goes through check_json_value; otherwise ignore_value skips
    // it without touching the depth budget.
    if (read_as_ == ReadAs::Tree) return check_json_value(*this);
    return ignore_value();
}

Status JsonReader::ignore_value() {
    // Iterative, with an explicit stack of enclosing brackets: no budget, no recursion.
    std::string frames;
    char enclosing = 0;
    for (;;) {
        int p = skip_ws();
        if (p < 0) return peek_error("EOF while parsing a value");
        char frame = 0;
        switch (p) {
            case 'n': eat(); ORV_TRY_VOID(parse_ident("ull")); break;
            case 't': eat(); ORV_TRY_VOID(parse_ident("rue")); break;
            case 'f': eat(); ORV_TRY_VOID(parse_ident("alse")); break;
            case '-': eat(); ORV_TRY_VOID(ignore_number()); break;
            case '"': eat(); ORV_TRY_VOID(ignore_str()); break;
            case '[':
            case '{':
                // When a container opens, the one around it, if any, waits on the stack until this
                // one closes.
                if (enclosing) frames.push_back(enclosing);
                enclosing = 0;
                eat();
                frame = static_cast<char>(p);
                break;
            default:
                if (is_digit(p)) {
                    ORV_TRY_VOID(ignore_number());
                    break;
                }
                return peek_error("expected value");
        }
        bool accept_comma;
        // Just opened, so the next byte may close the container empty but may not be a comma.
        if (frame) {
            accept_comma = false;
        } else if (enclosing) {
            frame = enclosing;
            enclosing = 0;
            accept_comma = true;
        } else if (!frames.empty()) {
            frame = frames.back();
            frames.pop_back();
            accept_comma = true;
        } else {
            return {};
        }
        for (;;) {
            int q = skip_ws();
            if (q == ',' && accept_comma) {
                eat();
                break;
            }
            // A close ends the container, and the loop then looks for the separator of the
            // container around it; `[[1]]` closes twice here. Closing the outermost container ends
            // the skip.
            if ((q == ']' && frame == '[') || (q == '}' && frame == '{')) {
                eat();
                if (frames.empty()) return {};
                frame = frames.back();
                frames.pop_back();
                accept_comma = true;
                continue;
            }
            // Right after an opening bracket, any other byte starts the first member; after a
            // member, it is a missing separator.
            if (q >= 0) {
                if (accept_comma)
                    return peek_error(frame == '[' ? "expected `,` or `]`" : "expected `,` or `}`");
                break;
            }
            return peek_error(frame == '[' ? "EOF while parsing a list" : "EOF while parsing an object");
        }
        // In an object, each member is a string key, skipped like any string, followed by a colon.
        if (frame == '{') {
            int q = skip_ws();
            if (q == '"')
                eat();
            else if (q >= 0)
                return peek_error("key must be a string");
            else
                return peek_error("EOF while parsing an object");
            ORV_TRY_VOID(ignore_str());
            q = skip_ws();
            if (q == ':')
                eat();
            else if (q >= 0)
                return peek_error("expected `:`");
            else
                return peek_error("EOF while parsing an object");
        }
        // The member's value is read next, inside this container. Trace for `[1,{}]`: `[` opens, 1
        // is read, the comma is taken, `{` pushes `[`, `}` closes it at once and pops `[`, and `]`
        // ends the skip.
        enclosing = frame;
    }
}

// Uses the reader's default depth budget.
Status read_json_document(std::string_view text, ReadFn top) { return read_json_document(text, JsonReader::kDepthBudget, top); }

Status read_json_document(std::string_view text, std::uint8_t depth_budget, ReadFn top) {
    // The budget is a byte, so at most 255 levels of lists, objects and object variants can open.
    JsonReader r(text, depth_budget);
    ORV_TRY_VOID(top(r));
    // The callback reads the top value; end() then refuses anything but whitespace after it.
    return r.end();
}

Status read_json_document(std::string_view text, ReadAs read_as, ReadFn top) {
    // The same read with a chosen read mode: ReadAs::Tree sends skipped values through
    // check_json_value and makes JsonMap::last_counts true.
    JsonReader r(text, JsonReader::kDepthBudget, read_as);
    ORV_TRY_VOID(top(r));
    return r.end();
}

}  // namespace orv::serde
