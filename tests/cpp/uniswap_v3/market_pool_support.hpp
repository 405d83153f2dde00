// Pools held by the in-memory market-data source: a description, a slot0, the block the pool is
// taken at, open positions and recorded calls, as the market-data layer would serve them.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "serde/value.hpp"
#include "sim/clock/simulation_time.hpp"
#include "sim/market_data/in_memory_source.hpp"
#include "sim/wallet/big_decimal.hpp"

namespace orv::univ3::test {

inline sim::EthAddr addr(char digit) { return sim::EthAddr::parse("0x" + std::string(40, digit)).value(); }
inline sim::BigDecimal big(std::string_view text) { return sim::parse_decimal(text).value(); }
inline sim::BigUint big_uint(std::string_view text) { return sim::parse_biguint(text).value(); }

inline sim::UniswapV3PoolDescription description(const char* t0, const char* t1, std::uint8_t d0, std::uint8_t d1,
                                                 const char* fee_tier = "0.05", std::int64_t spacing = 10) {
    return sim::UniswapV3PoolDescription{t0, t1, d0, d1, big(fee_tier), spacing};
}

inline sim::UniswapV3PositionRow position(std::int32_t lower, std::int32_t upper, const char* lp_amount,
                                          std::optional<std::uint64_t> token_id = std::nullopt) {
    return sim::UniswapV3PositionRow{token_id, lower, upper, big(lp_amount)};
}

// The block list of the generated clock (12 seconds per block from the genesis time).
inline void add_blocks(sim::InMemoryMarketDataSource& s, std::uint64_t first, std::uint64_t last) {
    for (std::uint64_t b = first; b <= last; ++b)
        s.blocks.push_back(sim::BlockInfo{b, sim::kGenesisTime.plus_seconds(static_cast<__int128>(12) * b)});
}

// A pool at `address` whose slot0 at `block` is (tick, sqrt price).
inline void add_pool(sim::InMemoryMarketDataSource& s, const sim::EthAddr& address,
                     sim::UniswapV3PoolDescription d, std::uint64_t block, std::int32_t tick, const char* sqrt_price,
                     std::vector<sim::UniswapV3PositionRow> positions = {}) {
    s.pool_descriptions[address] = std::move(d);
    s.slot0[address].push_back(sim::UniswapV3Slot0{block, tick, big_uint(sqrt_price)});
    s.positions[address] = std::move(positions);
}

inline sim::UniswapV3PoolCallRow call(std::uint64_t block, std::uint32_t trace_index, const char* name,
                                      serde::Object data) {
    return sim::UniswapV3PoolCallRow{block, trace_index, name, serde::JsonText::from_object(data)};
}

}  // namespace orv::univ3::test
