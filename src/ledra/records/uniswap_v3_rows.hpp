// The Uniswap v3 query rows of the market-data library. Each row record describes itself once
// to the record framework; its fields stand in declaration order in every form.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/time/utc_time.hpp"
#include "ledra/access/conversions.hpp"
#include "serde/describe.hpp"
#include "serde/value.hpp"
#include "sim/checksum/eth_addr.hpp"
#include "sim/wallet/big_uint.hpp"

namespace orv::ledra {

// One recorded call to a pool; `data` holds the call's arguments keyed by parameter name.
struct UniswapV3PoolCallsRowData {
    UtcTime timestamp;
    std::uint64_t block_number = 0;
    std::uint32_t trace_index = 0;
    std::string call_name;  // "Mint", "Burn", "Swap" or "Collect"
    sim::EthAddr from;
    serde::Value data = serde::Value(serde::Object{});
    static const serde::StructDesc& serde_desc();
    friend bool operator==(const UniswapV3PoolCallsRowData&, const UniswapV3PoolCallsRowData&) = default;
};

// A pool's price state at a point in time.
struct UniswapV3PoolSlot0Data {
    UtcTime timestamp;
    std::uint64_t block_number = 0;
    std::int32_t tick = 0;
    sim::BigUint sqrt_price_ratio_x96;
    static const serde::StructDesc& serde_desc();
    friend bool operator==(const UniswapV3PoolSlot0Data&, const UniswapV3PoolSlot0Data&) = default;
};

// One pool of a token pair.
struct UniswapV3TokenPairPoolsRowData {
    sim::EthAddr pool_address;
    UtcTime created_at;
    sim::EthAddr token0_address;
    std::optional<std::string> token0_symbol;
    std::uint8_t token0_decimals = 0;
    sim::EthAddr token1_address;
    std::optional<std::string> token1_symbol;
    std::uint8_t token1_decimals = 0;
    double fee_tier = 0;
    UtcTime evaluated_at;
    double total_value_locked_usd = 0;
    double volume_usd = 0;
    double fees_usd = 0;
    friend bool operator==(const UniswapV3TokenPairPoolsRowData&, const UniswapV3TokenPairPoolsRowData&) = default;
};

// One liquidity position of a pool.
struct UniswapV3PoolTokenidsRowData {
    std::optional<std::uint64_t> token_id;
    sim::EthAddr owner;
    std::int32_t tick_lower = 0;
    std::int32_t tick_upper = 0;
    BigDecimal lp_amount;
    UtcTime initial_timestamp;
    UtcTime latest_timestamp;
    std::int32_t nb_event = 0;
    static const serde::StructDesc& serde_desc();
    friend bool operator==(const UniswapV3PoolTokenidsRowData&, const UniswapV3PoolTokenidsRowData&) = default;
};

}  // namespace orv::ledra
