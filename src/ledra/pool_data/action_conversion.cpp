/*
 * Converts user-level Uniswap v3 actions into raw pool actions. convert_user_action dispatches on
 * the action's variant, turns the user's tick form into pool ticks, and derives each raw amount
 * with the helpers here or in the univ3 generators. Burn and collect look up the position of the
 * owner the pool acts for through position_at, and a missing position counts as zero liquidity or
 * nothing owed. A burn given as a token amount uses the current tick and sqrt price to choose the
 * liquidity formula. Inner errors pass through unchanged by ORV_TRY.
 */
#include "ledra/pool_data/action_conversion.hpp"

#include "uniswap_v3/generators/liquidity_amounts.hpp"
#include "uniswap_v3/generators/user_amounts.hpp"
#include "uniswap_v3/math/full_math.hpp"

namespace orv::ledra {
namespace {

using univ3::Error;

// floor(whole × ratio) for a ratio clamped to 0..1, exact: the ratio's mantissa (below 2^96)
// times a 128-bit whole stays below 2^224, so the product-quotient cannot fail and the result
// never exceeds the whole.
Result<U128, Error> share_of(const Decimal& ratio, const U128& whole, const char* nan_text) {
    // A NaN ratio fails with the caller's own error text, so collect and burn keep distinct
    // messages.
    if (ratio.is_nan()) return Error(nan_text);
    // Clamping happens before any arithmetic, so negative ratios give zero and ratios above one
    // give the whole amount.
    if (ratio < Decimal::from_u64(0)) return U128{};
    if (ratio > Decimal::from_u64(1)) return whole;
    // power is 10^scale, so mantissa / power equals the ratio. For example, a ratio stored as
    // mantissa 25 with scale 2 (0.25), applied to a whole of 1000, gives 1000 × 25 / 100 = 250.
    U256 power = U256::ONE;
    for (std::uint32_t i = 0; i < ratio.scale(); ++i) power = power * U256(10);
    // mul_div_u256 floors the quotient, and any error it reports is still passed on.
    auto share = univ3::mul_div_u256(U256(whole), U256(ratio.mantissa()), power);
    if (!share) return Error(share.error());
    return wrapping_cast<U128>(*share);
}

// Finds the owner's position at exactly this tick pair; callers treat a null result as an empty
// position.
const univ3::Position* position_at(const univ3::Positions& positions, const sim::EthAddr& owner,
                                   std::pair<I24, I24> ticks) {
    return univ3::find_position(positions, owner, univ3::TickRange{ticks.first, ticks.second});
}

// A liquidity from the amount formulas must fit the raw burn's 128 bits.
Result<U128, Error> narrow_liquidity(const U256& liquidity) {
    const auto narrowed = checked_cast<U128>(liquidity);
    if (!narrowed) return Error("liquidity " + liquidity.to_string() + " does not fit 128 bits");
    return *narrowed;
}

// Wraps the lower and upper ticks, in the order given, into the raw actions' tick form.
univ3::PrefixTick prefix_tick(std::pair<I24, I24> ticks) { return {{ticks.first}, {ticks.second}}; }

}  // namespace

// A CollectNormal amount converts each decimal token amount with that token's decimals and reads
// no position. Otherwise, the ratios apply to the position's tokens_owed pair.
Result<univ3::AmountRequested, Error> collect_amount_to_requested(const univ3::PyUniswapV3CollectAmount& amount,
                                                                  std::uint8_t decimals0, std::uint8_t decimals1,
                                                                  const univ3::Positions& positions,
                                                                  const sim::EthAddr& owner, std::pair<I24, I24> ticks) {
    if (const auto* normal = std::get_if<univ3::CollectNormal>(&amount)) {
        const U128 a0 = ORV_TRY(univ3::decimal_to_raw_amount(normal->amount0.value, decimals0));
        const U128 a1 = ORV_TRY(univ3::decimal_to_raw_amount(normal->amount1.value, decimals1));
        return univ3::AmountRequested{{a0}, {a1}};
    }
    // Any amount that is not CollectNormal is read here as CollectRatio.
    const auto& ratio = std::get<univ3::CollectRatio>(amount);
    const univ3::Position* position = position_at(positions, owner, ticks);
    const univ3::Pair<U128> owed = position ? position->tokens_owed : univ3::Pair<U128>{};
    const U128 a0 = ORV_TRY(share_of(ratio.amount_ratio_0.value, owed.first, kInvalidAmountRatio));
    const U128 a1 = ORV_TRY(share_of(ratio.amount_ratio_1.value, owed.second, kInvalidAmountRatio));
    return univ3::AmountRequested{{a0}, {a1}};
}

// The forms are tried in order: a plain liquidity, a ratio of the position's liquidity, an amount
// of token0, and an amount of token1.
Result<U128, Error> burn_amount_to_liquidity(const univ3::PyUniswapV3BurnAmount& amount, std::uint8_t decimals0,
                                             std::uint8_t decimals1, const BurnContext& at) {
    // A plain liquidity is only scaled by the two decimals; no position or price is read.
    if (const auto* liquidity = std::get_if<univ3::AmountForm>(&amount))
        return univ3::decimals_scale(liquidity->value.value, decimals0, decimals1);
    if (const auto* ratio = std::get_if<univ3::AmountRatioForm>(&amount)) {
        const univ3::Position* position = position_at(at.positions, at.owner, at.ticks);
        return share_of(ratio->value.value, position ? position->liquidity : U128{}, kInvalidBurnRatio);
    }
    // The range is taken in the order given, as the pool takes it.
    const auto [a160, b160] = ORV_TRY(univ3::sorted_sqrt_ratios(at.ticks.first, at.ticks.second));
    const U256 a(a160), b(b160), price(at.current_sqrt_price_x96);
    // For a range (100, 200), tick 99 is below, ticks 100 and 199 are inside, and tick 200 or
    // above is neither.
    const bool below = at.current_tick < at.ticks.first;
    const bool inside = !below && at.current_tick < at.ticks.second;
    if (const auto* a0 = std::get_if<univ3::Amount0Form>(&amount)) {
        const U256 x = ORV_TRY(univ3::decimal_to_raw_amount_u256(a0->value.value, decimals0));
        // Below the range, the position holds only token0, so the whole range a..b is used.
        // Inside, only the part from the current price up to b holds token0. Above the range, no
        // token0 is released, so the liquidity is zero.
        if (below) return narrow_liquidity(ORV_TRY(univ3::liquidity_for_amount0(a, b, x)));
        if (inside) return narrow_liquidity(ORV_TRY(univ3::liquidity_for_amount0(price, b, x)));
        return U128{};
    }
    const auto& a1 = std::get<univ3::Amount1Form>(amount);
    const U256 x = ORV_TRY(univ3::decimal_to_raw_amount_u256(a1.value.value, decimals1));
    // This mirrors token0: below the range there is no token1, inside it is the part from a up to
    // the current price, and above it is the whole range.
    if (below) return U128{};
    if (inside) return narrow_liquidity(ORV_TRY(univ3::liquidity_for_amount1(a, price, x)));
    return narrow_liquidity(ORV_TRY(univ3::liquidity_for_amount1(a, b, x)));
}

Result<univ3::RawUniswapV3Action, Error> convert_user_action(const univ3::PyUniswapV3Action& action,
                                                           const univ3::ConversionContext& at) {
    // Token decimals are used for every amount conversion, and for turning user ticks into pool
    // ticks.
    const std::uint8_t d0 = at.token_decimals.first, d1 = at.token_decimals.second;
    const univ3::Slot0& slot0 = at.state.slot0;
    // The pool acts for `from` when the action names it: its position is the one burned from or
    // collected from.
    const auto owner = [&](const std::optional<sim::EthAddr>& from) -> const sim::EthAddr& {
        return from ? *from : at.sender;
    };
    // Converts the user's tick form using both decimals and the pool's tick spacing.
    const auto ticks_of = [&](const univ3::PyUniswapV3Ticks& t) {
        return univ3::ticks_from_py_ticks(t, d0, d1, at.tick_spacing);
    };
    return std::visit(
        [&](const auto& a) -> Result<univ3::RawUniswapV3Action, Error> {
            using A = std::decay_t<decltype(a)>;
            // Mint liquidity depends on the current tick and price from slot0. The raw mint
            // carries `from` as given, not the resolved owner.
            if constexpr (std::is_same_v<A, univ3::MintArgs>) {
                const auto ticks = ORV_TRY(ticks_of(a.tick));
                const U128 liquidity = ORV_TRY(univ3::mint_amount_to_liquidity(
                    a.amount, d0, d1, ticks, univ3::CurrentPrice{slot0.tick, slot0.sqrt_price_x96}));
                return univ3::RawUniswapV3Action(univ3::RawMint{a.from, prefix_tick(ticks), {liquidity}, a.token_id});
            } else if constexpr (std::is_same_v<A, univ3::BurnArgs>) {
                const auto ticks = ORV_TRY(ticks_of(a.tick));
                const U128 liquidity = ORV_TRY(burn_amount_to_liquidity(
                    a.amount, d0, d1, BurnContext{at.state.positions, owner(a.from), ticks, slot0.tick, slot0.sqrt_price_x96}));
                return univ3::RawUniswapV3Action(univ3::RawBurn{a.from, prefix_tick(ticks), {liquidity}});
            } else if constexpr (std::is_same_v<A, univ3::SwapArgs>) {
                // The direction comes from the amount's form alone. A limit that converts to no
                // price leaves raw_limit empty.
                const I256 specified = ORV_TRY(univ3::swap_amount_to_amount_specified(a.amount, d0, d1));
                const auto limit = ORV_TRY(univ3::swap_limit_to_sqrt_price(a.limit, at.tick_spacing, d0, d1));
                std::optional<config::SimUint<160>> raw_limit;
                if (limit) raw_limit = config::SimUint<160>{*limit};
                return univ3::RawUniswapV3Action(
                    univ3::RawSwap{a.from, univ3::swap_zero_for_one(a.amount), {specified}, raw_limit});
            } else {
                // Every alternative other than mint, burn and swap reaches this branch and is
                // built as a collect.
                const auto ticks = ORV_TRY(ticks_of(a.tick));
                const univ3::AmountRequested requested =
                    ORV_TRY(collect_amount_to_requested(a.amount, d0, d1, at.state.positions, owner(a.from), ticks));
                return univ3::RawUniswapV3Action(univ3::RawCollect{a.from, prefix_tick(ticks), requested});
            }
        },
        action.action);
}

}  // namespace orv::ledra
