// The GraphQL twins of the query rows: the records in which the market-data service answers,
// with its camel-case keys, read out of the parsed reply. A single result comes as one record
// (`GQlTokenInfo`, ...), a list result as a column record: one list per key, entry i of every
// list belonging to row i. Each query's reply data is a record `Data` with one root key; a
// single record's root may be missing or null (no result), a column record's root is required.
//
// A column is bulk data (MappedVector): a reply's twin holds about as much as the reply.
//
// The twins carry what the service sends: addresses, amounts and big numbers as texts, block
// numbers as signed integers. Turning them into rows (twin_rows.hpp) parses and checks those.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "base/mapped_bytes.hpp"
#include "base/time/utc_time.hpp"
#include "serde/describe.hpp"
#include "serde/json_text.hpp"

namespace orv::ledra {

// ---- tokens and blocks ---------------------------------------------------------------------------

struct GQlTokenInfo {
    std::string address;
    std::optional<std::string> name;
    std::optional<std::string> symbol;
    std::uint8_t decimals = 0;
    bool verified = false;
    static const serde::StructDesc& serde_desc();
};

struct GQlAllTokenInfo {
    MappedVector<std::string> address;
    MappedVector<std::optional<std::string>> name;
    MappedVector<std::optional<std::string>> symbol;
    MappedVector<std::uint8_t> decimals;
    MappedVector<bool> verified;
    static const serde::StructDesc& serde_desc();
};

struct GQlBlocksFromInterval {
    MappedVector<std::int64_t> number;
    MappedVector<UtcTime> timestamp;
    static const serde::StructDesc& serde_desc();
};

// ---- Compound v2 ----------------------------------------------------------------------------------

struct GQlCompoundV2GlobalsTimeseries {
    MappedVector<UtcTime> timestamp;
    MappedVector<std::string> close_factor;
    MappedVector<std::string> liquidation_incentive;
    static const serde::StructDesc& serde_desc();
};

struct GQlCompoundV2MarketList {
    MappedVector<std::optional<std::string>> symbol;
    MappedVector<std::optional<std::string>> underlying_symbol;
    MappedVector<std::string> market_address;
    MappedVector<std::string> underlying_address;
    static const serde::StructDesc& serde_desc();
};

struct GQlCompoundV2MarketCallsTimeseries {
    MappedVector<std::string> call_name;
    MappedVector<UtcTime> timestamp;
    MappedVector<std::int64_t> block_number;
    MappedVector<std::uint32_t> trace_index;
    MappedVector<std::string> from;
    MappedVector<std::string> market_address;
    MappedVector<serde::JsonText> data;  // objects
    MappedVector<std::optional<std::string>> value;  // decimal digits
    static const serde::StructDesc& serde_desc();
};

struct GQlCompoundV2MarketBorrowIndex {
    UtcTime timestamp;
    std::int64_t block_number = 0;
    std::string borrow_index;  // decimal digits, maybe signed
    static const serde::StructDesc& serde_desc();
};

struct GQlCompoundV2MarketSnapshot {
    UtcTime timestamp;
    std::int64_t event_block_number = 0;
    std::uint32_t event_index = 0;
    std::uint8_t underlying_decimals = 0;
    std::string underlying_price_eth;
    std::string underlying_price_usd;
    std::string cash;
    std::string exchange_rate;
    std::string collateral_factor;
    std::string reserve_factor;
    std::string reserves;
    std::string total_supply;
    std::string borrow_rate;
    std::string total_borrow;
    std::string supply_rate;
    std::string utilization;
    std::optional<std::string> multiplier;
    std::optional<std::string> base_rate;
    std::optional<std::string> multiplier_per_block;
    std::optional<std::string> jump_multiplier_per_block;
    std::optional<std::string> blocks_per_year;
    std::optional<std::string> kink;
    std::optional<std::string> base_rate_per_block;
    static const serde::StructDesc& serde_desc();
};

// ---- Uniswap v3 -----------------------------------------------------------------------------------

struct GQlUniswapV3PoolInfo {
    std::string token0;
    std::string token1;
    std::optional<std::string> token0_symbol;
    std::optional<std::string> token1_symbol;
    std::uint8_t token0_decimals = 0;
    std::uint8_t token1_decimals = 0;
    UtcTime created_at_timestamp;
    std::int64_t created_at_block = 0;
    std::string fee_tier;  // a decimal text (the token-pair pools carry numbers)
    std::int64_t tick_spacing = 0;
    static const serde::StructDesc& serde_desc();
};

struct GQlUniswapV3PoolCallsTimeseries {
    MappedVector<UtcTime> timestamp;
    MappedVector<std::int64_t> block_number;
    MappedVector<std::uint32_t> trace_index;
    MappedVector<std::string> call_name;
    MappedVector<std::string> from;
    MappedVector<serde::JsonText> data;  // objects
    static const serde::StructDesc& serde_desc();
};

struct GQlUniswapV3PoolSlot0Data {
    UtcTime timestamp;
    std::int64_t block_number = 0;
    std::int32_t tick = 0;
    std::string sqrt_price_ratio_x96;  // decimal digits
    static const serde::StructDesc& serde_desc();
};

struct GQlUniswapV3TokenPairPools {
    MappedVector<std::string> pool_address;
    MappedVector<UtcTime> created_at;
    MappedVector<std::string> token0_address;
    MappedVector<std::optional<std::string>> token0_symbol;
    MappedVector<std::uint8_t> token0_decimals;
    MappedVector<std::string> token1_address;
    MappedVector<std::optional<std::string>> token1_symbol;
    MappedVector<std::uint8_t> token1_decimals;
    MappedVector<std::optional<double>> fee_tier;
    MappedVector<UtcTime> evaluated_at;
    MappedVector<std::optional<double>> total_value_locked_usd;
    MappedVector<std::optional<double>> volume_usd;
    MappedVector<std::optional<double>> fees_usd;
    static const serde::StructDesc& serde_desc();
};

struct GQlUniswapV3PoolExchangeRateTimeseries {
    MappedVector<UtcTime> timestamp;
    MappedVector<std::int64_t> block_number;
    MappedVector<std::optional<double>> exchange_rate;
    static const serde::StructDesc& serde_desc();
};

struct GQlUniswapV3PoolLiquidityPositions {
    MappedVector<std::optional<std::int64_t>> token_id;
    MappedVector<std::string> owner;
    MappedVector<std::int32_t> tick_lower;
    MappedVector<std::int32_t> tick_upper;
    MappedVector<std::string> lp_amount;  // decimal texts
    MappedVector<UtcTime> initial_timestamp;
    MappedVector<UtcTime> latest_timestamp;
    MappedVector<std::int32_t> nb_event;
    static const serde::StructDesc& serde_desc();
};

// ---- the reply data of the fourteen queries --------------------------------------------------------

// The record `Data` of one query: its root key holds the twin. `Optional` roots (single
// records) may be missing or null; the others are required and refuse null.
template <class Twin, const char* Root, bool Optional>
struct GraphqlData {
    using Record = Twin;
    static constexpr bool kOptional = Optional;
    std::conditional_t<Optional, std::optional<Twin>, Twin> record{};
    static const serde::StructDesc& serde_desc() {
        static const serde::StructDesc d{"Data", {serde::field<&GraphqlData::record>(Root)}};
        return d;
    }
};

namespace graphql_roots {
inline constexpr char kTokenInfo[] = "tokenInfo";
inline constexpr char kAllTokenInfo[] = "allTokenInfo";
inline constexpr char kBlocksFromInterval[] = "blocksFromInterval";
inline constexpr char kCompoundV2Globals[] = "compoundV2Globals";
inline constexpr char kCompoundV2MarketList[] = "compoundV2MarketList";
inline constexpr char kCompoundV2MarketCalls[] = "compoundV2MarketCalls";
inline constexpr char kCompoundV2MarketSnapshot[] = "compoundV2MarketSnapshot";
inline constexpr char kCompoundV2MarketBorrowIndex[] = "compoundV2MarketBorrowIndex";
inline constexpr char kUniswapV3PoolInfo[] = "uniswapV3PoolInfo";
inline constexpr char kUniswapV3PoolCalls[] = "uniswapV3PoolCalls";
inline constexpr char kUniswapV3PoolSlot0Data[] = "uniswapV3PoolSlot0Data";
inline constexpr char kUniswapV3TokenPairPools[] = "uniswapV3TokenPairPools";
inline constexpr char kUniswapV3PoolExchangeRate[] = "uniswapV3PoolExchangeRate";
inline constexpr char kUniswapV3PoolLiquidityPositions[] = "uniswapV3PoolLiquidityPositions";
}  // namespace graphql_roots

using TokenInfoData = GraphqlData<GQlTokenInfo, graphql_roots::kTokenInfo, true>;
using AllTokenInfoData = GraphqlData<GQlAllTokenInfo, graphql_roots::kAllTokenInfo, false>;
using BlocksFromIntervalData = GraphqlData<GQlBlocksFromInterval, graphql_roots::kBlocksFromInterval, false>;
using CompoundV2GlobalsData = GraphqlData<GQlCompoundV2GlobalsTimeseries, graphql_roots::kCompoundV2Globals, false>;
using CompoundV2MarketListData = GraphqlData<GQlCompoundV2MarketList, graphql_roots::kCompoundV2MarketList, false>;
using CompoundV2MarketCallsData =
    GraphqlData<GQlCompoundV2MarketCallsTimeseries, graphql_roots::kCompoundV2MarketCalls, false>;
using CompoundV2MarketSnapshotData =
    GraphqlData<GQlCompoundV2MarketSnapshot, graphql_roots::kCompoundV2MarketSnapshot, true>;
using CompoundV2MarketBorrowIndexData =
    GraphqlData<GQlCompoundV2MarketBorrowIndex, graphql_roots::kCompoundV2MarketBorrowIndex, true>;
using UniswapV3PoolInfoData = GraphqlData<GQlUniswapV3PoolInfo, graphql_roots::kUniswapV3PoolInfo, true>;
using UniswapV3PoolCallsData = GraphqlData<GQlUniswapV3PoolCallsTimeseries, graphql_roots::kUniswapV3PoolCalls, false>;
using UniswapV3PoolSlot0DataData = GraphqlData<GQlUniswapV3PoolSlot0Data, graphql_roots::kUniswapV3PoolSlot0Data, true>;
using UniswapV3TokenPairPoolsData =
    GraphqlData<GQlUniswapV3TokenPairPools, graphql_roots::kUniswapV3TokenPairPools, false>;
using UniswapV3PoolExchangeRateData =
    GraphqlData<GQlUniswapV3PoolExchangeRateTimeseries, graphql_roots::kUniswapV3PoolExchangeRate, false>;
using UniswapV3PoolLiquidityPositionsData =
    GraphqlData<GQlUniswapV3PoolLiquidityPositions, graphql_roots::kUniswapV3PoolLiquidityPositions, false>;

}  // namespace orv::ledra
