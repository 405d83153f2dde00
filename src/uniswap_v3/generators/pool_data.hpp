// The set-up data of a pool built from market data: what the real pool was at a block (its
// description, its current tick and square-root price) and the tick map rebuilt from the
// liquidity positions open at that block's time, with the liquidity active at the current tick.
//
// A position's liquidity is its `lp_amount` (human units) times the pool's liquidity scale
// 10^((token0_decimals + token1_decimals) / 2), fractional digits dropped. The tick map is built
// with checked arithmetic: a liquidity that is negative or needs 128 bits or more, a tick outside
// −887272 … 887272 or off the tick spacing, a summed gross liquidity past 128 bits and a net
// liquidity whose magnitude reaches 2^127 are errors naming the position or the tick, never a
// wrapped value handed to the engine.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "base/uint/uint.hpp"
#include "sim/checksum/eth_addr.hpp"
#include "sim/market_data/market_data_source.hpp"
#include "sim/runtime/core_error.hpp"
#include "sim/runtime/state_runtime.hpp"
#include "sim/wallet/big_decimal.hpp"
#include "uniswap_v3/pool/pair.hpp"

namespace orv::univ3 {

// The seed of one initialised tick.
struct InitialTick {
    Pair<U256> fee_growth_outside_x128;  // always (0, 0): the market data has no fee history
    U128 liquidity_gross;
    I128 liquidity_net;
    std::int32_t tick = 0;
    friend bool operator==(const InitialTick&, const InitialTick&) = default;
};

struct PoolSetupData {
    sim::UniswapV3PoolDescription pool_info;
    sim::BigUint sqrt_price_x96;      // Q64.96, from slot0 at the block
    std::vector<InitialTick> ticks;   // ascending by tick
    U128 active_liquidity;            // of the positions whose range holds `tick`
    std::int32_t tick = 0;            // from slot0 at the block
    friend bool operator==(const PoolSetupData&, const PoolSetupData&) = default;
};

// The exponent of a pool's liquidity scale: (decimals0 + decimals1) / 2, an odd sum rounded down.
std::uint32_t liquidity_scale_exponent(std::uint8_t decimals0, std::uint8_t decimals1);

// value × 10^exponent with its fractional digits dropped, when that is an integer in 0 … 2^128 − 1.
enum class ScaledIntegerError { Negative, TooLarge };
Result<U128, ScaledIntegerError> scaled_integer(const sim::BigDecimal& value, std::uint32_t exponent);

// A big unsigned integer as 160 bits, when it fits.
std::optional<U160> big_uint_to_u160(const sim::BigUint& value);

// One entry per tick that bounds a position, ascending. `tick_spacing` is the pool's.
Result<std::vector<InitialTick>, sim::SimulatorError> ticks_from_liquidity_positions(
    std::span<const sim::UniswapV3PositionRow> rows, std::uint32_t scale_exponent, std::int64_t tick_spacing);

// The summed liquidity of the positions with tick_lower <= tick < tick_upper.
Result<U128, sim::SimulatorError> active_liquidity_at_tick(std::int32_t tick,
                                                           std::span<const sim::UniswapV3PositionRow> rows,
                                                           std::uint32_t scale_exponent);

// The pool's description; then its slot0 and the time of `block`, the two queries in flight
// together; then the positions open at that time. A missing description is PoolNotFound; a
// missing slot0 "No slot0 data found for block_number <block>", an empty block list "No block
// for this BlockNumber" (both Ledra errors); query errors come back as the source gave them.
// When both the slot0 and the block query fail, the block query's error is reported. Each query
// runs on the runtime while the calling thread waits, so the caller must not be one of the
// runtime's own threads.
Result<PoolSetupData, sim::SimulatorError> load_pool_data(const sim::SharedDataSource& source, std::uint64_t block,
                                                          const sim::EthAddr& pool, const sim::StateRuntime& runtime);

}  // namespace orv::univ3
