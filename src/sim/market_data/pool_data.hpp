// A Uniswap v3 pool as the market data saw it at a block: its description, its price, the
// liquidity holding the current tick and the initialised ticks with their liquidity. Values keep
// the width the market data gives; the pool engine checks them against the pool's own widths.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/decimal.hpp"
#include "base/uint/uint.hpp"

namespace orv::sim {

struct UniswapV3TickData {
    std::int64_t tick = 0;
    U128 liquidity_gross;
    I128 liquidity_net;
    U256 fee_growth_outside_0_x128;
    U256 fee_growth_outside_1_x128;
    friend bool operator==(const UniswapV3TickData&, const UniswapV3TickData&) = default;
};

struct UniswapV3PoolData {
    std::optional<std::string> token0_symbol;
    std::optional<std::string> token1_symbol;
    std::uint8_t token0_decimals = 0;
    std::uint8_t token1_decimals = 0;
    Decimal fee_tier;  // in percent: 0.3 for a 0.3 % pool
    std::int64_t tick_spacing = 0;
    U256 sqrt_price_x96;  // Q64.96, from the pool's slot0 at the block
    U128 liquidity;       // active at the slot0 tick
    std::vector<UniswapV3TickData> ticks;  // ascending by tick
    friend bool operator==(const UniswapV3PoolData&, const UniswapV3PoolData&) = default;
};

}  // namespace orv::sim
