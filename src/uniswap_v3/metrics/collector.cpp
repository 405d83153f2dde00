#include "uniswap_v3/metrics/collector.hpp"

#include <algorithm>
#include <bit>

#include "sim/errors/debug.hpp"
#include "sim/spot/spot_oracle.hpp"
#include "uniswap_v3/math/full_math.hpp"
#include "uniswap_v3/math/liquidity_math.hpp"
#include "uniswap_v3/metrics/fee_simulation.hpp"
#include "uniswap_v3/metrics/lvr.hpp"
#include "uniswap_v3/metrics/position_metrics.hpp"
#include "uniswap_v3/metrics/units.hpp"

namespace orv::univ3 {
namespace {

using C = UniswapV3MetricsCollector;

template <class T>
T& component(Pair<T>& p, unsigned i) {
    return i == 0 ? p.first : p.second;
}

// Whether the pool's swap stops at a tick: it holds liquidity of some position.
bool holds_liquidity(const TicksMap& ticks, std::int32_t tick) {
    const auto it = ticks.find(tick);
    return it != ticks.end() && !it->second.liquidity_gross.is_zero();
}

bool same_bits(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }
bool same_bits(const PositionLvr& a, const PositionLvr& b) {
    return same_bits(a.active_liquidity, b.active_liquidity) && same_bits(a.last_delta, b.last_delta) &&
           same_bits(a.lvr, b.lvr);
}

// Every tracked position's LVR after an action, against the pool's price record as it was before
// the action. Only records whose LVR changed are written: later actions of a block change none,
// and an unchanged record needs no undo.
void update_positions_lvr(const CollectorMut& collector, const CollectorContext& at) {
    const C& c = *collector;
    const ProtocolLvr before = c.lvr;
    const double variance = integrated_variance(before, at.block());
    const double factor = Decimals(c.token_decimals).liquidity_factor();
    auto positions = collector.field_mut<&C::positions>();
    for (const auto& [owner, inner] : c.positions) {
        // The owner's entry is looked up once, at its first record that changes.
        std::optional<decltype(positions.entry_mut(owner))::value_type> owned;
        for (const auto& [range, m] : inner) {
            const double active = tick_range_contains(range, c.last_tick) ? u128_to_f64(m.liquidity) * factor : 0.0;
            PositionLvr lvr = m.lvr;
            accrue_position_lvr(lvr, before, at.block(), active, variance);
            if (same_bits(lvr, m.lvr)) continue;
            if (!owned) owned.emplace(*positions.entry_mut(owner));
            owned->entry_mut(range)->set_field<&PositionMetrics::lvr>(lvr);
        }
    }
}

void update_pool_lvr(const CollectorMut& collector, const CollectorContext& at) {
    const C& c = *collector;
    ProtocolLvr lvr = c.lvr;
    update_protocol_lvr(lvr, at.block(), Decimals(c.token_decimals).price(c.last_sqrt_price_x96));
    collector.set_field<&C::lvr>(lvr);
}

// Write access to an owner's record for a range, found with one lookup per level.
using PositionsMut = decltype(std::declval<const CollectorMut&>().field_mut<&C::positions>());
using OwnerMut = decltype(std::declval<const PositionsMut&>().entry_mut(std::declval<const sim::EthAddr&>()))::value_type;
using RecordMut = decltype(std::declval<const OwnerMut&>().entry_mut(std::declval<const TickRange&>()))::value_type;

std::optional<RecordMut> record_mut(const CollectorMut& collector, const sim::EthAddr& owner, const TickRange& range) {
    const auto owned = collector.field_mut<&C::positions>().entry_mut(owner);
    if (!owned) return std::nullopt;
    return owned->entry_mut(range);
}

// The owner's record after a change of its pool position: the fees earned since its last update
// at the liquidity it had, the pool's snapshot and tokens owed, the new liquidity and the
// impermanent-loss entries. A field is written (and recorded) only when its value changes, the
// owed amounts in one record when all three move (a refresh that earned fees); a record is never
// copied whole, so its cost does not grow with its entries.
// `earned`, when given, is the fees of the record's last snapshot and liquidity up to the pool's
// (what the pool's own update found from the same values). `found`, when given, is the owner's
// record for the range, already looked up by the caller.
Result<void, Error> update_position(const CollectorMut& collector, const I128& delta, const sim::EthAddr& owner,
                                    const TickRange& range, const Position& pool, const CollectorContext& at,
                                    const std::optional<Pair<U128>>& earned = std::nullopt,
                                    std::optional<RecordMut> found = std::nullopt) {
    const C& c = *collector;
    const Decimals decimals(c.token_decimals);
    if (!found) found = record_mut(collector, owner, range);
    if (!found) {
        auto positions = collector.field_mut<&C::positions>();
        positions.entry_or_default(owner).insert(
            range, new_position_metrics(at.time().timestamp_at_block(at.block()), c.last_sqrt_price_x96, range, decimals));
        found = record_mut(collector, owner, range);
    }
    const RecordMut& record = *found;
    const PositionMetrics& m = record.get();

    const U256 liquidity(m.liquidity);
    auto fee_since = [&](const U256& now, const U256& last) -> Result<U128, Error> {
        if (now == last) return U128{};  // nothing earned: what the multiply-divide gives
        const U256 fee = ORV_TRY(mul_div_u256(now - last, liquidity, Q128));
        const auto narrow = checked_cast<U128>(fee);
        if (!narrow) return Error(UniswapV3MathError::overflow());
        return *narrow;
    };
    const U128 fee0 = earned ? earned->first
                             : ORV_TRY(fee_since(pool.fee_growth_inside_last_x128.first, m.fee_growth_inside_last_x128.first));
    const U128 fee1 = earned ? earned->second
                             : ORV_TRY(fee_since(pool.fee_growth_inside_last_x128.second, m.fee_growth_inside_last_x128.second));
    const U128 new_liquidity = ORV_TRY(add_delta(m.liquidity, delta));
    // A field that keeps its value is not written: nothing to record or undo (the refresh of a
    // position whose range earned nothing since its last update writes nothing at all).
    const bool fees_change = !fee0.is_zero() || !fee1.is_zero();
    const bool snapshot_change = pool.fee_growth_inside_last_x128 != m.fee_growth_inside_last_x128;
    const bool owed_change = pool.tokens_owed != m.tokens_owed;
    const Pair<U128> fees_owed{m.fees_owed.first + fee0, m.fees_owed.second + fee1};
    if (fees_change && snapshot_change && owed_change) {
        record.set_fields<&PositionMetrics::tokens_owed, &PositionMetrics::fees_owed,
                          &PositionMetrics::fee_growth_inside_last_x128>(pool.tokens_owed, fees_owed,
                                                                         pool.fee_growth_inside_last_x128);
    } else {
        if (fees_change) record.set_field<&PositionMetrics::fees_owed>(fees_owed);
        if (snapshot_change)
            record.set_field<&PositionMetrics::fee_growth_inside_last_x128>(pool.fee_growth_inside_last_x128);
        if (owed_change) record.set_field<&PositionMetrics::tokens_owed>(pool.tokens_owed);
    }
    if (!delta.is_zero()) record.set_field<&PositionMetrics::liquidity>(new_liquidity);

    auto numeraire = at.spot_oracle.get_spot_in_numeraire(c.tokens.second, at.time(), at.block());
    if (!numeraire) {
        return Error(numeraire.error().to_string()).context("numeraire price must be provided if sender is provided");
    }
    // A change of 0 opens and closes no entry and realises nothing.
    if (delta.is_zero()) return {};
    const double price = decimals.price(c.last_sqrt_price_x96);
    const OpenEntriesChange change = ORV_TRY(open_entries_change(m, delta, price, *numeraire, decimals));
    auto entries = record.field_mut<&PositionMetrics::il_open_positions>();
    if (change.opened) entries.push(*change.opened);
    for (std::size_t i = 0; i < change.closed; ++i) entries.pop();
    if (change.last_left) {
        entries.modify_at(m.il_open_positions.size() - 1,
                          [&](ImpermanentLossOpenPosition& e) { e.liquidity = *change.last_left; });
    }
    if (delta.is_negative()) record.set_field<&PositionMetrics::abs_pl_num>(change.abs_pl_num);
    return {};
}

// The mirror's net liquidity at `tick` moved by `delta` after a change of the pool's ticks (an
// absent entry counts as 0): kept where the pool's tick holds liquidity, dropped where it does
// not. Only an entry that changes is written.
template <class Nets>
void put_mirror_tick(const Nets& nets, const C& c, const TicksMap& pool_ticks, const I24& tick, const I128& delta) {
    const std::int32_t key = tick.as<std::int32_t>();
    if (holds_liquidity(pool_ticks, key)) {
        const auto it = c.ticks_liquidity_net.find(key);
        if (it == c.ticks_liquidity_net.end()) {
            nets.insert(key, delta);
        } else if (!delta.is_zero()) {
            nets.insert(key, it->second + delta);
        }
    } else {
        nets.remove(key);
    }
}

Result<void, Error> register_position_label(const CollectorMut& collector, const sim::EthAddr& owner,
                                            const ArcStr& label, const TickRange& range) {
    const C& c = *collector;
    const auto owned = c.positions.find(owner);
    if (owned == c.positions.end() || !owned->second.contains(range)) {
        return Error("position " + label.to_string() + " cannot be registered on inexistent position ()");
    }
    collector.field_mut<&C::positions>().entry_mut(owner)->entry_mut(range)->set_field<&PositionMetrics::label>(label);

    std::optional<TickRange> earlier;
    if (auto o = c.labeled_positions.find(owner); o != c.labeled_positions.end()) {
        if (auto l = o->second.find(label); l != o->second.end()) earlier = l->second;
    }
    collector.field_mut<&C::labeled_positions>().entry_or_default(owner).insert(label, range);
    if (earlier && *earlier != range) {
        return Error("position " + label.to_string() + " already exists and is not identical: is " +
                     tick_range_debug(range) + ", was " + tick_range_debug(*earlier));
    }
    return {};
}

}  // namespace

const TokenSymbol& unset_token_symbol() {
    static const TokenSymbol symbol = TokenSymbol::create("unset").value();
    return symbol;
}

UniswapV3MetricsCollector create_metrics_collector(const CollectorSetup& s) {
    C c;
    c.id = s.id;
    c.fee = U24(s.fee);
    c.tick_spacing = s.tick_spacing;
    c.tokens = s.tokens;
    c.token_decimals = s.token_decimals;
    c.last_tick = s.tick;
    c.last_liquidity = s.liquidity;
    c.last_sqrt_price_x96 = s.sqrt_price_x96;
    if (s.ticks) {
        for (const auto& [tick, info] : *s.ticks) {
            if (holds_liquidity(*s.ticks, tick)) c.ticks_liquidity_net.insert_or_assign(tick, info.liquidity_net);
        }
    }
    c.lvr = new_protocol_lvr(s.block, Decimals(s.token_decimals).price(s.sqrt_price_x96));
    return c;
}

Result<void, Error> record_swap(const CollectorMut& collector, const SwapRequest& request, const SwapOutcome& outcome,
                                const CollectorContext& at, const std::optional<U256>& mirrored_fee,
                                std::vector<TrackedPosition>& passed) {
    passed.clear();
    const C& c = *collector;
    const U256 fee = mirrored_fee ? *mirrored_fee
                                          : ORV_TRY(simulate_swap_fees(SwapMirror::of(c), request.amount_specified,
                                                                       request.sqrt_price_limit_x96,
                                                                       request.zero_for_one));
    const unsigned i = request.zero_for_one ? 0 : 1;
    const I256& amount_in = request.zero_for_one ? outcome.amount0 : outcome.amount1;
    if (amount_in.is_negative()) return Error("Initial amount must be positive");

    const double factor = Decimals(c.token_decimals).token_factor(i);
    Pair<double> volume = c.total_volume;
    component(volume, i) += u256_to_f64(amount_in.as_unsigned() - fee) * factor;
    Pair<double> fees = c.total_fee;
    component(fees, i) += u256_to_f64(fee) * factor;

    const I24 before = c.last_tick;
    collector.set_fields<&C::total_volume, &C::total_fee, &C::last_tick, &C::last_liquidity, &C::last_sqrt_price_x96>(
        volume, fees, outcome.tick, outcome.liquidity, outcome.sqrt_price_x96);
    update_positions_lvr(collector, at);
    update_pool_lvr(collector, at);

    const I24 low = std::min(before, outcome.tick);
    const I24 high = std::max(before, outcome.tick);
    for (const auto& [owner, inner] : c.positions) {
        for (const auto& [range, m] : inner) {
            if (!m.liquidity.is_zero() && range.lower <= high && range.upper >= low) passed.push_back({owner, range});
        }
    }
    return {};
}

namespace {

// A change of `delta` (see record_liquidity_change); `earned` as for update_position, `metrics` as
// its `found`.
Result<void, Error> record_change(const CollectorMut& collector, const I128& delta, const TickRange& range,
                                  const std::optional<sim::EthAddr>& owner, const Position* position,
                                  const std::optional<ArcStr>& label, const TicksMap& pool_ticks,
                                  const CollectorContext& at, const std::optional<Pair<U128>>& earned,
                                  std::optional<RecordMut> metrics = std::nullopt) {
    const C& c = *collector;
    {
        auto nets = collector.field_mut<&C::ticks_liquidity_net>();
        put_mirror_tick(nets, c, pool_ticks, range.lower, delta);
        put_mirror_tick(nets, c, pool_ticks, range.upper, -delta);
    }
    if (!delta.is_zero() && tick_range_contains(range, c.last_tick)) {
        collector.set_field<&C::last_liquidity>(ORV_TRY(add_delta(c.last_liquidity, delta)));
    }
    if (owner && position)
        ORV_TRY_VOID(update_position(collector, delta, *owner, range, *position, at, earned, std::move(metrics)));
    // A change of 0 in the block of the latest update (the refresh of each position a swap
    // passed) moves neither the mirror nor any position's liquidity: the pass and the pool's
    // record would come out as they are, so they are left as they are.
    if (!delta.is_zero() || at.block() != c.lvr.last_block) {
        update_positions_lvr(collector, at);
        update_pool_lvr(collector, at);
    }
    if (owner && label) ORV_TRY_VOID(register_position_label(collector, *owner, *label, range));
    return {};
}

}  // namespace

Result<void, Error> record_liquidity_change(const CollectorMut& collector, LiquidityChange kind,
                                            const TickRange& range, const U128& amount,
                                            const std::optional<sim::EthAddr>& owner, const Position* position,
                                            const std::optional<ArcStr>& label, const TicksMap& pool_ticks,
                                            const CollectorContext& at) {
    // ±amount as a signed 128-bit value (a burn of 2^127 is the signed minimum).
    const I128 delta = kind == LiquidityChange::Mint ? amount.as_signed() : -amount.as_signed();
    return record_change(collector, delta, range, owner, position, label, pool_ticks, at, std::nullopt);
}

Result<void, Error> record_position_refresh(const CollectorMut& collector, const sim::EthAddr& owner,
                                            const TickRange& range, const Position& before, const Position& after,
                                            const TicksMap& pool_ticks, const CollectorContext& at) {
    // The record's fees since its snapshot are the pool's where both start from the same snapshot
    // and liquidity: what the pool added to the tokens owed (modulo 2^128, as it added them).
    std::optional<Pair<U128>> earned;
    std::optional<RecordMut> record = record_mut(collector, owner, range);
    const PositionMetrics* m = record ? &record->get() : nullptr;
    if (m && m->liquidity == before.liquidity &&
        m->fee_growth_inside_last_x128 == before.fee_growth_inside_last_x128) {
        earned = Pair<U128>{after.tokens_owed.first - before.tokens_owed.first,
                            after.tokens_owed.second - before.tokens_owed.second};
    }
    return record_change(collector, I128{}, range, owner, &after, std::nullopt, pool_ticks, at, earned,
                         std::move(record));
}

void record_collect(const CollectorMut& collector, const sim::EthAddr& owner, const TickRange& range,
                    const U128& amount0, const U128& amount1) {
    const C& c = *collector;
    const auto owned = c.positions.find(owner);
    if (owned == c.positions.end()) return;
    const auto found = owned->second.find(range);
    if (found == owned->second.end()) return;
    const CollectedAccounts after = collected_accounts(found->second, Pair<U128>{amount0, amount1});
    auto record = *collector.field_mut<&C::positions>().entry_mut(owner)->entry_mut(range);
    record.set_field<&PositionMetrics::tokens_owed>(after.tokens_owed);
    record.set_field<&PositionMetrics::fees_owed>(after.fees_owed);
    record.set_field<&PositionMetrics::fees_collected>(after.fees_collected);
    record.set_field<&PositionMetrics::tokens_collected>(after.tokens_collected);
}

// ---- debug form -------------------------------------------------------------------------------

namespace {

template <class T>
std::string pair_debug(const Pair<T>& p) {
    if constexpr (std::is_same_v<T, double>) {
        return sim::debug_tuple("Pair", {sim::debug_f64(p.first), sim::debug_f64(p.second)});
    } else {
        return sim::debug_tuple("Pair", {p.first.to_string(), p.second.to_string()});
    }
}

std::string lvr_debug(const PositionLvr& l) {
    return sim::debug_record("PositionLvr", {{"active_liquidity", sim::debug_f64(l.active_liquidity)},
                                             {"last_delta", sim::debug_f64(l.last_delta)},
                                             {"lvr", sim::debug_f64(l.lvr)}});
}

std::string position_metrics_debug(const PositionMetrics& m) {
    std::vector<std::string> entries;
    for (const auto& e : m.il_open_positions) {
        entries.push_back(sim::debug_record("ImpermanentLossOpenPosition",
                                            {{"price", sim::debug_f64(e.price)}, {"liquidity", e.liquidity.to_string()}}));
    }
    return sim::debug_record(
        "PositionMetrics",
        {{"label", m.label ? "Some(" + m.label->debug() + ")" : "None"},
         {"tokens_owed", pair_debug(m.tokens_owed)},
         {"fees_owed", pair_debug(m.fees_owed)},
         {"fee_growth_inside_last_x128", pair_debug(m.fee_growth_inside_last_x128)},
         {"liquidity", m.liquidity.to_string()},
         {"tokens_collected", pair_debug(m.tokens_collected)},
         {"fees_collected", pair_debug(m.fees_collected)},
         {"il_open_positions", sim::debug_list(entries)},
         {"abs_pl_num", sim::debug_f64(m.abs_pl_num)},
         {"price_range", pair_debug(m.price_range)},
         {"sqrt_price_range", pair_debug(m.sqrt_price_range)},
         {"initial_sqrt_price", sim::debug_f64(m.initial_sqrt_price)},
         {"current_unscaled_lvr", sim::debug_f64(m.current_unscaled_lvr)},
         {"lvr", lvr_debug(m.lvr)},
         {"last_lvr_update", m.last_lvr_update.to_rfc3339()}});
}

}  // namespace

std::string UniswapV3MetricsCollector::debug() const {
    auto by_owner = [](const auto& map, auto&& inner_key, auto&& inner_value) {
        return sim::debug_map(
            map, [](const sim::EthAddr& a) { return a.debug(); },
            [&](const auto& inner) { return sim::debug_map(inner, inner_key, inner_value); });
    };
    return sim::debug_record(
        "UniswapV3MetricsCollector",
        {{"id", id.debug()},
         {"fee", fee.to_string()},
         {"tick_spacing", tick_spacing.to_string()},
         {"tokens", sim::debug_tuple("Pair", {tokens.first.debug(), tokens.second.debug()})},
         {"token_decimals",
          sim::debug_tuple("Pair", {std::to_string(token_decimals.first), std::to_string(token_decimals.second)})},
         {"last_tick", last_tick.to_string()},
         {"last_liquidity", last_liquidity.to_string()},
         {"last_sqrt_price_x96", last_sqrt_price_x96.to_string()},
         {"ticks_liquidity_net", sim::debug_map(
                                     ticks_liquidity_net, [](std::int32_t t) { return std::to_string(t); },
                                     [](const I128& n) { return n.to_string(); })},
         {"total_volume", pair_debug(total_volume)},
         {"total_fee", pair_debug(total_fee)},
         {"lvr", sim::debug_record("ProtocolLvr", {{"last_block", std::to_string(lvr.last_block)},
                                                   {"last_price", sim::debug_f64(lvr.last_price)},
                                                   {"last_price_before", sim::debug_f64(lvr.last_price_before)},
                                                   {"current_vol_delta", sim::debug_f64(lvr.current_vol_delta)},
                                                   {"volatility", sim::debug_f64(lvr.volatility)}})},
         {"positions", by_owner(positions, tick_range_debug, position_metrics_debug)},
         {"labeled_positions", by_owner(labeled_positions, [](const ArcStr& l) { return l.debug(); },
                                        tick_range_debug)}});
}

}  // namespace orv::univ3
