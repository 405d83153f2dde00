// Full-precision multiply-divide (a·b / d over a 512-bit product) and rounding-up division.
#pragma once

#include "base/result.hpp"
#include "base/uint/uint.hpp"
#include "uniswap_v3/math/error.hpp"

namespace orv::univ3 {

inline constexpr U256 Q96 = U256::ONE << 96;
inline constexpr U256 Q128 = U256::ONE << 128;

// ⌊a·b / denominator⌋; DivisionByZero for a zero denominator (checked first), Overflow when
// the quotient needs more than 256 bits.
Result<U256, UniswapV3MathError> mul_div_u256(const U256& a, const U256& b, const U256& denominator);

// ⌈a·b / denominator⌉ with the same failures; a floor of 2^256 - 1 with a remainder overflows.
Result<U256, UniswapV3MathError> mul_div_rounding_up(const U256& a, const U256& b,
                                                     const U256& denominator);

// ⌈x / y⌉; the caller guarantees y != 0 (a zero y gives 0).
U256 div_rounding_up(const U256& x, const U256& y);

}  // namespace orv::univ3
