/*
 * Runs one transaction against a Uniswap V3 pool's state in the shared simulation state.
 * `execute_uniswap_v3_transaction` converts the block time, picks the acting address, builds a
 * `Frame` and hands the action to `mint`, `burn`, `swap` or `collect`. Mint and burn go through
 * `modify_position`, which updates both boundary ticks, the tick bitmap, the owner's position and,
 * when the range holds the current tick, the active liquidity and an observation. The swap walks
 * from tick to tick, building up fee growth and protocol fees, then writes the pool's state,
 * records the swap, settles with the wallet and refreshes the positions the collector returns.
 * Each pool change is also recorded in the metrics collector.
 */
#include "uniswap_v3/pool/execute.hpp"

#include <algorithm>
#include <limits>

#include "sim/errors/fault.hpp"
#include "sim/shared_state/shared_state.hpp"
#include "uniswap_v3/math/full_math.hpp"
#include "uniswap_v3/math/liquidity_math.hpp"
#include "uniswap_v3/math/sqrt_price_math.hpp"
#include "uniswap_v3/math/swap_math.hpp"
#include "uniswap_v3/math/tick_math.hpp"
#include "uniswap_v3/metrics/fee_simulation.hpp"
#include "uniswap_v3/pool/protocol.hpp"
#include "uniswap_v3/pool/settlement.hpp"

namespace orv::univ3 {
namespace {

// 2^127: a u128 liquidity amount at or above it has no positive i128 counterpart; `mint` rejects
// it, while `burn_position` accepts exactly 2^127 as the negated signed minimum.
const U128 kTwo127 = U128::ONE << 127;
// The default limits of a swap without one: one step inside the price range.
const U160 kMinLimit = MIN_SQRT_RATIO + U160(1);
const U160 kMaxLimit = MAX_SQRT_RATIO - U160(1);

// The shared conversion error text for a value that does not fit the given bit width and
// signedness.
Error conversion(unsigned bits, bool is_signed) { return Error(uint_conversion_error_text(bits, is_signed)); }

TickRange range_of(const PrefixTick& t) { return TickRange{t.tick_lower.value, t.tick_upper.value}; }

// Everything one action runs against.
struct Frame {
    const UniswapV3& pool;
    sim::SimulationClock clock;
    const sim::RevertibleSharedState& shared;
    const StateMut& state;
    // The block timestamp as 32-bit seconds, from `block_time`.
    U32 time;
    sim::EthAddr acting;  // `from`, else the request's sender

    // The acting address as owner of positions: only an address with a wallet owns positions.
    std::optional<sim::EthAddr> owner() const {
        // Ownership is decided by the address book: an acting address with no wallet yields no
        // owner, so the position steps find no position and only the pool's ticks and liquidity
        // change.
        if (!shared.address_book->wallet_of(acting)) return std::nullopt;
        return acting;
    }
    // Pairs the clock with the spot oracle so the collector can value each recorded change at this
    // block.
    CollectorContext collector_at() const { return CollectorContext{clock, shared.spot_oracle}; }
};

// A non-negative signed amount as unsigned; a negative one as 0.
U256 positive_part(const I256& x) { return x.is_negative() ? U256{} : x.as_unsigned(); }

// Runs after the pool change, so the position looked up is the updated one; it is null without an
// owner or when none is stored for that range.
Result<void, Error> record_change(const Frame& f, LiquidityChange kind, const TickRange& range, const U128& amount,
                                  const std::optional<sim::EthAddr>& owner, const std::optional<ArcStr>& label) {
    const Position* position = owner ? find_position(f.state->positions, *owner, range) : nullptr;
    auto collector = f.state.field_mut<&UniswapV3State::metrics_collector>();
    return record_liquidity_change(collector, kind, range, amount, owner, position, label, f.state->ticks,
                                   f.collector_at());
}

// Must run before any tick is touched; e.g. lower 100, upper 100 fails the first check, and the
// checks' order decides which error is reported.
Result<void, Error> check_range(const TickRange& range) {
    if (range.lower >= range.upper) return Error("TLU");
    if (range.lower < I24(MIN_TICK)) return Error("TLM");
    if (range.upper > I24(MAX_TICK)) return Error("TUM");
    return {};
}

// `before` is a copy taken before the update; `after` refers into the stored positions, so it
// shows the settled fees and is read right after `poke` returns.
struct Poked {
    Position before;
    const Position& after;  // in the pool's positions
};

// A poke of the owner's position (created when it has none): the fees its range earned since its
// last update settled into its tokens owed, nothing else changed. Nothing without an owner.
Result<std::optional<Poked>, Error> poke(const StateMut& state, const std::optional<sim::EthAddr>& owner,
                                         const TickRange& range) {
    const UniswapV3State& s = *state;
    // The handle records through this access: it lives as long as the handle.
    auto positions = state.field_mut<&UniswapV3State::positions>();
    const auto handle = get_or_create_position(positions, owner, range);
    if (!handle) return std::optional<Poked>();
    const Position before = handle->get();
    // Fee growth inside the range from the current ticks and global growth; `update_position` with
    // a zero liquidity delta settles the growth since the position's last checkpoint into its
    // tokens owed.
    const Pair<U256> inside = get_fee_growth_inside(s.ticks, range.lower, range.upper, s.slot0.tick,
                                                    s.fee_growth_global_x128);
    ORV_TRY_VOID(update_position(*handle, I128{}, inside));
    return std::optional<Poked>(Poked{before, handle->get()});
}

// ---- swap ---------------------------------------------------------------------------------------

// The refresh of a tracked position the swap passed: the burn of 0 that settles its fees in the
// pool, and the collector's record of that burn.
Result<void, Error> refresh(const Frame& f, const TrackedPosition& p) {
    // `poke` does not check the range itself, so a bad tracked range fails here before any
    // position is created.
    ORV_TRY_VOID(check_range(p.range));
    const std::optional<Poked> poked = ORV_TRY(poke(f.state, p.owner, p.range));
    return record_position_refresh(f.state.field_mut<&UniswapV3State::metrics_collector>(), p.owner, p.range,
                                   poked->before, poked->after, f.state->ticks, f.collector_at());
}

Result<void, Error> swap(const Frame& f, const RawSwap& action) {
    const UniswapV3State& s = *f.state;
    const bool zero_for_one = action.zero_for_one;
    const I256 amount_specified = action.amount_specified.value;
    // Without a limit the swap may run to one step inside the price range, in its own direction.
    const U160 limit = action.sqrt_price_limit_x96 ? action.sqrt_price_limit_x96->value
                                                   : (zero_for_one ? kMinLimit : kMaxLimit);

    // A zero amount is rejected before the lock or the limit is looked at.
    if (amount_specified.is_zero()) return Error("AS");
    const Slot0 start = s.slot0;
    if (!start.unlocked) return Error("LOK");
    // The limit must lie strictly between the current price and the range bound in the swap's
    // direction; e.g. selling token0 at price P needs MIN_SQRT_RATIO < limit < P.
    const bool limit_ok = zero_for_one ? limit < start.sqrt_price_x96 && limit > MIN_SQRT_RATIO
                                       : limit > start.sqrt_price_x96 && limit < MAX_SQRT_RATIO;
    if (!limit_ok) return Error("SPL");

    // The contract's lock is taken and released within this call, during which nothing else runs
    // on the pool: only its check is kept.

    const unsigned fee_protocol = zero_for_one ? start.fee_protocol.as<unsigned>() % 16
                                               : start.fee_protocol.as<unsigned>() >> 4;
    const U128 liquidity_start = s.liquidity;
    // A positive amount is the exact input; a negative one the exact output wanted.
    const bool exact_input = !amount_specified.is_negative();

    // `remaining` moves toward zero as steps fill it; `calculated` sums the other token with the
    // opposite sign.
    I256 remaining = amount_specified;
    I256 calculated;
    U160 price = start.sqrt_price_x96;
    I24 tick = start.tick;
    U256 fee_growth = zero_for_one ? s.fee_growth_global_x128.first : s.fee_growth_global_x128.second;
    U128 protocol_fee;
    U128 liquidity = liquidity_start;
    // Read from the start values, since slot0 is not written until the loop ends.
    std::optional<ObservedCumulatives> cumulatives;  // read once, at the first crossed tick
    const SwapMirror mirror = SwapMirror::of(s.metrics_collector);
    // Follows each step from the collector's view of the pool: it is told each next tick, step fee
    // and crossing, and its `fee()` goes to `record_swap`.
    MirrorFollower follower(mirror, f.pool.fee(), f.pool.tick_spacing(), start.tick, liquidity_start,
                            start.sqrt_price_x96);

    // Taken before the loop: `cross_tick` writes the crossed ticks' outside values through it.
    auto ticks = f.state.field_mut<&UniswapV3State::ticks>();
    while (!remaining.is_zero() && price != limit) {
        const U160 price_start = price;
        // The next initialized tick within one bitmap word, or the word's edge when none is; at an
        // edge the step only moves the price there, with nothing to cross.
        const NextTick next =
            ORV_TRY(next_initialized_tick_within_one_word(s.tick_bitmap, tick, f.pool.tick_spacing(), zero_for_one));
        follower.next_tick(tick, zero_for_one, next.next, next.initialized);
        // A word's edge may lie past the tick range, so the target is clamped to it.
        const I24 tick_next = std::clamp(next.next, I24(MIN_TICK), I24(MAX_TICK));
        const U160 price_next = ORV_TRY(get_sqrt_ratio_at_tick(tick_next));
        const bool past_limit = zero_for_one ? price_next < limit : price_next > limit;
        // The step aims at the next tick's price unless that passes the limit, then at the limit.
        const SwapStep step =
            ORV_TRY(compute_swap_step(price, past_limit ? limit : price_next, liquidity, remaining, f.pool.fee()));
        follower.step_fee(step.fee_amount);
        price = step.sqrt_ratio_next_x96;

        const auto in_with_fee = checked_cast<I256>(step.amount_in + step.fee_amount);
        const auto out = checked_cast<I256>(step.amount_out);
        if (!in_with_fee || !out) return conversion(256, true);
        // Exact input: e.g. remaining 1000, a step taking 700 in plus 3 fee leaves 297, and 650
        // out makes `calculated` −650.
        if (exact_input) {
            remaining = remaining - *in_with_fee;
            const auto sum = calculated.checked_sub(*out);
            if (!sum) return Error(UniswapV3MathError::overflow());
            calculated = *sum;
        } else {
            // Exact output: `remaining` is negative and rises by the output; `calculated` grows by
            // the input plus fee.
            remaining = remaining + *out;
            const auto sum = calculated.checked_add(*in_with_fee);
            if (!sum) return Error(UniswapV3MathError::overflow());
            calculated = *sum;
        }

        U256 fee_amount = step.fee_amount;
        // `fee_protocol` is the swap's input token's four bits of slot0's field (low for token0,
        // high for token1); 1/fee_protocol of each step's fee goes to the protocol, e.g. fee 300
        // with 4 gives 75 to the protocol and 225 to liquidity.
        if (fee_protocol > 0) {
            const U256 delta = fee_amount / U256(fee_protocol);
            fee_amount = fee_amount - delta;
            const auto delta128 = checked_cast<U128>(delta);
            if (!delta128) return conversion(128, false);
            protocol_fee = protocol_fee + *delta128;
        }
        // Fee growth per unit of liquidity in Q128; with zero active liquidity the step's fee adds
        // no growth.
        if (!liquidity.is_zero()) fee_growth = fee_growth + ORV_TRY(mul_div_u256(fee_amount, Q128, U256(liquidity)));

        // Reaching the tick's price crosses it when initialized; going down the tick becomes
        // tick_next − 1, so the current tick lies below the crossed one.
        if (price == price_next) {
            if (next.initialized) {
                if (!cumulatives) {
                    cumulatives = ORV_TRY(observe_single(s.observations, f.time, U32{}, start.tick,
                                                         start.observation_index, liquidity_start,
                                                         start.observation_cardinality));
                }
                // The in-progress growth for the input token, the stored global growth for the
                // other.
                const Pair<U256> growth = zero_for_one ? Pair<U256>{fee_growth, s.fee_growth_global_x128.second}
                                                       : Pair<U256>{s.fee_growth_global_x128.first, fee_growth};
                I128 net = cross_tick(ticks, tick_next, growth, cumulatives->seconds_per_liquidity_cumulative_x128,
                                      cumulatives->tick_cumulative, f.time);
                follower.crossed(tick_next, net);
                // A tick's net is the liquidity added when crossing upward, so a downward crossing
                // subtracts it.
                if (zero_for_one) net = -net;
                liquidity = ORV_TRY(add_delta(liquidity, net));
            }
            tick = zero_for_one ? tick_next - I24(1) : tick_next;
        } else if (price != price_start) {
            tick = ORV_TRY(get_tick_at_sqrt_ratio(price));
        }
    }

    Slot0 slot0 = start;
    slot0.sqrt_price_x96 = price;
    // An observation is written only when the tick changed, and it records the start tick and
    // start liquidity, the state before the swap.
    if (tick != start.tick) {
        auto observations = f.state.field_mut<&UniswapV3State::observations>();
        const ObservationWrite written =
            ORV_TRY(write_observation(observations, start.observation_index, f.time, start.tick, liquidity_start,
                                      start.observation_cardinality, start.observation_cardinality_next));
        slot0.observation_index = written.index;
        slot0.observation_cardinality = written.cardinality;
        slot0.tick = tick;
    }
    Pair<U256> growth = s.fee_growth_global_x128;
    (zero_for_one ? growth.first : growth.second) = fee_growth;
    // Price, fee growth and liquidity are written together after the loop, so the loop reads the
    // pool's state as it was before the swap.
    f.state.set_fields<&UniswapV3State::slot0, &UniswapV3State::fee_growth_global_x128, &UniswapV3State::liquidity>(
        slot0, growth, liquidity);
    if (!protocol_fee.is_zero()) {
        Pair<U128> fees = s.protocol_fees;
        (zero_for_one ? fees.first : fees.second) += protocol_fee;
        f.state.set_field<&UniswapV3State::protocol_fees>(fees);
    }

    // The part of the specified amount the swap filled; the rest is left when the price reached
    // the limit.
    const I256 filled = amount_specified - remaining;
    // The specified side is token0 exactly when selling token0 with exact input or buying token0
    // with exact output; e.g. selling token0 for an exact token1 output gives (calculated,
    // filled).
    const Pair<I256> amounts = zero_for_one == exact_input ? Pair<I256>{filled, calculated} : Pair<I256>{calculated, filled};

    // The positions to refresh, in storage that serves every swap of the thread.
    thread_local std::vector<TrackedPosition> crossed;
    ORV_TRY_VOID(record_swap(f.state.field_mut<&UniswapV3State::metrics_collector>(),
                             SwapRequest{amount_specified, limit, zero_for_one},
                             SwapOutcome{amounts.first, amounts.second, price, liquidity, tick}, f.collector_at(),
                             follower.fee(), crossed));

    // The output first, then the input: a short wallet fails after it was paid, and the undo of the
    // request takes the payment back.
    std::optional<Pair<U256>> paid_out;
    // The pool pays out the token whose amount is negative: token1 when selling token0, token0
    // otherwise.
    if (zero_for_one && amounts.second.is_negative()) {
        paid_out = Pair<U256>{U256{}, amounts.second.unsigned_abs()};
    } else if (!zero_for_one && amounts.first.is_negative()) {
        paid_out = Pair<U256>{amounts.first.unsigned_abs(), U256{}};
    }
    ORV_TRY_VOID(pay_out_then_in(f.pool, f.shared, f.acting, paid_out,
                                 Pair<U256>{positive_part(amounts.first), positive_part(amounts.second)}));

    // Refreshes run after payment, so a failed payment ends the action before any position is
    // refreshed.
    for (const TrackedPosition& p : crossed) ORV_TRY_VOID(refresh(f, p));
    return {};
}

// ---- mint, burn, collect ----------------------------------------------------------------------

Result<void, Error> mint(const Frame& f, const RawMint& action) {
    // Without a wallet there is no owner: the liquidity is still added to the pool, but no
    // position holds it.
    const std::optional<sim::EthAddr> owner = f.owner();
    const TickRange range = range_of(action.tick);
    const U128 amount = action.amount.value;
    // Only amounts below 2^127 can be negated into a liquidity delta.
    if (amount >= kTwo127) return Error("Cannot convert u128 to i128");
    const Pair<I256> amounts = ORV_TRY(modify_position(f.pool, f.state, owner, range, amount.as_signed(), f.time));
    // The action's token id becomes the recorded position's label.
    ORV_TRY_VOID(record_change(f, LiquidityChange::Mint, range, amount, owner, action.token_id));
    // Mint amounts are non-negative, so only a payment into the pool follows.
    return pay_in_from_wallet(f.pool, f.shared, f.acting,
                              Pair<U256>{positive_part(amounts.first), positive_part(amounts.second)});
}

// A burn pays nothing: the released tokens are added to the position's tokens owed, paid out by a
// later collect.
Result<void, Error> burn(const Frame& f, const RawBurn& action) {
    const std::optional<sim::EthAddr> owner = f.owner();
    const TickRange range = range_of(action.tick);
    ORV_TRY_VOID(burn_position(f.pool, f.state, owner, range, action.amount.value, f.time));
    return record_change(f, LiquidityChange::Burn, range, action.amount.value, owner, std::nullopt);
}

Result<void, Error> collect(const Frame& f, const RawCollect& action) {
    // Without a wallet there is nowhere to pay and no position to take from.
    auto wallet = f.shared.wallet_mut(f.acting);
    if (!wallet) return {};
    const TickRange range = range_of(action.tick);
    auto positions = f.state.field_mut<&UniswapV3State::positions>();
    const auto handle = position_handle(positions, f.acting, range);
    if (!handle) return {};
    const Pair<U128> owed = handle->get().tokens_owed;
    // Pays the smaller of requested and owed for each token; e.g. owed (10, 5), requested (20, 2)
    // pays (10, 2) and leaves (0, 3).
    const Pair<U128> paid{std::min(action.amount_requested.amount_0_requested.value, owed.first),
                          std::min(action.amount_requested.amount_1_requested.value, owed.second)};
    handle->set_tokens_owed(Pair<U128>{owed.first - paid.first, owed.second - paid.second});
    // Recorded with the amounts taken off the position, before the wallet is paid.
    record_collect(f.state.field_mut<&UniswapV3State::metrics_collector>(), f.acting, range, paid.first, paid.second);
    return do_collect_wallet(f.pool, *wallet, Pair<U256>{U256(paid.first), U256(paid.second)});
}

}  // namespace

// Timestamps before the epoch or past 2^32 − 1 seconds fail as a 32-bit conversion.
Result<U32, Error> block_time(sim::SimulationClock clock) {
    const UtcTime t = clock.timestamp();
    if (t.secs < 0 || t.secs > std::numeric_limits<std::uint32_t>::max()) return conversion(32, false);
    return U32(static_cast<std::uint32_t>(t.secs));
}

Result<Pair<I256>, Error> modify_position(const UniswapV3& pool, const StateMut& state,
                                          const std::optional<sim::EthAddr>& owner, const TickRange& range,
                                          const I128& liquidity_delta, const U32& time) {
    const I24& lower = range.lower;
    const I24& upper = range.upper;
    ORV_TRY_VOID(check_range(range));
    // A zero delta only settles fees into the owner's position: ticks, bitmap and liquidity stay,
    // and no tokens move.
    if (liquidity_delta.is_zero()) {
        (void)ORV_TRY(poke(state, owner, range));
        return Pair<I256>{};
    }

    const UniswapV3State& s = *state;
    auto positions = state.field_mut<&UniswapV3State::positions>();

    // Read only: the accumulators set the outside values of a newly used tick.
    const ObservedCumulatives cumulatives = ORV_TRY(observe_single(
        s.observations, time, U32{}, s.slot0.tick, s.slot0.observation_index, s.liquidity,
        s.slot0.observation_cardinality));
    // The cumulatives come from the observations before this change; a tick initialized here takes
    // them as its outside values.
    auto ticks = state.field_mut<&UniswapV3State::ticks>();
    // Each update returns whether the tick flipped between holding no liquidity and holding some;
    // the flag marks the upper bound.
    const bool flipped_lower = ORV_TRY(update_tick(
        ticks, lower, s.slot0.tick, liquidity_delta, s.fee_growth_global_x128,
        cumulatives.seconds_per_liquidity_cumulative_x128, cumulatives.tick_cumulative, time, false,
        pool.max_liquidity_per_tick()));
    const bool flipped_upper = ORV_TRY(update_tick(
        ticks, upper, s.slot0.tick, liquidity_delta, s.fee_growth_global_x128,
        cumulatives.seconds_per_liquidity_cumulative_x128, cumulatives.tick_cumulative, time, true,
        pool.max_liquidity_per_tick()));
    {
        auto bitmap = state.field_mut<&UniswapV3State::tick_bitmap>();
        // The bitmap follows the flips, so swaps find exactly the ticks that hold liquidity.
        if (flipped_lower) ORV_TRY_VOID(flip_tick(bitmap, lower, pool.tick_spacing()));
        if (flipped_upper) ORV_TRY_VOID(flip_tick(bitmap, upper, pool.tick_spacing()));
    }
    // Read after the ticks were updated, so a tick initialized by this call counts in the range's
    // growth.
    const Pair<U256> inside = get_fee_growth_inside(s.ticks, lower, upper, s.slot0.tick, s.fee_growth_global_x128);
    if (const auto handle = get_or_create_position(positions, owner, range))
        ORV_TRY_VOID(update_position(*handle, liquidity_delta, inside));
    // On a burn, a flipped tick now holds no liquidity and is removed, after the position has been
    // settled against it.
    if (liquidity_delta.is_negative()) {
        if (flipped_lower) ticks.remove(lower.as<int32_t>());
        if (flipped_upper) ticks.remove(upper.as<int32_t>());
    }

    const U160 price_lower = ORV_TRY(get_sqrt_ratio_at_tick(lower));
    const U160 price_upper = ORV_TRY(get_sqrt_ratio_at_tick(upper));
    Pair<I256> amounts{};
    // Range above the current tick: only token0; holding it: both tokens and active liquidity
    // change; below it: only token1; e.g. tick 50 with range [0, 100] takes the middle case.
    if (s.slot0.tick < lower) {
        amounts.first = ORV_TRY(get_amount0_delta_signed(price_lower, price_upper, liquidity_delta));
    } else if (s.slot0.tick < upper) {
        const Slot0 now = s.slot0;
        auto observations = state.field_mut<&UniswapV3State::observations>();
        // The observation records the liquidity before this change, since `s.liquidity` is written
        // only below.
        const ObservationWrite written =
            ORV_TRY(write_observation(observations, now.observation_index, time, now.tick, s.liquidity,
                                      now.observation_cardinality, now.observation_cardinality_next));
        auto slot0 = state.field_mut<&UniswapV3State::slot0>();
        slot0.set_field<&Slot0::observation_index>(written.index);
        slot0.set_field<&Slot0::observation_cardinality>(written.cardinality);
        amounts.first = ORV_TRY(get_amount0_delta_signed(now.sqrt_price_x96, price_upper, liquidity_delta));
        amounts.second = ORV_TRY(get_amount1_delta_signed(price_lower, now.sqrt_price_x96, liquidity_delta));
        // Only a range holding the current tick changes the active liquidity.
        state.set_field<&UniswapV3State::liquidity>(ORV_TRY(add_delta(s.liquidity, liquidity_delta)));
    } else {
        amounts.second = ORV_TRY(get_amount1_delta_signed(price_lower, price_upper, liquidity_delta));
    }
    return amounts;
}

Result<BurnResult, Error> burn_position(const UniswapV3& pool, const StateMut& state,
                                        const std::optional<sim::EthAddr>& owner, const TickRange& range,
                                        const U128& amount, const U32& time) {
    // Up to 2^127 is accepted here; `mint` stops at 2^127 − 1.
    if (amount > kTwo127) return Error("Cannot convert u128 to i128");
    // -amount; 2^127 itself is the signed minimum.
    const I128 delta = -amount.as_signed();
    const Pair<I256> amounts = ORV_TRY(modify_position(pool, state, owner, range, delta, time));
    // A burn's amounts are zero or negative; their magnitudes are what the pool releases.
    const Pair<U256> released{amounts.first.unsigned_abs(), amounts.second.unsigned_abs()};

    // Nothing released, nothing owed (the published pool skips the write too); modify_position has
    // already created the owner's position.
    if (!released.first.is_zero() || !released.second.is_zero()) {
        auto positions = state.field_mut<&UniswapV3State::positions>();
        if (const auto handle = get_or_create_position(positions, owner, range)) {
            // Each released amount must fit u128 before it is added to tokens owed.
            const auto owed0 = checked_cast<U128>(released.first);
            const auto owed1 = checked_cast<U128>(released.second);
            if (!owed0 || !owed1) return conversion(128, false);
            const Pair<U128> owed = handle->get().tokens_owed;
            // Modulo 2^128, as the published pool adds them.
            handle->set_tokens_owed(Pair<U128>{owed.first + *owed0, owed.second + *owed1});
        }
    }
    return BurnResult{range, amount, released, owner};
}

Result<void, Error> execute_uniswap_v3_transaction(const UniswapV3& pool, sim::SimulationClock clock,
                                                   const sim::RevertibleSharedState& shared,
                                                   const TypedTxRequest& request) {
    auto access = shared.state_mut<UniswapV3State>(pool.pool_id());
    // A pool without its state in the shared state is an internal fault, not a transaction error.
    if (!access) sim::internal_fault(sim::kMissingProtocolState);
    return execute_uniswap_v3_transaction(pool, clock, shared, *access, request);
}

Result<void, Error> execute_uniswap_v3_transaction(const UniswapV3& pool, sim::SimulationClock clock,
                                                   const sim::RevertibleSharedState& shared, const StateMut& state,
                                                   const TypedTxRequest& request) {
    // The time is converted first, so a timestamp out of range fails before any action runs.
    const U32 time = ORV_TRY(block_time(clock));
    const RawAction& action = request.payload.action;
    // The action's `from` when given, else the request's sender, for every action kind.
    const sim::EthAddr acting =
        std::visit([&](const auto& a) { return a.from ? *a.from : request.sender; }, action);
    const Frame frame{pool, clock, shared, state, time, acting};
    return std::visit(
        [&](const auto& a) -> Result<void, Error> {
            using A = std::decay_t<decltype(a)>;
            // Every action that is not a mint, burn or swap is taken as a collect.
            if constexpr (std::is_same_v<A, RawMint>) return mint(frame, a);
            else if constexpr (std::is_same_v<A, RawBurn>) return burn(frame, a);
            else if constexpr (std::is_same_v<A, RawSwap>) return swap(frame, a);
            else return collect(frame, a);
        },
        action);
}

}  // namespace orv::univ3
