// Division of numbers of up to 512 bits by a 256-bit divisor prepared once.
//
// Internal to the pool arithmetic (included by its sources only). Preparing a divisor shifts it
// so that its top bit is set and computes the reciprocal of its top limbs with one hardware
// division; every quotient limb after that costs a few multiplications (the division by
// invariant integers of Möller and Granlund, "Improved division by invariant integers", 2011)
// instead of a hardware division and the correction loop of the textbook long division. A
// power of two divides by shifting.
//
//   constexpr Divisor ONE_MILLION(U256(1000000));      // prepared at compile time
//   U256 q, r;
//   if (!mul_div_floor(a, b, ONE_MILLION, q, r)) ...    // quotient beyond 256 bits
#pragma once

#include <bit>
#include <cstdint>

#include "base/result.hpp"
#include "base/uint/uint.hpp"
#include "uniswap_v3/math/error.hpp"

namespace orv::univ3::detail {

using u128 = unsigned __int128;

// The top limb of (hi·2^64 + lo) << s for 0 <= s < 64 (lo's bits shifted in; none for s = 0).
constexpr uint64_t shift_in(uint64_t hi, uint64_t lo, unsigned s) noexcept {
    return (hi << s) | ((lo >> 1) >> (63 - s));
}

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
// set; the remainder goes to rem. The hardware division of the two top limbs by d1 gives the
// quotient or at most two more (Knuth's theorem B), which the low limbs correct.
inline uint64_t div_3by2(uint64_t u2, uint64_t u1, uint64_t u0, uint64_t d1, uint64_t d0, u128& rem) noexcept {
    uint64_t q, r_top;
    if (u2 >= d1) [[unlikely]] {
        // u2 == d1: the estimate is 2^64 − 1, and when the top limbs' remainder u1 + d1 passes
        // 2^64 it is exact.
        q = ~uint64_t{0};
        const u128 top = u128(u1) + d1;
        r_top = uint64_t(top);
        if (top >> 64) {
            rem = ((u128(r_top) << 64) | u0) - u128(q) * d0;
            return q;
        }
    } else {
        q = uint_detail::div_2by1(u2, u1, d1, r_top);
    }
    const u128 p = u128(q) * d0;
    const u128 top = (u128(r_top) << 64) | u0;
    u128 r = top - p;
    // Negative: add the divisor back once (a mask: this depends on the data like a coin toss),
    // and once more in the rare case that the first does not carry out.
    const uint64_t negative = uint64_t{0} - uint64_t(top < p);
    q += negative;
    r += (u128(d1 & negative) << 64) | (d0 & negative);
    const u128 d = (u128(d1) << 64) | d0;
    if ((negative != 0) & (r >= d)) [[unlikely]] {
        --q;
        r += d;
    }
    rem = r;
    return q;
}

// Number of significant limbs of x (0 for zero).
constexpr int limb_count(const U256& x) noexcept {
    const auto& l = x.limbs();
    return l[3] ? 4 : l[2] ? 3 : l[1] ? 2 : l[0] ? 1 : 0;
}

// The full product of an NA-limb and an NB-limb number into p[0..NA + NB).
template <int NA, int NB>
constexpr void product(const uint64_t* a, const uint64_t* b, uint64_t* p) noexcept {
    for (int i = 0; i < NA + NB; ++i) p[i] = 0;
    for (int i = 0; i < NA; ++i) {
        uint64_t carry = 0;
        for (int j = 0; j < NB; ++j) {
            const u128 t = u128(a[i]) * b[j] + p[i + j] + carry;
            p[i + j] = uint64_t(t);
            carry = uint64_t(t >> 64);
        }
        p[i + NB] = carry;
    }
}

// x·2^96 for a K-limb number x into out[0..K + 2).
template <int K>
constexpr void shift_left_96(const uint64_t* x, uint64_t* out) noexcept {
    out[0] = 0;
    out[1] = x[0] << 32;
    for (int i = 2; i <= K; ++i) out[i] = (x[i - 1] << 32) | (x[i - 2] >> 32);
    out[K + 1] = x[K - 1] >> 32;
}

// a·b into p[0..8); returns how many limbs are significant (0 for a zero product).
inline int multiply(const U256& a, const U256& b, uint64_t* p) noexcept {
    int na = limb_count(a), nb = limb_count(b);
    const uint64_t* al = a.limbs().data();
    const uint64_t* bl = b.limbs().data();
    if (na == 0 || nb == 0) return 0;
    if (na > nb) {  // fewer rows
        std::swap(na, nb);
        std::swap(al, bl);
    }
    for (int i = 0; i < 8; ++i) p[i] = 0;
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

class Divisor {
public:
    // d must not be zero.
    constexpr explicit Divisor(const U256& d) noexcept : d_(d) {
        const auto& l = d.limbs();
        n_ = limb_count(d);
        const uint64_t top = l[n_ - 1];
        power_of_two_ = (top & (top - 1)) == 0;
        for (int i = 0; i < n_ - 1; ++i) power_of_two_ = power_of_two_ && l[i] == 0;
        shift_ = unsigned(std::countl_zero(l[n_ - 1]));
        dn_[0] = l[0] << shift_;
        for (int i = 1; i < 4; ++i) dn_[i] = shift_in(l[i], l[i - 1], shift_);
        if (n_ == 1) inv_ = reciprocal_2by1(dn_[0]);
    }

    constexpr const U256& value() const noexcept { return d_; }

    // ⌊u / d⌋ into q[0..4) and u mod d into r[0..4), for the m little-endian limbs u[0..m)
    // (m <= 8) of a number whose quotient fits 256 bits.
    [[gnu::always_inline]] void divide(const uint64_t* u, int m, uint64_t* q, uint64_t* r) const noexcept {
        while (m > 0 && u[m - 1] == 0) --m;
        for (int i = 0; i < 4; ++i) q[i] = r[i] = 0;
        if (m < n_) {
            for (int i = 0; i < m; ++i) r[i] = u[i];
        } else if (power_of_two_) {
            divide_by_shift(u, m, q, r);
        } else {
            switch (n_) {
                case 1: divide_n<1>(u, m, q, r); break;
                case 2: divide_n<2>(u, m, q, r); break;
                case 3: divide_n<3>(u, m, q, r); break;
                default: divide_n<4>(u, m, q, r); break;
            }
        }
    }

    // ⌊u / d⌋, or ⌈u / d⌉ when round_up, for u as in divide() with a quotient below 2^256 − 1.
    U256 quotient(const uint64_t* u, int m, bool round_up) const noexcept {
        typename U256::Limbs q, r;
        divide(u, m, q.data(), r.data());
        const bool up = round_up && (r[0] | r[1] | r[2] | r[3]) != 0;
        return U256::from_limbs(q) + U256(unsigned(up));
    }

private:
    // d = 2^k, k = 64·(n − 1) + 63 − shift: the quotient is u >> k, the remainder its low k bits.
    void divide_by_shift(const uint64_t* u, int m, uint64_t* q, uint64_t* r) const noexcept {
        const unsigned k = unsigned(64 * (n_ - 1) + 63) - shift_;
        const int w = int(k / 64);
        const unsigned b = k % 64;
        for (int i = 0; i < 4 && i + w < m; ++i) {
            const uint64_t above = i + w + 1 < m ? u[i + w + 1] : 0;
            q[i] = b ? (u[i + w] >> b) | (above << (64 - b)) : u[i + w];
        }
        for (int i = 0; i < w; ++i) r[i] = u[i];
        r[w] = u[w] & ((uint64_t{1} << b) - 1);
    }

    // Long division by the normalised N-limb divisor, one quotient limb per step, the running
    // remainder kept in registers. Before each step the remainder is below the divisor, so the
    // quotient limb of the remainder and the next numerator limb fits 64 bits.
    template <int N>
    [[gnu::always_inline]] void divide_n(const uint64_t* u, int m, uint64_t* q, uint64_t* r) const noexcept {
        const unsigned s = shift_;
        // Limb i of the numerator shifted left by s (limb m takes the bits shifted out).
        const auto limb = [u, s](int i) { return shift_in(u[i], i > 0 ? u[i - 1] : 0, s); };
        uint64_t rem[N];
        rem[N - 1] = shift_in(0, u[m - 1], s);
        for (int i = 0; i < N - 1; ++i) rem[i] = limb(m - N + 1 + i);
        for (int j = m - N; j >= 0; --j) {
            uint64_t qj;
            if constexpr (N == 1) {
                qj = div_2by1(rem[0], limb(j), dn_[0], inv_, rem[0]);
            } else {
                // The window: the next numerator limb below the remainder.
                uint64_t w[N + 1];
                w[0] = limb(j);
                for (int i = 0; i < N; ++i) w[i + 1] = rem[i];
                step<N>(w, qj);
                for (int i = 0; i < N; ++i) rem[i] = w[i];
            }
            if (j < 4) q[j] = qj;
        }
        for (int i = 0; i < N - 1; ++i) r[i] = (rem[i] >> s) | ((rem[i + 1] << 1) << (63 - s));
        r[N - 1] = rem[N - 1] >> s;
    }

    // One quotient limb qj = ⌊w / d⌋ of the (N + 1)-limb window w, whose top N limbs are below
    // the divisor; w becomes the remainder (its top limb zero).
    template <int N>
    [[gnu::always_inline]] void step(uint64_t* w, uint64_t& qj) const noexcept {
        const uint64_t d1 = dn_[N - 1], d0 = dn_[N - 2];
        if (N > 2 && w[N] == d1 && w[N - 1] == d0) [[unlikely]] {
            // The top two limbs equal the divisor's: the quotient limb is 2^64 − 1.
            qj = ~uint64_t{0};
            w[N] -= sub_mul<N>(w, qj);
            return;
        }
        // The top three limbs over the top two of the divisor give the quotient limb exactly
        // or one too large, which the borrow out of the lower limbs shows.
        u128 r;
        qj = div_3by2(w[N], w[N - 1], w[N - 2], d1, d0, r);
        uint64_t r1 = uint64_t(r >> 64), r0 = uint64_t(r);
        const uint64_t c = sub_mul<N - 2>(w, qj);
        const uint64_t b0 = r0 < c;
        r0 -= c;
        const uint64_t b1 = r1 < b0;
        r1 -= b0;
        w[N - 2] = r0;
        w[N - 1] = r1;
        w[N] = 0;
        if (b1) [[unlikely]] {
            --qj;
            add_back<N>(w);
        }
    }

    // w[0..K) −= q·dn[0..K); returns the limb still to subtract at w[K].
    template <int K>
    uint64_t sub_mul(uint64_t* w, uint64_t q) const noexcept {
        uint64_t carry = 0;
        for (int i = 0; i < K; ++i) {
            const u128 p = u128(q) * dn_[i] + carry;
            const uint64_t lo = uint64_t(p);
            carry = uint64_t(p >> 64) + (w[i] < lo);
            w[i] -= lo;
        }
        return carry;
    }

    // w[0..N) += dn, the carry out dropped: it cancels the borrow that made the step negative.
    template <int N>
    void add_back(uint64_t* w) const noexcept {
        uint64_t carry = 0;
        for (int i = 0; i < N; ++i) {
            const u128 t = u128(w[i]) + dn_[i] + carry;
            w[i] = uint64_t(t);
            carry = uint64_t(t >> 64);
        }
    }

    U256 d_;
    uint64_t dn_[4] = {};  // the divisor shifted left by shift_, so that its top bit is set
    int n_ = 1;            // limbs of the divisor
    unsigned shift_ = 0;
    uint64_t inv_ = 0;     // reciprocal of a one-limb divisor
    bool power_of_two_ = false;
};

// ⌊u / d⌋, or ⌈u / d⌉ when round_up, for u of m <= 8 limbs; Overflow when the result needs
// more than 256 bits.
inline Result<U256, UniswapV3MathError> divide_checked(const uint64_t* u, int m, const Divisor& d,
                                                       bool round_up) noexcept {
    // The quotient fits 256 bits exactly when u's upper half is below d.
    if (m > 4) {
        const auto& dl = d.value().limbs();
        for (int i = 3; i >= 0; --i) {
            const uint64_t hi = 4 + i < m ? u[4 + i] : 0;
            if (hi != dl[i]) {
                if (hi > dl[i]) return UniswapV3MathError::overflow();
                break;
            }
            if (i == 0) return UniswapV3MathError::overflow();  // equal
        }
    }
    typename U256::Limbs q, r;
    d.divide(u, m, q.data(), r.data());
    const U256 floor = U256::from_limbs(q);
    if (round_up && (r[0] | r[1] | r[2] | r[3]) != 0) {
        if (floor == U256::MAX) return UniswapV3MathError::overflow();
        return floor + U256(1);
    }
    return floor;
}

// ⌊a·b / d⌋, or ⌈a·b / d⌉ when round_up; Overflow when the result needs more than 256 bits.
inline Result<U256, UniswapV3MathError> mul_div(const U256& a, const U256& b, const Divisor& d,
                                                bool round_up) noexcept {
    uint64_t p[8];
    return divide_checked(p, multiply(a, b, p), d, round_up);
}

}  // namespace orv::univ3::detail
