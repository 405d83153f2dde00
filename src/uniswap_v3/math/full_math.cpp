#include "uniswap_v3/math/full_math.hpp"

namespace orv::univ3 {
namespace {

// Floor and remainder of a·b / d for d != 0; false when the quotient does not fit 256 bits.
// Works on raw limbs: the 512-bit product is formed once, leading zero limbs are dropped, and
// power-of-two and one-limb denominators (Q96, Q128, 10^6) skip the long division.
bool mul_div_floor(const U256& a, const U256& b, const U256& d, U256& q, U256& r) {
    using u128 = unsigned __int128;
    uint64_t p[8];
    {
        const auto& al = a.limbs();
        const auto& bl = b.limbs();
        for (int i = 0; i < 8; ++i) p[i] = 0;
        for (int i = 0; i < 4; ++i) {
            if (!al[i]) continue;
            uint64_t c = 0;
            for (int j = 0; j < 4; ++j) {
                const u128 t = u128(al[i]) * bl[j] + p[i + j] + c;
                p[i + j] = uint64_t(t);
                c = uint64_t(t >> 64);
            }
            p[i + 4] = c;
        }
    }
    const auto& dl = d.limbs();
    int n = 4;
    while (!dl[n - 1]) --n;
    // The quotient fits 256 bits exactly when the high half of the product is below d.
    for (int i = 3; i >= 0; --i) {
        if (p[4 + i] != dl[i]) {
            if (p[4 + i] > dl[i]) return false;
            break;
        }
        if (i == 0) return false;  // equal
    }
    int m = 8;
    while (m > 0 && !p[m - 1]) --m;
    typename U256::Limbs ql{}, rl{};
    if (m < n) {
        for (int i = 0; i < m; ++i) rl[i] = p[i];
    } else if ((d & (d - 1)).is_zero()) {
        const unsigned k = d.trailing_zeros();
        const U512 pp = U512::from_limbs({p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7]});
        q = U256(pp >> k);
        r = U256(pp) & (d - 1);
        return true;
    } else if (n == 1) {
        uint64_t rem = 0;
        for (int i = m - 1; i >= 0; --i) {
            const uint64_t qi = uint_detail::div_2by1(rem, p[i], dl[0], rem);
            if (i < 4) ql[i] = qi;
        }
        rl[0] = rem;
    } else {
        uint64_t qq[8];
        uint_detail::divmod_limbs<8>(p, m, dl.data(), n, qq, rl.data());
        for (int i = 0; i < 4 && i <= m - n; ++i) ql[i] = qq[i];
    }
    q = U256::from_limbs(ql);
    r = U256::from_limbs(rl);
    return true;
}

}  // namespace

Result<U256, UniswapV3MathError> mul_div_u256(const U256& a, const U256& b, const U256& denominator) {
    if (denominator.is_zero()) return UniswapV3MathError::division_by_zero();
    U256 q, r;
    if (!mul_div_floor(a, b, denominator, q, r)) return UniswapV3MathError::overflow();
    return q;
}

Result<U256, UniswapV3MathError> mul_div_rounding_up(const U256& a, const U256& b,
                                                     const U256& denominator) {
    if (denominator.is_zero()) return UniswapV3MathError::division_by_zero();
    U256 q, r;
    if (!mul_div_floor(a, b, denominator, q, r)) return UniswapV3MathError::overflow();
    if (!r.is_zero()) {
        if (q == U256::MAX) return UniswapV3MathError::overflow();
        q += 1;
    }
    return q;
}

U256 div_rounding_up(const U256& x, const U256& y) {
    auto qr = U256::div_rem(x, y);
    if (!qr) return U256{};
    return qr->second.is_zero() ? qr->first : qr->first + 1;
}

}  // namespace orv::univ3
