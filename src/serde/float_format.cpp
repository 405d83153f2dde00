#include "serde/float_format.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace orv::serde {
namespace {

// Shortest digits of |v| and the decimal exponent of the last digit: |v| = digits * 10^exp.
struct Digits {
    char d[32];
    int len = 0;
    int exp = 0;
};

template <class F>
Digits shortest_digits(F v) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    // Layout: d[.ddd]e(+|-)xx
    Digits out;
    const char* p = buf;
    const char* end = r.ptr;
    if (*p == '-') ++p;
    int e10 = 0;
    const char* e = static_cast<const char*>(std::memchr(p, 'e', static_cast<std::size_t>(end - p)));
    for (const char* q = p; q < e; ++q)
        if (*q != '.') out.d[out.len++] = *q;
    std::from_chars(e + 1 + (e[1] == '+' ? 1 : 0), end, e10);
    // Drop trailing zeros of the digit string (to_chars scientific is already shortest, but "0e+00").
    while (out.len > 1 && out.d[out.len - 1] == '0') {
        --out.len;
    }
    out.exp = e10 - (out.len - 1);
    return out;
}

// How many bytes the exponent `e` takes after the "e".
int exponent_length(int e) {
    const int magnitude = e < 0 ? -e : e;
    return (e < 0 ? 1 : 0) + (magnitude >= 100 ? 3 : magnitude >= 10 ? 2 : 1);
}

// Where the digits stand: a whole number with ".0" (1500.0), a point among them (1.5), a fraction
// after "0." and zeros (0.0015), one digit before the point and an exponent (1.5e300); and, for
// the brief layout only, all digits before an exponent (15e299).
enum class Layout : std::uint8_t { Whole, Point, Fraction, Exponent, DigitsExponent };

// Writes at most 1 + 17 + 6 bytes: a sign, the digits, and ".0", "0.0000" or "e-324" around them.
// `Brief`: where the digits with an exponent, after the first of them or after the last, are
// shorter than the JSON layout, those, and negative zero as "-0" (which a JSON reader reads as a
// float); `shortened` tells whether the text differs from the JSON layout.
template <bool Brief = false, class F>
char* write_json(char* p, F v, bool* shortened = nullptr) {
    if (std::signbit(v)) *p++ = '-';
    if (v == 0) {
        if constexpr (Brief) {
            if (std::signbit(v)) {
                *p++ = '0';
                *shortened = true;
                return p;
            }
        }
        std::memcpy(p, "0.0", 3);
        return p + 3;
    }
    Digits dg = shortest_digits(std::fabs(v));
    const int len = dg.len;
    const int k = dg.exp;
    const int kk = len + k;  // 10^(kk-1) <= v < 10^kk
    const auto put = [&p](const char* s, int n) {
        std::memcpy(p, s, static_cast<std::size_t>(n));
        p += n;
    };
    const Layout json = 0 <= k && kk <= 16 ? Layout::Whole
                        : 0 < kk && kk <= 16 ? Layout::Point
                        : -5 < kk && kk <= 0 ? Layout::Fraction
                                              : Layout::Exponent;
    Layout layout = json;
    if constexpr (Brief) {
        const int after_first = len + (len > 1 ? 1 : 0) + 1 + exponent_length(kk - 1);
        const int after_last = len + 1 + exponent_length(k);
        int length = json == Layout::Whole      ? len + k + 2
                     : json == Layout::Point    ? len + 1
                     : json == Layout::Fraction ? 2 - kk + len
                                                : after_first;
        if (after_first < length) {
            layout = Layout::Exponent;
            length = after_first;
        }
        if (after_last < length) layout = Layout::DigitsExponent;
        *shortened = layout != json;
    }
    switch (layout) {
        case Layout::Whole:
            put(dg.d, len);
            std::memset(p, '0', static_cast<std::size_t>(k));
            p += k;
            put(".0", 2);
            break;
        case Layout::Point:
            put(dg.d, kk);
            *p++ = '.';
            put(dg.d + kk, len - kk);
            break;
        case Layout::Fraction:
            put("0.", 2);
            std::memset(p, '0', static_cast<std::size_t>(-kk));
            p += -kk;
            put(dg.d, len);
            break;
        case Layout::Exponent:
            *p++ = dg.d[0];
            if (len > 1) {
                *p++ = '.';
                put(dg.d + 1, len - 1);
            }
            *p++ = 'e';
            p = std::to_chars(p, p + 8, kk - 1).ptr;
            break;
        case Layout::DigitsExponent:
            put(dg.d, len);
            *p++ = 'e';
            p = std::to_chars(p, p + 8, k).ptr;
            break;
    }
    return p;
}

template <class F>
void append_json(std::string& out, F v) {
    char buf[kMaxJsonFloat];
    out.append(buf, write_json(buf, v));
}

}  // namespace

void append_f64_json(std::string& out, double v) { append_json(out, v); }
void append_f32_json(std::string& out, float v) { append_json(out, v); }
char* write_f64_json(char* p, double v) { return write_json(p, v); }
char* write_f64_json_brief(char* p, double v, bool& shortened) {
    shortened = false;
    return write_json<true>(p, v, &shortened);
}
char* write_f32_json(char* p, float v) { return write_json(p, v); }

void append_f64_plain(std::string& out, double v) {
    if (std::isnan(v)) {
        out.append("NaN");
        return;
    }
    if (std::isinf(v)) {
        out.append(v < 0 ? "-inf" : "inf");
        return;
    }
    if (std::signbit(v)) out.push_back('-');
    if (v == 0) {
        out.append("0.0");
        return;
    }
    Digits dg = shortest_digits(std::fabs(v));
    const int len = dg.len;
    const int kk = len + dg.exp;
    if (dg.exp >= 0) {
        out.append(dg.d, static_cast<std::size_t>(len));
        out.append(static_cast<std::size_t>(dg.exp), '0');
        out.append(".0");
    } else if (kk > 0) {
        out.append(dg.d, static_cast<std::size_t>(kk));
        out.push_back('.');
        out.append(dg.d + kk, static_cast<std::size_t>(len - kk));
    } else {
        out.append("0.");
        out.append(static_cast<std::size_t>(-kk), '0');
        out.append(dg.d, static_cast<std::size_t>(len));
    }
}

long long decimal_magnitude(std::string_view s) {
    std::size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    long long mag = 0;
    bool significant = false;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
        if (s[i] != '0') significant = true;
        if (significant) ++mag;
    }
    if (i < s.size() && s[i] == '.') {
        for (++i; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
            if (significant) continue;
            if (s[i] != '0') significant = true;
            else --mag;
        }
    }
    if (!significant) return 0;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        bool neg = false;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
        long long exp = 0;
        for (; i < s.size(); ++i) exp = std::min<long long>(exp * 10 + (s[i] - '0'), 1'000'000'000'000LL);
        mag += neg ? -exp : exp;
    }
    return mag;
}

}  // namespace orv::serde
