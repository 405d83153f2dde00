/*
 * Adds a signed delta to a 128-bit liquidity. A negative delta subtracts its magnitude. A result
 * below zero or above 2^128 − 1 is reported as a LiquidityMathError rather than wrapping.
 */
#include "uniswap_v3/math/liquidity_math.hpp"

namespace orv::univ3 {

Result<U128, LiquidityMathError> add_delta(const U128& x, const I128& y) {
    if (y.is_negative()) {
        // unsigned_abs gives the magnitude as a U128, so even −2^127 is subtracted without a
        // signed negation.
        auto z = x.checked_sub(y.unsigned_abs());
        if (!z) return LiquidityMathError(LiquidityMathError::Kind::LiquidityUnderflow);
        return *z;
    }
    auto z = x.checked_add(y.as_unsigned());
    if (!z) return LiquidityMathError(LiquidityMathError::Kind::LiquidityOverflow);
    return *z;
}

}  // namespace orv::univ3
