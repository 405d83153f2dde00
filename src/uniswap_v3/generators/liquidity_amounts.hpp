// The integer operations behind every conversion of a user's amounts into pool integers: a
// decimal token amount to raw units of the token, a "human" liquidity to raw pool liquidity, the
// ordered square-root prices of a tick pair, and the four liquidity/amount formulas of the
// periphery's LiquidityAmounts between two Q64.96 square-root prices.
//
// The formulas differ from the periphery library in three ways the callers rely on: the two
// prices must come in order (a ≤ b) rather than being swapped, results stay 256 bits wide, and a
// failure is an error value. Every quotient rounds down.
#pragma once

#include <cstdint>
#include <utility>

#include "base/decimal.hpp"
#include "base/result.hpp"
#include "base/uint/uint.hpp"
#include "uniswap_v3/math/error.hpp"

namespace orv::univ3 {

inline constexpr const char* kInvalidAmount = "Invalid amount";
inline constexpr const char* kAmountDecimalOverflow = "Amount with decimal overflow";
inline constexpr const char* kNegativeAmount = "Negative amount";
inline constexpr const char* kOddDecimals = "not implemented: Odd decimals is not supported yet";
inline constexpr const char* kUnorderedPrices = "assertion failed: sqrt_ratio_x96_a <= sqrt_ratio_x96_b";

// amount × 10^decimals truncated toward zero, below 2^96. "Invalid amount" for NaN; "Amount with
// decimal overflow" when the amount cannot be written with `decimals` fractional digits in 96
// bits (checked before the sign); "Negative amount" for a negative one.
Result<U128, Error> decimal_to_raw_amount(const Decimal& amount, std::uint8_t decimals);
Result<U256, Error> decimal_to_raw_amount_u256(const Decimal& amount, std::uint8_t decimals);

// A liquidity in human units to raw liquidity: × 10^((decimals0 + decimals1) / 2), truncated. A
// pool whose decimals sum to an odd number has no such scale and is refused.
Result<U128, Error> decimals_scale(const Decimal& amount, std::uint8_t decimals0, std::uint8_t decimals1);

// The square-root prices of two ticks, smaller first; the tick math's error ("T") for a tick out
// of range.
Result<std::pair<U160, U160>, Error> sorted_sqrt_ratios(const I24& tick0, const I24& tick1);

// liquidity = amount0 · (a·b / 2^96) / (b − a)
Result<U256, Error> liquidity_for_amount0(const U256& sqrt_ratio_x96_a, const U256& sqrt_ratio_x96_b,
                                          const U256& amount0);
// liquidity = amount1 · 2^96 / (b − a)
Result<U256, Error> liquidity_for_amount1(const U256& sqrt_ratio_x96_a, const U256& sqrt_ratio_x96_b,
                                          const U256& amount1);
// amount0 = (liquidity · 2^96) · (b − a) / b / a. A liquidity of 2^160 or more has no room for the
// shift and fails as an overflow instead of losing its high bits.
Result<U256, Error> amount0_for_liquidity(const U256& sqrt_ratio_x96_a, const U256& sqrt_ratio_x96_b,
                                          const U256& liquidity);
// amount1 = liquidity · (b − a) / 2^96
Result<U256, Error> amount1_for_liquidity(const U256& sqrt_ratio_x96_a, const U256& sqrt_ratio_x96_b,
                                          const U256& liquidity);

}  // namespace orv::univ3
