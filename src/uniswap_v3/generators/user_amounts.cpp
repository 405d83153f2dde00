#include "uniswap_v3/generators/user_amounts.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "uniswap_v3/generators/liquidity_amounts.hpp"
#include "uniswap_v3/math/tick_math.hpp"

namespace orv::univ3 {
namespace {

// Float to signed 32-bit as a saturating cast does it: NaN gives 0, out-of-range values the
// nearest bound.
std::int32_t saturating_i32(double v) {
    if (std::isnan(v)) return 0;
    if (v <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) return std::numeric_limits<std::int32_t>::min();
    if (v >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(v);
}

Result<I24, Error> price_to_tick_of(const config::Amount& price, std::uint8_t decimals0, std::uint8_t decimals1,
                                    const I24& tick_spacing) {
    return price_to_tick(decimal_to_f64(price.value), decimals0, decimals1, tick_spacing);
}

// The liquidity that the desired amounts pay for, by where the current tick lies against the
// range (as the pool decides when it mints), and what that liquidity costs in each token.
Result<U256, Error> desired_liquidity(std::int32_t lower, std::int32_t upper, std::int32_t current, const U256& a,
                                      const U256& b, const U256& p, const U256& amount0, const U256& amount1) {
    if (current < lower) return liquidity_for_amount0(a, b, amount0);
    if (current < upper) {
        const U256 l0 = ORV_TRY(liquidity_for_amount0(p, b, amount0));
        // With the price on the lower bound the position holds no token1 at all: its side puts no
        // limit on the liquidity (the formula would divide by the empty price span).
        if (p == a) return l0;
        const U256 l1 = ORV_TRY(liquidity_for_amount1(a, p, amount1));
        return l0 < l1 ? l0 : l1;
    }
    return liquidity_for_amount1(a, b, amount1);
}

Result<std::pair<U256, U256>, Error> liquidity_cost(std::int32_t lower, std::int32_t upper, std::int32_t current,
                                                    const U256& a, const U256& b, const U256& p, const U256& liquidity) {
    if (current < lower) return std::pair<U256, U256>(ORV_TRY(amount0_for_liquidity(a, b, liquidity)), U256{});
    if (current < upper)
        return std::pair<U256, U256>(ORV_TRY(amount0_for_liquidity(p, b, liquidity)),
                                     ORV_TRY(amount1_for_liquidity(a, p, liquidity)));
    return std::pair<U256, U256>(U256{}, ORV_TRY(amount1_for_liquidity(a, b, liquidity)));
}

Result<U128, Error> desired_to_liquidity(const AmountDesired& desired, std::uint8_t decimals0, std::uint8_t decimals1,
                                         std::pair<I24, I24> ticks, const CurrentPrice& current) {
    const auto [a160, b160] = ORV_TRY(sorted_sqrt_ratios(ticks.first, ticks.second));
    const U256 amount0 = ORV_TRY(decimal_to_raw_amount_u256(desired.amount0_desired.value, decimals0));
    const U256 amount1 = ORV_TRY(decimal_to_raw_amount_u256(desired.amount1_desired.value, decimals1));
    const U256 min0 = ORV_TRY(decimal_to_raw_amount_u256(desired.amount0_min.value, decimals0));
    const U256 min1 = ORV_TRY(decimal_to_raw_amount_u256(desired.amount1_min.value, decimals1));

    // The range tests take the ticks in their given order, as the pool does; the prices are
    // ordered.
    const std::int32_t lower = ticks.first.as<std::int32_t>(), upper = ticks.second.as<std::int32_t>();
    const std::int32_t c = current.tick.as<std::int32_t>();
    const U256 a(a160), b(b160), p(current.sqrt_price_x96);
    const U256 liquidity = ORV_TRY(desired_liquidity(lower, upper, c, a, b, p, amount0, amount1));
    if (liquidity.is_zero()) return U128{};
    // The raw mint holds 128 bits; a wider liquidity is refused before its cost is computed, since
    // pricing it would shift its high bits away.
    const auto narrowed = checked_cast<U128>(liquidity);
    if (!narrowed) return Error("liquidity " + liquidity.to_string() + " does not fit 128 bits");
    if (min0.is_zero() && min1.is_zero()) return *narrowed;

    const auto [cost0, cost1] = ORV_TRY(liquidity_cost(lower, upper, c, a, b, p, liquidity));
    // A missed minimum mints nothing; it is not an error.
    if (cost0 < min0 || cost1 < min1) return U128{};
    return *narrowed;
}

}  // namespace

Result<I24, Error> price_to_tick(double price, std::uint8_t decimals0, std::uint8_t decimals1,
                                 const I24& tick_spacing) {
    if (tick_spacing < I24(1)) return Error(kTickSpacing);
    // NaN and a negative price have no logarithm: left to the float steps they would come out as
    // tick 0, a silently wrong range or limit. A price of 0 is the bottom of the price scale (the
    // lower bound of a full range, a sale of token0 without limit): its logarithm is -inf, which
    // the steps below take to the lowest tick.
    if (std::isnan(price) || price < 0.0) return Error(kInvalidPrice);
    const int exponent = int{decimals0} - int{decimals1};
    const double raw = price / std::pow(10.0, exponent);
    std::int32_t tick = saturating_i32(std::floor(std::log(raw) / kLnTickBase));
    tick = std::clamp(tick, MIN_TICK, MAX_TICK);
    const std::int32_t spacing = tick_spacing.as<std::int32_t>();
    return I24(tick / spacing * spacing);  // toward zero
}

Result<std::pair<I24, I24>, Error> ticks_from_py_ticks(const PyUniswapV3Ticks& ticks, std::uint8_t decimals0,
                                                       std::uint8_t decimals1, const I24& tick_spacing) {
    if (const auto* pair = std::get_if<PrefixTick>(&ticks))
        return std::pair<I24, I24>(pair->tick_lower.value, pair->tick_upper.value);
    const auto& prices = std::get<PriceRange>(ticks);
    const I24 lower = ORV_TRY(price_to_tick_of(prices.price_lower, decimals0, decimals1, tick_spacing));
    const I24 upper = ORV_TRY(price_to_tick_of(prices.price_upper, decimals0, decimals1, tick_spacing));
    return std::pair<I24, I24>(lower, upper);
}

Result<std::optional<U160>, Error> swap_limit_to_sqrt_price(const PyUniswapV3SwapLimit& limit, const I24& tick_spacing,
                                                            std::uint8_t decimals0, std::uint8_t decimals1) {
    if (const auto* price = std::get_if<PriceLimit>(&limit)) {
        const I24 tick = ORV_TRY(price_to_tick_of(price->value, decimals0, decimals1, tick_spacing));
        return std::optional<U160>(ORV_TRY(get_sqrt_ratio_at_tick(tick)));
    }
    if (const auto* sqrt = std::get_if<SqrtPriceLimitX96>(&limit))
        return std::optional<U160>(sqrt->sqrt_price_limit_x96.value);
    return std::optional<U160>();
}

Result<I256, Error> swap_amount_to_amount_specified(const PyUniswapV3SwapAmount& amount, std::uint8_t decimals0,
                                                    std::uint8_t decimals1) {
    // Raw amounts stay below 2^96, so neither sign overflows 256 bits.
    auto raw = [](const config::Amount& a, std::uint8_t decimals) -> Result<I256, Error> {
        const U128 r = ORV_TRY(decimal_to_raw_amount(a.value, decimals));
        return U256(r).as_signed();
    };
    switch (amount.index()) {
        case 0: return raw(std::get<Amount0In>(amount).value, decimals0);
        case 1: return raw(std::get<Amount1In>(amount).value, decimals1);
        case 2: return -ORV_TRY(raw(std::get<Amount0Out>(amount).value, decimals0));
        default: return -ORV_TRY(raw(std::get<Amount1Out>(amount).value, decimals1));
    }
}

bool swap_zero_for_one(const PyUniswapV3SwapAmount& amount) {
    return std::holds_alternative<Amount0In>(amount) || std::holds_alternative<Amount1Out>(amount);
}

Result<U128, Error> mint_amount_to_liquidity(const PyUniswapV3MintAmount& amount, std::uint8_t decimals0,
                                             std::uint8_t decimals1, std::pair<I24, I24> ticks,
                                             const CurrentPrice& current) {
    const config::Amount zero{Decimal::from_f64(0.0)};
    // Amounts of one token leave the other unlimited: the largest amount its decimals can hold.
    if (const auto* liquidity = std::get_if<AmountForm>(&amount))
        return decimals_scale(liquidity->value.value, decimals0, decimals1);
    if (const auto* a0 = std::get_if<Amount0Form>(&amount))
        return desired_to_liquidity(AmountDesired{a0->value, {decimal_max_with_scale(decimals1)}, zero, zero},
                                    decimals0, decimals1, ticks, current);
    if (const auto* a1 = std::get_if<Amount1Form>(&amount))
        return desired_to_liquidity(AmountDesired{{decimal_max_with_scale(decimals0)}, a1->value, zero, zero},
                                    decimals0, decimals1, ticks, current);
    return desired_to_liquidity(std::get<AmountDesired>(amount), decimals0, decimals1, ticks, current);
}

}  // namespace orv::univ3
