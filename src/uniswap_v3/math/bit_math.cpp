/*
 * Finds the highest and lowest set bit of a 256-bit word from its bit counts, refusing zero.
 */
#include "uniswap_v3/math/bit_math.hpp"

namespace orv::univ3 {

Result<uint8_t, UniswapV3MathError> most_significant_bit(const U256& x) {
    if (x.is_zero()) return UniswapV3MathError::zero();
    // A nonzero word has a bit length of 1..256, so the index 0..255 fits uint8_t.
    return static_cast<uint8_t>(x.bit_len() - 1);
}

Result<uint8_t, UniswapV3MathError> least_significant_bit(const U256& x) {
    if (x.is_zero()) return UniswapV3MathError::zero();
    return static_cast<uint8_t>(x.trailing_zeros());
}

}  // namespace orv::univ3
