#include "uniswap_v3/math/sqrt_price_math.hpp"

#include <array>

#include "uniswap_v3/math/division.hpp"
#include "uniswap_v3/math/full_math.hpp"

namespace orv::univ3 {

Result<U256, UniswapV3MathError> get_amount0_delta(const U160& sqrt_ratio_ax96,
                                                   const U160& sqrt_ratio_bx96,
                                                   const U128& liquidity, bool round_up) {
    const detail::PriceRange range = detail::price_range(sqrt_ratio_ax96, sqrt_ratio_bx96);
    if (range.low->is_zero()) return UniswapV3MathError::custom("sqrt_ratio_ax96 > U160::ZERO");
    return detail::amount0_delta(range, liquidity, round_up);
}

Result<U256, UniswapV3MathError> get_amount1_delta(const U160& sqrt_ratio_ax96,
                                                   const U160& sqrt_ratio_bx96,
                                                   const U128& liquidity, bool round_up) {
    return detail::amount1_delta(detail::price_range(sqrt_ratio_ax96, sqrt_ratio_bx96), liquidity, round_up);
}

namespace {

// The unsigned amounts stay below 2^255, so the sign is applied without a range check.
template <class F>
Result<I256, Error> signed_delta(F unsigned_delta, const U160& a, const U160& b, const I128& liquidity) {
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
    if (amount.is_zero()) return sqrt_px96;
    const U256 numerator1 = U256(liquidity) << 96;
    const U256 price = U256(sqrt_px96);
    // The published test `product / amount == price` asks whether amount·price wrapped
    // around 2^256; the full product answers that without a division.
    uint64_t wide[8] = {};
    const bool product_exact = detail::multiply(amount, price, wide) <= 4;
    const U256 product = U256::from_limbs({wide[0], wide[1], wide[2], wide[3]});
    // mul_div_rounding_up(numerator1, price, denominator), the product taken as liquidity·price·2^96.
    const auto rounded_up_share = [&](const U256& denominator) -> Result<U256, UniswapV3MathError> {
        if (denominator.is_zero()) return UniswapV3MathError::division_by_zero();
        const auto x = detail::liquidity_x96_times(liquidity, sqrt_px96);
        return detail::divide_checked(x.data(), 7, denominator, true);
    };
    U256 result;
    if (add) {
        const U256 denominator = numerator1 + product;
        if (product_exact && denominator >= numerator1) {
            auto r = rounded_up_share(denominator);
            if (!r) return Error(r.error());
            result = *r;
        } else {
            if (price.is_zero()) return Error(UniswapV3MathError::division_by_zero());
            auto sum = (numerator1 / price).checked_add(amount);
            if (!sum) return Error(UniswapV3MathError::overflow());
            result = div_rounding_up(numerator1, *sum);
        }
    } else {
        if (!(product_exact && numerator1 > product))
            return Error(UniswapV3MathError::custom("product / amount == sqrt_px96 && numerator1 > product"));
        auto r = rounded_up_share(numerator1 - product);
        if (!r) return Error(r.error());
        result = *r;
    }
    auto narrow = checked_cast<U160>(result);
    if (!narrow) return Error(uint_conversion_error_text(160, false));
    return *narrow;
}

Result<U160, UniswapV3MathError> get_next_sqrt_price_from_amount1_rounding_down(
    const U160& sqrt_px96, const U128& liquidity, const U256& amount, bool add) {
    // mul_div(amount, Q96, liquidity), rounded down when adding and up when removing.
    if (liquidity.is_zero()) return UniswapV3MathError::division_by_zero();
    std::array<uint64_t, 6> amount_x96;
    detail::shift_left_96<4>(amount.limbs().data(), amount_x96.data());
    auto quotient = detail::divide_checked(amount_x96.data(), 6, U256(liquidity), !add);
    if (!quotient) return quotient.error();
    if (add) {
        auto sum = U256(sqrt_px96).checked_add(*quotient);
        if (!sum) return UniswapV3MathError::overflow();
        auto narrow = checked_cast<U160>(*sum);
        if (!narrow) return UniswapV3MathError::overflow();
        return *narrow;
    }
    if (!(U256(sqrt_px96) > *quotient)) return UniswapV3MathError::custom("sqrt_px96 > quotient");
    return U160(U256(sqrt_px96) - *quotient);
}

namespace {

// The failed precondition of the next-price operations, or nullptr; the error value is only
// built when there is one.
const char* failed_price_or_liquidity(const U160& sqrt_px96, const U128& liquidity) {
    if (sqrt_px96.is_zero()) return "sqrt_px96 > Uint::ZERO";
    if (liquidity.is_zero()) return "liquidity > Uint::ZERO";
    return nullptr;
}

}  // namespace

Result<U160, Error> get_next_sqrt_price_from_input(const U160& sqrt_px96, const U128& liquidity,
                                                   const U256& amount_in, bool zero_for_one) {
    if (const char* failed = failed_price_or_liquidity(sqrt_px96, liquidity))
        return Error(UniswapV3MathError::custom(failed));
    if (zero_for_one) return get_next_sqrt_price_from_amount0_rounding_up(sqrt_px96, liquidity, amount_in, true);
    return ORV_TRY(get_next_sqrt_price_from_amount1_rounding_down(sqrt_px96, liquidity, amount_in, true));
}

Result<U160, Error> get_next_sqrt_price_from_output(const U160& sqrt_px96, const U128& liquidity,
                                                    const U256& amount_out, bool zero_for_one) {
    if (const char* failed = failed_price_or_liquidity(sqrt_px96, liquidity))
        return Error(UniswapV3MathError::custom(failed));
    if (zero_for_one)
        return ORV_TRY(get_next_sqrt_price_from_amount1_rounding_down(sqrt_px96, liquidity, amount_out, false));
    return get_next_sqrt_price_from_amount0_rounding_up(sqrt_px96, liquidity, amount_out, false);
}

}  // namespace orv::univ3
