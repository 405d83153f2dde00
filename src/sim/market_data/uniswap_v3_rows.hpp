// What the simulator reads of the market data's Uniswap v3 rows: a pool's description, its slot0
// at a point in time, its open liquidity positions and its recorded calls. The market-data layer
// fills these from its query rows; the simulator never sees the rows themselves.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "serde/json_text.hpp"
#include "sim/wallet/big_decimal.hpp"
#include "sim/wallet/big_uint.hpp"

namespace orv::sim {

// A pool's description.
struct UniswapV3PoolDescription {
    std::optional<std::string> token0_symbol;
    std::optional<std::string> token1_symbol;
    std::uint8_t token0_decimals = 0;
    std::uint8_t token1_decimals = 0;
    BigDecimal fee_tier;  // in percent: 0.3 for a pool charging 0.3 %
    std::int64_t tick_spacing = 0;
    friend bool operator==(const UniswapV3PoolDescription&, const UniswapV3PoolDescription&) = default;
};

// A pool's price state at a point in time.
struct UniswapV3Slot0 {
    std::uint64_t block_number = 0;
    std::int32_t tick = 0;
    BigUint sqrt_price_ratio_x96;  // the square-root price times 2^96
    friend bool operator==(const UniswapV3Slot0&, const UniswapV3Slot0&) = default;
};

// One liquidity position open in a pool; `lp_amount` is its liquidity in human units (before the
// pool's liquidity scale).
struct UniswapV3PositionRow {
    std::optional<std::uint64_t> token_id;  // none for a position held directly in the pool
    std::int32_t tick_lower = 0;
    std::int32_t tick_upper = 0;
    BigDecimal lp_amount;
    friend bool operator==(const UniswapV3PositionRow&, const UniswapV3PositionRow&) = default;
};

// One recorded call to a pool: its block, its place in the block's call trace, the pool
// function's name ("mint", "burn", "swap", "collect") and its arguments keyed by parameter name.
struct UniswapV3PoolCallRow {
    std::uint64_t block_number = 0;
    std::uint32_t trace_index = 0;
    std::string call_name;
    serde::JsonText data;  // an object
    friend bool operator==(const UniswapV3PoolCallRow&, const UniswapV3PoolCallRow&) = default;
};

}  // namespace orv::sim
