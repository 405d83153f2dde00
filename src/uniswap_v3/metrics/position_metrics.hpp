// The bookkeeping of one position's metrics record, on a plain record (the collector records
// each write it then makes): creation, impermanent-loss entries, collects.
#pragma once

#include <algorithm>
#include <cstddef>
#include <optional>

#include "base/result.hpp"
#include "base/time/utc_time.hpp"
#include "uniswap_v3/math/error.hpp"
#include "uniswap_v3/metrics/records.hpp"
#include "uniswap_v3/metrics/units.hpp"

namespace orv::univ3 {

// A new record for a range, created at the block whose time is `created` while the pool's
// square-root price is `sqrt_price_x96`: nothing owed, no liquidity, no entries.
PositionMetrics new_position_metrics(const UtcTime& created, const U160& sqrt_price_x96, const TickRange& range,
                                     Decimals decimals);

// The square-root price bounds of a position and the value of its liquidity.
struct RangeValue {
    double a;  // √ of the lower price
    double b;  // √ of the upper price

    explicit RangeValue(const PositionMetrics& m) : a(m.sqrt_price_range.first), b(m.sqrt_price_range.second) {}
    double clamp(double x) const { return std::min(b, std::max(a, x)); }
    // V(X, c) = X / c + c − (X / b + a): the value in token1, at price X, of one unit of
    // decimal-adjusted liquidity whose clamped square-root price is c.
    double value(double price, double c) const { return price / c + c - (price / b + a); }
};

// What a change of `delta` at price P does to the impermanent-loss entries: a mint opens an
// entry at P (a change of 0 opens none); a burn closes entries newest first and realises, for the
// part of each entry it takes, the value of that liquidity now less what holding its tokens would
// be worth, in the numeraire (`numeraire_price` prices token1). Fails with "expected liquidity
// position but was missing" when the entries hold less than the burn.
//
// The change is worked out from the record as it is, so that it can be made with one write per
// entry touched (a record's entries are never copied whole).
struct OpenEntriesChange {
    std::optional<ImpermanentLossOpenPosition> opened;
    std::size_t closed = 0;            // entries taken whole, from the end
    std::optional<U128> last_left;     // the liquidity left in the newest entry not taken whole
    double abs_pl_num = 0.0;           // the realised result after the change
};
Result<OpenEntriesChange, Error> open_entries_change(const PositionMetrics& m, const I128& delta, double price,
                                                     double numeraire_price, Decimals decimals);

// The four accounts of a position after a collect of the amounts actually paid: taken from the
// non-fee part of the tokens owed first, then from the fees.
struct CollectedAccounts {
    Pair<U128> tokens_owed;
    Pair<U128> fees_owed;
    Pair<U128> fees_collected;
    Pair<U128> tokens_collected;
};
CollectedAccounts collected_accounts(const PositionMetrics& m, const Pair<U128>& amounts);

}  // namespace orv::univ3
