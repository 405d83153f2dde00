/*
 * Maintains the per-tick records of the pool. It computes the largest gross liquidity one tick may
 * hold, updates a tick when a position's liquidity changes, flips a tick's outside accumulators
 * when the price crosses it, and derives the fee growth inside a range. A tick absent from the map
 * reads as a zero record. Writes go through the recording map access so each one can be undone.
 * update_tick returns whether the tick moved between no gross liquidity and some.
 */
#include "uniswap_v3/pool/tick.hpp"

#include "sim/errors/debug.hpp"
#include "uniswap_v3/math/liquidity_math.hpp"
#include "uniswap_v3/math/tick_math.hpp"

namespace orv::univ3 {

std::string tick_range_debug(const TickRange& r) {
    return sim::debug_record("TickRange", {{"lower", r.lower.to_string()}, {"upper", r.upper.to_string()}});
}

// Returns a copy, so changing it leaves the map untouched.
Tick tick_or_zero(const TicksMap& ticks, const I24& tick) {
    auto it = ticks.find(tick.as<int32_t>());
    return it == ticks.end() ? Tick{} : it->second;
}

Result<U128, Error> tick_spacing_to_max_liquidity(const I24& tick_spacing) {
    const int64_t s = tick_spacing.as<int64_t>();
    if (s == 0) return Error(UniswapV3MathError::division_by_zero());
    // (MAX_TICK / s) * s - (MIN_TICK / s) * s, divided by s, as wrapping int24 and then uint24;
    // a negative spacing gives the contract's wrapped count.
    const int64_t min_tick = wrap24((MIN_TICK / s) * s);
    const int64_t max_tick = wrap24((MAX_TICK / s) * s);
    const int64_t span = wrap24(wrap24(max_tick - min_tick) / s);
    // The +1 counts both ends: 29575 usable ticks for spacing 60, so each may hold at most
    // U128::MAX / 29575.
    const uint64_t num_ticks = (uint64_t(span) + 1) & 0xffffff;
    return U128::MAX / U128(num_ticks);
}

Result<bool, Error> update_tick(const sim::RevertibleMut<TicksMap>& ticks, const I24& tick,
                                const I24& tick_current, const I128& liquidity_delta,
                                const Pair<U256>& fee_growth_global_x128,
                                const U160& seconds_per_liquidity_cumulative_x128,
                                const I56& tick_cumulative, const U32& time, bool upper,
                                const U128& max_liquidity) {
    // Works on a copy and writes the whole record back once at the end, so any error below leaves
    // the map unchanged.
    Tick info = tick_or_zero(*ticks, tick);

    const U128 gross_after = ORV_TRY(add_delta(info.liquidity_gross, liquidity_delta));
    // The tick's gross liquidity would exceed the per-tick cap; nothing is written.
    if (gross_after > max_liquidity) return Error("LO");

    // True only when gross liquidity moves between zero and non-zero: the first deposit at a tick,
    // or the removal of its last liquidity.
    const bool flipped = gross_after.is_zero() != info.liquidity_gross.is_zero();

    // Minting 100 over [a, b] adds 100 to a's net and -100 to b's, so crossing a upward adds the
    // position and crossing b upward removes it.
    auto net_after = upper ? info.liquidity_net.checked_sub(liquidity_delta)
                           : info.liquidity_net.checked_add(liquidity_delta);
    if (!net_after) return Error(UniswapV3MathError::overflow());

    if (info.liquidity_gross.is_zero()) {
        // By convention all growth before a tick is initialised happened below it.
        if (tick <= tick_current) {
            info.fee_growth_outside_x128 = fee_growth_global_x128;
            info.seconds_per_liquidity_outside_x128 = seconds_per_liquidity_cumulative_x128;
            info.tick_cumulative_outside = tick_cumulative;
            info.seconds_outside = time;
        }
        // Marked initialised on first use even for a tick above the current one, which keeps zero
        // outside values.
        info.initialized = true;
    }
    info.liquidity_gross = gross_after;
    info.liquidity_net = *net_after;

    // Stored through the recording access, replacing any previous record at this tick.
    ticks.insert(tick.as<int32_t>(), std::move(info));
    return flipped;
}

I128 cross_tick(const sim::RevertibleMut<TicksMap>& ticks, const I24& tick,
                const Pair<U256>& fee_growth_global_x128,
                const U160& seconds_per_liquidity_cumulative_x128, const I56& tick_cumulative,
                const U32& time) {
    using Change = sim::ChangeOf<TicksMap>;
    const int32_t key = tick.as<int32_t>();
    // Outside values become global minus outside, so what was measured on one side of the tick is
    // now measured on the other; the unsigned subtractions wrap.
    auto flip = [&](Tick& info) {
        info.fee_growth_outside_x128.first = fee_growth_global_x128.first - info.fee_growth_outside_x128.first;
        info.fee_growth_outside_x128.second = fee_growth_global_x128.second - info.fee_growth_outside_x128.second;
        info.seconds_per_liquidity_outside_x128 =
            seconds_per_liquidity_cumulative_x128 - info.seconds_per_liquidity_outside_x128;
        info.tick_cumulative_outside = tick_cumulative - info.tick_cumulative_outside;
        info.seconds_outside = time - info.seconds_outside;
    };
    // The whole record is stored again under its tick (a key-set change holding the previous
    // record), written in place after one lookup.
    TicksMap& map = ticks.unrecorded();
    auto it = map.find(key);
    // A tick missing from the map is crossed as a zero record: its outside values become the
    // global ones, and the undo record restores the key's absence.
    if (it == map.end()) {
        Tick info;
        flip(info);
        const I128 net = info.liquidity_net;
        map.emplace(key, std::move(info));
        ticks.record_made([&]() -> Change { return Change::set(key, std::nullopt); });
        return net;
    }
    // The previous record is captured before flip changes it in place; swapping these two lines
    // would record the flipped values instead.
    ticks.record_made([&]() -> Change { return Change::set(key, it->second); });
    flip(it->second);
    return it->second.liquidity_net;
}

Pair<U256> get_fee_growth_inside(const TicksMap& ticks, const I24& tick_lower,
                                 const I24& tick_upper, const I24& tick_current,
                                 const Pair<U256>& fee_growth_global_x128) {
    const auto lower_it = ticks.find(tick_lower.as<int32_t>());
    const auto upper_it = ticks.find(tick_upper.as<int32_t>());
    const Pair<U256> zero{};
    const Pair<U256>& lower =
        lower_it == ticks.end() ? zero : lower_it->second.fee_growth_outside_x128;
    const Pair<U256>& upper =
        upper_it == ticks.end() ? zero : upper_it->second.fee_growth_outside_x128;

    // Being on the lower tick counts as above it, and being on the upper tick counts as above the
    // range, so the range holds ticks lower up to upper - 1.
    const bool current_above_lower = tick_current >= tick_lower;
    const bool current_below_upper = tick_current < tick_upper;
    auto inside = [&](const U256& global, const U256& out_lower, const U256& out_upper) {
        // Global 100, lower outside 30 with the price above it, upper outside 20 with the price
        // below it: below 30, above 20, inside 50. The U256 results wrap, so only differences
        // between readings carry meaning.
        const U256 below = current_above_lower ? out_lower : global - out_lower;
        const U256 above = current_below_upper ? out_upper : global - out_upper;
        return global - below - above;
    };
    return Pair<U256>{inside(fee_growth_global_x128.first, lower.first, upper.first),
                      inside(fee_growth_global_x128.second, lower.second, upper.second)};
}

}  // namespace orv::univ3
