// One step of a swap within a single tick range.
#pragma once

#include <cstdint>

#include "base/result.hpp"
#include "base/uint/uint.hpp"
#include "uniswap_v3/math/error.hpp"

namespace orv::univ3 {

struct SwapStep {
    U160 sqrt_ratio_next_x96;
    U256 amount_in;
    U256 amount_out;
    U256 fee_amount;

    friend bool operator==(const SwapStep&, const SwapStep&) = default;
};

// amount_remaining > 0: exact input still to spend; < 0: exact output still to receive.
// fee_pips in millionths (1,000,000 = 100 %); a fee above 1,000,000 fails with Overflow. The
// direction is zero-for-one when the current price is at or above the target.
Result<SwapStep, Error> compute_swap_step(const U160& sqrt_ratio_current_x96,
                                          const U160& sqrt_ratio_target_x96, const U128& liquidity,
                                          const I256& amount_remaining, uint32_t fee_pips);

}  // namespace orv::univ3
