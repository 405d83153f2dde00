// Swap fees computed again on the collector's mirror of the pool.
//
// The pool's swap reports the amounts it moved but not the fee the trader paid. The collector
// keeps its own copy of the pool's price state (tick, active liquidity, square-root price and
// the net liquidity of every tick it has seen) and runs each swap through the same steps on it,
// before it moves the copy: the sum of the steps' fee amounts is the whole fee of the swap, the
// protocol's share included, in raw units of the input token.
#pragma once

#include <cstdint>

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

}  // namespace orv::univ3
