/*
 * Converts decimal token amounts into the pool's raw integers, and holds the four liquidity/amount
 * formulas between two ordered Q64.96 square-root prices. A decimal amount goes through
 * rescaled_mantissa, which moves its mantissa to the requested number of fractional digits. Each
 * formula checks the price order first and then builds its result from mul_div_u256, whose
 * quotients round down.
 */
#include "uniswap_v3/generators/liquidity_amounts.hpp"

#include "uniswap_v3/math/full_math.hpp"
#include "uniswap_v3/math/tick_math.hpp"

namespace orv::univ3 {
namespace {

// The bound on the growing mantissa: a multiplication by 10 is refused once its result would pass
// this value.
constexpr unsigned __int128 kMaxMantissa = Decimal::kMaxMantissa;

// The mantissa of `amount` rescaled to exactly `decimals` fractional digits, truncating surplus
// digits and stopping at the first multiplication that would leave 96 bits; nothing when the
// target scale is not reached.
std::optional<unsigned __int128> rescaled_mantissa(const Decimal& amount, std::uint8_t decimals) {
    unsigned __int128 m = amount.mantissa();
    const std::uint32_t scale = amount.scale();
    if (m == 0) {
        // A zero takes the target scale without arithmetic, but never beyond the decimal's range.
        if (decimals > Decimal::kMaxScale) return std::nullopt;
        return 0;
    }
    // Surplus digits are cut off by integer division. For example, 1.2345 (mantissa 12345, scale
    // 4) at 2 decimals gives 1234 and then 123. The loop stops early once m reaches 0, because
    // further divisions would change nothing.
    if (scale >= decimals) {
        for (std::uint32_t s = scale; s > decimals && m != 0; --s) m /= 10;
        return m;
    }
    // Each missing digit multiplies by 10, so 1.5 (mantissa 15, scale 1) at 18 decimals gives 15 ×
    // 10^17. The test runs before each multiplication, so m never passes kMaxMantissa.
    for (std::uint32_t missing = decimals - scale; missing > 0; --missing) {
        if (m > kMaxMantissa / 10) return std::nullopt;
        m *= 10;
    }
    return m;
}

// Prefixes a math error with the name of the formula it came from. Only liquidity_for_amount0's
// first mul_div and liquidity_for_amount1 use this prefix; the other failures pass through
// unwrapped.
Error formula_overflow(const char* formula, const UniswapV3MathError& e) {
    return Error(std::string("Overflow in ") + formula + ": " + e.to_string());
}

}  // namespace

Result<U128, Error> decimal_to_raw_amount(const Decimal& amount, std::uint8_t decimals) {
    if (amount.is_nan()) return Error(kInvalidAmount);
    const auto m = rescaled_mantissa(amount, decimals);
    if (!m) return Error(kAmountDecimalOverflow);
    if (amount.is_sign_negative()) return Error(kNegativeAmount);
    return U128(*m);
}

Result<U256, Error> decimal_to_raw_amount_u256(const Decimal& amount, std::uint8_t decimals) {
    const U128 raw = ORV_TRY(decimal_to_raw_amount(amount, decimals));
    return U256(raw);
}

Result<U128, Error> decimals_scale(const Decimal& amount, std::uint8_t decimals0, std::uint8_t decimals1) {
    // The sum is taken in unsigned so that two uint8 decimals cannot wrap. Decimals 6 and 18 give
    // 24 and a scale of 12 digits, while 6 and 9 give 15 and are refused.
    const unsigned sum = unsigned{decimals0} + unsigned{decimals1};
    if (sum % 2 != 0) return Error(kOddDecimals);
    return decimal_to_raw_amount(amount, static_cast<std::uint8_t>(sum / 2));
}

Result<std::pair<U160, U160>, Error> sorted_sqrt_ratios(const I24& tick0, const I24& tick1) {
    U160 p0 = ORV_TRY(get_sqrt_ratio_at_tick(tick0));
    U160 p1 = ORV_TRY(get_sqrt_ratio_at_tick(tick1));
    // The swap makes the result independent of the argument order. Equal ticks give two equal
    // prices.
    if (p0 > p1) std::swap(p0, p1);
    return std::pair<U160, U160>(p0, p1);
}

Result<U256, Error> liquidity_for_amount0(const U256& a, const U256& b, const U256& amount0) {
    if (a > b) return Error(kUnorderedPrices);
    // a·b / 2^96 is formed first (rounded down), so the second mul_div multiplies amount0 by a Q96
    // value. Only this step's failure carries the "Overflow in" prefix.
    auto intermediate = mul_div_u256(a, b, Q96);
    if (!intermediate) return formula_overflow("liquidity_for_amount0", intermediate.error());
    auto liquidity = mul_div_u256(amount0, *intermediate, b - a);
    if (!liquidity) return Error(liquidity.error());
    return *liquidity;
}

Result<U256, Error> liquidity_for_amount1(const U256& a, const U256& b, const U256& amount1) {
    if (a > b) return Error(kUnorderedPrices);
    auto liquidity = mul_div_u256(amount1, Q96, b - a);
    if (!liquidity) return formula_overflow("liquidity_for_amount1", liquidity.error());
    return *liquidity;
}

Result<U256, Error> amount0_for_liquidity(const U256& a, const U256& b, const U256& liquidity) {
    if (a > b) return Error(kUnorderedPrices);
    // The shift keeps 256 bits: a liquidity from 2^160 up would lose its high bits in it.
    if (!(liquidity < (U256::ONE << 160))) return Error(UniswapV3MathError::overflow());
    // Multiplying by (b − a) and dividing by b in one mul_div keeps the full-width product. The
    // division by a comes afterwards, so a zero a with a nonzero b passes the mul_div and is
    // reported by the check below as a division by zero.
    auto r = mul_div_u256(liquidity << 96u, b - a, b);
    if (!r) return Error(r.error());
    if (a.is_zero()) return Error(UniswapV3MathError::division_by_zero());
    return *r / a;
}

Result<U256, Error> amount1_for_liquidity(const U256& a, const U256& b, const U256& liquidity) {
    if (a > b) return Error(kUnorderedPrices);
    auto r = mul_div_u256(liquidity, b - a, Q96);
    if (!r) return Error(r.error());
    return *r;
}

}  // namespace orv::univ3
