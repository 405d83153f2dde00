// Swap fees computed again on the collector's mirror of the pool.
//
// The pool's swap reports the amounts it moved but not the fee the trader paid. The collector
// keeps its own copy of the pool's price state (tick, active liquidity, square-root price and
// the net liquidity of every tick it has seen) and runs each swap through the same steps on it,
// before it moves the copy: the sum of the steps' fee amounts is the whole fee of the swap, the
// protocol's share included, in raw units of the input token.
#pragma once

#include <cstdint>
#include <optional>

#include "base/result.hpp"
#include "base/uint/uint.hpp"
#include "uniswap_v3/math/error.hpp"
#include "uniswap_v3/metrics/records.hpp"

namespace orv::univ3 {

// What the re-run reads: the pool's fee and spacing and the mirror's state.
struct SwapMirror {
    std::uint32_t fee = 0;  // pips
    I24 tick_spacing;
    I24 tick;
    U128 liquidity;
    U160 sqrt_price_x96;
    const TicksLiquidityNet& ticks;

    static SwapMirror of(const UniswapV3MetricsCollector& c) {
        return SwapMirror{c.fee.as<std::uint32_t>(), c.tick_spacing, c.last_tick, c.last_liquidity,
                          c.last_sqrt_price_x96, c.ticks_liquidity_net};
    }
};

struct MirrorTick {
    I24 next;
    bool initialized = false;
    friend bool operator==(const MirrorTick&, const MirrorTick&) = default;
};

// The next tick of the map at or below (lte) or above `tick` within the same 256-tick word of
// compressed ticks, or the word's end when the map has none there: the published bitmap search,
// answered from the map's keys. A tick counts as initialised when it is a key, whatever its net
// liquidity. Products and sums are 24-bit, as in the bitmap search. The spacing is not 0.
MirrorTick next_mirror_tick(const I24& tick, const TicksLiquidityNet& ticks, const I24& tick_spacing, bool lte);

// The fee the swap pays, step by step as the pool's swap loop goes; 0 for an amount of 0. Fails
// with the tick math's, swap step's or liquidity's error.
Result<U256, Error> simulate_swap_fees(const SwapMirror& mirror, const I256& amount_specified,
                                       const U160& sqrt_price_limit_x96, bool zero_for_one);

// Follows the pool's swap loop against the mirror, so that the re-run is only needed where the
// two part. A step's result depends on the price, the target, the liquidity, the amount left and
// the fee alone: while the pool starts from the mirror's state with the mirror's fee and
// spacing, finds at every step the tick the mirror's search finds, and crosses each tick with
// the mirror's net liquidity, every step of the re-run is the pool's own, and the sum of the
// pool's fee amounts is the re-run's answer. At the first difference the follower gives up.
class MirrorFollower {
public:
    MirrorFollower(const SwapMirror& mirror, std::uint32_t fee, const I24& tick_spacing, const I24& tick,
                   const U128& liquidity, const U160& sqrt_price_x96)
        : mirror_(mirror),
          same_(mirror.fee == fee && mirror.tick_spacing == tick_spacing && mirror.tick == tick &&
                mirror.liquidity == liquidity && mirror.sqrt_price_x96 == sqrt_price_x96) {}

    // The pool's search from `tick` found `next`.
    void next_tick(const I24& tick, bool lte, const I24& next, bool initialized) {
        if (same_) same_ = next_mirror_tick(tick, mirror_.ticks, mirror_.tick_spacing, lte) == MirrorTick{next, initialized};
    }
    // The pool crossed `tick`, whose net liquidity is `net` (as stored, before any change of sign).
    void crossed(const I24& tick, const I128& net) {
        if (!same_) return;
        const auto found = mirror_.ticks.find(tick.as<std::int32_t>());
        same_ = found != mirror_.ticks.end() && found->second == net;
    }
    void step_fee(const U256& amount) { fee_ = fee_ + amount; }

    // The re-run's fee, when every step was the mirror's.
    std::optional<U256> fee() const { return same_ ? std::optional<U256>(fee_) : std::nullopt; }

private:
    const SwapMirror& mirror_;
    bool same_;
    U256 fee_;
};

}  // namespace orv::univ3
