/*
 * Computes the pool's and its agents' metric values from the metrics collector at one block,
 * through PoolMetricEvaluator. evaluate answers from the cache or dispatches to compute_protocol
 * or compute_agent. Those call evaluate again for the fields they build on, so each key is
 * computed at most once per evaluator. Per-token side values such as fees, volumes and holdings
 * are put into the cache on the way. Spot prices, the last agent's address, the prepared values
 * and the integrated variance are memoised. evaluate_all fills the cache with a fixed set of
 * fields for every agent and the pool.
 */
#include "uniswap_v3/metrics/values.hpp"

#include <cmath>

#include "uniswap_v3/metrics/lvr.hpp"
#include "uniswap_v3/metrics/position_metrics.hpp"
#include "uniswap_v3/metrics/units.hpp"

namespace orv::univ3 {
namespace {

using PV = FieldUniswapV3::Variant;
using AV = FieldAgentUniswapV3::Variant;

template <class T>
const T& component(const Pair<T>& p, unsigned i) {
    return i == 0 ? p.first : p.second;
}

// Keeps the variant and token and replaces the position. Portfolio sums use it so each labeled
// position is evaluated, and cached, under its own key.
FieldAgentUniswapV3 with_position(const FieldAgentUniswapV3& f, const ArcStr& label) {
    return FieldAgentUniswapV3(f.variant, f.token, label);
}

// ---- per-position formulas ----------------------------------------------------------------------

double active_liquidity(const PositionMetrics& m, const TickRange& range, const I24& tick, double factor) {
    // The liquidity counts only when the mirror's last tick lies in the range, as
    // tick_range_contains decides. Otherwise it is 0.
    return tick_range_contains(range, tick) ? factor * u128_to_f64(m.liquidity) : 0.0;
}

// With c the clamped square-root price, token1 holds L(c − a) and token0 holds L/c − L/b. Example:
// a = 1, b = 2, c = 1.5, L = 10 give 5 of token1 and about 1.667 of token0. No liquidity returns 0
// at once.
double token_amount(const PositionMetrics& m, const PreparedValues& at, unsigned token) {
    if (m.liquidity.is_zero()) return 0.0;
    const RangeValue r(m);
    const double l = u128_to_f64(m.liquidity) * at.factor;
    const double c = r.clamp(at.s);
    return token == 1 ? l * (c - r.a) : l / c - l / r.b;
}

// The position's value in token1 at the current price (RangeValue::value times decimal-adjusted
// liquidity), turned into the numeraire by t1, which callers take from spot(1).
double net_position(const PositionMetrics& m, const PreparedValues& at, double t1) {
    const RangeValue r(m);
    const double c = r.clamp(std::sqrt(at.p));
    return (r.value(at.p, c) * (u128_to_f64(m.liquidity) * at.factor)) * t1;
}

// For each open entry, this is the value of its liquidity now less the value of holding the tokens
// it held at its entry price. It is the unrealised counterpart of the term open_entries_change
// realises on a burn, with the products in the same order.
double abs_impermanent_loss(const PositionMetrics& m, const PreparedValues& at, double t1) {
    const RangeValue r(m);
    const double c = r.clamp(std::sqrt(at.p));
    double sum = 0.0;
    for (const auto& e : m.il_open_positions) {
        const double l = u128_to_f64(e.liquidity) * at.factor;
        const double c_k = r.clamp(std::sqrt(e.price));
        sum += l * r.value(at.p, c) - r.value(at.p, c_k) * l;
    }
    return sum * t1;
}

// Zero when there is no liquidity or there are no entries. Entries whose current value is 0 are
// skipped, and if every entry is skipped the result is also 0.
double perc_impermanent_loss(const PositionMetrics& m, const PreparedValues& at, double t1) {
    if (m.liquidity.is_zero() || m.il_open_positions.empty()) return 0.0;
    const RangeValue r(m);
    const double c = r.clamp(std::sqrt(at.p));
    const double v = r.value(at.p, c);
    const double w = (u128_to_f64(m.liquidity) * at.factor) * v;
    double sum = 0.0;
    for (const auto& e : m.il_open_positions) {
        const double a = u128_to_f64(e.liquidity) * at.factor;
        const double b = a * v;
        if (b == 0.0) continue;
        const double h = a * r.value(at.p, r.clamp(std::sqrt(e.price)));
        // (b − h)/h + 1 is b/h up to rounding, so each term is about h·t1 and the sum is the hold
        // value of all entries. Example: current value 110 against a hold value of 100 gives 10
        // (percent).
        sum += (b * t1) / ((b - h) / h + 1.0);
    }
    if (sum == 0.0) return 0.0;
    return ((w * t1) / sum + (-1.0)) * 100.0;
}

// Values the tokens the current liquidity held at the position's initial square-root price, priced
// at today's price. The token0 amount L/c0 − L/b is converted by the price and the token1 amount
// L(c0 − a) is added, then the total is multiplied by t1.
double static_ptf_value(const PositionMetrics& m, const PreparedValues& at, double t1) {
    const RangeValue r(m);
    const double l = u128_to_f64(m.liquidity) * at.factor;
    const double c0 = r.clamp(m.initial_sqrt_price);
    return ((l / c0 - l / r.b) * at.p + (c0 - r.a) * l) * t1;
}

}  // namespace

// ---- errors, side records, holdings -------------------------------------------------------------

std::string PoolMetricError::to_string() const {
    if (const auto* p = unknown_position()) return "Unknown Position " + p->label.to_string();
    if (const auto* s = simulator_error()) return s->to_string();
    return std::get<Error>(v_).to_string();
}

// Protocol keys are seeded with 1 and agent keys with 2, so the two kinds differ even with equal
// variants. An absent token or position hashes as 0 and a present one as its value plus 1, so "no
// token" differs from index 0.
std::size_t MetricCache::KeyHash::operator()(const UniswapV3FieldKey& k) const noexcept {
    auto mix = [](std::uint64_t h, std::uint64_t v) {
        h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
        return h;
    };
    auto token = [](const std::optional<WhitelistIndex>& t) -> std::uint64_t { return t ? t->index + 1 : 0; };
    if (const FieldUniswapV3* f = k.protocol()) return mix(mix(1, static_cast<std::uint64_t>(f->variant)), token(f->token));
    const UniswapV3FieldKey::Agent& a = *k.agent();
    std::uint64_t h = mix(2, std::hash<std::string_view>{}(a.agent.str()));
    h = mix(mix(h, static_cast<std::uint64_t>(a.field.variant)), token(a.field.token));
    return mix(h, a.field.position ? std::hash<std::string_view>{}(a.field.position->str()) + 1 : 0);
}

// Uses try_emplace, so a value already cached under the key is kept.
void record_fee_side_value(MetricCache& cache, FieldAgentUniswapV3::Variant variant, const ArcStr& agent,
                           const std::optional<ArcStr>& position, std::uint64_t token, double value) {
    cache.try_emplace(UniswapV3FieldKey(agent, FieldAgentUniswapV3(variant, WhitelistIndex{token}, position)), value);
}

// Walks the mirror's initialised ticks in ascending order. The running sum of net liquidity gives
// the liquidity between each tick and the next, and the last tick only closes the final interval.
// Example: +10 at one tick and −10 at a higher one make one interval with liquidity 10.
Pair<double> pool_holdings_from_mirror(const UniswapV3MetricsCollector& c) {
    const Decimals d(c.token_decimals);
    const double scale = d.liquidity_factor();
    const double g = d.sqrt_price(c.last_sqrt_price_x96);
    Pair<double> amounts{0.0, 0.0};
    I128 liquidity;
    const auto& ticks = c.ticks_liquidity_net;
    for (auto it = ticks.begin(); it != ticks.end(); ++it) {
        const auto next = std::next(it);
        if (next == ticks.end()) break;
        liquidity = liquidity + it->second;
        const double lo = std::sqrt(d.tick_price(I24(it->first)));
        const double hi = std::sqrt(d.tick_price(I24(next->first)));
        const double magnitude = u128_to_f64(liquidity.unsigned_abs());
        const double v = scale * (liquidity.is_negative() ? -magnitude : magnitude);
        // The current square-root price is clamped to the interval: an interval above the price
        // holds only token0, and one below it holds only token1.
        const double price = std::min(std::max(g, lo), hi);
        amounts.first += v / price - v / hi;
        amounts.second += v * (price - lo);
    }
    return amounts;
}

// ---- evaluation frame ---------------------------------------------------------------------------

PoolMetricEvaluator::PoolMetricEvaluator(const UniswapV3MetricsCollector& collector, const MetricContext& context)
    : c_(collector), ctx_(context) {}

// Only successful values are cached, so a key that failed is computed again when asked again.
Result<double, PoolMetricError> PoolMetricEvaluator::evaluate(const UniswapV3FieldKey& key) {
    if (const double* cached = cache_.find(key)) return *cached;
    const double value = ORV_TRY(compute(key));
    cache_.try_emplace(key, value);
    return value;
}

Result<double, PoolMetricError> PoolMetricEvaluator::compute(const UniswapV3FieldKey& key) {
    if (const FieldUniswapV3* f = key.protocol()) return compute_protocol(*f);
    const UniswapV3FieldKey::Agent& a = *key.agent();
    return compute_agent(a.agent, a.field);
}

// Each token's oracle result is kept, failures included, so the oracle is asked at most once per
// token for this evaluator.
Result<double, PoolMetricError> PoolMetricEvaluator::spot(unsigned token) {
    auto& memo = spot_[token];
    if (!memo) {
        memo = ctx_.spot_oracle.get_spot_in_numeraire(component(c_.tokens, token), ctx_.time, ctx_.block);
    }
    if (!*memo) return Unexpected(PoolMetricError(memo->error()));
    return **memo;
}

// Only the latest agent is remembered, including a failed lookup. A name that is not a valid
// identifier is reported as an unknown agent.
Result<sim::EthAddr, PoolMetricError> PoolMetricEvaluator::address(const ArcStr& agent) {
    // Portfolio sums ask for the same agent once per position.
    if (last_agent_ && last_agent_->first == agent) return last_agent_->second;
    std::optional<sim::EthAddr> known;
    if (auto name = SimpleIdentifier::create(agent)) known = ctx_.address_book.address_of(*name);
    Result<sim::EthAddr, PoolMetricError> found =
        known ? Result<sim::EthAddr, PoolMetricError>(*known)
              : Unexpected(PoolMetricError(sim::SimulatorError::unknown_agent(agent.to_string())));
    last_agent_.emplace(agent, found);
    return found;
}

// Needs the owner's label map, the label in it, the owner's positions and a record at the label's
// range. Any missing step gives UnknownPosition, which observe treats as a field without a value.
Result<PoolMetricEvaluator::Labeled, PoolMetricError> PoolMetricEvaluator::labeled(const sim::EthAddr& owner,
                                                                                   const ArcStr& label) const {
    const auto labels = c_.labeled_positions.find(owner);
    if (labels != c_.labeled_positions.end()) {
        const auto range = labels->second.find(label);
        const auto owned = c_.positions.find(owner);
        if (range != labels->second.end() && owned != c_.positions.end()) {
            const auto record = owned->second.find(range->second);
            if (record != owned->second.end()) return Labeled{&record->second, range->second};
        }
    }
    return Unexpected(PoolMetricError(UnknownPosition{label}));
}

// Only indices 0 and 1 are accepted. An absent token is also an error, and the message names both
// of the pool's tokens.
Result<unsigned, PoolMetricError> PoolMetricEvaluator::token_index(const std::optional<WhitelistIndex>& token) const {
    if (token && token->index <= 1) return static_cast<unsigned>(token->index);
    return Unexpected(PoolMetricError(Error("Token must be one of (" + c_.tokens.first.to_string() + "," +
                                            c_.tokens.second.to_string() + ")")));
}

// Returns what the cache holds after try_emplace, so a value already cached wins over the one just
// computed.
double PoolMetricEvaluator::cached_or(const FieldUniswapV3& field, double computed) {
    return cache_.try_emplace(UniswapV3FieldKey(field), computed);
}

// Built from the collector on first use and shared by every later metric of this evaluator.
const PreparedValues& PoolMetricEvaluator::prepared() {
    if (!prepared_) prepared_.emplace(c_);
    return *prepared_;
}

// Token0 owed is priced at spot(0). If that price fails, the value becomes NaN instead of an
// error. Zero owed amounts are skipped, so spot(0) is asked only when token0 is owed.
double PoolMetricEvaluator::owed_value(const PositionMetrics& m, double t1) {
    const Decimals d(c_.token_decimals);
    double value = 0.0;
    if (!m.tokens_owed.first.is_zero()) {
        const Result<double, PoolMetricError> t0 = spot(0);
        value += t0 ? u128_to_f64(m.tokens_owed.first) * d.token_factor(0) * *t0 : std::nan("");
    }
    if (!m.tokens_owed.second.is_zero()) value += u128_to_f64(m.tokens_owed.second) * d.token_factor(1) * t1;
    return value;
}

double PoolMetricEvaluator::integrated_variance() {
    // Computed from the pool's price and variance record at the current block, once per evaluator.
    if (!variance_) variance_ = univ3::integrated_variance(c_.lvr, ctx_.block);
    return *variance_;
}

// ---- pool metrics -------------------------------------------------------------------------------

Result<double, PoolMetricError> PoolMetricEvaluator::compute_protocol(const FieldUniswapV3& f) {
    const Decimals d(c_.token_decimals);
    // The numeraire value of a pair of per-token metrics, each taken from the cache when there.
    auto in_numeraire = [&](PV per_token, const Pair<double>& computed) -> Result<double, PoolMetricError> {
        // The per-token values are cached before the spot prices are asked, so they stay in the
        // cache even when a price fails.
        const double v0 = cached_or(FieldUniswapV3(per_token, WhitelistIndex{0}), computed.first);
        const double v1 = cached_or(FieldUniswapV3(per_token, WhitelistIndex{1}), computed.second);
        const double s0 = ORV_TRY(spot(0));
        const double s1 = ORV_TRY(spot(1));
        return v0 * s0 + v1 * s1;
    };
    switch (f.variant) {
        case PV::DexSpot: return prepared().p;
        case PV::Liquidity: return u128_to_f64(c_.last_liquidity) * d.liquidity_factor();
        case PV::CurrentTick: return static_cast<double>(c_.last_tick.as<std::int32_t>());
        case PV::TotalVolume: return component(c_.total_volume, ORV_TRY(token_index(f.token)));
        case PV::TotalHoldings: {
            const unsigned i = ORV_TRY(token_index(f.token));
            return component(pool_holdings_from_mirror(c_), i);
        }
        // With a token this is that token's fees in whole units. Without one it is both tokens'
        // fees in the numeraire.
        case PV::TotalFees:
            if (f.token) return component(c_.total_fee, ORV_TRY(token_index(f.token)));
            return in_numeraire(PV::TotalFees, c_.total_fee);
        case PV::TotalVolumeNumeraire: return in_numeraire(PV::TotalVolume, c_.total_volume);
        // If only one side is cached, both sides are computed, and the cached side still wins
        // through cached_or. If both are cached, the zero pair passed here is ignored.
        case PV::TotalValueLocked: {
            // Holdings are computed only when one of the two is not in the cache yet.
            const bool both = cache_.contains(UniswapV3FieldKey(FieldUniswapV3(PV::TotalHoldings, WhitelistIndex{0}))) &&
                              cache_.contains(UniswapV3FieldKey(FieldUniswapV3(PV::TotalHoldings, WhitelistIndex{1})));
            return in_numeraire(PV::TotalHoldings, both ? Pair<double>{} : pool_holdings_from_mirror(c_));
        }
    }
    // Reached only for a variant that no case above handles.
    return Unexpected(PoolMetricError(Error("unknown pool metric")));
}

// ---- agent metrics ------------------------------------------------------------------------------

template <class PerPosition>
Result<double, PoolMetricError> PoolMetricEvaluator::position_or_portfolio(const ArcStr& agent,
                                                                          const FieldAgentUniswapV3& field,
                                                                          PerPosition&& per_position) {
    // An unknown agent fails before any position is looked at. An owner with no positions sums to
    // 0.
    const sim::EthAddr owner = ORV_TRY(address(agent));
    if (field.position) {
        const Labeled found = ORV_TRY(labeled(owner, *field.position));
        return per_position(*found.metrics, found.range);
    }
    double sum = 0.0;
    const auto owned = c_.positions.find(owner);
    if (owned == c_.positions.end()) return sum;
    for (const auto& [range, m] : owned->second) {
        // Labeled positions go through evaluate, so their values land in the cache under their
        // labels and a later request for that label reuses them. Unlabeled positions are computed
        // directly and not cached.
        if (m.label) {
            sum += ORV_TRY(evaluate(agent, with_position(field, *m.label)));
        } else {
            sum += per_position(m, range);
        }
    }
    return sum;
}

Result<double, PoolMetricError> PoolMetricEvaluator::fees(const ArcStr& agent, const FieldAgentUniswapV3& f,
                                                         bool collected) {
    const AV variant = collected ? AV::FeesCollected : AV::FeesNotCollected;
    const Decimals d(c_.token_decimals);
    auto raw_of = [collected](const PositionMetrics& m) { return collected ? m.fees_collected : m.fees_owed; };
    const sim::EthAddr owner = ORV_TRY(address(agent));
    Pair<U128> raw;
    // Raw amounts are summed as integers over the positions and converted to whole tokens once at
    // the end.
    if (f.position) {
        raw = raw_of(*ORV_TRY(labeled(owner, *f.position)).metrics);
    } else if (const auto owned = c_.positions.find(owner); owned != c_.positions.end()) {
        for (const auto& [range, m] : owned->second) {
            const Pair<U128> own = raw_of(m);
            raw = {raw.first + own.first, raw.second + own.second};
            // Each labeled position's per-token fees are cached under its label as a side value,
            // including when only one token was asked for.
            if (m.label) {
                record_fee_side_value(cache_, variant, agent, m.label, 0, u128_to_f64(own.first) * d.token_factor(0));
                record_fee_side_value(cache_, variant, agent, m.label, 1, u128_to_f64(own.second) * d.token_factor(1));
            }
        }
    }
    // A single-token request returns that side only and does not record the portfolio's per-token
    // values.
    if (f.token) {
        const unsigned i = ORV_TRY(token_index(f.token));
        return d.token_factor(i) * u128_to_f64(component(raw, i));
    }
    const double f0 = d.token_factor(0) * u128_to_f64(raw.first);
    const double f1 = d.token_factor(1) * u128_to_f64(raw.second);
    // Caches both per-token values under the requested position, or under no position for the
    // portfolio, before pricing them. A failing spot price therefore still leaves them in the
    // cache.
    record_fee_side_value(cache_, variant, agent, f.position, 0, f0);
    record_fee_side_value(cache_, variant, agent, f.position, 1, f1);
    const double s0 = ORV_TRY(spot(0));
    const double s1 = ORV_TRY(spot(1));
    return f1 * s1 + f0 * s0;
}

Result<double, PoolMetricError> PoolMetricEvaluator::compute_agent(const ArcStr& agent, const FieldAgentUniswapV3& f) {
    const PreparedValues& at = prepared();
    // A field that requires a position always carries one when parsed; a stored one without it
    // names no position.
    auto required = [&]() -> Result<const PositionMetrics*, PoolMetricError> {
        const sim::EthAddr owner = ORV_TRY(address(agent));
        if (!f.position) return Unexpected(PoolMetricError(UnknownPosition{ArcStr()}));
        return ORV_TRY(labeled(owner, *f.position)).metrics;
    };
    switch (f.variant) {
        case AV::ActiveLiquidity:
            return position_or_portfolio(agent, f, [&](const PositionMetrics& m, const TickRange& range) {
                return active_liquidity(m, range, c_.last_tick, at.factor);
            });
        case AV::Liquidity: {
            const PositionMetrics* m = ORV_TRY(required());
            // This power of ten is the one Decimals::liquidity_factor gives.
            return pow10f(at.decimals.sum() * -0.5) * u128_to_f64(m->liquidity);
        }
        case AV::TokenAmount: {
            const unsigned token = ORV_TRY(token_index(f.token));
            return position_or_portfolio(agent, f, [&](const PositionMetrics& m, const TickRange&) {
                return token_amount(m, at, token);
            });
        }
        case AV::NetPosition: {
            // spot(1) is asked before the sum, so a failing price fails the field even for an
            // agent without positions. Tokens owed but not collected are added to each position's
            // value.
            const double t1 = ORV_TRY(spot(1));
            return position_or_portfolio(agent, f, [&](const PositionMetrics& m, const TickRange&) {
                return net_position(m, at, t1) + owed_value(m, t1);
            });
        }
        case AV::TotalFees: {
            // Both parts go through evaluate, so they and their per-token side values are cached
            // as well.
            const FieldAgentUniswapV3 collected(AV::FeesCollected, std::nullopt, f.position);
            const FieldAgentUniswapV3 owed(AV::FeesNotCollected, std::nullopt, f.position);
            const double a = ORV_TRY(evaluate(agent, collected));
            const double b = ORV_TRY(evaluate(agent, owed));
            return a + b;
        }
        case AV::FeesNotCollected: return fees(agent, f, false);
        case AV::FeesCollected: return fees(agent, f, true);
        case AV::AbsImpermanentLoss: {
            const double t1 = ORV_TRY(spot(1));
            return position_or_portfolio(agent, f, [&](const PositionMetrics& m, const TickRange&) {
                return abs_impermanent_loss(m, at, t1);
            });
        }
        case AV::PercImpermanentLoss: {
            const double t1 = ORV_TRY(spot(1));
            return position_or_portfolio(agent, f, [&](const PositionMetrics& m, const TickRange&) {
                return perc_impermanent_loss(m, at, t1);
            });
        }
        case AV::StaticPtfValue: {
            const double t1 = ORV_TRY(spot(1));
            return position_or_portfolio(agent, f, [&](const PositionMetrics& m, const TickRange&) {
                return static_ptf_value(m, at, t1);
            });
        }
        // The result realised by burns through open_entries_change; it needs no price.
        case AV::PermanentLoss:
            return position_or_portfolio(agent, f, [](const PositionMetrics& m, const TickRange&) {
                return m.abs_pl_num;
            });
        // The loss accrued up to the latest action, plus the loss since then: √(last price) ·
        // integrated variance · active liquidity · kLvrFactor.
        case AV::LossVersusRebalancing:
            return position_or_portfolio(agent, f, [&](const PositionMetrics& m, const TickRange&) {
                return ((std::sqrt(c_.lvr.last_price) * integrated_variance()) * m.lvr.active_liquidity) * kLvrFactor +
                       m.lvr.lvr;
            });
        case AV::TotalFeesRelativeToLvr: {
            const double t1 = ORV_TRY(spot(1));
            const double fees = ORV_TRY(evaluate(agent, FieldAgentUniswapV3(AV::TotalFees, std::nullopt, f.position)));
            const double lvr =
                ORV_TRY(evaluate(agent, FieldAgentUniswapV3(AV::LossVersusRebalancing, std::nullopt, f.position)));
            // Zero fees give 0 before the division. Example: fees 5, t1 = 2 and a loss of 1 give
            // 250.
            if (fees == 0.0) return 0.0;
            return (fees * 100.0) / (t1 * lvr);
        }
        // Both bounds need a labeled position, since they belong to one range.
        case AV::LowerBoundPrice: return ORV_TRY(required())->price_range.first;
        case AV::UpperBoundPrice: return ORV_TRY(required())->price_range.second;
    }
    return Unexpected(PoolMetricError(Error("unknown agent metric")));
}

// ---- everything ---------------------------------------------------------------------------------

Result<void, PoolMetricError> PoolMetricEvaluator::evaluate_all(std::span<const ArcStr> agents) {
    // About twenty values per agent and a dozen of the pool's: the table grows once at most.
    cache_.reserve(20 * agents.size() + 16);
    // An agent whose address is unknown fails the whole call.
    for (const ArcStr& agent : agents) {
        const sim::EthAddr owner = ORV_TRY(address(agent));
        if (const auto labels = c_.labeled_positions.find(owner); labels != c_.labeled_positions.end()) {
            // Fields that exist only per position are evaluated for each of the agent's labels.
            // The portfolio fields below fill in the labeled positions' other values on the way.
            for (const auto& [label, range] : labels->second) {
                for (AV v : {AV::Liquidity, AV::LowerBoundPrice, AV::UpperBoundPrice})
                    ORV_TRY_VOID(evaluate(agent, FieldAgentUniswapV3(v, std::nullopt, label)));
            }
        }
        ORV_TRY_VOID(evaluate(agent, FieldAgentUniswapV3(AV::ActiveLiquidity)));
        ORV_TRY_VOID(evaluate(agent, FieldAgentUniswapV3(AV::TokenAmount, WhitelistIndex{0})));
        ORV_TRY_VOID(evaluate(agent, FieldAgentUniswapV3(AV::TokenAmount, WhitelistIndex{1})));
        // TotalFeesRelativeToLvr pulls in TotalFees, both fee parts and LossVersusRebalancing
        // through evaluate, so they are not listed here.
        for (AV v : {AV::NetPosition, AV::AbsImpermanentLoss, AV::PercImpermanentLoss, AV::StaticPtfValue,
                     AV::PermanentLoss, AV::TotalFeesRelativeToLvr})
            ORV_TRY_VOID(evaluate(agent, FieldAgentUniswapV3(v)));
    }
    // TotalVolumeNumeraire, TotalValueLocked and TotalFees without a token also leave their
    // per-token values in the cache through cached_or.
    for (PV v : {PV::DexSpot, PV::Liquidity, PV::TotalVolumeNumeraire, PV::TotalValueLocked, PV::TotalFees,
                 PV::CurrentTick})
        ORV_TRY_VOID(evaluate(FieldUniswapV3(v)));
    return {};
}

}  // namespace orv::univ3
