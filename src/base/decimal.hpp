// Decimal: a fixed-point number (96-bit mantissa, scale 0..28, sign) or NaN, the absent number.
//
// The value is mantissa / 10^scale. Arithmetic never fails: a NaN operand, an overflow or a
// division by zero gives NaN. Results that need more than 96 bits or a scale above 28 are
// rounded half to even to the largest scale that fits. The common arithmetic paths allocate
// nothing; text forms, the transcendental functions and the rare wide intermediates do.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace orv {

// Failures of the fixed-point facility (parsing, scaling); texts are the system's own.
struct DecimalError {
    enum class Kind {
        Message,                      // parser texts such as "Invalid decimal: empty"
        ExceedsMaximumPossibleValue,  // "Number exceeds maximum value that can be represented."
        LessThanMinimumPossibleValue, // "Number less than minimum value that can be represented."
        ScaleExceedsMaximumPrecision, // "Scale exceeds the maximum precision allowed: S > 28"
    };
    Kind kind = Kind::Message;
    std::string message;
    std::uint64_t scale = 0;

    std::string to_string() const;
    friend bool operator==(const DecimalError&, const DecimalError&) = default;
};

enum class DecimalU128Error { Overflow, Negative, NonInteger, NaN };
// "Value too large for u128", "Cannot convert negative value to u128",
// "Cannot convert non-integer value to u128", "Cannot convert NaN value to u128"
std::string_view to_string(DecimalU128Error e);
std::string_view debug_name(DecimalU128Error e);

class Decimal {
public:
    static constexpr std::uint32_t kMaxScale = 28;
    static constexpr unsigned __int128 kMaxMantissa = (static_cast<unsigned __int128>(1) << 96) - 1;

    // Zero at scale 0.
    constexpr Decimal() = default;

    static constexpr Decimal nan() {
        Decimal d;
        d.flags_ = kNanFlag;
        return d;
    }
    static constexpr Decimal zero() { return Decimal(); }
    static constexpr Decimal one() { return from_u64(1); }
    static constexpr Decimal ten() { return from_u64(10); }

    // mantissa / 10^scale with the sign flag as given (a negative zero is kept). NaN when the
    // mantissa needs more than 96 bits or the scale is above 28.
    static constexpr Decimal from_mantissa(unsigned __int128 mantissa, std::uint32_t scale,
                                           bool negative) {
        if (mantissa > kMaxMantissa || scale > kMaxScale) return nan();
        Decimal d;
        d.lo_ = static_cast<std::uint32_t>(mantissa);
        d.mid_ = static_cast<std::uint32_t>(mantissa >> 32);
        d.hi_ = static_cast<std::uint32_t>(mantissa >> 64);
        d.flags_ = (scale << 16) | (negative ? kSignFlag : 0u);
        return d;
    }
    // As the facility's from_parts: a zero mantissa always gives a positive zero.
    static constexpr Decimal from_parts(std::uint32_t lo, std::uint32_t mid, std::uint32_t hi,
                                        bool negative, std::uint32_t scale) {
        const bool zero = lo == 0 && mid == 0 && hi == 0;
        return from_mantissa(compose(lo, mid, hi), scale, zero ? false : negative);
    }
    static constexpr Decimal from_u64(std::uint64_t v) { return from_mantissa(v, 0, false); }
    static constexpr Decimal from_i64(std::int64_t v) {
        const bool neg = v < 0;
        const unsigned __int128 m = neg ? static_cast<unsigned __int128>(-(static_cast<__int128>(v)))
                                        : static_cast<unsigned __int128>(v);
        return from_mantissa(m, 0, neg);
    }
    // Exact at scale 0; nothing when the magnitude is 2^96 or more.
    static std::optional<Decimal> from_i128(__int128 v);
    static std::optional<Decimal> from_u128(unsigned __int128 v);
    // The facility's conversion from binary floating point: the binary noise beyond the
    // float's precision is dropped (0.1 gives 0.1). NaN for NaN, infinities and magnitudes
    // beyond the range.
    static Decimal from_f64(double v);
    static Decimal from_f32(float v);

    // Text parser: "nan" in any case gives NaN; otherwise decimal_from_str, and on failure
    // once more with every underscore removed.
    static Result<Decimal, DecimalError> parse(std::string_view text);

    constexpr bool is_nan() const { return (flags_ & kNanFlag) != 0; }
    constexpr bool is_zero() const { return !is_nan() && lo_ == 0 && mid_ == 0 && hi_ == 0; }
    constexpr bool is_sign_negative() const { return (flags_ & kSignFlag) != 0; }
    constexpr std::uint32_t scale() const { return (flags_ >> 16) & 0xFF; }
    constexpr unsigned __int128 mantissa() const { return compose(lo_, mid_, hi_); }
    // The four 32-bit words of the number (flags: scale in bits 16..23, sign in bit 31);
    // zero words for NaN. A fixed encoding for hashing and signatures.
    constexpr std::uint32_t lo() const { return lo_; }
    constexpr std::uint32_t mid() const { return mid_; }
    constexpr std::uint32_t hi() const { return hi_; }
    constexpr std::uint32_t flags() const { return flags_ & (kSignFlag | 0x00FF0000u); }

    // Display text with every digit of the scale kept ("1.50"); "NaN" for NaN.
    std::string to_string() const;
    // "NaN" or "Normal(" + display text + ")".
    std::string debug() const;

    // Same value, trailing fractional zeros removed (and -0 made 0).
    Decimal normalize() const;
    Decimal abs() const;
    Decimal operator-() const;
    // Integer part (toward zero).
    Decimal trunc() const;

    friend Decimal operator+(const Decimal& a, const Decimal& b);
    friend Decimal operator-(const Decimal& a, const Decimal& b);
    friend Decimal operator*(const Decimal& a, const Decimal& b);
    friend Decimal operator/(const Decimal& a, const Decimal& b);
    friend Decimal operator%(const Decimal& a, const Decimal& b);
    Decimal& operator+=(const Decimal& o) { return *this = *this + o; }
    Decimal& operator-=(const Decimal& o) { return *this = *this - o; }
    Decimal& operator*=(const Decimal& o) { return *this = *this * o; }
    Decimal& operator/=(const Decimal& o) { return *this = *this / o; }

    // x^n, the power kept wide and rounded once (a negative n gives 1 / x^-n), so the result
    // carries every digit the type can hold. NaN when the power or the result is out of range
    // (0^n for a negative n included); a positive power below the smallest step is 0.
    Decimal powi(std::int64_t n) const;
    // x^y with a decimal exponent: 1 for y = 0, 0 for x = 0, 1 for x = 1, x for y = 1; an
    // integral y whose magnitude fits in 32 bits is powi(y); a fractional y gives
    // exp(y * ln|x|) with the sign of x; anything else, and every failure, NaN.
    Decimal pow(const Decimal& y) const;
    // Transcendental functions, to the precision of the type; NaN outside their domain or
    // on overflow.
    Decimal ln() const;     // NaN for x <= 0
    Decimal log10() const;  // NaN for x <= 0
    Decimal exp() const;    // 1 for 0; exp(-x) = 1 / exp(x); NaN when exp(|x|) overflows
    Decimal sqrt() const;   // NaN for x < 0
    Decimal erf() const;
    // Standard normal distribution function: (1 + erf(x / 1.4142135623730951)) / 2.
    Decimal normal_cdf() const;

    // Value equality: 1.5 == 1.50, -0 == 0; NaN equals NaN (it is one value, the absent one).
    friend bool operator==(const Decimal& a, const Decimal& b);
    // Total order: NaN first, then numbers by value.
    friend std::strong_ordering operator<=>(const Decimal& a, const Decimal& b);
    // Float-like comparison for the metric language: unordered when either side is NaN, so
    // every comparison with NaN is false except "not equal".
    friend std::partial_ordering partial_cmp(const Decimal& a, const Decimal& b) {
        if (a.is_nan() || b.is_nan()) return std::partial_ordering::unordered;
        return a <=> b;
    }
    // Same representation (scale and sign flag included).
    bool identical(const Decimal& o) const {
        return lo_ == o.lo_ && mid_ == o.mid_ && hi_ == o.hi_ && flags_ == o.flags_;
    }
    std::size_t hash() const;

private:
    static constexpr std::uint32_t kSignFlag = 0x80000000u;
    static constexpr std::uint32_t kNanFlag = 0x1u;
    static constexpr unsigned __int128 compose(std::uint32_t lo, std::uint32_t mid, std::uint32_t hi) {
        return static_cast<unsigned __int128>(lo) | (static_cast<unsigned __int128>(mid) << 32) |
               (static_cast<unsigned __int128>(hi) << 64);
    }

    std::uint32_t lo_ = 0;
    std::uint32_t mid_ = 0;
    std::uint32_t hi_ = 0;
    std::uint32_t flags_ = 0;
};

// Finite number from plain text ("-1_000.50") or, failing that, scientific text ("1.5E-2");
// never NaN. A text without "e"/"E" that is not plain fails with "Failed to parse".
Result<Decimal, DecimalError> decimal_from_str(std::string_view text);

// Nearest 64-bit float; NaN for NaN.
double decimal_to_f64(const Decimal& d);
// Each value through decimal_to_f64, same order (the metric language's lists of values).
std::vector<double> floats_from_decimals(std::span<const Decimal> values);
// The float view of an Unscaled amount: amount / 10^decimals; NaN when NaN or a step fails.
double unscaled_to_f64(const Decimal& amount, std::uint8_t decimals);
// Scaled -> Unscaled: amount * 10^decimals; NaN when NaN or a step overflows.
Decimal scaled_to_unscaled(const Decimal& amount, std::uint8_t decimals);
// NaN, Negative (sign flag set, -0 included), NonInteger, Overflow are checked in this order.
Result<unsigned __int128, DecimalU128Error> decimal_to_u128(const Decimal& d);
// Largest positive number with that scale (mantissa 2^96 - 1); NaN for a scale above 28.
Decimal decimal_max_with_scale(std::uint8_t scale);

// Decimal text of an unsigned 128-bit integer.
std::string u128_to_string(unsigned __int128 v);

}  // namespace orv

template <>
struct std::hash<orv::Decimal> {
    std::size_t operator()(const orv::Decimal& d) const noexcept { return d.hash(); }
};

