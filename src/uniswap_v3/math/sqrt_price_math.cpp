/*
 * Computes token amounts between two square-root prices and the price reached after adding or
 * removing an amount of either token. The amount functions order the prices through
 * detail::price_range and hand the work to detail helpers. The signed wrappers choose the rounding
 * from the sign of liquidity. The two next-price entry points first require a nonzero price and
 * liquidity, then route by direction to the token0 or token1 formula. The token0 formula works on
 * raw limb arrays so it can tell exactly when a 256-bit product or sum wraps.
 */
#include "uniswap_v3/math/sqrt_price_math.hpp"

#include <array>

#include "uniswap_v3/math/division.hpp"
#include "uniswap_v3/math/full_math.hpp"

namespace orv::univ3 {

Result<U256, UniswapV3MathError> get_amount0_delta(const U160& sqrt_ratio_ax96,
                                                   const U160& sqrt_ratio_bx96,
                                                   const U128& liquidity, bool round_up) {
    const detail::PriceRange range = detail::price_range(sqrt_ratio_ax96, sqrt_ratio_bx96);
    // Only the lower price needs checking because price_range orders the pair. A zero lower price
    // would make the denominator b·a zero.
    if (range.low->is_zero()) return UniswapV3MathError::custom("sqrt_ratio_ax96 > U160::ZERO");
    return detail::amount0_delta(range, liquidity, round_up);
}

Result<U256, UniswapV3MathError> get_amount1_delta(const U160& sqrt_ratio_ax96,
                                                   const U160& sqrt_ratio_bx96,
                                                   const U128& liquidity, bool round_up) {
    // No zero check is needed here: this formula divides only by 2^96.
    return detail::amount1_delta(detail::price_range(sqrt_ratio_ax96, sqrt_ratio_bx96), liquidity, round_up);
}

namespace {

// The unsigned amounts stay below 2^255, so the sign is applied without a range check.
template <class F>
Result<I256, Error> signed_delta(F unsigned_delta, const U160& a, const U160& b, const I128& liquidity) {
    // Negative liquidity rounds down and negates the result. For example, −5 gives minus the
    // rounded-down amount for 5, while +5 gives the rounded-up amount.
    if (liquidity.is_negative())
        return -ORV_TRY(unsigned_delta(a, b, liquidity.unsigned_abs(), false)).as_signed();
    return ORV_TRY(unsigned_delta(a, b, liquidity.as_unsigned(), true)).as_signed();
}

}  // namespace

Result<I256, Error> get_amount0_delta_signed(const U160& sqrt_ratio_ax96, const U160& sqrt_ratio_bx96,
                                             const I128& liquidity) {
    return signed_delta(get_amount0_delta, sqrt_ratio_ax96, sqrt_ratio_bx96, liquidity);
}

Result<I256, Error> get_amount1_delta_signed(const U160& sqrt_ratio_ax96, const U160& sqrt_ratio_bx96,
                                             const I128& liquidity) {
    return signed_delta(get_amount1_delta, sqrt_ratio_ax96, sqrt_ratio_bx96, liquidity);
}

Result<U160, Error> get_next_sqrt_price_from_amount0_rounding_up(const U160& sqrt_px96,
                                                                 const U128& liquidity,
                                                                 const U256& amount, bool add) {
    // A zero amount returns the price unchanged and skips every check below, so even the remove
    // path cannot fail on it.
    if (amount.is_zero()) return sqrt_px96;
    // numerator1 = liquidity << 96, as limbs.
    const auto& ll = liquidity.limbs();
    // The shifted value fits in four limbs with nothing lost. Limb 0 stays empty because 96
    // exceeds 64, and the top 32 bits of limb 3 stay zero.
    const uint64_t n1[4] = {0, ll[0] << 32, detail::shift_in(ll[1], ll[0], 32), ll[1] >> 32};
    // The published test `product / amount == price` asks whether amount·price wrapped
    // around 2^256; the full product answers that without a division.
    uint64_t wide[7];
    // A 256-bit amount times a 160-bit price needs up to seven limbs. The product fits in 256 bits
    // exactly when the three limbs above them are zero.
    detail::product<4, 3>(amount.limbs().data(), sqrt_px96.limbs().data(), wide);
    const bool product_exact = (wide[4] | wide[5] | wide[6]) == 0;
    // mul_div_rounding_up(numerator1, price, denominator), the product taken as liquidity·price·2^96.
    const auto rounded_up_share = [&](const uint64_t* d) -> Result<U256, UniswapV3MathError> {
        const U256 denominator = U256::from_limbs({d[0], d[1], d[2], d[3]});
        if ((d[0] | d[1] | d[2] | d[3]) == 0) return UniswapV3MathError::division_by_zero();
        // The dividend is built from liquidity and price rather than from n1, so the full product
        // is divided without first being cut to 256 bits.
        const auto x = detail::liquidity_x96_times(liquidity, sqrt_px96);
        return detail::divide_checked(x.data(), 7, denominator, true);
    };
    U256 result;
    uint64_t d[4];
    if (add) {
        // numerator1 + product; it stays at or above numerator1 exactly when it does not wrap.
        bool carry = false;
        for (int i = 0; i < 4; ++i) {
            bool c = __builtin_add_overflow(n1[i], wide[i], &d[i]);
            // After the first add wraps, d[i] is at most 2^64 − 2, so adding the carry cannot wrap
            // as well. At most one of the two flags is ever set.
            c |= __builtin_add_overflow(d[i], uint64_t(carry), &d[i]);
            carry = c;
        }
        // Otherwise the fallback computes ⌈numerator1 / (⌊numerator1 / price⌋ + amount)⌉.
        if (product_exact && !carry) {
            auto r = rounded_up_share(d);
            if (!r) return Error(r.error());
            result = *r;
        } else {
            const U256 numerator1 = U256::from_limbs({n1[0], n1[1], n1[2], n1[3]});
            const U256 price = U256(sqrt_px96);
            // This function is public, so a direct call may reach here with a zero price that
            // failed_price_or_liquidity never saw.
            if (price.is_zero()) return Error(UniswapV3MathError::division_by_zero());
            auto sum = (numerator1 / price).checked_add(amount);
            if (!sum) return Error(UniswapV3MathError::overflow());
            // sum is at least amount, which is nonzero here, so this divisor is never zero.
            result = div_rounding_up(numerator1, *sum);
        }
    } else {
        // numerator1 − product, which must stay above zero.
        bool borrow = false;
        for (int i = 0; i < 4; ++i) {
            bool b = __builtin_sub_overflow(n1[i], wide[i], &d[i]);
            b |= __builtin_sub_overflow(d[i], uint64_t(borrow), &d[i]);
            borrow = b;
        }
        // A nonzero difference is required so that rounded_up_share is never handed a zero
        // denominator. For example, a product equal to numerator1 leaves d all zero and gives this
        // custom error.
        if (!(product_exact && !borrow && (d[0] | d[1] | d[2] | d[3]) != 0))
            return Error(UniswapV3MathError::custom("product / amount == sqrt_px96 && numerator1 > product"));
        auto r = rounded_up_share(d);
        if (!r) return Error(r.error());
        result = *r;
    }
    // 160 bits is two full limbs plus the low 32 bits of limb 2. Anything in limb 3 or in limb 2's
    // upper half does not fit.
    if (result.limb(3) != 0 || (result.limb(2) >> 32) != 0) return Error(uint_conversion_error_text(160, false));
    return U160::from_limbs({result.limb(0), result.limb(1), result.limb(2)});
}

Result<U160, UniswapV3MathError> get_next_sqrt_price_from_amount1_rounding_down(
    const U160& sqrt_px96, const U128& liquidity, const U256& amount, bool add) {
    // mul_div(amount, Q96, liquidity), rounded down when adding and up when removing.
    if (liquidity.is_zero()) return UniswapV3MathError::division_by_zero();
    std::array<uint64_t, 6> amount_x96;
    // amount·2^96 needs at most 352 bits, so six limbs hold it.
    detail::shift_left_96<4>(amount.limbs().data(), amount_x96.data());
    auto quotient = detail::divide_checked(amount_x96.data(), 6, U256(liquidity), !add);
    // A failure of the division is passed back unchanged.
    if (!quotient) return quotient.error();
    const auto& p = sqrt_px96.limbs();
    const auto& q = quotient->limbs();
    uint64_t r0, r1, r2;
    if (add) {
        // price + quotient, which must stay below 2^160 (a carry out of 2^256 included).
        const bool c0 = __builtin_add_overflow(p[0], q[0], &r0);
        bool c1 = __builtin_add_overflow(p[1], q[1], &r1);
        c1 |= __builtin_add_overflow(r1, uint64_t(c0), &r1);
        bool c2 = __builtin_add_overflow(p[2], q[2], &r2);
        c2 |= __builtin_add_overflow(r2, uint64_t(c1), &r2);
        // A nonzero q[3] means the quotient is at least 2^192, so the sum cannot fit. For example,
        // price 2^160 − 1 plus quotient 1 sets bit 160, and r2 >> 32 becomes 1.
        if ((q[3] | uint64_t(c2) | (r2 >> 32)) != 0) return UniswapV3MathError::overflow();
        return U160::from_limbs({r0, r1, r2});
    }
    // price − quotient, which must stay above zero.
    const bool b0 = __builtin_sub_overflow(p[0], q[0], &r0);
    bool b1 = __builtin_sub_overflow(p[1], q[1], &r1);
    b1 |= __builtin_sub_overflow(r1, uint64_t(b0), &r1);
    bool b2 = __builtin_sub_overflow(p[2], q[2], &r2);
    b2 |= __builtin_sub_overflow(r2, uint64_t(b1), &r2);
    // A nonzero q[3] puts the quotient above any 160-bit price, and b2 is the final borrow. For
    // example, a quotient equal to the price leaves zero and is also refused.
    if (q[3] != 0 || b2 || (r0 | r1 | r2) == 0) return UniswapV3MathError::custom("sqrt_px96 > quotient");
    return U160::from_limbs({r0, r1, r2});
}

namespace {

// The failed precondition of the next-price operations, or nullptr; the error value is only
// built when there is one.
const char* failed_price_or_liquidity(const U160& sqrt_px96, const U128& liquidity) {
    // The price is checked first, so when both values are zero the price condition is the one
    // reported.
    if (sqrt_px96.is_zero()) return "sqrt_px96 > Uint::ZERO";
    if (liquidity.is_zero()) return "liquidity > Uint::ZERO";
    return nullptr;
}

}  // namespace

Result<U160, Error> get_next_sqrt_price_from_input(const U160& sqrt_px96, const U128& liquidity,
                                                   const U256& amount_in, bool zero_for_one) {
    if (const char* failed = failed_price_or_liquidity(sqrt_px96, liquidity))
        return Error(UniswapV3MathError::custom(failed));
    // An input of token0 is added to the pool through the rounded-up token0 formula. An input of
    // token1 uses the rounded-down token1 formula with add set.
    if (zero_for_one) return get_next_sqrt_price_from_amount0_rounding_up(sqrt_px96, liquidity, amount_in, true);
    return ORV_TRY(get_next_sqrt_price_from_amount1_rounding_down(sqrt_px96, liquidity, amount_in, true));
}

Result<U160, Error> get_next_sqrt_price_from_output(const U160& sqrt_px96, const U128& liquidity,
                                                    const U256& amount_out, bool zero_for_one) {
    if (const char* failed = failed_price_or_liquidity(sqrt_px96, liquidity))
        return Error(UniswapV3MathError::custom(failed));
    // An output reverses the mapping: token1 leaves through the rounded-down formula, and token0
    // leaves through the rounded-up formula with add cleared.
    if (zero_for_one)
        return ORV_TRY(get_next_sqrt_price_from_amount1_rounding_down(sqrt_px96, liquidity, amount_out, false));
    return get_next_sqrt_price_from_amount0_rounding_up(sqrt_px96, liquidity, amount_out, false);
}

}  // namespace orv::univ3
