// Token amounts between square-root prices and the next price after an amount, with the
// rounding directions of the published SqrtPriceMath.
#pragma once

#include "base/result.hpp"
#include "base/uint/uint.hpp"
#include "uniswap_v3/math/error.hpp"

namespace orv::univ3 {

// liquidity·2^96·(b − a) / (b·a), the prices taken in ascending order.
// Custom "sqrt_ratio_ax96 > U160::ZERO" when the lower price is zero.
Result<U256, UniswapV3MathError> get_amount0_delta(const U160& sqrt_ratio_ax96,
                                                   const U160& sqrt_ratio_bx96,
                                                   const U128& liquidity, bool round_up);
// liquidity·(b − a) / 2^96, the prices taken in ascending order.
Result<U256, UniswapV3MathError> get_amount1_delta(const U160& sqrt_ratio_ax96,
                                                   const U160& sqrt_ratio_bx96,
                                                   const U128& liquidity, bool round_up);

// Rounded up for a delta >= 0, minus the rounded-down amount of |delta| for a negative one.
Result<I256, Error> get_amount0_delta_signed(const U160& sqrt_ratio_ax96, const U160& sqrt_ratio_bx96,
                                             const I128& liquidity);
Result<I256, Error> get_amount1_delta_signed(const U160& sqrt_ratio_ax96, const U160& sqrt_ratio_bx96,
                                             const I128& liquidity);

// The price after adding (add) or removing `amount` of token0, rounded up. A result beyond
// 160 bits (only reachable when removing, never from a swap step) is an Error with the
// "Uint conversion error: " text rather than a stop of the process.
Result<U160, Error> get_next_sqrt_price_from_amount0_rounding_up(const U160& sqrt_px96,
                                                                 const U128& liquidity,
                                                                 const U256& amount, bool add);
// The price after adding or removing `amount` of token1, rounded down.
Result<U160, UniswapV3MathError> get_next_sqrt_price_from_amount1_rounding_down(
    const U160& sqrt_px96, const U128& liquidity, const U256& amount, bool add);

// The price after an input of amount_in (token0 when zero_for_one, else token1).
// Custom "sqrt_px96 > Uint::ZERO" / "liquidity > Uint::ZERO" on a zero price or liquidity.
Result<U160, Error> get_next_sqrt_price_from_input(const U160& sqrt_px96, const U128& liquidity,
                                                   const U256& amount_in, bool zero_for_one);
// The price after an output of amount_out (token1 when zero_for_one, else token0).
Result<U160, Error> get_next_sqrt_price_from_output(const U160& sqrt_px96, const U128& liquidity,
                                                    const U256& amount_out, bool zero_for_one);

}  // namespace orv::univ3
