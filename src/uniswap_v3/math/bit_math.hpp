// Positions of the highest and lowest set bit of a 256-bit word.
#pragma once

#include <cstdint>

#include "base/result.hpp"
#include "base/uint/uint.hpp"
#include "uniswap_v3/math/error.hpp"

namespace orv::univ3 {

// Index 0..255 of the highest set bit; Zero for x == 0.
Result<uint8_t, UniswapV3MathError> most_significant_bit(const U256& x);
// Index 0..255 of the lowest set bit; Zero for x == 0.
Result<uint8_t, UniswapV3MathError> least_significant_bit(const U256& x);

}  // namespace orv::univ3
