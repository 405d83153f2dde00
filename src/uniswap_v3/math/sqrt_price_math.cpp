#include "uniswap_v3/math/sqrt_price_math.hpp"

#include <utility>

#include "uniswap_v3/math/full_math.hpp"

namespace orv::univ3 {

Result<U256, UniswapV3MathError> get_amount0_delta(const U160& sqrt_ratio_ax96,
                                                   const U160& sqrt_ratio_bx96,
                                                   const U128& liquidity, bool round_up) {
    U160 a = sqrt_ratio_ax96, b = sqrt_ratio_bx96;
    if (a > b) std::swap(a, b);
    const U256 numerator1 = U256(liquidity) << 96;
    const U256 numerator2 = U256(b - a);
    if (a.is_zero()) return UniswapV3MathError::custom("sqrt_ratio_ax96 > U160::ZERO");
    if (round_up) {
        auto q = mul_div_rounding_up(numerator1, numerator2, U256(b));
        if (!q) return q.error();
        return div_rounding_up(*q, U256(a));
    }
    auto q = mul_div_u256(numerator1, numerator2, U256(b));
    if (!q) return q.error();
    return *q / U256(a);
}

Result<U256, UniswapV3MathError> get_amount1_delta(const U160& sqrt_ratio_ax96,
                                                   const U160& sqrt_ratio_bx96,
                                                   const U128& liquidity, bool round_up) {
    U160 a = sqrt_ratio_ax96, b = sqrt_ratio_bx96;
    if (a > b) std::swap(a, b);
    return round_up ? mul_div_rounding_up(U256(liquidity), U256(b - a), Q96)
                    : mul_div_u256(U256(liquidity), U256(b - a), Q96);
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
    const U256 product = amount * price;
    const bool product_exact = product / amount == price;
    U256 result;
    if (add) {
        const U256 denominator = numerator1 + product;
        if (product_exact && denominator >= numerator1) {
            auto r = mul_div_rounding_up(numerator1, price, denominator);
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
        auto r = mul_div_rounding_up(numerator1, price, numerator1 - product);
        if (!r) return Error(r.error());
        result = *r;
    }
    auto narrow = checked_cast<U160>(result);
    if (!narrow) return Error(uint_conversion_error_text(160, false));
    return *narrow;
}

Result<U160, UniswapV3MathError> get_next_sqrt_price_from_amount1_rounding_down(
    const U160& sqrt_px96, const U128& liquidity, const U256& amount, bool add) {
    if (add) {
        auto quotient = mul_div_u256(amount, Q96, U256(liquidity));
        if (!quotient) return quotient.error();
        auto sum = U256(sqrt_px96).checked_add(*quotient);
        if (!sum) return UniswapV3MathError::overflow();
        auto narrow = checked_cast<U160>(*sum);
        if (!narrow) return UniswapV3MathError::overflow();
        return *narrow;
    }
    auto quotient = mul_div_rounding_up(amount, Q96, U256(liquidity));
    if (!quotient) return quotient.error();
    if (!(U256(sqrt_px96) > *quotient)) return UniswapV3MathError::custom("sqrt_px96 > quotient");
    return U160(U256(sqrt_px96) - *quotient);
}

namespace {

Result<void, Error> check_price_and_liquidity(const U160& sqrt_px96, const U128& liquidity) {
    if (sqrt_px96.is_zero()) return Error(UniswapV3MathError::custom("sqrt_px96 > Uint::ZERO"));
    if (liquidity.is_zero()) return Error(UniswapV3MathError::custom("liquidity > Uint::ZERO"));
    return {};
}

}  // namespace

Result<U160, Error> get_next_sqrt_price_from_input(const U160& sqrt_px96, const U128& liquidity,
                                                   const U256& amount_in, bool zero_for_one) {
    ORV_TRY_VOID(check_price_and_liquidity(sqrt_px96, liquidity));
    if (zero_for_one) return get_next_sqrt_price_from_amount0_rounding_up(sqrt_px96, liquidity, amount_in, true);
    return ORV_TRY(get_next_sqrt_price_from_amount1_rounding_down(sqrt_px96, liquidity, amount_in, true));
}

Result<U160, Error> get_next_sqrt_price_from_output(const U160& sqrt_px96, const U128& liquidity,
                                                    const U256& amount_out, bool zero_for_one) {
    ORV_TRY_VOID(check_price_and_liquidity(sqrt_px96, liquidity));
    if (zero_for_one)
        return ORV_TRY(get_next_sqrt_price_from_amount1_rounding_down(sqrt_px96, liquidity, amount_out, false));
    return get_next_sqrt_price_from_amount0_rounding_up(sqrt_px96, liquidity, amount_out, false);
}

}  // namespace orv::univ3
