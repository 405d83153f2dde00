// A Uniswap v3 pool's exchange rate from its square-root price.
//
// A pool keeps sqrt(price) as a Q64.96 number (the value times 2^96), price being whole units
// of token1 per whole unit of token0 in the tokens' smallest units. The rate in whole tokens is
//
//     rate = ((sqrt_price as f64) / 2^96)^2 * 10^(token0_decimals - token1_decimals)
//
// computed in this order, in 64-bit floats: the conversion, the division, the square (the
// quotient times itself) and the multiplication. Dividing before squaring keeps the square of a
// 160-bit price inside the float range.
#pragma once

#include <cstdint>

#include "sim/wallet/big_uint.hpp"

namespace orv::ledra {

// 2^96 as a 64-bit float (exact).
double q96_f64();

// The float nearest to `v` (ties to even), +infinity when it lies beyond the float range; 0 for
// 0. Its top 64 bits are rounded once, with the lowest of them set when any bit below them is,
// so that no value halfway between two floats is mistaken for one that lies exactly on the
// half.
double biguint_to_f64(const sim::BigUint& v);

// 10^(token0_decimals - token1_decimals), by the float power function.
double decimals_scale(std::uint8_t token0_decimals, std::uint8_t token1_decimals);

double sqrt_price_to_rate(const sim::BigUint& sqrt_price_x96, double q96, double scale);

}  // namespace orv::ledra
