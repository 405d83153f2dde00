/*
 * Works out a position record's bookkeeping as functions of the record as it stands: the record a
 * new range starts with, what a liquidity change does to its impermanent-loss entries and realised
 * result, and its four accounts after a collect. Nothing here writes to a record; each function
 * returns a record or a description of the change, which the caller then applies.
 */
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

Result<OpenEntriesChange, Error> open_entries_change(const PositionMetrics& m, const I128& delta, double price,
                                                     double numeraire_price, Decimals decimals) {
    OpenEntriesChange change;
    change.abs_pl_num = m.abs_pl_num;
    // A zero or positive delta takes only this branch, so the burn loop below runs only for
    // negative deltas.
    if (!delta.is_negative()) {
        // A change of 0 (the refresh of a position after a swap) holds nothing: an entry for it
        // would change no value, yet one would be added per position and swap for the whole run.
        if (!delta.is_zero()) change.opened = ImpermanentLossOpenPosition{price, delta.as_unsigned()};
        return change;
    }
    const auto& entries = m.il_open_positions;
    U128 remaining = delta.unsigned_abs();
    const double scale = decimals.liquidity_factor();
    const RangeValue range(m);
    // The current value per unit of liquidity is the same for every entry, so it is computed once.
    // Each entry's hold value differs only in its own clamped square-root price.
    const double c = range.clamp(std::sqrt(price));
    const double v_now = range.value(price, c);
    // Entries are taken newest first, skipping those already closed. Example: entries with
    // liquidity 5 (older) and 3 (newer), burn 4: the first pass takes 3 and counts one closed; the
    // second takes 1 of the 5, so last_left is 4.
    while (!remaining.is_zero()) {
        // All entries are already closed while part of the burn is still left.
        if (change.closed == entries.size()) return Error("expected liquidity position but was missing");
        const ImpermanentLossOpenPosition& entry = entries[entries.size() - 1 - change.closed];
        const U128 taken = std::min(entry.liquidity, remaining);
        const double liquidity = u128_to_f64(taken) * scale;
        const double c_entry = range.clamp(std::sqrt(entry.price));
        const double v_hold = range.value(price, c_entry) * liquidity;
        change.abs_pl_num += (liquidity * v_now - v_hold) * numeraire_price;
        remaining = remaining - taken;
        // A partial take always uses up the rest of the burn, so the loop ends after it.
        if (taken == entry.liquidity) {
            ++change.closed;
        } else {
            change.last_left = entry.liquidity - taken;
        }
    }
    return change;
}

CollectedAccounts collected_accounts(const PositionMetrics& m, const Pair<U128>& amounts) {
    CollectedAccounts out{m.tokens_owed, m.fees_owed, m.fees_collected, m.tokens_collected};
    // The non-fee part is paid first. Example: owed 100, fees 30, collect 80: owed becomes 20 and
    // fees fall to 20, so 10 counts as collected fees and 70 as collected tokens.
    auto one = [](U128& owed, U128& fees, U128& fees_collected, U128& tokens_collected, const U128& amount) {
        const U128 taken = std::min(owed, amount);
        owed = owed - taken;
        const U128 fees_left = std::min(fees, owed);
        const U128 fee_part = fees - fees_left;
        fees = fees_left;
        fees_collected = fees_collected + fee_part;
        tokens_collected = tokens_collected + (taken - fee_part);
    };
    one(out.tokens_owed.first, out.fees_owed.first, out.fees_collected.first, out.tokens_collected.first, amounts.first);
    one(out.tokens_owed.second, out.fees_owed.second, out.fees_collected.second, out.tokens_collected.second,
        amounts.second);
    return out;
}

}  // namespace orv::univ3
