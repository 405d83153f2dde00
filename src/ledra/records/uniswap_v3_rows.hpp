// The Uniswap v3 query rows of the market-data library. Each row describes itself once to the
// record framework, and every form (compact and pretty JSON, MessagePack in either form, JSON
// values) comes from that description; its fields stand in declaration order in every form.
//
// Block numbers: `created_at_block` and the slot0 `block_number` are saturating block numbers
// (written bare, a negative one read as 0); the other block numbers are plain u64 and refuse a
// negative value. Floats are written as null in JSON when not finite and read back as NaN.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/mapped_bytes.hpp"
#include "base/time/utc_time.hpp"
#include "ledra/access/conversions.hpp"
#include "ledra/records/field_forms.hpp"
#include "serde/describe.hpp"
#include "serde/json_text.hpp"
#include "sim/checksum/eth_addr.hpp"
#include "sim/market_data/exchange_rate_row.hpp"
#include "sim/wallet/big_uint.hpp"

namespace orv::ledra {

// A pool's description (result of `uniswap_v3_pool_info`).
struct UniswapV3PoolInfo {
    sim::EthAddr token0;
    sim::EthAddr token1;
    std::optional<std::string> token0_symbol;
    std::optional<std::string> token1_symbol;
    std::uint8_t token0_decimals = 0;
    std::uint8_t token1_decimals = 0;
    UtcTime created_at_timestamp;
    std::uint64_t created_at_block = 0;  // saturating block number
    BigDecimal fee_tier;                 // in percent: 0.3 for a pool charging 0.3 %
    std::int64_t tick_spacing = 0;
    static const serde::StructDesc& serde_desc();
    friend bool operator==(const UniswapV3PoolInfo&, const UniswapV3PoolInfo&) = default;
};

// One decoded call to a pool; `data` holds the call's arguments keyed by parameter name.
struct UniswapV3PoolCallsRowData {
    UtcTime timestamp;
    std::uint64_t block_number = 0;
    std::uint32_t trace_index = 0;
    std::string call_name;  // the decoded function's name: "mint", "burn", "swap" or "collect"
    sim::EthAddr from;
    serde::JsonText data = serde::JsonText::empty_object();
    static const serde::StructDesc& serde_desc();
    friend bool operator==(const UniswapV3PoolCallsRowData&, const UniswapV3PoolCallsRowData&) = default;
};

// A pool's price state at a point in time.
struct UniswapV3PoolSlot0Data {
    UtcTime timestamp;
    std::uint64_t block_number = 0;  // saturating block number
    std::int32_t tick = 0;
    sim::BigUint sqrt_price_ratio_x96;  // the square-root price times 2^96
    static const serde::StructDesc& serde_desc();
    friend bool operator==(const UniswapV3PoolSlot0Data&, const UniswapV3PoolSlot0Data&) = default;
};

// One pool of a token pair, with its market figures.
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
    static const serde::StructDesc& serde_desc();
    friend bool operator==(const UniswapV3TokenPairPoolsRowData&, const UniswapV3TokenPairPoolsRowData&) = default;
};

// One point of a pool's exchange-rate series: the simulator core's own record.
using UniswapV3PoolExchangeRateRowData = sim::UniswapV3PoolExchangeRateRowData;

// One liquidity position of a pool.
struct UniswapV3PoolTokenidsRowData {
    std::optional<std::uint64_t> token_id;  // absent for a position held directly in the pool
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

// The results of the six queries, as the cache stores them.
using UniswapV3PoolInfoResult = std::optional<UniswapV3PoolInfo>;
using UniswapV3PoolSlot0Result = std::optional<UniswapV3PoolSlot0Data>;
using UniswapV3PoolCallsResult = MappedVector<UniswapV3PoolCallsRowData>;
using UniswapV3TokenPairPoolsResult = MappedVector<UniswapV3TokenPairPoolsRowData>;
using UniswapV3PoolExchangeRateResult = std::optional<MappedVector<UniswapV3PoolExchangeRateRowData>>;
using UniswapV3PoolLiquidityPositionsResult = MappedVector<UniswapV3PoolTokenidsRowData>;

}  // namespace orv::ledra

namespace orv::serde {

template <>
struct Serde<sim::UniswapV3PoolExchangeRateRowData> {
    static Status read(Reader& r, sim::UniswapV3PoolExchangeRateRowData& out);
    static Status write(Writer& w, const sim::UniswapV3PoolExchangeRateRowData& v);
};

}  // namespace orv::serde
