// Ticks and Q64.96 square-root prices.
#pragma once

#include <cstdint>

#include "base/result.hpp"
#include "base/uint/uint.hpp"
#include "uniswap_v3/math/error.hpp"

namespace orv::univ3 {

inline constexpr int32_t MIN_TICK = -887272;
inline constexpr int32_t MAX_TICK = 887272;

// Two's-complement wrap of a value to 24 bits: the int24 arithmetic of the published contracts,
// which wraps silently.
constexpr int64_t wrap24(int64_t v) { return int64_t(uint64_t(v) << 40) >> 40; }
inline constexpr U160 MIN_SQRT_RATIO = U160(uint64_t{4295128739});
inline constexpr U160 MAX_SQRT_RATIO =
    *U160::parse("0xfffd8963efd1fc6a506488495d951d5263988d26");

// 1.0001^(tick/2) · 2^96, rounded up; Error "T" when |tick| > 887272.
Result<U160, Error> get_sqrt_ratio_at_tick(const I24& tick);

// The greatest tick whose square-root price is at most sqrt_price_x96; Error "R" unless
// MIN_SQRT_RATIO <= sqrt_price_x96 < MAX_SQRT_RATIO.
Result<I24, Error> get_tick_at_sqrt_ratio(const U160& sqrt_price_x96);

}  // namespace orv::univ3
