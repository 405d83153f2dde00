#include "uniswap_v3/math/tick_math.hpp"

#include <bit>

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
inline u128 mul_shift128(u128 a, u128 b) {
    const uint64_t a0 = uint64_t(a), a1 = uint64_t(a >> 64);
    const uint64_t b0 = uint64_t(b), b1 = uint64_t(b >> 64);
    const u128 p00 = u128(a0) * b0, p01 = u128(a0) * b1, p10 = u128(a1) * b0, p11 = u128(a1) * b1;
    const u128 mid = (p00 >> 64) + uint64_t(p01) + uint64_t(p10);
    return p11 + (p01 >> 64) + (p10 >> 64) + (mid >> 64);
}

// (2^256 − 1) / r into (q2, q1, q0) for 2^64 <= r < 2^128 (the ratio of a tick of at most
// 887272 in magnitude is never below 2^64): the long division of the all-ones numerator,
// shifted like r to set r's top bit, one quotient limb per step.
inline void max_over(u128 r, uint64_t& q2, uint64_t& q1, uint64_t& q0) {
    const unsigned s = unsigned(std::countl_zero(uint64_t(r >> 64)));
    const uint64_t d1 = detail::shift_in(uint64_t(r >> 64), uint64_t(r), s), d0 = uint64_t(r) << s;
    constexpr uint64_t ONES = ~uint64_t{0};
    uint64_t r1, r0;
    q2 = detail::div_3by2(ONES >> (63 - s) >> 1, ONES, ONES, d1, d0, r1, r0);
    q1 = detail::div_3by2(r1, r0, ONES, d1, d0, r1, r0);
    q0 = detail::div_3by2(r1, r0, ONES << s, d1, d0, r1, r0);
}

}  // namespace

Result<U160, Error> get_sqrt_ratio_at_tick(const I24& tick) {
    const int32_t t = tick.as<int32_t>();
    const uint32_t abs_tick = t < 0 ? uint32_t(-int64_t(t)) : uint32_t(t);
    if (abs_tick > uint32_t(MAX_TICK)) return Error("T");

    // ratio, as limbs (r2, r1, r0), starts at 2^128, which times the first factor >> 128 is that
    // factor; every further set bit multiplies its factor in, in bit order as published.
    uint64_t r2 = 1, r1 = 0, r0 = 0;
    if (abs_tick != 0) {
        u128 ratio = FACTORS[std::countr_zero(abs_tick)];
        for (uint32_t rest = abs_tick & (abs_tick - 1); rest != 0; rest &= rest - 1)
            ratio = mul_shift128(ratio, FACTORS[std::countr_zero(rest)]);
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

Result<I24, Error> get_tick_at_sqrt_ratio(const U160& sqrt_price_x96) {
    if (sqrt_price_x96 < MIN_SQRT_RATIO || sqrt_price_x96 >= MAX_SQRT_RATIO) return Error("R");
    // ratio = price << 32, three limbs; its top bit msb is at least 64 since the price is at
    // least 2^32. Prices on both sides of 2^96 come in any order, so the two cases (msb above
    // or below 128) are selected without branches here and below.
    const auto& p = sqrt_price_x96.limbs();
    const uint64_t x0 = p[0] << 32, x1 = (p[1] << 32) | (p[0] >> 32), x2 = (p[2] << 32) | (p[1] >> 32);
    const uint64_t high = uint64_t{0} - uint64_t(x2 != 0);  // msb >= 128
    const uint64_t top = (x2 & high) | (x1 & ~high);
    const unsigned msb = unsigned(64 + (64 & high) + 63 - std::countl_zero(top));
    // r is ratio normalised to [2^127, 2^128): bits 64..191 of ratio << (191 − msb). It stays
    // there: each step squares it and keeps 127 (or, when the square reaches 2^255, 128)
    // fractional bits.
    const unsigned s = (191 - msb) % 64;
    const uint64_t a1 = (x2 & high) | (x1 & ~high), a0 = (x1 & high) | (x0 & ~high), a_1 = x0 & high;
    u128 r = (u128(detail::shift_in(a1, a0, s)) << 64) | detail::shift_in(a0, a_1, s);

    // log_2 = (msb − 128)·2^64 + frac, its fraction refined bit by bit: r = (r·r) >> 127, then
    // f = r >> 128 and r >>= f, together r = (r·r) >> (127 + f). f is whether r·r reaches 2^255,
    // that is whether r passes ⌊√2^255⌋; comparing r with that takes f off the path through
    // the multiplications.
    constexpr u128 SQRT_2_255 = k(0xb504f333f9de6484, 0x597d89b3754abe9f);
    uint64_t frac = 0;
    for (unsigned bit = 63; bit >= 50; --bit) {
        const uint64_t f = r > SQRT_2_255;
        frac |= f << bit;
        // The square's limbs t3..t1 (t0 never reaches the result): r1², r0² and twice r0·r1.
        const uint64_t r1 = uint64_t(r >> 64), r0 = uint64_t(r);
        const u128 p00 = u128(r0) * r0, p01 = u128(r0) * r1, p11 = u128(r1) * r1;
        uint64_t t1;
        const bool c1 = __builtin_add_overflow(uint64_t(p00 >> 64), uint64_t(p01) << 1, &t1);
        const u128 t32 = p11 + (p01 >> 63) + c1;
        // (t3, t2) is the square >> 128; one bit further down when f is 0. Selected with a mask:
        // f is a coin toss to a branch predictor.
        const uint64_t t3 = uint64_t(t32 >> 64), t2 = uint64_t(t32);
        const uint64_t keep = uint64_t{0} - f;
        const uint64_t next1 = (t3 & keep) | (((t3 << 1) | (t2 >> 63)) & ~keep);
        const uint64_t next0 = (t2 & keep) | (((t2 << 1) | (t1 >> 63)) & ~keep);
        r = (u128(next1) << 64) | next0;
    }

    // log_sqrt10001 = log_2 · 255738958999603826347141: |log_2| < 2^72 and the factor is below
    // 2^78, so the magnitude's product has three limbs; the sign is applied as two's complement
    // over those three limbs, which hold every value of this range.
    constexpr u128 LOG_SQRT10001_MUL = U128::parse("255738958999603826347141")->as_u128();
    constexpr u128 TICK_LOW_OFFSET = U128::parse("3402992956809132418596140100660247210")->as_u128();
    constexpr u128 TICK_HI_OFFSET = U128::parse("291339464771989622907027621153398088495")->as_u128();
    const __int128 log_2 = __int128(int64_t(msb) - 128) * (__int128(1) << 64) + frac;
    const uint64_t negative = uint64_t(log_2 >> 127);  // all ones or zero
    const u128 magnitude = negative ? u128(-log_2) : u128(log_2);
    const uint64_t m1 = uint64_t(magnitude >> 64), m0 = uint64_t(magnitude);
    const uint64_t k1 = uint64_t(LOG_SQRT10001_MUL >> 64), k0 = uint64_t(LOG_SQRT10001_MUL);
    const u128 p0 = u128(m0) * k0;
    const u128 p1 = u128(m0) * k1 + u128(m1) * k0 + (p0 >> 64);  // m1 < 2^8 and k1 < 2^14
    uint64_t t0, t1;  // the product's limbs, negated when log_2 is: (product ^ negative) + 1
    const bool c0 = __builtin_add_overflow(uint64_t(p0) ^ negative, negative & 1, &t0);
    const bool c1 = __builtin_add_overflow(uint64_t(p1) ^ negative, uint64_t(c0), &t1);
    const uint64_t t2 = ((uint64_t(p1 >> 64) + m1 * k1) ^ negative) + c1;
    // The ticks are (log_sqrt10001 − TICK_LOW_OFFSET) >> 128 and (log_sqrt10001 + TICK_HI_OFFSET)
    // >> 128 (arithmetic): the top limb after the borrow or carry out of the low 128 bits.
    const u128 low = (u128(t1) << 64) | t0;
    const int64_t tick_low = int64_t(t2 - uint64_t(low < TICK_LOW_OFFSET));
    const int64_t tick_hi = int64_t(t2 + uint64_t(low + TICK_HI_OFFSET < low));
    constexpr int64_t I24_LIMIT = int64_t{1} << 23;
    if (tick_low < -I24_LIMIT || tick_low >= I24_LIMIT || tick_hi < -I24_LIMIT || tick_hi >= I24_LIMIT)
        return Error(uint_conversion_error_text(24, true));
    if (tick_low == tick_hi) return I24(tick_low);
    auto at_hi = get_sqrt_ratio_at_tick(I24(tick_hi));
    if (!at_hi) return std::move(at_hi).error();
    return I24(*at_hi <= sqrt_price_x96 ? tick_hi : tick_low);
}

}  // namespace orv::univ3
