#include "uniswap_v3/math/swap_math.hpp"

#include "uniswap_v3/math/division.hpp"
#include "uniswap_v3/math/full_math.hpp"
#include "uniswap_v3/math/sqrt_price_math.hpp"

namespace orv::univ3 {

Result<SwapStep, Error> compute_swap_step(const U160& sqrt_ratio_current_x96,
                                          const U160& sqrt_ratio_target_x96, const U128& liquidity,
                                          const I256& amount_remaining, uint32_t fee_pips) {
    static constexpr U256 ONE_MILLION = U256(uint64_t{1000000});
    static constexpr detail::LimbDivisor ONE_MILLION_DIVISOR(1000000);
    const U160& current = sqrt_ratio_current_x96;
    const U160& target = sqrt_ratio_target_x96;
    const bool zero_for_one = current >= target;
    const bool exact_in = !amount_remaining.is_negative();
    // Magnitude of the remaining amount; for the most negative value this is 2^255, as the
    // published contract's uint256(-amountRemaining) gives.
    const U256 remaining = amount_remaining.unsigned_abs();
    // A fee above 100 % has no meaning: 1,000,000 - fee_pips would wrap, and an exact-output
    // step would then charge a fee of a unit or so and report success. The pool's fee is not
    // bounded where it is configured, so it is refused here, as the overflow of that difference.
    if (fee_pips > 1000000u) return Error(UniswapV3MathError::overflow());
    const U256 fee = U256(fee_pips);
    const U256 fee_complement = ONE_MILLION - fee;

    SwapStep step;
    if (exact_in) {
        // mul_div_u256(remaining, fee_complement, ONE_MILLION), which cannot fail: the quotient
        // is at most `remaining`.
        uint64_t product[8];
        typename U256::Limbs quotient{};
        ONE_MILLION_DIVISOR.divide(product, detail::multiply(remaining, fee_complement, product), quotient.data());
        const U256 less_fee = U256::from_limbs(quotient);
        if (!(less_fee < remaining || (fee.is_zero() && less_fee == remaining))) {
            // Cannot happen for a fee of at most 1,000,000 pips; reported rather than stopping.
            return Error(
                "assertion failed: amount_remaining_less_fee < amount_remaining ||\n"
                "    (fee_pips == Uint::ZERO && amount_remaining_less_fee == amount_remaining)");
        }
        step.amount_in = zero_for_one
                             ? ORV_TRY(get_amount0_delta(target, current, liquidity, true))
                             : ORV_TRY(get_amount1_delta(current, target, liquidity, true));
        if (less_fee >= step.amount_in) {
            step.sqrt_ratio_next_x96 = target;
        } else {
            step.sqrt_ratio_next_x96 =
                ORV_TRY(get_next_sqrt_price_from_input(current, liquidity, less_fee, zero_for_one));
        }
    } else {
        step.amount_out = zero_for_one
                              ? ORV_TRY(get_amount1_delta(target, current, liquidity, false))
                              : ORV_TRY(get_amount0_delta(current, target, liquidity, false));
        if (remaining >= step.amount_out) {
            step.sqrt_ratio_next_x96 = target;
        } else {
            step.sqrt_ratio_next_x96 =
                ORV_TRY(get_next_sqrt_price_from_output(current, liquidity, remaining, zero_for_one));
        }
    }

    const U160& next = step.sqrt_ratio_next_x96;
    const bool max = target == next;
    if (zero_for_one) {
        if (!(max && exact_in))
            step.amount_in = ORV_TRY(get_amount0_delta(next, current, liquidity, true));
        if (!(max && !exact_in))
            step.amount_out = ORV_TRY(get_amount1_delta(next, current, liquidity, false));
    } else {
        if (!(max && exact_in))
            step.amount_in = ORV_TRY(get_amount1_delta(current, next, liquidity, true));
        if (!(max && !exact_in))
            step.amount_out = ORV_TRY(get_amount0_delta(current, next, liquidity, false));
    }

    if (!exact_in && step.amount_out > remaining) step.amount_out = remaining;

    if (exact_in && next != target) {
        step.fee_amount = remaining - step.amount_in;
    } else {
        step.fee_amount = ORV_TRY(mul_div_rounding_up(step.amount_in, fee, fee_complement));
    }
    return step;
}

}  // namespace orv::univ3
