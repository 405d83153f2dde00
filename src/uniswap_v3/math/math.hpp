// The pool arithmetic in one include.
#pragma once

#include "uniswap_v3/math/bit_math.hpp"
#include "uniswap_v3/math/error.hpp"
#include "uniswap_v3/math/full_math.hpp"
#include "uniswap_v3/math/liquidity_math.hpp"
#include "uniswap_v3/math/sqrt_price_math.hpp"
#include "uniswap_v3/math/swap_math.hpp"
#include "uniswap_v3/math/tick_math.hpp"
