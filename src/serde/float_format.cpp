#include "serde/float_format.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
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

// Writes at most 1 + 17 + 6 bytes: a sign, the digits, and ".0", "0.0000" or "e-324" around them.
// `Brief`: the layout with an exponent wherever it is shorter than the JSON layout (which sets
// `exponent`).
template <bool Brief = false, class F>
char* write_json(char* p, F v, bool* exponent = nullptr) {
    if (std::signbit(v)) *p++ = '-';
    if (v == 0) {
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
    bool with_exponent = !(0 <= k && kk <= 16) && !(0 < kk && kk <= 16) && !(-5 < kk && kk <= 0);
    if constexpr (Brief) {
        // Only whole numbers with trailing zeros and fractions with leading ones can be shorter so.
        const int exponent_length = len + (len > 1 ? 1 : 0) + 1 + (kk - 1 < 0 ? 1 : 0) +
                                    (std::abs(kk - 1) >= 100 ? 3 : std::abs(kk - 1) >= 10 ? 2 : 1);
        if (!with_exponent && ((0 <= k && kk <= 16 && exponent_length < len + k + 2) ||
                               (-5 < kk && kk <= 0 && exponent_length < 2 - kk + len))) {
            with_exponent = true;
            *exponent = true;
        }
    }
    if (with_exponent) {
        *p++ = dg.d[0];
        if (len > 1) {
            *p++ = '.';
            put(dg.d + 1, len - 1);
        }
        *p++ = 'e';
        p = std::to_chars(p, p + 8, kk - 1).ptr;
    } else if (0 <= k && kk <= 16) {
        put(dg.d, len);
        std::memset(p, '0', static_cast<std::size_t>(k));
        p += k;
        put(".0", 2);
    } else if (0 < kk && kk <= 16) {
        put(dg.d, kk);
        *p++ = '.';
        put(dg.d + kk, len - kk);
    } else if (-5 < kk && kk <= 0) {
        put("0.", 2);
        std::memset(p, '0', static_cast<std::size_t>(-kk));
        p += -kk;
        put(dg.d, len);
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
char* write_f64_json_brief(char* p, double v, bool& exponent) {
    exponent = false;
    return write_json<true>(p, v, &exponent);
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
