// Products and long division on raw 64-bit limbs for the pool arithmetic (included by its
// sources only).
//
// Numbers are little-endian limb arrays; a 512-bit product has at most eight limbs. The
// division keeps its running remainder in registers and takes each quotient limb from one
// hardware division of the remainder's top limbs by the divisor's top limb, corrected by the
// divisor's second limb (Knuth's algorithm D, with the estimate taken over three limbs); a
// divisor known at compile time divides by multiplying with its reciprocal instead (Möller and
// Granlund, "Improved division by invariant integers", 2011).
//
//   uint64_t p[8];
//   const int m = multiply(a, b, p);                   // a·b, m significant limbs
//   auto q = divide_checked(p, m, d, /*round_up=*/true); // ⌈a·b / d⌉ or Overflow
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <utility>

#include "base/result.hpp"
#include "base/uint/uint.hpp"
#include "uniswap_v3/math/error.hpp"

namespace orv::univ3::detail {

using u128 = unsigned __int128;

// The top limb of (hi·2^64 + lo) << s for 0 <= s < 64 (lo's bits shifted in; none for s = 0).
constexpr uint64_t shift_in(uint64_t hi, uint64_t lo, unsigned s) noexcept {
    return (hi << s) | ((lo >> 1) >> (63 - s));
}

// Number of significant limbs of x (0 for zero).
constexpr int limb_count(const U256& x) noexcept {
    const auto& l = x.limbs();
    return l[3] ? 4 : l[2] ? 3 : l[1] ? 2 : l[0] ? 1 : 0;
}

// The lower and the higher of two prices, and their distance as three limbs: the generic
// comparison and subtraction loop over limbs one at a time.
struct PriceRange {
    const U160* low;
    const U160* high;
    uint64_t distance[3];
};

inline PriceRange price_range(const U160& x, const U160& y) noexcept {
    const auto& xl = x.limbs();
    const auto& yl = y.limbs();
    // y − x; a borrow out means x is the higher, and the distance is the negation.
    uint64_t d0, d1, d2;
    const bool b0 = __builtin_sub_overflow(yl[0], xl[0], &d0);
    bool b1 = __builtin_sub_overflow(yl[1], xl[1], &d1);
    b1 |= __builtin_sub_overflow(d1, uint64_t(b0), &d1);
    bool b2 = __builtin_sub_overflow(yl[2], xl[2], &d2);
    b2 |= __builtin_sub_overflow(d2, uint64_t(b1), &d2);
    if (!b2) return {&x, &y, {d0, d1, d2}};
    // x − y = 2^192 − (y − x) over three limbs.
    const uint64_t n0 = uint64_t{0} - d0;
    const uint64_t n1 = ~d1 + uint64_t(d0 == 0);
    const uint64_t n2 = ~d2 + uint64_t((d0 | d1) == 0);
    return {&y, &x, {n0, n1, n2}};
}

// ---- products ---------------------------------------------------------------------------------

// The full product of an NA-limb and an NB-limb number into p[0..NA + NB).
template <int NA, int NB>
constexpr void product(const uint64_t* a, const uint64_t* b, uint64_t* p) noexcept {
#pragma GCC unroll 8
    for (int i = 0; i < NA + NB; ++i) p[i] = 0;
#pragma GCC unroll 4
    for (int i = 0; i < NA; ++i) {
        uint64_t carry = 0;
#pragma GCC unroll 4
        for (int j = 0; j < NB; ++j) {
            const u128 t = u128(a[i]) * b[j] + p[i + j] + carry;
            p[i + j] = uint64_t(t);
            carry = uint64_t(t >> 64);
        }
        p[i + NB] = carry;
    }
}

// a·b into p[0..8); returns how many limbs are significant (0 for a zero product).
inline int multiply(const U256& a, const U256& b, uint64_t* p) noexcept {
    int na = limb_count(a), nb = limb_count(b);
    const uint64_t* al = a.limbs().data();
    const uint64_t* bl = b.limbs().data();
    for (int i = 0; i < 8; ++i) p[i] = 0;
    if (na == 0 || nb == 0) return 0;
    if (na > nb) {  // fewer rows
        std::swap(na, nb);
        std::swap(al, bl);
    }
    for (int i = 0; i < na; ++i) {
        uint64_t carry = 0;
        for (int j = 0; j < nb; ++j) {
            const u128 t = u128(al[i]) * bl[j] + p[i + j] + carry;
            p[i + j] = uint64_t(t);
            carry = uint64_t(t >> 64);
        }
        p[i + nb] = carry;
    }
    const int m = na + nb;
    return p[m - 1] ? m : m - 1;
}

// x·2^96 for a K-limb number x into out[0..K + 2).
template <int K>
constexpr void shift_left_96(const uint64_t* x, uint64_t* out) noexcept {
    out[0] = 0;
    out[1] = x[0] << 32;
    for (int i = 2; i <= K; ++i) out[i] = (x[i - 1] << 32) | (x[i - 2] >> 32);
    out[K + 1] = x[K - 1] >> 32;
}

// liquidity·x·2^96 for a 160-bit x, as seven limbs (at most 384 bits). Prices are mostly below
// 2^128, where two-limb factors save a third of the multiplications.
inline std::array<uint64_t, 7> liquidity_x96_times(const U128& liquidity, const uint64_t* x) {
    std::array<uint64_t, 7> out{};
    if (x[2] == 0) {
        uint64_t p[4];
        product<2, 2>(liquidity.limbs().data(), x, p);
        shift_left_96<4>(p, out.data());
    } else {
        uint64_t p[5];
        product<2, 3>(liquidity.limbs().data(), x, p);
        shift_left_96<5>(p, out.data());
    }
    return out;
}

inline std::array<uint64_t, 7> liquidity_x96_times(const U128& liquidity, const U160& x) {
    return liquidity_x96_times(liquidity, x.limbs().data());
}

// ---- division steps ---------------------------------------------------------------------------

// ⌊(2^128 − 1) / d⌋ − 2^64 for a limb d with its top bit set.
constexpr uint64_t reciprocal_2by1(uint64_t d) noexcept {
    uint64_t unused;
    return uint_detail::div_2by1(~d, ~uint64_t{0}, d, unused);
}

// ⌊(u1·2^64 + u0) / d⌋ for u1 < d, d with its top bit set and v = reciprocal_2by1(d): two
// multiplications instead of a hardware division.
constexpr uint64_t div_2by1(uint64_t u1, uint64_t u0, uint64_t d, uint64_t v, uint64_t& rem) noexcept {
    const u128 qq = u128(v) * u1 + ((u128(u1) << 64) | u0);
    uint64_t q = uint64_t(qq >> 64) + 1;
    const uint64_t q0 = uint64_t(qq);
    uint64_t r = u0 - q * d;
    // The quotient is one too large about half of the time: a mask, not a branch.
    const uint64_t over = uint64_t{0} - uint64_t(r > q0);
    q += over;
    r += d & over;
    if (r >= d) [[unlikely]] {
        ++q;
        r -= d;
    }
    rem = r;
    return q;
}

// ⌊(u2·2^128 + u1·2^64 + u0) / (d1·2^64 + d0)⌋ for (u2, u1) < (d1, d0) and d1 with its top bit
// set; the remainder goes to (r1, r0). The hardware division of the two top limbs by d1 gives
// the quotient or at most two more (Knuth's theorem B), which the low limbs correct. Limbs stay
// 64-bit values here: 128-bit temporaries make compilers shuttle them through memory.
inline uint64_t div_3by2(uint64_t u2, uint64_t u1, uint64_t u0, uint64_t d1, uint64_t d0, uint64_t& r1,
                         uint64_t& r0) noexcept {
    uint64_t q, r_top;
    if (u2 >= d1) [[unlikely]] {
        // u2 == d1: the estimate is 2^64 − 1, and when the top limbs' remainder u1 + d1 passes
        // 2^64 it is exact.
        q = ~uint64_t{0};
        if (__builtin_add_overflow(u1, d1, &r_top)) {
            const u128 p = u128(q) * d0;
            r1 = r_top - uint64_t(p >> 64) - (u0 < uint64_t(p));
            r0 = u0 - uint64_t(p);
            return q;
        }
    } else {
        q = uint_detail::div_2by1(u2, u1, d1, r_top);
    }
    // (r_top, u0) − q·d0, negative when the estimate is too large.
    const u128 p = u128(q) * d0;
    uint64_t lo, hi;
    const bool b0 = __builtin_sub_overflow(u0, uint64_t(p), &lo);
    const bool b1 = __builtin_sub_overflow(r_top, uint64_t(p >> 64), &hi);
    const bool b2 = __builtin_sub_overflow(hi, uint64_t(b0), &hi);
    // Negative: add the divisor back once (a mask: this depends on the data like a coin toss),
    // and once more in the rare case that the first does not carry out.
    const uint64_t negative = uint64_t{0} - uint64_t(b1 | b2);
    q += negative;
    const bool c0 = __builtin_add_overflow(lo, d0 & negative, &lo);
    const bool c1 = __builtin_add_overflow(hi, d1 & negative, &hi);
    const bool c2 = __builtin_add_overflow(hi, uint64_t(c0), &hi);
    if (negative & (uint64_t(c1 | c2) - 1)) [[unlikely]] {
        --q;
        const bool c = __builtin_add_overflow(lo, d0, &lo);
        hi += d1 + c;
    }
    r1 = hi;
    r0 = lo;
    return q;
}

// ⌊(2^192 − 1) / (d1·2^64 + d0)⌋ − 2^64 for d1 with its top bit set: the reciprocal that lets
// each quotient limb below come from multiplications (Möller and Granlund, "Improved division by
// invariant integers", 2011, algorithm 6). One hardware division serves all three limbs.
inline uint64_t reciprocal_3by2(uint64_t d1, uint64_t d0) noexcept {
    uint64_t v = reciprocal_2by1(d1);
    uint64_t p = d1 * v + d0;
    if (p < d0) {
        --v;
        if (p >= d1) {
            --v;
            p -= d1;
        }
        p -= d1;
    }
    const u128 t = u128(v) * d0;
    const uint64_t t1 = uint64_t(t >> 64), t0 = uint64_t(t);
    p += t1;
    if (p < t1) {
        --v;
        if (p > d1 || (p == d1 && t0 >= d0)) --v;
    }
    return v;
}

// ⌊(u2·2^128 + u1·2^64 + u0) / (d1·2^64 + d0)⌋ for (u2, u1) < (d1, d0), d1 with its top bit set
// and v = reciprocal_3by2(d1, d0); the remainder goes to (r1, r0) (algorithm 5 of the same paper).
inline uint64_t div_3by2(uint64_t u2, uint64_t u1, uint64_t u0, uint64_t d1, uint64_t d0, uint64_t v,
                         uint64_t& r1, uint64_t& r0) noexcept {
    const u128 qq = u128(v) * u2 + ((u128(u2) << 64) | u1);
    uint64_t q = uint64_t(qq >> 64);
    const uint64_t q_low = uint64_t(qq);
    const u128 d = (u128(d1) << 64) | d0;
    u128 r = ((u128(u1 - q * d1) << 64) | u0) - u128(d0) * q - d;
    ++q;
    // The estimate is one too large about half of the time: a mask, not a branch.
    const uint64_t over = uint64_t{0} - uint64_t(uint64_t(r >> 64) >= q_low);
    q += over;
    r += d & ((u128(over) << 64) | over);
    if (r >= d) [[unlikely]] {
        ++q;
        r -= d;
    }
    r1 = uint64_t(r >> 64);
    r0 = uint64_t(r);
    return q;
}

// A one-limb divisor prepared once, at compile time where it is a constant: normalised, with
// its reciprocal.
class LimbDivisor {
public:
    constexpr explicit LimbDivisor(uint64_t d) noexcept
        : shift_(unsigned(std::countl_zero(d))), dn_(d << shift_), inv_(reciprocal_2by1(dn_)) {}

    // ⌊u / d⌋ into q[0..4) for u[0..m) (m <= 8) whose quotient fits 256 bits; returns u mod d.
    constexpr uint64_t divide(const uint64_t* u, int m, uint64_t* q) const noexcept {
        for (int i = 0; i < 4; ++i) q[i] = 0;
        if (m == 0) return 0;
        const unsigned s = shift_;
        uint64_t rem = shift_in(0, u[m - 1], s);
        for (int j = m - 1; j >= 0; --j) {
            const uint64_t qj = div_2by1(rem, shift_in(u[j], j > 0 ? u[j - 1] : 0, s), dn_, inv_, rem);
            if (j < 4) q[j] = qj;
        }
        return rem >> s;
    }

private:
    unsigned shift_;
    uint64_t dn_;
    uint64_t inv_;
};

// ---- long division ----------------------------------------------------------------------------

// One quotient limb qj = ⌊w / dn⌋ of the (N + 1)-limb window w, whose top N limbs are below the
// normalised N-limb divisor dn (N >= 3); w becomes the remainder, its top limb zero.
template <int N>
[[gnu::always_inline]] inline uint64_t long_division_step(uint64_t* w, const uint64_t* dn) noexcept {
    const uint64_t d1 = dn[N - 1], d0 = dn[N - 2];
    // w[0..K) −= q·dn[0..K), returning the limb still to subtract at w[K].
    const auto sub_mul = [w, dn](int k, uint64_t q) {
        uint64_t carry = 0;
        for (int i = 0; i < k; ++i) {
            const u128 p = u128(q) * dn[i] + carry;
            const uint64_t lo = uint64_t(p);
            carry = uint64_t(p >> 64) + (w[i] < lo);
            w[i] -= lo;
        }
        return carry;
    };
    if (w[N] == d1 && w[N - 1] == d0) [[unlikely]] {
        // The top two limbs equal the divisor's: the quotient limb is 2^64 − 1.
        const uint64_t q = ~uint64_t{0};
        w[N] -= sub_mul(N, q);
        return q;
    }
    // The top three limbs over the top two of the divisor give the quotient limb exactly or one
    // too large, which the borrow out of the lower limbs shows.
    uint64_t r1, r0;
    uint64_t q = div_3by2(w[N], w[N - 1], w[N - 2], d1, d0, r1, r0);
    const uint64_t c = sub_mul(N - 2, q);
    const uint64_t b0 = r0 < c;
    r0 -= c;
    const uint64_t b1 = r1 < b0;
    r1 -= b0;
    w[N - 2] = r0;
    w[N - 1] = r1;
    w[N] = 0;
    if (b1) [[unlikely]] {
        // One too large: add the divisor back; the carry out cancels the borrow.
        --q;
        uint64_t carry = 0;
        for (int i = 0; i < N; ++i) {
            const u128 t = u128(w[i]) + dn[i] + carry;
            w[i] = uint64_t(t);
            carry = uint64_t(t >> 64);
        }
    }
    return q;
}

// ⌊u / d⌋ into q[0..m − N] for an N-limb d (top limb not zero) and u[0..m), m >= N; returns
// whether a remainder is left (no caller needs its value).
template <int N>
[[gnu::always_inline]] inline bool divide_n(const uint64_t* u, int m, const uint64_t* d, uint64_t* q) noexcept {
    if constexpr (N == 1) {
        uint64_t rem = 0;
        for (int j = m - 1; j >= 0; --j) q[j] = uint_detail::div_2by1(rem, u[j], d[0], rem);
        return rem != 0;
    } else {
        // Both shifted left until the divisor's top bit is set; limb m of the numerator takes the
        // bits shifted out, so that the remainder starts below the divisor. The remainder is zero
        // exactly when the shifted one is.
        const unsigned s = unsigned(std::countl_zero(d[N - 1]));
        const auto limb = [u, s](int i) { return shift_in(u[i], i > 0 ? u[i - 1] : 0, s); };
        if constexpr (N == 2) {
            const uint64_t d1 = shift_in(d[1], d[0], s), d0 = d[0] << s;
            uint64_t r1 = shift_in(0, u[m - 1], s), r0 = limb(m - 1);
            int j = m - 2;
            if (r1 == 0 && r0 < d1) {
                // The top quotient limb is zero (often so: the quotient is mostly shorter than
                // the limb counts allow): one division step less.
                q[j] = 0;
                r1 = r0;
                r0 = limb(j);
                --j;
            }
            for (; j >= 0; --j) q[j] = div_3by2(r1, r0, limb(j), d1, d0, r1, r0);
            return (r1 | r0) != 0;
        } else {
            uint64_t dn[N];
            dn[0] = d[0] << s;
            for (int i = 1; i < N; ++i) dn[i] = shift_in(d[i], d[i - 1], s);
            uint64_t rem[N];
            rem[N - 1] = shift_in(0, u[m - 1], s);
            for (int i = 0; i < N - 1; ++i) rem[i] = limb(m - N + 1 + i);
            int j = m - N;
            if (rem[N - 1] == 0 && rem[N - 2] < dn[N - 1]) {
                // The top quotient limb is zero, as above.
                q[j] = 0;
                for (int i = N - 1; i > 0; --i) rem[i] = rem[i - 1];
                rem[0] = limb(j);
                --j;
            }
            for (; j >= 0; --j) {
                // The window: the next numerator limb below the remainder.
                uint64_t w[N + 1];
                w[0] = limb(j);
                for (int i = 0; i < N; ++i) w[i + 1] = rem[i];
                q[j] = long_division_step<N>(w, dn);
                for (int i = 0; i < N; ++i) rem[i] = w[i];
            }
            uint64_t any = 0;
            for (int i = 0; i < N; ++i) any |= rem[i];
            return any != 0;
        }
    }
}

// ⌊u / d⌋ into q for u[0..m) (m <= 8) whose quotient fits 256 bits and d != 0; returns whether
// a remainder is left.
inline bool divide(const uint64_t* u, int m, const U256& d, typename U256::Limbs& q) noexcept {
    while (m > 0 && u[m - 1] == 0) --m;
    const int n = limb_count(d);
    uint64_t ql[8] = {};
    bool remainder;
    if (m < n) {
        remainder = m > 0;
    } else {
        const uint64_t* dl = d.limbs().data();
        switch (n) {
            case 1: remainder = divide_n<1>(u, m, dl, ql); break;
            case 2: remainder = divide_n<2>(u, m, dl, ql); break;
            case 3: remainder = divide_n<3>(u, m, dl, ql); break;
            default: remainder = divide_n<4>(u, m, dl, ql); break;
        }
    }
    for (int i = 0; i < 4; ++i) q[i] = ql[i];
    return remainder;
}

// x + carry (0 or 1) modulo 2^256, limb by limb: the limbs were just stored one at a time, and
// reading them back whole (as the generic addition's copies do) stalls until the stores retire.
inline U256 plus(const typename U256::Limbs& x, bool carry) noexcept {
    uint64_t o0, o1, o2;
    const bool c0 = __builtin_add_overflow(x[0], uint64_t(carry), &o0);
    const bool c1 = __builtin_add_overflow(x[1], uint64_t(c0), &o1);
    const bool c2 = __builtin_add_overflow(x[2], uint64_t(c1), &o2);
    return U256::from_limbs({o0, o1, o2, x[3] + c2});
}

// A copy of x read limb by limb, for a value a called function has just stored limb by limb:
// copied whole, it is read 16 bytes at a time, which waits until those stores have retired.
template <class T>
[[gnu::always_inline]] inline T reload(const T& x) noexcept {
    typename T::Limbs l;
#pragma GCC unroll 4
    for (unsigned i = 0; i < l.size(); ++i) l[i] = x.limb(i);
    return T::from_limbs(l);
}

// floor, or floor + 1 when round_up and the division left a remainder; Overflow when that
// passes 2^256 − 1.
inline Result<U256, UniswapV3MathError> rounded(const typename U256::Limbs& floor, bool remainder,
                                                bool round_up) noexcept {
    const bool up = round_up && remainder;
    if (up && (floor[0] & floor[1] & floor[2] & floor[3]) == ~uint64_t{0}) return UniswapV3MathError::overflow();
    return plus(floor, up);
}

// ⌊u / d⌋, or ⌈u / d⌉ when round_up, for u[0..m) (m <= 8) and d != 0; Overflow when the result
// needs more than 256 bits.
inline Result<U256, UniswapV3MathError> divide_checked(const uint64_t* u, int m, const U256& d,
                                                       bool round_up) noexcept {
    // The quotient fits 256 bits exactly when u's upper half is below d.
    if (m > 4) {
        const auto& dl = d.limbs();
        for (int i = 3; i >= 0; --i) {
            const uint64_t hi = 4 + i < m ? u[4 + i] : 0;
            if (hi != dl[i]) {
                if (hi > dl[i]) return UniswapV3MathError::overflow();
                break;
            }
            if (i == 0) return UniswapV3MathError::overflow();  // equal
        }
    }
    typename U256::Limbs q;
    const bool remainder = divide(u, m, d, q);
    return rounded(q, remainder, round_up);
}

// ⌊u / d⌋, or ⌈u / d⌉ when round_up, for u[0..m) (m <= 8) and d != 0 where the caller knows the
// result fits 256 bits.
inline U256 quotient(const uint64_t* u, int m, const U256& d, bool round_up) noexcept {
    typename U256::Limbs q;
    const bool remainder = divide(u, m, d, q);
    return plus(q, round_up && remainder);
}

// ⌊a·b / d⌋, or ⌈a·b / d⌉ when round_up, for d != 0; Overflow when the result needs more than
// 256 bits.
inline Result<U256, UniswapV3MathError> mul_div(const U256& a, const U256& b, const U256& d,
                                                bool round_up) noexcept {
    uint64_t p[8];
    const int m = multiply(a, b, p);
    const auto& dl = d.limbs();
    const int n = limb_count(d);  // d != 0
    const uint64_t top = dl[n - 1];
    uint64_t below_top = 0;
    for (int i = 0; i < n - 1; ++i) below_top |= dl[i];
    if ((below_top | (top & (top - 1))) == 0) {
        // d = 2^k (such as Q96 or Q128): the product shifted right by k, whole limbs first.
        const unsigned w = unsigned(n - 1), s = unsigned(std::countr_zero(top));
        // Bits from 256 + k on would be the quotient's above 256.
        if ((p[4 + w] >> s) != 0) return UniswapV3MathError::overflow();
        for (unsigned i = 5 + w; i < 8; ++i)
            if (p[i] != 0) return UniswapV3MathError::overflow();
        uint64_t dropped = p[w] << (63 - s) << 1;  // the bits of limb w below k
        for (unsigned i = 0; i < w; ++i) dropped |= p[i];
        typename U256::Limbs q;
        for (unsigned i = 0; i < 4; ++i) q[i] = (p[w + i] >> s) | (p[w + i + 1] << (63 - s) << 1);
        return rounded(q, dropped != 0, round_up);
    }
    return divide_checked(p, m, d, round_up);
}

// ---- token amounts between two prices ----------------------------------------------------------
// Inline here so that the swap step keeps them in registers; the public forms in
// sqrt_price_math.cpp add the checks.

// liquidity·(high − low) / 2^96, rounded up or down: the product has at most 288 bits, so the
// quotient always fits; the bits above 96 are the quotient, the 96 below the remainder.
inline U256 amount1_delta(const PriceRange& range, const U128& liquidity, bool round_up) noexcept {
    uint64_t p[5];
    product<2, 3>(liquidity.limbs().data(), range.distance, p);
    const uint64_t up = uint64_t(round_up && (p[0] != 0 || (p[1] << 32) != 0));
    uint64_t o0, o1, o2;
    const bool c0 = __builtin_add_overflow(shift_in(p[2], p[1], 32), up, &o0);
    const bool c1 = __builtin_add_overflow(shift_in(p[3], p[2], 32), uint64_t(c0), &o1);
    const bool c2 = __builtin_add_overflow(shift_in(p[4], p[3], 32), uint64_t(c1), &o2);
    return U256::from_limbs({o0, o1, o2, (p[4] >> 32) + c2});
}

// liquidity·2^96·(high − low) / (high·low), rounded up or down, for a lower price above zero.
// The published form divides numerator1·numerator2 by b, then by a. For whole numbers
// ⌈⌈x / b⌉ / a⌉ = ⌈x / (a·b)⌉ and ⌊⌊x / b⌋ / a⌋ = ⌊x / (a·b)⌋, and the first quotient
// numerator1·(b − a) / b stays below numerator1 < 2^224, so it never overflows: while a·b fits
// 256 bits (always when both prices are below 2^128), one division gives the amount.
[[gnu::always_inline]] inline U256 amount0_delta(const PriceRange& range, const U128& liquidity,
                                                 bool round_up) noexcept {
    const U160& a = *range.low;
    const U160& b = *range.high;
    const auto x = liquidity_x96_times(liquidity, range.distance);
    uint64_t ab[6];
    if (b.limb(2) == 0) {
        product<2, 2>(a.limbs().data(), b.limbs().data(), ab);
        return quotient(x.data(), 7, U256::from_limbs({ab[0], ab[1], ab[2], ab[3]}), round_up);
    }
    product<3, 3>(a.limbs().data(), b.limbs().data(), ab);
    if ((ab[4] | ab[5]) == 0)
        return quotient(x.data(), 7, U256::from_limbs({ab[0], ab[1], ab[2], ab[3]}), round_up);
    const U256 first = quotient(x.data(), 7, U256(b), round_up);
    return quotient(first.limbs().data(), 4, U256(a), round_up);
}

}  // namespace orv::univ3::detail
