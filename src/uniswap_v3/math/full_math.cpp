/*
 * Wraps the shared detail division helpers. Both multiply-divide variants reject a zero
 * denominator as DivisionByZero before dividing, and they differ only in the rounding flag they
 * pass to detail::mul_div.
 */
#include "uniswap_v3/math/full_math.hpp"

#include "uniswap_v3/math/division.hpp"

namespace orv::univ3 {

Result<U256, UniswapV3MathError> mul_div_u256(const U256& a, const U256& b, const U256& denominator) {
    if (denominator.is_zero()) return UniswapV3MathError::division_by_zero();
    return detail::mul_div(a, b, denominator, false);
}

Result<U256, UniswapV3MathError> mul_div_rounding_up(const U256& a, const U256& b,
                                                     const U256& denominator) {
    if (denominator.is_zero()) return UniswapV3MathError::division_by_zero();
    return detail::mul_div(a, b, denominator, true);
}

U256 div_rounding_up(const U256& x, const U256& y) {
    // A zero y returns 0 here instead of reaching the division.
    if (y.is_zero()) return U256{};
    // x is passed as its four raw limbs, with rounding up requested.
    return detail::quotient(x.limbs().data(), 4, y, true);
}

}  // namespace orv::univ3
