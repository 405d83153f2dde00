#include "uniswap_v3/math/tick_math.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>

#include "uniswap_v3/math/division.hpp"

namespace orv::univ3 {
namespace {

using u128 = unsigned __int128;

constexpr u128 k(uint64_t hi, uint64_t lo) { return (u128(hi) << 64) | lo; }

// 2^128 / 1.0001^(2^i / 2) for the bits 1..19 of the tick magnitude (bit 0 starts the product).
constexpr u128 BIT0 = k(0xfffcb933bd6fad37, 0xaa2d162d1a594001);
constexpr u128 FACTORS[20] = {
    BIT0,
    k(0xfff97272373d4132, 0x59a46990580e213a),
    k(0xfff2e50f5f656932, 0xef12357cf3c7fdcc),
    k(0xffe5caca7e10e4e6, 0x1c3624eaa0941cd0),
    k(0xffcb9843d60f6159, 0xc9db58835c926644),
    k(0xff973b41fa98c081, 0x472e6896dfb254c0),
    k(0xff2ea16466c96a38, 0x43ec78b326b52861),
    k(0xfe5dee046a99a2a8, 0x11c461f1969c3053),
    k(0xfcbe86c7900a88ae, 0xdcffc83b479aa3a4),
    k(0xf987a7253ac41317, 0x6f2b074cf7815e54),
    k(0xf3392b0822b70005, 0x940c7a398e4b70f3),
    k(0xe7159475a2c29b74, 0x43b29c7fa6e889d9),
    k(0xd097f3bdfd2022b8, 0x845ad8f792aa5825),
    k(0xa9f746462d870fdf, 0x8a65dc1f90e061e5),
    k(0x70d869a156d2a1b8, 0x90bb3df62baf32f7),
    k(0x31be135f97d08fd9, 0x81231505542fcfa6),
    k(0x09aa508b5b7a84e1, 0xc677de54f3e99bc9),
    k(0x005d6af8dedb8119, 0x6699c329225ee604),
    k(0x00002216e584f5fa, 0x1ea926041bedfe98),
    k(0x00000000048a1703, 0x91f7dc42444e8fa2),
};

// (a · b) >> 128 for two values below 2^128.
constexpr u128 mul_shift128(u128 a, u128 b) {
    const uint64_t a0 = uint64_t(a), a1 = uint64_t(a >> 64);
    const uint64_t b0 = uint64_t(b), b1 = uint64_t(b >> 64);
    const u128 p00 = u128(a0) * b0, p01 = u128(a0) * b1, p10 = u128(a1) * b0, p11 = u128(a1) * b1;
    const u128 mid = (p00 >> 64) + uint64_t(p01) + uint64_t(p10);
    return p11 + (p01 >> 64) + (p10 >> 64) + (mid >> 64);
}

// The product chain runs from the lowest bit of the tick magnitude up, truncating after every
// factor, so its value after the low TABLE_BITS bits depends on those bits alone: a table holds
// it for each of them (entry 0, the chain's start 2^128, is never read).
constexpr unsigned TABLE_BITS = 8;
constexpr uint32_t TABLE_MASK = (uint32_t{1} << TABLE_BITS) - 1;
constexpr auto LOW_CHAIN = [] {
    std::array<u128, size_t{1} << TABLE_BITS> table{};
    for (uint32_t bits = 1; bits <= TABLE_MASK; ++bits) {
        u128 ratio = FACTORS[std::countr_zero(bits)];
        for (uint32_t rest = bits & (bits - 1); rest != 0; rest &= rest - 1)
            ratio = mul_shift128(ratio, FACTORS[std::countr_zero(rest)]);
        table[bits] = ratio;
    }
    return table;
}();

// The chain's value for 0 < abs_tick <= MAX_TICK: 2^128 / 1.0001^(abs_tick / 2) in Q128.128,
// below 2^128 and at least 2^64.
inline u128 product_chain(uint32_t abs_tick) {
    uint32_t rest = abs_tick >> TABLE_BITS;
    u128 ratio;
    if (const uint32_t low = abs_tick & TABLE_MASK; low != 0) {
        ratio = LOW_CHAIN[low];
    } else {
        ratio = FACTORS[TABLE_BITS + unsigned(std::countr_zero(rest))];
        rest &= rest - 1;
    }
    for (; rest != 0; rest &= rest - 1) ratio = mul_shift128(ratio, FACTORS[TABLE_BITS + unsigned(std::countr_zero(rest))]);
    return ratio;
}

// (2^256 − 1) / r into (q2, q1, q0) for 2^64 <= r < 2^128: the long division of the all-ones
// numerator, shifted like r to set r's top bit, one quotient limb per step.
inline void max_over(u128 r, uint64_t& q2, uint64_t& q1, uint64_t& q0) {
    const unsigned s = unsigned(std::countl_zero(uint64_t(r >> 64)));
    const uint64_t d1 = detail::shift_in(uint64_t(r >> 64), uint64_t(r), s), d0 = uint64_t(r) << s;
    const uint64_t v = detail::reciprocal_3by2(d1, d0);
    constexpr uint64_t ONES = ~uint64_t{0};
    uint64_t r1, r0;
    q2 = detail::div_3by2(ONES >> (63 - s) >> 1, ONES, ONES, d1, d0, v, r1, r0);
    q1 = detail::div_3by2(r1, r0, ONES, d1, d0, v, r1, r0);
    q0 = detail::div_3by2(r1, r0, ONES << s, d1, d0, v, r1, r0);
}

// Whether ratio(t) <= price for |t| <= MAX_TICK, without ratio(t)'s division and rounding:
// with c the chain's value and P = price·2^32, a negative tick's ratio ⌈c / 2^32⌉ is at most
// the price exactly when c <= P, and a positive tick's ⌈⌊(2^256 − 1) / c⌋ / 2^32⌉ exactly when
// ⌊(2^256 − 1) / c⌋ <= P, that is 2^256 − 1 < c·(P + 1).
inline bool tick_price_at_most(int32_t t, const typename U160::Limbs& price) {
    const uint64_t x0 = price[0] << 32, x1 = detail::shift_in(price[1], price[0], 32),
                   x2 = detail::shift_in(price[2], price[1], 32);
    if (t == 0) return x2 != 0;  // 2^128 <= P
    const u128 c = product_chain(t < 0 ? uint32_t(-t) : uint32_t(t));
    const uint64_t c1 = uint64_t(c >> 64), c0 = uint64_t(c);
    if (t < 0) return x2 != 0 || c1 < x1 || (c1 == x1 && c0 <= x0);
    // P + 1 does not carry: P's low 32 bits are zero.
    const uint64_t x[3] = {x0 | 1, x1, x2}, cl[2] = {c0, c1};
    uint64_t prod[5];
    detail::product<2, 3>(cl, x, prod);
    return prod[4] != 0;
}

// Ticks per unit of log2 of a square-root price: 1 / log2(√1.0001).
constexpr double TICKS_PER_OCTAVE = 13863.636746827590710391935699999653567056;

// How close to a whole number a tick estimate may come before the estimate alone no longer
// decides the tick (see get_tick_at_sqrt_ratio).
constexpr double TICK_MARGIN = 0x1p-10;

}  // namespace

Result<U160, Error> get_sqrt_ratio_at_tick(const I24& tick) {
    const int32_t t = tick.as<int32_t>();
    const uint32_t abs_tick = t < 0 ? uint32_t(-int64_t(t)) : uint32_t(t);
    if (abs_tick > uint32_t(MAX_TICK)) return Error("T");

    // ratio, as limbs (r2, r1, r0), starts at 2^128; the chain multiplies every set bit's factor
    // in, in bit order as published, and a positive tick takes the reciprocal.
    uint64_t r2 = 1, r1 = 0, r0 = 0;
    if (abs_tick != 0) {
        const u128 ratio = product_chain(abs_tick);
        if (t > 0) {
            max_over(ratio, r2, r1, r0);
        } else {
            r2 = 0;
            r1 = uint64_t(ratio >> 64);
            r0 = uint64_t(ratio);
        }
    }
    // Round up to the Q64.96 resolution: ratio >> 32, plus one when the bits shifted out are
    // not all zero.
    uint64_t o0, o1;
    const bool c0 = __builtin_add_overflow(detail::shift_in(r1, r0, 32), uint64_t((r0 << 32) != 0), &o0);
    const bool c1 = __builtin_add_overflow(detail::shift_in(r2, r1, 32), uint64_t(c0), &o1);
    const uint64_t o2 = (r2 >> 32) + c1;
    if (o2 >> 32) return Error(uint_conversion_error_text(160, false));
    return U160::from_limbs({o0, o1, o2});
}

// The tick is the greatest t with ratio(t) <= price (ratio = get_sqrt_ratio_at_tick, strictly
// increasing). Writing y(p) = log_√1.0001(p / 2^96), the exact tick coordinate of a price:
//
// - ratio(t) is 2^96·√1.0001^t up to a relative error below 2^-32 + 2^-59: its factors are the
//   exact ones rounded to the nearest unit of 2^-128 (relative error below 2^-90 each), each of
//   at most 20 truncations of a chain value that never drops below 2^64 costs at most 2^-64,
//   the division for positive ticks at most 2^-127, and the final rounding up of a price of at
//   least 2^32 at most 2^-32. So |y(ratio(t)) − t| < 2.4e-10 / ln √1.0001 < 5e-6 =: D.
// - x, the estimate below, differs from y(price) by less than 1e-9 =: E: the price's top 63
//   bits (truncation error below 2^-62 relative) round to a double (2^-53 relative) and scale by
//   a power of two exactly, so their log2 is off by less than 2e-16; log2 of a value in [1, 2)
//   is within a few units of 2^-53 (libm's log2 is within 1 ulp; allow 8); adding the integer
//   exponent, |sum| <= 64, rounds by at most 2^-48; scaling by TICKS_PER_OCTAVE (< 2^14) turns
//   that absolute error, below 5e-15, into 7e-11, and the constant's and the product's
//   roundings (2^-53 relative each, of a value below 2^20) add 2.4e-10. The floor and the
//   fraction are exact.
// - If frac(x) lies in [TICK_MARGIN, 1 − TICK_MARGIN] with TICK_MARGIN (~1e-3) > D + E, then
//   for c = ⌊x⌋: y(ratio(c)) < c + D < y(price) < c + 1 − D < y(ratio(c + 1)), so the tick is
//   c. Otherwise x is within TICK_MARGIN of a whole number n, the tick is n − 1 or n, and one
//   exact comparison decides: n when ratio(n) <= price.
//
// A price anywhere between two ticks' prices takes the first way with probability 1 − 2^-9; a
// price a few units above a tick's price, the second.
Result<I24, Error> get_tick_at_sqrt_ratio(const U160& sqrt_price_x96) {
    if (sqrt_price_x96 < MIN_SQRT_RATIO || sqrt_price_x96 >= MAX_SQRT_RATIO) return Error("R");
    const auto& p = sqrt_price_x96.limbs();
    // The top limb (the price is at least 2^32) and the one below it.
    uint64_t hi, lo;
    int base;
    if (p[2] != 0) {
        hi = p[2], lo = p[1], base = 128;
    } else if (p[1] != 0) {
        hi = p[1], lo = p[0], base = 64;
    } else {
        hi = p[0], lo = 0, base = 0;
    }
    const int lz = std::countl_zero(hi);
    const int msb = base + 63 - lz;
    // The price is top · 2^(msb − 62) up to the bits below, with top in [2^62, 2^63).
    const uint64_t top = detail::shift_in(hi, lo, unsigned(lz)) >> 1;
    const double mantissa = double(int64_t(top)) * 0x1p-62;
    const double x = (double(msb - 96) + std::log2(mantissa)) * TICKS_PER_OCTAVE;
    const int32_t c = int32_t(x) - int32_t(double(int32_t(x)) > x);  // ⌊x⌋
    const double frac = x - double(c);
    if (frac >= TICK_MARGIN && frac <= 1 - TICK_MARGIN) [[likely]]
        return I24(c);
    const int32_t n = std::clamp(c + int32_t(frac > 0.5), MIN_TICK, MAX_TICK);
    return I24(tick_price_at_most(n, p) ? n : n - 1);
}

}  // namespace orv::univ3
