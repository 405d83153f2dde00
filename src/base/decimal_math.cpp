// Logarithm, exponential, square root and error function of Decimal.
//
// Computed in big fixed-point integers with far more digits than the type holds, then
// rounded once to the nearest Decimal, so results are accurate to the last digit kept.
#include "base/decimal_impl.hpp"

namespace orv {

using namespace decimal_detail;

namespace {

constexpr unsigned kW = 70;  // working fractional digits

const Big& one_w() { return pow10_big(kW); }

// d * 10^kW as a signed big integer.
Big to_fixed(const Decimal& d, unsigned w = kW) {
    Big b = to_big(d.mantissa()) * pow10_big(w - d.scale());
    return d.is_sign_negative() ? Big(-b) : b;
}

Decimal from_fixed(const Big& v, unsigned w = kW) {
    const bool neg = v < 0;
    Big m = neg ? Big(-v) : v;
    return fit(std::move(m), static_cast<int>(w), neg, true).normalize();
}

// e^x for x fixed at kW digits (|x| small enough to keep the result within range).
Big exp_w(Big x) {
    const Big& one = one_w();
    int halvings = 0;
    const Big half = one / 2;
    while (abs(x) > half / 64) {
        x /= 2;
        ++halvings;
    }
    Big sum = one, term = one;
    for (unsigned n = 1; !term.is_zero(); ++n) {
        term = term * x / (one * n);
        sum += term;
    }
    for (int i = 0; i < halvings; ++i) sum = sum * sum / one;
    return sum;
}

// 2 * atanh(z) for |z| <= 1/3, fixed point.
Big two_atanh_w(const Big& z) {
    const Big& one = one_w();
    const Big z2 = z * z / one;
    Big power = z, sum = 0;
    for (unsigned k = 1; !power.is_zero(); k += 2) {
        sum += power / k;
        power = power * z2 / one;
    }
    return sum * 2;
}

const Big& ln2_w() {
    static const Big v = two_atanh_w(one_w() / 3);
    return v;
}

// ln x for x > 0, fixed point.
Big ln_w(const Big& x) {
    const Big& one = one_w();
    // x = y * 2^k with y in [2/3, 4/3) keeps |z| below 1/5.
    long k = static_cast<long>(msb(x)) - static_cast<long>(msb(one));
    Big y = k >= 0 ? Big(x >> k) : Big(x << -k);
    const Big lo = one * 2 / 3, hi = one * 4 / 3;
    while (y >= hi) {
        y >>= 1;
        ++k;
    }
    while (y < lo) {
        y <<= 1;
        --k;
    }
    const Big z = (y - one) * one / (y + one);
    return two_atanh_w(z) + ln2_w() * k;
}

const Big& ln10_w() {
    static const Big v = ln_w(one_w() * 10);
    return v;
}

// Beyond this |x|, e^|x| exceeds the largest Decimal (e^66.6 > 2^96).
const Big& exp_limit_w() {
    static const Big v = one_w() * 67;
    return v;
}

// e^x with the facility's rules: exactly 1 for 0, 1 / e^|x| for negative x, NaN when e^|x|
// overflows (for negative x too).
Decimal exp_of_fixed(const Big& x) {
    if (x.is_zero()) return Decimal::one();
    const Big ax = abs(x);
    if (ax > exp_limit_w()) return Decimal::nan();
    const Big e = exp_w(ax);
    const Decimal positive = from_fixed(e);
    if (positive.is_nan()) return positive;
    if (x > 0) return positive;
    const Big& one = one_w();
    return from_fixed(one * one / e);
}

constexpr unsigned kPiDigits = 130;

// pi * 10^kPiDigits by Machin's formula: pi = 16 atan(1/5) - 4 atan(1/239).
const Big& pi_fixed() {
    static const Big v = [] {
        const Big one = pow10_big(kPiDigits);
        auto atan_inv = [&](unsigned n) {
            Big sum = 0, power = one / n;
            const Big n2 = Big(n) * n;
            for (unsigned k = 1; !power.is_zero(); k += 2) {
                sum += (k % 4 == 1) ? Big(power / k) : Big(-(power / k));
                power /= n2;
            }
            return sum;
        };
        return Big(16 * atan_inv(5) - 4 * atan_inv(239));
    }();
    return v;
}

}  // namespace

Decimal Decimal::exp() const {
    if (is_nan()) return *this;
    return exp_of_fixed(to_fixed(*this));
}

Decimal Decimal::ln() const {
    if (is_nan() || is_zero() || is_sign_negative()) return nan();
    return from_fixed(ln_w(to_fixed(*this)));
}

Decimal Decimal::log10() const {
    if (is_nan() || is_zero() || is_sign_negative()) return nan();
    return from_fixed(ln_w(to_fixed(*this)) * one_w() / ln10_w());
}

Decimal Decimal::sqrt() const {
    if (is_nan()) return *this;
    if (is_zero()) return zero();
    if (is_sign_negative()) return nan();
    // sqrt(m / 10^s) = sqrt(m * 10^(2T - s)) / 10^T, T above the finest scale.
    constexpr unsigned kT = 30;
    const Big n = to_big(mantissa()) * pow10_big(2 * kT - scale());
    const Big r = boost::multiprecision::sqrt(n);
    const bool inexact = r * r != n;
    return fit(r, static_cast<int>(kT), false, inexact).normalize();
}

Decimal Decimal::erf() const {
    if (is_nan()) return *this;
    if (is_zero()) return zero();
    // erf(x) rounds to +-1 beyond |x| = 10 (erfc(10) < 1e-44).
    if (abs() >= from_u64(10)) return is_sign_negative() ? -one() : one();
    // Taylor series; its terms reach e^(x^2) before they shrink, hence the wide precision.
    constexpr unsigned kE = 120;
    const Big one = pow10_big(kE);
    const Big x = to_fixed(*this, kE);
    const Big minus_x2 = -(x * x / one);
    Big term = x, sum = 0;
    for (unsigned n = 0; !term.is_zero(); ++n) {
        sum += term / (2 * n + 1);
        term = term * minus_x2 / (one * (n + 1));
    }
    const Big pi = pi_fixed() / pow10_big(kPiDigits - kE);
    const Big sqrt_pi = boost::multiprecision::sqrt(Big(pi * one));
    const Big result = sum * 2 * one / sqrt_pi;
    return from_fixed(result, kE);
}

Decimal Decimal::normal_cdf() const {
    if (is_nan()) return *this;
    // The divisor is the 64-bit float nearest to the square root of two, written out.
    static const Decimal kSqrt2 = from_mantissa(14142135623730951, 16, false);
    return (one() + (*this / kSqrt2).erf()) / from_u64(2);
}

// Fractional powers go through the same fixed-point logarithm and exponential.
Decimal decimal_detail::pow_fractional(const Decimal& x, const Decimal& y) {
    const Big l = ln_w(to_fixed(x.abs()));
    const Big p = to_fixed(y) * l / one_w();
    const Decimal r = exp_of_fixed(p);
    if (r.is_nan()) return r;
    return x.is_sign_negative() ? -r : r;
}

}  // namespace orv
