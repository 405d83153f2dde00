// Conversions of the user's descriptions in a pool action into the exact integers of a raw
// action, against the pool's token decimals (token0's, then token1's), its tick spacing and, for
// a mint, its current tick and square-root price. They read nothing else and change nothing.
//
//   price_to_tick                    a price (token1 per token0, whole tokens) -> a usable tick
//   ticks_from_py_ticks              a tick pair or a price pair -> (tick_lower, tick_upper)
//   swap_limit_to_sqrt_price         a price limit -> the square-root price of its usable tick
//   swap_amount_to_amount_specified  an amount in or out -> the signed amount of a swap
//   mint_amount_to_liquidity         a liquidity, a token amount or desired amounts -> liquidity
#pragma once

#include <cstdint>
#include <optional>
#include <utility>

#include "base/result.hpp"
#include "base/uint/uint.hpp"
#include "uniswap_v3/actions/user_action.hpp"
#include "uniswap_v3/math/error.hpp"

namespace orv::univ3 {

inline constexpr const char* kInvalidPrice = "Invalid price";
inline constexpr const char* kTickSpacing = "TICK_SPACING";
// ln(1.0001) as the conversions take it.
inline constexpr double kLnTickBase = 9.999500033329732e-05;

// t = ⌊ln(price / 10^(decimals0 − decimals1)) / ln(1.0001)⌋, clamped to the tick range and moved
// toward zero onto a multiple of the spacing; a price of 0 gives the lowest tick (−887272 before
// the spacing). A price that is not a number or negative has no tick and is refused with
// "Invalid price"; a spacing below 1 with "TICK_SPACING".
Result<I24, Error> price_to_tick(double price, std::uint8_t decimals0, std::uint8_t decimals1, const I24& tick_spacing);

// A tick pair is passed on as written (neither aligned, ordered nor bounded: the pool checks it
// when it executes); a price pair goes through price_to_tick, lower price first.
Result<std::pair<I24, I24>, Error> ticks_from_py_ticks(const PyUniswapV3Ticks& ticks, std::uint8_t decimals0,
                                                       std::uint8_t decimals1, const I24& tick_spacing);

// A price limit becomes the square-root price at the usable tick of the price; a square-root
// limit is passed on; no limit stays none (the pool then applies its own).
Result<std::optional<U160>, Error> swap_limit_to_sqrt_price(const PyUniswapV3SwapLimit& limit, const I24& tick_spacing,
                                                            std::uint8_t decimals0, std::uint8_t decimals1);

// +raw for an amount paid in, −raw for an amount taken out.
Result<I256, Error> swap_amount_to_amount_specified(const PyUniswapV3SwapAmount& amount, std::uint8_t decimals0,
                                                    std::uint8_t decimals1);
// True when the swap sends token0 into the pool (an amount of token0 in, or of token1 out).
bool swap_zero_for_one(const PyUniswapV3SwapAmount& amount);

// The pool's price where a mint is converted.
struct CurrentPrice {
    I24 tick;
    U160 sqrt_price_x96;
};

// The liquidity of a mint over (tick_lower, tick_upper) at the current price: the scaled liquidity
// itself, or the most that the desired amounts pay for (one token unlimited for an amount of the
// other), or 0 when what that liquidity costs misses a minimum. A liquidity of 2^128 or more is
// refused before its cost is computed.
Result<U128, Error> mint_amount_to_liquidity(const PyUniswapV3MintAmount& amount, std::uint8_t decimals0,
                                             std::uint8_t decimals1, std::pair<I24, I24> ticks,
                                             const CurrentPrice& current);

}  // namespace orv::univ3
