#include "base/decimal.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "base/decimal_impl.hpp"

namespace orv {

using namespace decimal_detail;

namespace decimal_detail {

const Big& pow10_big(unsigned n) {
    static const std::vector<Big> table = [] {
        std::vector<Big> t(256);
        t[0] = 1;
        for (std::size_t i = 1; i < t.size(); ++i) t[i] = t[i - 1] * 10;
        return t;
    }();
    if (n < table.size()) return table[n];
    // Rare: exponents beyond the table are built on demand (kept per thread).
    thread_local Big tmp;
    tmp = boost::multiprecision::pow(Big(10), n);
    return tmp;
}

u128 pow10_u128(unsigned n) {
    static const std::array<u128, 39> table = [] {
        std::array<u128, 39> t{};
        t[0] = 1;
        for (std::size_t i = 1; i < t.size(); ++i) t[i] = t[i - 1] * 10;
        return t;
    }();
    return table[n];
}

Big to_big(u128 v) {
    Big b = static_cast<std::uint64_t>(v >> 64);
    b <<= 64;
    b += static_cast<std::uint64_t>(v);
    return b;
}

u128 to_u128(const Big& v) {
    const Big mask = (Big(1) << 64) - 1;
    const auto lo = static_cast<std::uint64_t>(v & mask);
    const auto hi = static_cast<std::uint64_t>(v >> 64);
    return (static_cast<u128>(hi) << 64) | lo;
}

Decimal fit(Big m, int s, bool negative, bool sticky) {
    static const Big limit = Big(1) << 96;
    if (m.is_zero() && !sticky) {
        if (s < 0) s = 0;
        return Decimal::from_mantissa(0, static_cast<std::uint32_t>(std::min(s, 28)), false);
    }
    if (s < 0) {
        m *= pow10_big(static_cast<unsigned>(-s));
        s = 0;
    }
    int drop = s > static_cast<int>(Decimal::kMaxScale) ? s - static_cast<int>(Decimal::kMaxScale) : 0;
    for (;;) {
        Big q, r;
        if (drop == 0) {
            q = m;
        } else {
            boost::multiprecision::divide_qr(m, pow10_big(static_cast<unsigned>(drop)), q, r);
        }
        if (q >= limit) {
            if (s - drop > 0) {
                ++drop;
                continue;
            }
            return Decimal::nan();
        }
        if (drop > 0) {
            const Big& unit = pow10_big(static_cast<unsigned>(drop));
            const Big twice = r * 2;
            bool up;
            if (twice > unit) up = true;
            else if (twice < unit) up = false;
            else up = sticky || bit_test(q, 0);
            if (up) {
                q += 1;
                if (q >= limit) {
                    if (s - drop > 0) {
                        ++drop;
                        continue;
                    }
                    return Decimal::nan();
                }
            }
        }
        const u128 mant = to_u128(q);
        return Decimal::from_mantissa(mant, static_cast<std::uint32_t>(s - drop), mant != 0 && negative);
    }
}

}  // namespace decimal_detail

// ---------------------------------------------------------------------------------------------
// Errors

std::string DecimalError::to_string() const {
    switch (kind) {
        case Kind::Message: return message;
        case Kind::ExceedsMaximumPossibleValue:
            return "Number exceeds maximum value that can be represented.";
        case Kind::LessThanMinimumPossibleValue:
            return "Number less than minimum value that can be represented.";
        case Kind::ScaleExceedsMaximumPrecision:
            return "Scale exceeds the maximum precision allowed: " + std::to_string(scale) + " > " +
                   std::to_string(Decimal::kMaxScale);
    }
    return message;
}

std::string_view to_string(DecimalU128Error e) {
    switch (e) {
        case DecimalU128Error::Overflow: return "Value too large for u128";
        case DecimalU128Error::Negative: return "Cannot convert negative value to u128";
        case DecimalU128Error::NonInteger: return "Cannot convert non-integer value to u128";
        case DecimalU128Error::NaN: return "Cannot convert NaN value to u128";
    }
    return {};
}

std::string_view debug_name(DecimalU128Error e) {
    switch (e) {
        case DecimalU128Error::Overflow: return "Overflow";
        case DecimalU128Error::Negative: return "Negative";
        case DecimalU128Error::NonInteger: return "NonInteger";
        case DecimalU128Error::NaN: return "NaN";
    }
    return {};
}

// ---------------------------------------------------------------------------------------------
// Parsing

namespace {

DecimalError msg_error(const char* m) { return DecimalError{DecimalError::Kind::Message, m, 0}; }

DecimalError invalid_digit(char b) {
    if (b == '.') return msg_error("Invalid decimal: two decimal points");
    if (b == '_') return msg_error("Invalid decimal: must start lead with a number");
    return msg_error("Invalid decimal: unknown character");
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

constexpr u128 kOverflow96 = static_cast<u128>(1) << 96;

// The digit that decides rounding once 28 fractional digits are read. The digits after it
// are dropped, but they must still be digits or separators: a text with trailing garbage is
// refused rather than silently read as a number.
Result<Decimal, DecimalError> round_at(u128 data, std::string_view rest, std::uint32_t scale, bool neg) {
    // rest[0] is the rounding position; separators there are skipped.
    std::size_t i = 0;
    while (i < rest.size() && rest[i] == '_') ++i;
    unsigned digit = 0;
    if (i < rest.size()) {
        if (!is_digit(rest[i])) return invalid_digit(rest[i]);
        digit = static_cast<unsigned>(rest[i] - '0');
        for (std::size_t j = i + 1; j < rest.size(); ++j)
            if (!is_digit(rest[j]) && rest[j] != '_') return invalid_digit(rest[j]);
    }
    if (digit >= 5) {
        data += 1;
        if (data >= kOverflow96) {
            if (scale == 0) return msg_error("Invalid decimal: overflow from mantissa after rounding");
            data += 4;
            data /= 10;
            scale -= 1;
        }
    }
    return Decimal::from_parts(static_cast<std::uint32_t>(data), static_cast<std::uint32_t>(data >> 32),
                               static_cast<std::uint32_t>(data >> 64), neg, scale);
}

// Plain notation: optional sign, digits with "_" separators after the first digit, optional
// point and fraction. Fraction digits beyond 28 are rounded away (half up on the first
// dropped digit).
Result<Decimal, DecimalError> parse_plain(std::string_view s) {
    if (s.empty()) return msg_error("Invalid decimal: empty");
    bool point = false, neg = false, has = false;
    u128 data = 0;
    std::uint32_t scale = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char b = s[i];
        if (is_digit(b)) {
            const u128 next = data * 10 + static_cast<unsigned>(b - '0');
            if (next >= kOverflow96) {
                if (!point) return msg_error("Invalid decimal: overflow from too many digits");
                return round_at(data, s.substr(i), scale, neg);
            }
            data = next;
            has = true;
            if (point) ++scale;
            if (point && scale >= Decimal::kMaxScale && i + 1 < s.size())
                return round_at(data, s.substr(i + 1), scale, neg);
        } else if (b == '.' && !point) {
            point = true;
        } else if ((b == '-' || b == '+') && i == 0) {
            neg = b == '-';
        } else if (b == '_' && has) {
            // separator
        } else {
            return invalid_digit(b);
        }
    }
    if (!has) return msg_error("Invalid decimal: no digits found");
    return Decimal::from_parts(static_cast<std::uint32_t>(data), static_cast<std::uint32_t>(data >> 32),
                               static_cast<std::uint32_t>(data >> 64), neg, scale);
}

// An unsigned 32-bit exponent: optional "+", then digits, no overflow.
std::optional<std::uint32_t> parse_u32(std::string_view s) {
    if (!s.empty() && s[0] == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : s) {
        if (!is_digit(c)) return std::nullopt;
        v = v * 10 + static_cast<unsigned>(c - '0');
        if (v > 0xFFFFFFFFull) return std::nullopt;
    }
    return static_cast<std::uint32_t>(v);
}

// The fraction digits that a positive exponent moves in front of the point must not be rounded
// away before it is applied: the point moves over up to n fraction digits in the text
// (separators carried along) and the moved text is read; `n` keeps what is left to apply.
// Nothing when the base has no fraction or the moved text does not read (its integer part
// overflows), and the number as first read stands.
std::optional<Decimal> shift_point_right(std::string_view base, std::uint32_t& n) {
    const auto point = base.find('.');
    if (point == std::string_view::npos) return std::nullopt;
    std::string text(base.substr(0, point));
    std::size_t i = point + 1;
    std::uint32_t moved = 0;
    for (; i < base.size() && moved < n; ++i) {
        text += base[i];
        if (is_digit(base[i])) ++moved;
    }
    text += '.';
    text.append(base.substr(i));
    auto read = parse_plain(text);
    if (!read) return std::nullopt;
    n -= moved;
    return *read;
}

Result<Decimal, DecimalError> parse_scientific(std::string_view s) {
    const auto e = s.find_first_of("eE");
    if (e == std::string_view::npos) return msg_error("Failed to parse");
    const std::string_view base = s.substr(0, e);
    std::string_view exp = s.substr(e + 1);
    auto parsed = parse_plain(base);
    if (!parsed) return parsed;
    Decimal b = *parsed;
    if (!exp.empty() && exp[0] == '-') {
        auto n = parse_u32(exp.substr(1));
        if (!n) return msg_error("Failed to parse");
        const std::uint64_t new_scale = static_cast<std::uint64_t>(b.scale()) + *n;
        if (new_scale > Decimal::kMaxScale)
            return DecimalError{DecimalError::Kind::ScaleExceedsMaximumPrecision, {}, new_scale};
        return Decimal::from_mantissa(b.mantissa(), static_cast<std::uint32_t>(new_scale), b.is_sign_negative());
    }
    auto n = parse_u32(exp);
    if (!n) return msg_error("Failed to parse");
    if (*n > 0) {
        std::uint32_t rest = *n;
        if (auto shifted = shift_point_right(base, rest)) {
            b = *shifted;
            *n = rest;
        }
    }
    const std::uint32_t cur = b.scale();
    if (*n <= cur) return Decimal::from_mantissa(b.mantissa(), cur - *n, b.is_sign_negative());
    // The mantissa grows: value * 10^n, exact, at scale 0.
    if (b.mantissa() == 0) return Decimal::zero();
    const std::uint32_t up = *n - cur;
    if (up > 29) return DecimalError{DecimalError::Kind::ExceedsMaximumPossibleValue, {}, 0};
    const Big m = to_big(b.mantissa()) * pow10_big(up);
    if (m >= Big(1) << 96) return DecimalError{DecimalError::Kind::ExceedsMaximumPossibleValue, {}, 0};
    return Decimal::from_mantissa(to_u128(m), 0, b.is_sign_negative());
}

}  // namespace

Result<Decimal, DecimalError> decimal_from_str(std::string_view text) {
    auto plain = parse_plain(text);
    if (plain) return plain;
    return parse_scientific(text);
}

Result<Decimal, DecimalError> Decimal::parse(std::string_view text) {
    if (text.size() == 3) {
        auto lower = [](char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); };
        if (lower(text[0]) == 'n' && lower(text[1]) == 'a' && lower(text[2]) == 'n') return nan();
    }
    auto first = decimal_from_str(text);
    if (first) return first;
    std::string stripped;
    stripped.reserve(text.size());
    for (char c : text)
        if (c != '_') stripped += c;
    return decimal_from_str(stripped);
}

// ---------------------------------------------------------------------------------------------
// Construction and text

std::optional<Decimal> Decimal::from_i128(__int128 v) {
    const bool neg = v < 0;
    const u128 m = neg ? static_cast<u128>(0) - static_cast<u128>(v) : static_cast<u128>(v);
    if (m > kMaxMantissa) return std::nullopt;
    return from_mantissa(m, 0, neg);
}

std::optional<Decimal> Decimal::from_u128(unsigned __int128 v) {
    if (v > kMaxMantissa) return std::nullopt;
    return from_mantissa(v, 0, false);
}

namespace {

// Decimal digits of v into buf (at least 40 bytes); returns the count. Works in 64-bit
// chunks of 19 digits, since 128-bit division by ten is slow.
std::size_t write_digits(u128 v, char* buf) {
    constexpr std::uint64_t k1e19 = 10000000000000000000ull;
    if (v >> 64 == 0) {
        auto res = std::to_chars(buf, buf + 40, static_cast<std::uint64_t>(v));
        return static_cast<std::size_t>(res.ptr - buf);
    }
    const u128 hi = v / k1e19;
    const auto lo = static_cast<std::uint64_t>(v % k1e19);
    const std::size_t n = write_digits(hi, buf);
    char tmp[24];
    auto res = std::to_chars(tmp, tmp + sizeof tmp, lo);
    const auto len = static_cast<std::size_t>(res.ptr - tmp);
    std::memset(buf + n, '0', 19 - len);
    std::memcpy(buf + n + 19 - len, tmp, len);
    return n + 19;
}

// Display text into buf (at least 64 bytes); returns the length.
std::size_t write_display(const Decimal& d, char* buf) {
    char digits[48];
    std::size_t nd = d.mantissa() == 0 ? 0 : write_digits(d.mantissa(), digits);
    const std::size_t sc = d.scale();
    std::size_t pos = 0;
    if (d.is_sign_negative()) buf[pos++] = '-';
    if (nd <= sc) {
        buf[pos++] = '0';
        if (sc > 0) {
            buf[pos++] = '.';
            std::memset(buf + pos, '0', sc - nd);
            pos += sc - nd;
            std::memcpy(buf + pos, digits, nd);
            pos += nd;
        }
    } else {
        const std::size_t whole = nd - sc;
        std::memcpy(buf + pos, digits, whole);
        pos += whole;
        if (sc > 0) {
            buf[pos++] = '.';
            std::memcpy(buf + pos, digits + whole, sc);
            pos += sc;
        }
    }
    return pos;
}

}  // namespace

std::string u128_to_string(unsigned __int128 v) {
    char buf[48];
    return std::string(buf, write_digits(v, buf));
}

std::string Decimal::to_string() const {
    if (is_nan()) return "NaN";
    char buf[64];
    return std::string(buf, write_display(*this, buf));
}

std::string Decimal::debug() const {
    if (is_nan()) return "NaN";
    return "Normal(" + to_string() + ")";
}

// ---------------------------------------------------------------------------------------------
// Conversions from and to binary floating point

namespace {

// The three 32-bit words of the mantissa, as the facility converts binary floats.
struct Words {
    std::uint32_t w[3];
    bool is_zero() const { return w[0] == 0 && w[1] == 0 && w[2] == 0; }
    // Returns the overflow word (0 when the product fits). The factor and the divisor below are
    // constants of the caller, so that the divisions compile to multiplications.
    template <std::uint32_t k>
    std::uint32_t mul() {
        std::uint64_t carry = 0;
        for (auto& x : w) {
            const std::uint64_t p = static_cast<std::uint64_t>(x) * k + carry;
            x = static_cast<std::uint32_t>(p);
            carry = p >> 32;
        }
        return static_cast<std::uint32_t>(carry);
    }
    template <std::uint32_t k>
    std::uint32_t div() {
        std::uint64_t rem = 0;
        for (int i = 2; i >= 0; --i) {
            const std::uint64_t cur = (rem << 32) | w[i];
            w[i] = static_cast<std::uint32_t>(cur / k);
            rem = cur % k;
        }
        return static_cast<std::uint32_t>(rem);
    }
    void shl1() {
        w[2] = (w[2] << 1) | (w[1] >> 31);
        w[1] = (w[1] << 1) | (w[0] >> 31);
        w[0] <<= 1;
    }
    void add_one() {
        for (auto& x : w)
            if (++x != 0) break;
    }
    u128 value() const {
        return static_cast<u128>(w[0]) | (static_cast<u128>(w[1]) << 32) | (static_cast<u128>(w[2]) << 64);
    }
    static Words of(u128 v) {
        return Words{{static_cast<std::uint32_t>(v), static_cast<std::uint32_t>(v >> 32), static_cast<std::uint32_t>(v >> 64)}};
    }
};

// mantissa * 2^exponent2 -> decimal, keeping only the digits the float guarantees.
Decimal base2_to_decimal(Words bits, int exponent2, bool positive, bool is64) {
    int exponent5 = -exponent2;
    int exponent10 = exponent2;
    // Each factor 2 of the denominator becomes a factor 5 of an odd mantissa while that fits in
    // 96 bits, or else halves the mantissa (an even one exactly; an odd one drops its low bit).
    // The choice follows the mantissa's bits from step to step, which no branch predicts: it is
    // made by selection, on a 128-bit integer.
    if (exponent5 > 0) {
        const u128 limit = static_cast<u128>(1) << 96;
        u128 m = bits.value();
        for (; exponent5 > 0; --exponent5) {
            const u128 times5 = m * 5;
            const bool grow = (static_cast<std::uint64_t>(m) & 1) != 0 && times5 < limit;
            m = grow ? times5 : m >> 1;
            exponent10 += grow ? 0 : 1;
        }
        bits = Words::of(m);
    }
    while (exponent5 < 0) {
        if ((bits.w[2] & 0x80000000u) == 0) {
            exponent10 -= 1;
            exponent5 += 1;
            bits.shl1();
        } else if (exponent10 * 2 > -exponent5) {
            return Decimal::nan();
        } else {
            exponent5 += 1;
            bits.div<5>();
        }
    }
    while (exponent10 > 0) {
        if (bits.mul<10>() == 0) exponent10 -= 1;
        else return Decimal::nan();
    }
    while (exponent10 < -static_cast<int>(Decimal::kMaxScale)) {
        const std::uint32_t rem10 = bits.div<10>();
        exponent10 += 1;
        if (bits.is_zero()) exponent10 = 0;
        else if (rem10 >= 5) bits.add_one();
    }
    if (is64) {
        while (exponent10 < 0 && (bits.w[2] != 0 || (bits.w[1] & 0xFFF00000u) != 0)) {
            const std::uint32_t rem10 = bits.div<10>();
            exponent10 += 1;
            if (rem10 >= 5) bits.add_one();
        }
    } else {
        while (exponent10 < 0 && ((bits.w[0] & 0xFF000000u) != 0 || bits.w[1] != 0 || bits.w[2] != 0)) {
            const std::uint32_t rem10 = bits.div<10>();
            exponent10 += 1;
            if (rem10 >= 5) bits.add_one();
        }
    }
    while (exponent10 < 0) {
        Words t = bits;
        if (t.div<10>() == 0) {
            exponent10 += 1;
            bits = t;
        } else {
            break;
        }
    }
    return Decimal::from_mantissa(bits.value(), static_cast<std::uint32_t>(-exponent10), !positive);
}

}  // namespace

Decimal Decimal::from_f64(double v) {
    if (!std::isfinite(v)) return nan();
    std::uint64_t raw;
    std::memcpy(&raw, &v, sizeof raw);
    const bool positive = (raw >> 63) == 0;
    const int biased = static_cast<int>((raw >> 52) & 0x7FF);
    const std::uint64_t mant = raw & 0x000FFFFFFFFFFFFFull;
    if (biased == 0 && mant == 0) return from_mantissa(0, 0, !positive);
    int exponent2 = biased - 1023;
    Words bits{{static_cast<std::uint32_t>(mant), static_cast<std::uint32_t>(mant >> 32), 0}};
    if (biased == 0) exponent2 += 1;
    else bits.w[1] |= 0x00100000u;
    exponent2 -= 52;
    return base2_to_decimal(bits, exponent2, positive, true);
}

Decimal Decimal::from_f32(float v) {
    if (!std::isfinite(v)) return nan();
    std::uint32_t raw;
    std::memcpy(&raw, &v, sizeof raw);
    const bool positive = (raw >> 31) == 0;
    const int biased = static_cast<int>((raw >> 23) & 0xFF);
    const std::uint32_t mant = raw & 0x007FFFFFu;
    if (biased == 0 && mant == 0) return from_mantissa(0, 0, !positive);
    int exponent2 = biased - 127;
    Words bits{{mant, 0, 0}};
    if (biased == 0) exponent2 += 1;
    else bits.w[0] |= 0x00800000u;
    exponent2 -= 23;
    return base2_to_decimal(bits, exponent2, positive, false);
}

double decimal_to_f64(const Decimal& d) {
    if (d.is_nan()) return std::nan("");
    const u128 m = d.mantissa();
    const std::uint32_t s = d.scale();
    double v;
    // Both operands exact in binary: one correctly rounded division.
    if (m < (static_cast<u128>(1) << 53) && s <= 22) {
        v = static_cast<double>(static_cast<std::uint64_t>(m)) / static_cast<double>(pow10_u128(s));
    } else {
        // Correctly rounded and independent of the process locale.
        char buf[64];
        const std::size_t n = write_display(d, buf);
        std::from_chars(buf, buf + n, v);
        return v;
    }
    return d.is_sign_negative() ? -v : v;
}

// ---------------------------------------------------------------------------------------------
// Other conversions

Result<unsigned __int128, DecimalU128Error> decimal_to_u128(const Decimal& d) {
    if (d.is_nan()) return DecimalU128Error::NaN;
    if (d.is_sign_negative()) return DecimalU128Error::Negative;
    const u128 unit = pow10_u128(d.scale());
    if (d.mantissa() % unit != 0) return DecimalU128Error::NonInteger;
    return d.mantissa() / unit;
}

Decimal decimal_max_with_scale(std::uint8_t scale) {
    if (scale > Decimal::kMaxScale) return Decimal::nan();
    return Decimal::from_mantissa(Decimal::kMaxMantissa, scale, false);
}

std::vector<double> floats_from_decimals(std::span<const Decimal> values) {
    std::vector<double> out;
    out.reserve(values.size());
    for (const Decimal& d : values) out.push_back(decimal_to_f64(d));
    return out;
}

double unscaled_to_f64(const Decimal& amount, std::uint8_t decimals) {
    // Dividing by 10^decimals only moves the point while the scale stays within 28.
    if (!amount.is_nan() && amount.scale() + decimals <= Decimal::kMaxScale)
        return decimal_to_f64(Decimal::from_mantissa(amount.mantissa(), amount.scale() + decimals,
                                                     amount.is_sign_negative()));
    const Decimal power = Decimal::ten().pow(Decimal::from_u64(decimals));
    if (power.is_nan() || amount.is_nan()) return std::nan("");
    return decimal_to_f64(amount / power);
}

Decimal scaled_to_unscaled(const Decimal& amount, std::uint8_t decimals) {
    const Decimal power = Decimal::ten().pow(Decimal::from_u64(decimals));
    if (power.is_nan() || amount.is_nan()) return Decimal::nan();
    return amount * power;
}

// ---------------------------------------------------------------------------------------------
// Arithmetic

namespace {

// fit() for quotients that fit 128 bits: q / 10^s rounded half to even to the largest
// scale <= 28 whose mantissa fits 96 bits; `sticky` marks an inexact tail below q.
Decimal fit_u128(u128 q, int s, bool negative, bool sticky) {
    while (s < 0) {
        if (q > Decimal::kMaxMantissa / 10) return q == 0 ? Decimal::zero() : Decimal::nan();
        q *= 10;
        ++s;
    }
    int drop = s > static_cast<int>(Decimal::kMaxScale) ? s - static_cast<int>(Decimal::kMaxScale) : 0;
    for (;;) {
        const u128 unit = pow10_u128(static_cast<unsigned>(drop));
        u128 m = q / unit;
        const u128 r = q % unit;
        if (m > Decimal::kMaxMantissa) {
            if (s - drop > 0) {
                ++drop;
                continue;
            }
            return Decimal::nan();
        }
        if (drop > 0) {
            const u128 twice = r * 2;
            if (twice > unit || (twice == unit && (sticky || (m & 1)))) {
                ++m;
                if (m > Decimal::kMaxMantissa) {
                    if (s - drop > 0) {
                        ++drop;
                        continue;
                    }
                    return Decimal::nan();
                }
            }
        }
        return Decimal::from_mantissa(m, static_cast<std::uint32_t>(s - drop), m != 0 && negative);
    }
}

Big signed_big(const Decimal& d) {
    Big b = to_big(d.mantissa());
    return d.is_sign_negative() ? Big(-b) : b;
}

// Exact a + b (or a - b) in big integers, then fitted.
Decimal add_slow(const Decimal& a, const Decimal& b, bool subtract) {
    const std::uint32_t s = std::max(a.scale(), b.scale());
    Big x = signed_big(a) * pow10_big(s - a.scale());
    Big y = signed_big(b) * pow10_big(s - b.scale());
    Big r = subtract ? Big(x - y) : Big(x + y);
    const bool neg = r < 0;
    if (neg) r = -r;
    return fit(std::move(r), static_cast<int>(s), neg, false);
}

Decimal add_impl(const Decimal& a, const Decimal& b, bool subtract) {
    if (a.is_nan() || b.is_nan()) return Decimal::nan();
    const bool bneg = b.is_sign_negative() != subtract;
    // Align both mantissas on the larger scale in 128 bits when they fit there (operands
    // below 2^127 keep the sum below 2^128); otherwise big integers.
    const std::uint32_t s = std::max(a.scale(), b.scale());
    u128 x = a.mantissa(), y = b.mantissa();
    constexpr u128 kHalf = static_cast<u128>(1) << 127;
    const std::uint32_t dx = s - a.scale(), dy = s - b.scale();
    if ((dx == 0 || x < kHalf / pow10_u128(dx)) && (dy == 0 || y < kHalf / pow10_u128(dy))) {
        x *= pow10_u128(dx);
        y *= pow10_u128(dy);
        u128 m;
        bool neg;
        if (a.is_sign_negative() == bneg) {
            m = x + y;
            neg = bneg;
        } else if (x >= y) {
            m = x - y;
            neg = a.is_sign_negative();
        } else {
            m = y - x;
            neg = bneg;
        }
        if (m <= Decimal::kMaxMantissa) return Decimal::from_mantissa(m, s, m != 0 && neg);
        return fit_u128(m, static_cast<int>(s), neg, false);
    }
    return add_slow(a, b, subtract);
}

int cmp_abs(const Decimal& a, const Decimal& b) {
    const std::uint32_t sa = a.scale(), sb = b.scale();
    u128 x = a.mantissa(), y = b.mantissa();
    if (sa == sb) return x < y ? -1 : (x > y ? 1 : 0);
    // Scale up the side with the smaller scale; 2^96 * 10^9 still fits in 128 bits.
    if (sa < sb && sb - sa <= 9) {
        x *= pow10_u128(sb - sa);
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    if (sb < sa && sa - sb <= 9) {
        y *= pow10_u128(sa - sb);
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    const std::uint32_t s = std::max(sa, sb);
    const Big bx = to_big(x) * pow10_big(s - sa);
    const Big by = to_big(y) * pow10_big(s - sb);
    return bx < by ? -1 : (bx > by ? 1 : 0);
}

}  // namespace

Decimal operator+(const Decimal& a, const Decimal& b) { return add_impl(a, b, false); }
Decimal operator-(const Decimal& a, const Decimal& b) { return add_impl(a, b, true); }

namespace {

// A 192-bit unsigned number in three 64-bit words, least significant first: enough for the
// product of two 96-bit mantissas.
struct U192 {
    std::uint64_t w[3];

    // Divides in place by d (0 < d < 2^64) and returns the remainder.
    std::uint64_t divmod(std::uint64_t d) {
        u128 rem = 0;
        for (int i = 2; i >= 0; --i) {
            const u128 cur = (rem << 64) | w[i];
            w[i] = static_cast<std::uint64_t>(cur / d);
            rem = cur % d;
        }
        return static_cast<std::uint64_t>(rem);
    }
    bool fits_u128() const { return w[2] == 0; }
    u128 low() const { return (static_cast<u128>(w[1]) << 64) | w[0]; }
};

U192 mul_96(u128 x, u128 y) {
    const std::uint64_t x0 = static_cast<std::uint64_t>(x), x1 = static_cast<std::uint64_t>(x >> 64);
    const std::uint64_t y0 = static_cast<std::uint64_t>(y), y1 = static_cast<std::uint64_t>(y >> 64);
    const u128 p00 = static_cast<u128>(x0) * y0;
    const u128 p01 = static_cast<u128>(x0) * y1;  // x1, y1 < 2^32: the cross terms and the
    const u128 p10 = static_cast<u128>(x1) * y0;  // top term cannot overflow their sums
    const u128 p11 = static_cast<u128>(x1) * y1;
    const u128 mid = (p00 >> 64) + static_cast<std::uint64_t>(p01) + static_cast<std::uint64_t>(p10);
    const u128 top = (mid >> 64) + (p01 >> 64) + (p10 >> 64) + p11;
    return U192{{static_cast<std::uint64_t>(p00), static_cast<std::uint64_t>(mid), static_cast<std::uint64_t>(top)}};
}

// fit() for the product of two mantissas: digits are dropped in chunks of at most 19,
// keeping the last chunk's remainder for the rounding decision and whether any earlier
// chunk left a remainder (which breaks a tie upwards).
Decimal fit_product(u128 x, u128 y, int s, bool negative) {
    U192 q = mul_96(x, y);
    std::uint64_t last_rem = 0, last_unit = 1;
    bool sticky = false;
    int dropped = 0;
    auto drop = [&](int digits) {
        while (digits > 0) {
            const int c = std::min(digits, 19);
            const auto unit = static_cast<std::uint64_t>(pow10_u128(static_cast<unsigned>(c)));
            sticky = sticky || last_rem != 0;
            last_rem = q.divmod(unit);
            last_unit = unit;
            dropped += c;
            digits -= c;
        }
    };
    if (s > static_cast<int>(Decimal::kMaxScale)) drop(s - static_cast<int>(Decimal::kMaxScale));
    for (;;) {
        if (!q.fits_u128() || q.low() > Decimal::kMaxMantissa) {
            if (s - dropped > 0) {
                drop(1);
                continue;
            }
            return Decimal::nan();
        }
        u128 m = q.low();
        if (dropped > 0) {
            const u128 twice = static_cast<u128>(last_rem) * 2;
            if (twice > last_unit || (twice == last_unit && (sticky || (m & 1)))) {
                if (m + 1 > Decimal::kMaxMantissa) {
                    if (s - dropped > 0) {
                        drop(1);
                        continue;
                    }
                    return Decimal::nan();
                }
                ++m;
            }
        }
        return Decimal::from_mantissa(m, static_cast<std::uint32_t>(s - dropped), m != 0 && negative);
    }
}

}  // namespace

Decimal operator*(const Decimal& a, const Decimal& b) {
    if (a.is_nan() || b.is_nan()) return Decimal::nan();
    const bool neg = a.is_sign_negative() != b.is_sign_negative();
    const std::uint32_t s = a.scale() + b.scale();
    const u128 x = a.mantissa(), y = b.mantissa();
    if (x >> 64 == 0 && y >> 64 == 0) {
        const u128 p = x * y;
        if (p <= Decimal::kMaxMantissa && s <= Decimal::kMaxScale)
            return Decimal::from_mantissa(p, s, p != 0 && neg);
        return fit_u128(p, static_cast<int>(s), neg, false);
    }
    return fit_product(x, y, static_cast<int>(s), neg);
}

Decimal operator/(const Decimal& a, const Decimal& b) {
    if (a.is_nan() || b.is_nan() || b.is_zero()) return Decimal::nan();
    const bool neg = a.is_sign_negative() != b.is_sign_negative();
    const int sa = static_cast<int>(a.scale()), sb = static_cast<int>(b.scale());
    // Long division in 128 bits, up to nine digits a step: Q = floor(ma * 10^k / mb) stands
    // at scale k + sa - sb. Digits are produced up to scale 29 (one beyond the finest step,
    // the remainder as a sticky tail) or until Q holds more digits than can be kept; an
    // exact quotient stops early and keeps the ideal scale sa - sb (or the least above it).
    constexpr int kWork = 29;
    const int ideal = std::max(sa - sb, 0);
    const u128 mb = b.mantissa();
    u128 q = a.mantissa() / mb;
    u128 r = a.mantissa() % mb;
    int k = 0;
    const int target = kWork - sa + sb;
    constexpr u128 kEnough = static_cast<u128>(1) << 97;
    while (k < target && q < kEnough) {
        if (r == 0 && k + sa - sb >= ideal) break;
        int c = std::min(9, target - k);
        const u128 unit = pow10_u128(static_cast<unsigned>(c));
        const u128 wide = r * unit;  // r < 2^96, unit < 2^30
        q = q * unit + wide / mb;
        r = wide % mb;
        k += c;
    }
    int s = k + sa - sb;
    if (r == 0) {
        while (s > ideal && q % 10 == 0) {
            q /= 10;
            --s;
        }
        return fit_u128(q, s, neg, false);
    }
    return fit_u128(q, s, neg, true);
}

Decimal operator%(const Decimal& a, const Decimal& b) {
    if (a.is_nan() || b.is_nan() || b.is_zero()) return Decimal::nan();
    // a - b * trunc(a / b), exactly, with the sign of a.
    const std::uint32_t s = std::max(a.scale(), b.scale());
    const Big x = to_big(a.mantissa()) * pow10_big(s - a.scale());
    const Big y = to_big(b.mantissa()) * pow10_big(s - b.scale());
    Big r = x % y;
    return fit(std::move(r), static_cast<int>(s), a.is_sign_negative(), false);
}

Decimal Decimal::operator-() const {
    if (is_nan()) return *this;
    Decimal d = *this;
    d.flags_ ^= kSignFlag;
    return d;
}

Decimal Decimal::abs() const {
    if (is_nan()) return *this;
    Decimal d = *this;
    d.flags_ &= ~kSignFlag;
    return d;
}

Decimal Decimal::normalize() const {
    if (is_nan()) return *this;
    u128 m = mantissa();
    std::uint32_t s = scale();
    while (s > 0 && m % 10 == 0) {
        m /= 10;
        --s;
    }
    return from_mantissa(m, s, m != 0 && is_sign_negative());
}

Decimal Decimal::trunc() const {
    if (is_nan()) return *this;
    const u128 m = mantissa() / pow10_u128(scale());
    return from_mantissa(m, 0, m != 0 && is_sign_negative());
}

namespace {

// A wide decimal float, mant * 10^exp, for integer powers: a power rounded to 28 places at
// every product drifts from the true value in its last digits, and a small power inverted for
// a negative exponent must not be rounded before it is inverted. Fixed 512-bit
// integers hold the product of two kept mantissas without allocating.
using Wide = boost::multiprecision::number<boost::multiprecision::cpp_int_backend<
    512, 512, boost::multiprecision::unsigned_magnitude, boost::multiprecision::unchecked, void>>;

struct WideDecimal {
    Wide mant;
    std::int64_t exp = 0;
};

// Digits kept by every product: far beyond what 2^32 roundings can move into the 29 digits
// the type holds.
constexpr unsigned kWideDigits = 64;

const Wide& pow10_wide(unsigned n) {  // n <= 150
    static const std::array<Wide, 151> table = [] {
        std::array<Wide, 151> t{};
        t[0] = 1;
        for (std::size_t i = 1; i < t.size(); ++i) t[i] = t[i - 1] * 10;
        return t;
    }();
    return table[n];
}

unsigned digit_count(const Wide& v) {
    // msb * log10(2) never overestimates; the loops settle the exact count.
    auto d = static_cast<unsigned>(static_cast<double>(msb(v)) * 0.30102999566398120) + 1;
    while (d > 1 && v < pow10_wide(d - 1)) --d;
    while (v >= pow10_wide(d)) ++d;
    return d;
}

// a * b cut to kWideDigits digits; `inexact` records a nonzero remainder.
WideDecimal wide_mul(const WideDecimal& a, const WideDecimal& b, bool& inexact) {
    WideDecimal r{a.mant * b.mant, a.exp + b.exp};
    if (r.mant >= pow10_wide(kWideDigits)) {
        const unsigned drop = digit_count(r.mant) - kWideDigits;
        Wide q, rem;
        boost::multiprecision::divide_qr(r.mant, pow10_wide(drop), q, rem);
        inexact = inexact || !rem.is_zero();
        r.mant = q;
        r.exp += drop;
    }
    return r;
}

// |x|^k (x not zero, k >= 1) computed wide: every product keeps kWideDigits digits, so the one
// rounding to the type's limits comes at the end. Once a partial power is beyond 10^(+-30) the
// result is out of the type's range (powers of a base below one only shrink, those of a base
// above one only grow) and the loop stops.
struct WidePower {
    enum class Range { Within, Above, Below } range = Range::Within;
    WideDecimal value;
    bool inexact = false;  // a product lost digits
    bool below_one = false;
};

WidePower wide_power(const Decimal& x, std::uint64_t k) {
    WidePower out;
    out.below_one = x.mantissa() < pow10_u128(x.scale());
    auto out_of_range = [&](const WideDecimal& w) {
        const std::int64_t top = static_cast<std::int64_t>(digit_count(w.mant)) + w.exp;  // w < 10^top
        if (out.below_one ? top <= -30 : top - 1 >= 30) {
            out.range = out.below_one ? WidePower::Range::Below : WidePower::Range::Above;
            return true;
        }
        return false;
    };
    WideDecimal base{Wide(x.mantissa()), -static_cast<std::int64_t>(x.scale())};
    WideDecimal acc{Wide(1), 0};
    while (k > 0) {
        if (k & 1) {
            acc = wide_mul(acc, base, out.inexact);
            if (out_of_range(acc)) return out;
        }
        k >>= 1;
        if (k > 0) {
            base = wide_mul(base, base, out.inexact);
            if (out_of_range(base)) return out;
        }
    }
    out.value = std::move(acc);
    return out;
}

// x^k (k >= 1) rounded once. An exact power keeps the scale that exact products give (1.10^2 is
// 1.2100); NaN when the power is out of range; a power below the smallest step rounds to 0.
Decimal pow_positive(const Decimal& x, std::uint64_t k) {
    const bool negative = x.is_sign_negative() && (k & 1) != 0;
    // A power the type holds exactly (its mantissa below 2^96, its scale at most 28), the common
    // square or cube of a short number, is multiplied out directly.
    const u128 m = x.mantissa();
    const auto high = static_cast<std::uint64_t>(m >> 64), low = static_cast<std::uint64_t>(m);
    const auto bits = static_cast<std::uint64_t>(high ? 128 - std::countl_zero(high) : 64 - std::countl_zero(low));
    if (k <= 96 && bits * k <= 96 && x.scale() * k <= Decimal::kMaxScale) {
        u128 power = 1;
        for (std::uint64_t i = 0; i < k; ++i) power *= m;
        return Decimal::from_mantissa(power, static_cast<std::uint32_t>(x.scale() * k), power != 0 && negative);
    }
    WidePower p = wide_power(x, k);
    if (p.range == WidePower::Range::Above) return Decimal::nan();
    if (p.range == WidePower::Range::Below) return Decimal::from_mantissa(0, Decimal::kMaxScale, false);
    // Rounded from at most 38 digits (a u128), the dropped ones kept as a sticky remainder: well
    // beyond the 29 digits the type holds, and few enough that the scale stays within what the
    // rounding of a u128 reaches (at most 28 + 38 places).
    WideDecimal& v = p.value;
    const unsigned digits = digit_count(v.mant);
    const std::int64_t top = static_cast<std::int64_t>(digits) + v.exp;  // v < 10^top, top > -30
    const auto keep = static_cast<unsigned>(std::min<std::int64_t>(38, 66 + top));
    if (digits > keep) {
        Wide q, rem;
        boost::multiprecision::divide_qr(v.mant, pow10_wide(digits - keep), q, rem);
        p.inexact = p.inexact || !rem.is_zero();
        v.mant = std::move(q);
        v.exp += digits - keep;
    }
    const Wide word = std::numeric_limits<std::uint64_t>::max();
    const u128 m128 = (static_cast<u128>(static_cast<std::uint64_t>((v.mant >> 64) & word)) << 64) |
                      static_cast<std::uint64_t>(v.mant & word);
    return fit_u128(m128, static_cast<int>(-v.exp), negative, p.inexact);
}

// x^-k (k >= 1) as 1 / |x|^k computed wide and rounded once. NaN when |x|^k overflows (|x| > 1:
// the power itself is out of range) or when the result does; an exact result carries no
// trailing zeros, as the exact quotient of a division.
Decimal pow_negative(const Decimal& x, std::uint64_t k) {
    const bool negative = x.is_sign_negative() && (k & 1) != 0;
    const u128 unit = pow10_u128(x.scale());
    if (x.mantissa() == unit) return negative ? -Decimal::one() : Decimal::one();
    const WidePower p = wide_power(x, k);
    if (p.range != WidePower::Range::Within) return Decimal::nan();
    const WideDecimal& acc = p.value;
    // The positive power must itself be a number of the type.
    if (!p.below_one && fit(Big(acc.mant), static_cast<int>(-acc.exp), false, p.inexact).is_nan()) return Decimal::nan();
    // 1 / (mant * 10^exp) = floor(10^t / mant) * 10^-(t + exp), with 40 digits to spare.
    const unsigned t = digit_count(acc.mant) + 40;
    Wide q, rem;
    boost::multiprecision::divide_qr(pow10_wide(t), acc.mant, q, rem);
    const bool exact = !p.inexact && rem.is_zero();
    const Decimal r = fit(Big(q), static_cast<int>(t + acc.exp), negative, !exact);
    return exact ? r.normalize() : r;
}

}  // namespace

Decimal Decimal::powi(std::int64_t n) const {
    if (is_nan()) return *this;
    if (n == 0) return one();
    if (is_zero()) return n > 0 ? zero() : nan();
    if (n < 0) return pow_negative(*this, static_cast<std::uint64_t>(0) - static_cast<std::uint64_t>(n));
    return pow_positive(*this, static_cast<std::uint64_t>(n));
}

Decimal Decimal::pow(const Decimal& y) const {
    if (is_nan() || y.is_nan()) return nan();
    if (y.is_zero()) return one();
    if (is_zero()) return zero();
    if (*this == one()) return one();
    if (y == one()) return *this;
    const Decimal e = y.normalize();
    if (e.scale() == 0) {
        if (e.mantissa() > 0xFFFFFFFFu) return nan();
        const auto mag = static_cast<std::int64_t>(e.mantissa());
        return powi(e.is_sign_negative() ? -mag : mag);
    }
    return pow_fractional(*this, e);
}

// ---------------------------------------------------------------------------------------------
// Comparison and hashing

bool operator==(const Decimal& a, const Decimal& b) {
    if (a.is_nan() || b.is_nan()) return a.is_nan() && b.is_nan();
    if (a.is_zero() && b.is_zero()) return true;
    if (a.is_sign_negative() != b.is_sign_negative()) return false;
    return cmp_abs(a, b) == 0;
}

std::strong_ordering operator<=>(const Decimal& a, const Decimal& b) {
    if (a.is_nan() || b.is_nan()) {
        if (a.is_nan() && b.is_nan()) return std::strong_ordering::equal;
        return a.is_nan() ? std::strong_ordering::less : std::strong_ordering::greater;
    }
    const bool az = a.is_zero(), bz = b.is_zero();
    const int sign_a = az ? 0 : (a.is_sign_negative() ? -1 : 1);
    const int sign_b = bz ? 0 : (b.is_sign_negative() ? -1 : 1);
    if (sign_a != sign_b) return sign_a <=> sign_b;
    if (sign_a == 0) return std::strong_ordering::equal;
    const int c = cmp_abs(a, b) * sign_a;
    return c <=> 0;
}

std::size_t Decimal::hash() const {
    if (is_nan()) return 0x9ae16a3b2f90404fULL;
    const Decimal n = normalize();
    const u128 m = n.mantissa();
    std::uint64_t h = static_cast<std::uint64_t>(m) * 0x9E3779B97F4A7C15ULL;
    h ^= static_cast<std::uint64_t>(m >> 64) + 0x7F4A7C159E3779B9ULL + (h << 6) + (h >> 2);
    h ^= (static_cast<std::uint64_t>(n.flags()) << 1) + (h << 6) + (h >> 2);
    return static_cast<std::size_t>(h);
}

}  // namespace orv
