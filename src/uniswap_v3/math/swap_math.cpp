#include "uniswap_v3/math/swap_math.hpp"

#include "uniswap_v3/math/division.hpp"
#include "uniswap_v3/math/full_math.hpp"
#include "uniswap_v3/math/sqrt_price_math.hpp"

namespace orv::univ3 {
namespace {

// get_amount1_delta and get_amount0_delta, inline.
U256 amount1(const U160& a, const U160& b, const U128& liquidity, bool round_up) {
    return detail::amount1_delta(detail::price_range(a, b), liquidity, round_up);
}

Result<U256, UniswapV3MathError> amount0(const U160& a, const U160& b, const U128& liquidity, bool round_up) {
    const detail::PriceRange range = detail::price_range(a, b);
    if (range.low->is_zero()) [[unlikely]]
        return get_amount0_delta(a, b, liquidity, round_up);  // its error
    return detail::amount0_delta(range, liquidity, round_up);
}

// Whether get_amount0_delta(a, b, liquidity, round_up) <= budget, decided without its division
// where the prices allow: the amount is ⌈x / (a·b)⌉ (⌊x / (a·b)⌋ rounding down) for
// x = liquidity·2^96·(b − a), and for whole numbers ⌈x / ab⌉ <= budget exactly when
// x <= budget·ab, ⌊x / ab⌋ <= budget exactly when x < (budget + 1)·ab. A step whose amount does
// not reach the target price never needs the amount to the target itself.
Result<bool, UniswapV3MathError> amount0_at_most(const U160& price_a, const U160& price_b, const U128& liquidity,
                                                 bool round_up, const U256& budget) {
    const detail::PriceRange range = detail::price_range(price_a, price_b);
    const U160& a = *range.low;
    const U160& b = *range.high;
    if (b.limb(2) != 0 || a.is_zero()) return ORV_TRY(amount0(a, b, liquidity, round_up)) <= budget;
    const U256 ab = widening_mul(U128(a), U128(b));
    const auto x = detail::liquidity_x96_times(liquidity, range.distance);
    uint64_t limit[8];
    detail::multiply(budget, ab, limit);
    if (!round_up) {
        // + ab: (budget + 1)·ab stays below 2^512.
        uint64_t carry = 0;
        for (int i = 0; i < 8; ++i) {
            const uint64_t add = i < 4 ? ab.limb(unsigned(i)) : 0;
            const detail::u128 t = detail::u128(limit[i]) + add + carry;
            limit[i] = uint64_t(t);
            carry = uint64_t(t >> 64);
        }
    }
    for (int i = 7; i >= 0; --i) {
        const uint64_t xi = i < 7 ? x[i] : 0;
        if (xi != limit[i]) return xi < limit[i];
    }
    return round_up;  // x == limit
}

}  // namespace

Result<SwapStep, Error> compute_swap_step(const U160& sqrt_ratio_current_x96,
                                          const U160& sqrt_ratio_target_x96, const U128& liquidity,
                                          const I256& amount_remaining, uint32_t fee_pips) {
    static constexpr detail::LimbDivisor ONE_MILLION_DIVISOR(1000000);
    const U160& current = sqrt_ratio_current_x96;
    const U160& target = sqrt_ratio_target_x96;
    const bool zero_for_one = current >= target;
    const auto& al = amount_remaining.limbs();
    const bool exact_in = int64_t(al[3]) >= 0;
    // Magnitude of the remaining amount; for the most negative value this is 2^255, as the
    // published contract's uint256(-amountRemaining) gives. Negated as ~x + 1 on the limbs.
    const uint64_t flip = exact_in ? 0 : ~uint64_t{0};
    uint64_t m0, m1, m2;
    const bool c0 = __builtin_add_overflow(al[0] ^ flip, flip & 1, &m0);
    const bool c1 = __builtin_add_overflow(al[1] ^ flip, uint64_t(c0), &m1);
    const bool c2 = __builtin_add_overflow(al[2] ^ flip, uint64_t(c1), &m2);
    const U256 remaining = U256::from_limbs({m0, m1, m2, (al[3] ^ flip) + c2});
    // A fee above 100 % has no meaning: 1,000,000 - fee_pips would wrap, and an exact-output
    // step would then charge a fee of a unit or so and report success. The pool's fee is not
    // bounded where it is configured, so it is refused here, as the overflow of that difference.
    if (fee_pips > 1000000u) return Error(UniswapV3MathError::overflow());
    const U256 fee = U256(fee_pips);
    const U256 fee_complement = U256(1000000u - fee_pips);

    // The step's fields, put together at the end (a zeroed SwapStep up front costs a block fill).
    U160 next_price;
    U256 amount_in, amount_out, fee_amount;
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
        // less_fee >= amount_in to the target. The token0 amount itself is only kept (below) when
        // the step ends at the target, so it is computed only then.
        bool reached;
        if (zero_for_one) {
            reached = ORV_TRY(amount0_at_most(target, current, liquidity, true, less_fee));
        } else {
            amount_in = amount1(current, target, liquidity, true);
            reached = less_fee >= amount_in;
        }
        if (reached) {
            next_price = target;
        } else {
            next_price =
                detail::reload(ORV_TRY(get_next_sqrt_price_from_input(current, liquidity, less_fee, zero_for_one)));
        }
        if (zero_for_one && next_price == target)
            amount_in = detail::reload(ORV_TRY(amount0(target, current, liquidity, true)));
    } else {
        // remaining >= amount_out to the target, the token0 amount again computed only when the
        // step ends at the target.
        bool reached;
        if (zero_for_one) {
            amount_out = amount1(target, current, liquidity, false);
            reached = remaining >= amount_out;
        } else {
            reached = ORV_TRY(amount0_at_most(current, target, liquidity, false, remaining));
        }
        if (reached) {
            next_price = target;
        } else {
            next_price =
                detail::reload(ORV_TRY(get_next_sqrt_price_from_output(current, liquidity, remaining, zero_for_one)));
        }
        if (!zero_for_one && next_price == target)
            amount_out = detail::reload(ORV_TRY(amount0(current, target, liquidity, false)));
    }

    const U160& next = next_price;
    const bool max = target == next;
    if (zero_for_one) {
        if (!(max && exact_in))
            amount_in = detail::reload(ORV_TRY(amount0(next, current, liquidity, true)));
        if (!(max && !exact_in))
            amount_out = amount1(next, current, liquidity, false);
    } else {
        if (!(max && exact_in))
            amount_in = amount1(current, next, liquidity, true);
        if (!(max && !exact_in))
            amount_out = detail::reload(ORV_TRY(amount0(current, next, liquidity, false)));
    }

    if (!exact_in && amount_out > remaining) amount_out = remaining;

    if (exact_in && next != target) {
        fee_amount = remaining - amount_in;
    } else {
        if (fee_pips == 1000000u) [[unlikely]] {
            fee_amount = ORV_TRY(mul_div_rounding_up(amount_in, fee, fee_complement));  // its error
        } else {
            // mul_div_rounding_up(amount_in, fee, fee_complement): a one-limb factor and divisor.
            uint64_t product[5];
            const uint64_t fee_limb = fee_pips;
            detail::product<4, 1>(amount_in.limbs().data(), &fee_limb, product);
            fee_amount = ORV_TRY(detail::divide_checked(product, 5, fee_complement, true));
        }
    }
    return SwapStep{next_price, amount_in, amount_out, fee_amount};
}

}  // namespace orv::univ3
