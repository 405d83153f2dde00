#include "uniswap_v3/math/tick_math.hpp"

#include <bit>
#include <optional>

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

// (2^256 − 1) / r for 2^64 <= r < 2^128 (the ratio of a tick of at most 887272 in magnitude is
// never below 2^64): the long division of the all-ones numerator, shifted like r to set r's top
// bit, one quotient limb per step.
U256 max_over(u128 r) {
    const unsigned s = unsigned(std::countl_zero(uint64_t(r >> 64)));
    const uint64_t d1 = detail::shift_in(uint64_t(r >> 64), uint64_t(r), s), d0 = uint64_t(r) << s;
    constexpr uint64_t ONES = ~uint64_t{0};
    uint64_t r1, r0;
    const uint64_t q2 = detail::div_3by2(ONES >> (63 - s) >> 1, ONES, ONES, d1, d0, r1, r0);
    const uint64_t q1 = detail::div_3by2(r1, r0, ONES, d1, d0, r1, r0);
    const uint64_t q0 = detail::div_3by2(r1, r0, ONES << s, d1, d0, r1, r0);
    return U256::from_limbs({q0, q1, q2, 0});
}

}  // namespace

Result<U160, Error> get_sqrt_ratio_at_tick(const I24& tick) {
    const int32_t t = tick.as<int32_t>();
    const uint32_t abs_tick = t < 0 ? uint32_t(-int64_t(t)) : uint32_t(t);
    if (abs_tick > uint32_t(MAX_TICK)) return Error("T");

    // ratio starts at 2^128, which times the first factor >> 128 is that factor; every further
    // set bit multiplies its factor in, in bit order as published.
    U256 r = U256(uint64_t{1}) << 128;
    if (abs_tick != 0) {
        u128 ratio = FACTORS[std::countr_zero(abs_tick)];
        for (uint32_t rest = abs_tick & (abs_tick - 1); rest != 0; rest &= rest - 1)
            ratio = mul_shift128(ratio, FACTORS[std::countr_zero(rest)]);
        r = U256(ratio);
    }
    if (t > 0) r = max_over(r.as_u128());
    // Round up to the Q64.96 resolution.
    U256 out = r >> 32;
    if (r.limb(0) & 0xffffffffu) out += 1;
    auto price = checked_cast<U160>(out);
    if (!price) return Error(uint_conversion_error_text(160, false));
    return *price;
}

Result<I24, Error> get_tick_at_sqrt_ratio(const U160& sqrt_price_x96) {
    if (sqrt_price_x96 < MIN_SQRT_RATIO || sqrt_price_x96 >= MAX_SQRT_RATIO) return Error("R");
    const U256 ratio = U256(sqrt_price_x96) << 32;
    const unsigned msb = ratio.bit_len() - 1;
    // r is normalised to [2^127, 2^128) and stays there: each step squares it, keeps 127 (or,
    // when the square reaches 2^256 / 2, 128) fractional bits, so it always fits 128 bits.
    const U256 r0 = msb >= 128 ? ratio >> (msb - 127) : ratio << (127 - msb);
    u128 r = r0.as_u128();

    // log_2 = (msb − 128)·2^64 + frac, its fraction refined bit by bit.
    uint64_t frac = 0;
    for (unsigned bit = 63; bit >= 50; --bit) {
        // (r·r) >> 127, then f = that >> 128 and r >>= f: together (r·r) >> (127 + f).
        const uint64_t r0l = uint64_t(r), r1 = uint64_t(r >> 64);
        const u128 p00 = u128(r0l) * r0l, p01 = u128(r0l) * r1, p11 = u128(r1) * r1;
        const u128 mid = (p00 >> 64) + uint64_t(p01) + uint64_t(p01);
        const u128 hi = p11 + (p01 >> 64) + (p01 >> 64) + (mid >> 64);
        const uint64_t f = uint64_t(hi >> 127);
        frac |= f << bit;
        // r = f ? hi : (hi << 1) | (the next bit), selected with a mask: f is a coin toss to a
        // branch predictor.
        const uint64_t keep = uint64_t{0} - f;
        const uint64_t h1 = uint64_t(hi >> 64), h0 = uint64_t(hi);
        const uint64_t s1 = (h1 << 1) | (h0 >> 63), s0 = (h0 << 1) | (uint64_t(mid) >> 63);
        r = (u128((h1 & keep) | (s1 & ~keep)) << 64) | ((h0 & keep) | (s0 & ~keep));
    }

    // log_sqrt10001 = log_2 · 255738958999603826347141 as a 256-bit two's complement value: the
    // magnitude of log_2 (below 2^72) times the constant, then the sign.
    static constexpr U128 LOG_SQRT10001_MUL = *U128::parse("255738958999603826347141");
    static constexpr U256 TICK_LOW_OFFSET = *U256::parse("3402992956809132418596140100660247210");
    static constexpr U256 TICK_HI_OFFSET = *U256::parse("291339464771989622907027621153398088495");
    const bool negative = msb < 128;
    const u128 whole = negative ? u128(128 - msb) : u128(msb - 128);
    const u128 magnitude = negative ? (whole << 64) - frac : (whole << 64) + frac;
    U256 log_sqrt10001 = widening_mul(U128(magnitude), LOG_SQRT10001_MUL);
    if (negative) log_sqrt10001 = -log_sqrt10001;
    // The ticks are these shifted right by 128 (arithmetically): limb 2 read as a signed value,
    // which limb 3 only extends.
    const auto tick_of = [](const U256& v) -> std::optional<I24> {
        const int64_t t = int64_t(v.limb(2));
        if (v.limb(3) != uint64_t(t >> 63)) return std::nullopt;
        return checked_cast<I24>(t);
    };
    const auto tick_low = tick_of(log_sqrt10001 - TICK_LOW_OFFSET);
    const auto tick_hi = tick_of(log_sqrt10001 + TICK_HI_OFFSET);
    if (!tick_low || !tick_hi) return Error(uint_conversion_error_text(24, true));
    if (*tick_low == *tick_hi) return *tick_low;
    auto at_hi = get_sqrt_ratio_at_tick(*tick_hi);
    if (!at_hi) return std::move(at_hi).error();
    return *at_hi <= sqrt_price_x96 ? *tick_hi : *tick_low;
}

}  // namespace orv::univ3
