// Building a ready pool: the record and its initial state from a price, a liquidity and a tick
// map (set_up_pool_state), and the copy of a real pool as it stood at the block before the
// simulation's start, loaded from market data (uniswap_v3_from_data_source).
#pragma once

#include <cstdint>

#include "base/eth_address.hpp"
#include "base/result.hpp"
#include "base/time/utc_time.hpp"
#include "sim/clock/simulation_time.hpp"
#include "sim/market_data/market_data_source.hpp"
#include "sim/runtime/state_runtime.hpp"
#include "uniswap_v3/generators/pool_data.hpp"
#include "uniswap_v3/math/error.hpp"
#include "uniswap_v3/pool/protocol.hpp"

namespace orv::univ3 {

struct PoolSetup {
    IdentifierOrAddr id;
    Pair<TokenSymbol> token;
    Pair<std::uint8_t> token_decimals;
    std::uint32_t fee = 0;  // pips: hundredths of a basis point
    I24 tick_spacing;
    U160 sqrt_price_x96;
    U128 liquidity;   // of the positions holding the current tick
    TicksMap ticks;   // moved in
    UtcTime time;     // of the start block
    std::uint64_t block = 0;
};

// The tick of the price ("R" outside the price range), one observation at the block's time, the
// bitmap bit of every tick with liquidity, zero accumulators and no positions. A fee of 100 % or
// more, a tick spacing below 1 and a time outside 1970..2106 are refused; a tick with liquidity
// that is not a multiple of the spacing fails with the bitmap's error.
Result<UniswapV3, Error> set_up_pool_state(PoolSetup setup);

// What loading a pool from market data uses of the simulation's parameters.
struct MarketDataAccess {
    sim::SharedDataSource client;  // empty: "Ledra client is unavailable"
    sim::StateRuntime runtime;
};

// The real pool at `address` as it stood at the block before the start block (block 0 for a start
// at 0): its tokens, decimals, fee, spacing, price, active liquidity and initialised ticks, with
// zero fee growth, no protocol fees and no positions of its own. Values outside the pool's widths
// are refused with errors that name them.
Result<UniswapV3, Error> uniswap_v3_from_data_source(const IdentifierOrAddr& id, const EthAddress& address,
                                                    const sim::SimulationTime& time, const MarketDataAccess& access);

// The built pool of loaded set-up data (the part of the above after the queries).
Result<UniswapV3, Error> uniswap_v3_from_pool_data(const IdentifierOrAddr& id, const PoolSetupData& data,
                                                  const sim::SimulationTime& time);

}  // namespace orv::univ3
