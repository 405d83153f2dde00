/*
 * Answers the pool's tick search from the mirror's ordered tick map and replays a swap's steps on
 * the mirror to sum their fees. simulate_swap_fees calls next_mirror_tick once per step, caps the
 * step at the next tick or the price limit, and adds the step's fee. On reaching a tick it moves
 * the liquidity by that tick's net. Only local copies change, so the mirror itself is left as it
 * was.
 */
#include "uniswap_v3/metrics/fee_simulation.hpp"

#include <algorithm>

#include "uniswap_v3/math/liquidity_math.hpp"
#include "uniswap_v3/math/swap_math.hpp"
#include "uniswap_v3/math/tick_math.hpp"

namespace orv::univ3 {

MirrorTick next_mirror_tick(const I24& tick, const TicksLiquidityNet& ticks, const I24& tick_spacing, bool lte) {
    const std::int64_t t = tick.as<std::int64_t>();
    const std::int64_t s = tick_spacing.as<std::int64_t>();
    // The quotient rounded towards negative infinity.
    std::int64_t compressed = wrap24(t / s);
    // For tick -5 at spacing 10, C++ division gives 0 with remainder -5, so compressed becomes -1.
    if (t < 0 && t % s != 0) compressed = wrap24(compressed - 1);

    if (lte) {
        // This is the start of the compressed tick's 256-wide word: compressed -1 masks to -256,
        // which times spacing 10 is -2560. The greatest key at or below the tick counts only when
        // it lies in that word.
        const std::int64_t lo = wrap24((compressed & ~std::int64_t{255}) * s);
        auto it = ticks.upper_bound(static_cast<std::int32_t>(t));
        if (it != ticks.begin() && std::prev(it)->first >= lo) return MirrorTick{I24(std::prev(it)->first), true};
        return MirrorTick{I24(lo), false};
    }
    // The search above starts in the word of compressed + 1 and ends at that word's last tick: for
    // compressed -1, 0 | 255 = 255, so hi is 2550 at spacing 10.
    const std::int64_t hi = wrap24((wrap24(compressed + 1) | std::int64_t{255}) * s);
    auto it = ticks.lower_bound(static_cast<std::int32_t>(t + 1));
    if (it != ticks.end() && it->first <= hi) return MirrorTick{I24(it->first), true};
    return MirrorTick{I24(hi), false};
}

Result<U256, Error> simulate_swap_fees(const SwapMirror& m, const I256& amount_specified,
                                       const U160& sqrt_price_limit_x96, bool zero_for_one) {
    if (amount_specified.is_zero()) return U256{};
    const bool exact_input = !amount_specified.is_negative();
    I256 remaining = amount_specified;
    U160 price = m.sqrt_price_x96;
    I24 tick = m.tick;
    U128 liquidity = m.liquidity;
    U256 fee_total;

    while (!remaining.is_zero() && price != sqrt_price_limit_x96) {
        const MirrorTick next = next_mirror_tick(tick, m.ticks, m.tick_spacing, zero_for_one);
        const I24 tick_next = std::clamp(next.next, I24(MIN_TICK), I24(MAX_TICK));
        const U160 price_next = ORV_TRY(get_sqrt_ratio_at_tick(tick_next));
        // When the next tick's price lies beyond the limit, the step aims at the limit instead, so
        // the price never passes it.
        const bool past_limit = zero_for_one ? price_next < sqrt_price_limit_x96 : price_next > sqrt_price_limit_x96;
        const SwapStep step =
            ORV_TRY(compute_swap_step(price, past_limit ? sqrt_price_limit_x96 : price_next, liquidity, remaining, m.fee));
        fee_total = fee_total + step.fee_amount;
        if (exact_input) {
            const auto spent = checked_cast<I256>(step.amount_in + step.fee_amount);
            if (!spent) return Error(uint_conversion_error_text(256, true));
            remaining = remaining - *spent;
        } else {
            const auto received = checked_cast<I256>(step.amount_out);
            if (!received) return Error(uint_conversion_error_text(256, true));
            // An exact-output amount is negative and climbs towards 0 by each step's output.
            remaining = remaining + *received;
        }
        price = step.sqrt_ratio_next_x96;
        if (price == price_next) {
            if (next.initialized) {
                const auto found = m.ticks.find(tick_next.as<std::int32_t>());
                I128 net = found == m.ticks.end() ? I128{} : found->second;
                // Moving down crosses the tick from right to left, so its stored net enters with
                // the opposite sign.
                if (zero_for_one) net = -net;
                liquidity = ORV_TRY(add_delta(liquidity, net));
            }
            // After a downward crossing the search resumes from tick_next - 1, so the same tick is
            // not found again.
            tick = zero_for_one ? tick_next - I24(1) : tick_next;
        } else {
            tick = ORV_TRY(get_tick_at_sqrt_ratio(price));
        }
    }
    return fee_total;
}

}  // namespace orv::univ3
