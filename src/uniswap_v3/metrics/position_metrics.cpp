#include "uniswap_v3/metrics/position_metrics.hpp"

#include <cmath>

namespace orv::univ3 {

PositionMetrics new_position_metrics(const UtcTime& created, const U160& sqrt_price_x96, const TickRange& range,
                                     Decimals decimals) {
    PositionMetrics m;
    m.price_range = {decimals.tick_price(range.lower), decimals.tick_price(range.upper)};
    m.sqrt_price_range = {std::sqrt(m.price_range.first), std::sqrt(m.price_range.second)};
    m.initial_sqrt_price = decimals.sqrt_price(sqrt_price_x96);
    m.last_lvr_update = created;
    return m;
}

Result<void, Error> update_open_positions(PositionMetrics& m, const I128& delta, double price, double numeraire_price,
                                          Decimals decimals) {
    auto& entries = m.il_open_positions;
    if (!delta.is_negative()) {
        entries.push_back(ImpermanentLossOpenPosition{price, delta.as_unsigned()});
        return {};
    }
    U128 remaining = delta.unsigned_abs();
    const double scale = decimals.liquidity_factor();
    const RangeValue range(m);
    const double c = range.clamp(std::sqrt(price));
    const double v_now = range.value(price, c);
    while (!remaining.is_zero()) {
        if (entries.empty()) return Error("expected liquidity position but was missing");
        ImpermanentLossOpenPosition& entry = entries.back();
        const U128 taken = std::min(entry.liquidity, remaining);
        const double liquidity = u128_to_f64(taken) * scale;
        const double c_entry = range.clamp(std::sqrt(entry.price));
        const double v_hold = range.value(price, c_entry) * liquidity;
        m.abs_pl_num += (liquidity * v_now - v_hold) * numeraire_price;
        entry.liquidity = entry.liquidity - taken;
        if (entry.liquidity.is_zero()) entries.pop_back();
        remaining = remaining - taken;
    }
    return {};
}

void apply_collect(PositionMetrics& m, const Pair<U128>& amounts) {
    auto one = [](U128& owed, U128& fees, U128& fees_collected, U128& tokens_collected, const U128& amount) {
        const U128 taken = std::min(owed, amount);
        owed = owed - taken;
        const U128 fees_left = std::min(fees, owed);
        const U128 fee_part = fees - fees_left;
        fees = fees_left;
        fees_collected = fees_collected + fee_part;
        tokens_collected = tokens_collected + (taken - fee_part);
    };
    one(m.tokens_owed.first, m.fees_owed.first, m.fees_collected.first, m.tokens_collected.first, amounts.first);
    one(m.tokens_owed.second, m.fees_owed.second, m.fees_collected.second, m.tokens_collected.second, amounts.second);
}

}  // namespace orv::univ3
