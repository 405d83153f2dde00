// Internal helpers shared by the decimal sources (not for use outside src/base).
#pragma once

#include <boost/multiprecision/cpp_int.hpp>

#include "base/decimal.hpp"

namespace orv::decimal_detail {

using Big = boost::multiprecision::cpp_int;
using u128 = unsigned __int128;

const Big& pow10_big(unsigned n);
u128 pow10_u128(unsigned n);  // n <= 38
Big to_big(u128 v);
u128 to_u128(const Big& v);  // v < 2^128

// The Decimal nearest to m / 10^s (s may exceed 28; s < 0 multiplies), rounding half to
// even; `sticky` says the true value lies a little above m / 10^s (an inexact tail). A zero
// result is a positive zero. NaN when the magnitude does not fit at scale 0.
Decimal fit(Big m, int s, bool negative, bool sticky);

// x^y for a y with a fractional part, through the fixed-point logarithm and exponential
// (decimal_math.cpp); the sign of x is kept.
Decimal pow_fractional(const Decimal& x, const Decimal& y);

}  // namespace orv::decimal_detail
