/*
 * Renders the pool state as debug text that depends only on its contents. Each record becomes a
 * named list of its fields' text. Every hash map is first copied into a key-sorted vector of
 * pointers, so equal states give equal text whatever the hashing order. Positions are nested by
 * owner and then by tick range, and both levels are sorted.
 */
#include "uniswap_v3/pool/state.hpp"

#include <algorithm>
#include <map>

#include "sim/errors/debug.hpp"

namespace orv::univ3 {
namespace {

template <class T>
std::string pair_debug(const Pair<T>& p) {
    // Both elements need to_string; used for fee growth, protocol fees and tokens owed.
    return sim::debug_tuple("Pair", {p.first.to_string(), p.second.to_string()});
}

std::string boolean(bool b) { return b ? "true" : "false"; }

std::string tick_debug(const Tick& t) {
    return sim::debug_record("Tick", {{"liquidity_gross", t.liquidity_gross.to_string()},
                                      {"liquidity_net", t.liquidity_net.to_string()},
                                      {"fee_growth_outside_x128", pair_debug(t.fee_growth_outside_x128)},
                                      {"tick_cumulative_outside", t.tick_cumulative_outside.to_string()},
                                      {"seconds_per_liquidity_outside_x128",
                                       t.seconds_per_liquidity_outside_x128.to_string()},
                                      {"seconds_outside", t.seconds_outside.to_string()},
                                      {"initialized", boolean(t.initialized)}});
}

std::string observation_debug(const Observation& o) {
    return sim::debug_record("Observation",
                             {{"block_timestamp", o.block_timestamp.to_string()},
                              {"tick_cumulative", o.tick_cumulative.to_string()},
                              {"seconds_per_liquidity_cumulative_x128", o.seconds_per_liquidity_cumulative_x128.to_string()},
                              {"initialized", boolean(o.initialized)}});
}

std::string position_debug(const Position& p) {
    return sim::debug_record("Position", {{"liquidity", p.liquidity.to_string()},
                                          {"fee_growth_inside_last_x128", pair_debug(p.fee_growth_inside_last_x128)},
                                          {"tokens_owed", pair_debug(p.tokens_owed)}});
}

// The entries of a hash map in key order, so that the text does not depend on hashing.
template <class M, class Less = std::less<typename M::key_type>>
std::vector<std::pair<typename M::key_type, const typename M::mapped_type*>> sorted(const M& m, Less less = {}) {
    // The pointers point into m, so the vector is valid only while m is unchanged; only the keys
    // are copied.
    std::vector<std::pair<typename M::key_type, const typename M::mapped_type*>> out;
    out.reserve(m.size());
    for (const auto& [k, v] : m) out.emplace_back(k, &v);
    // The order is only as stable as the comparison: the default std::less serves integer and
    // owner keys, and RangeLess serves tick ranges.
    std::sort(out.begin(), out.end(), [&](const auto& a, const auto& b) { return less(a.first, b.first); });
    return out;
}

struct RangeLess {
    bool operator()(const TickRange& a, const TickRange& b) const {
        // By lower tick, then upper: (-60, 60) sorts after (-120, 0) and before (-60, 120).
        return a.lower != b.lower ? a.lower < b.lower : a.upper < b.upper;
    }
};

}  // namespace

// Fields in declaration order, the same order the stored form uses.
std::string Slot0::debug() const {
    return sim::debug_record("Slot0", {{"sqrt_price_x96", sqrt_price_x96.to_string()},
                                       {"tick", tick.to_string()},
                                       {"observation_index", observation_index.to_string()},
                                       {"observation_cardinality", observation_cardinality.to_string()},
                                       {"observation_cardinality_next", observation_cardinality_next.to_string()},
                                       {"fee_protocol", fee_protocol.to_string()},
                                       {"unlocked", boolean(unlocked)}});
}

std::string UniswapV3State::debug() const {
    // The outer map is written by hand because each owner's value is itself a map, which is sorted
    // with RangeLess and written by debug_map.
    std::string positions_text = "Positions({";
    bool first_owner = true;
    for (const auto& [owner, inner] : sorted(positions)) {
        if (!first_owner) positions_text += ", ";
        first_owner = false;
        positions_text += owner.debug() + ": " +
                          sim::debug_map(sorted(*inner, RangeLess{}), tick_range_debug,
                                         [](const Position* p) { return position_debug(*p); });
    }
    positions_text += "})";
    // Tick, bitmap-word and observation keys are plain integers, written in decimal.
    auto number = [](auto k) { return std::to_string(k); };
    // Field order follows the declaration of UniswapV3State.
    return sim::debug_record(
        "UniswapV3State",
        {{"liquidity", liquidity.to_string()},
         {"fee_growth_global_x128", pair_debug(fee_growth_global_x128)},
         {"protocol_fees", pair_debug(protocol_fees)},
         {"positions", positions_text},
         {"ticks", "TicksMap(" + sim::debug_map(sorted(ticks), number, [](const Tick* t) { return tick_debug(*t); }) + ")"},
         {"tick_bitmap",
          "TickBitmap(" + sim::debug_map(sorted(tick_bitmap), number, [](const U256* w) { return w->to_string(); }) + ")"},
         {"observations", "ObservationArray(" +
                              sim::debug_map(sorted(observations), number,
                                             [](const Observation* o) { return observation_debug(*o); }) +
                              ")"},
         {"slot0", slot0.debug()},
         {"metrics_collector", metrics_collector.debug()}});
}

}  // namespace orv::univ3
