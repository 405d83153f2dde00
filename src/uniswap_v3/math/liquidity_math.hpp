// Liquidity plus a signed delta.
#pragma once

#include "base/result.hpp"
#include "base/uint/uint.hpp"
#include "uniswap_v3/math/error.hpp"

namespace orv::univ3 {

// x + y; LiquidityUnderflow ("LS") below zero, LiquidityOverflow ("LA") above 2^128 - 1.
Result<U128, LiquidityMathError> add_delta(const U128& x, const I128& y);

}  // namespace orv::univ3
