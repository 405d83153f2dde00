// The Compound v2 rows of the market-data library. Each row describes itself once to the record
// framework; its fields stand in declaration order in every form.
//
// `borrow_index` is a signed big integer ([sign, digits]); `value` a 256-bit integer ("0x..." in
// text forms, 32 bytes in binary ones); decimals keep every digit and their scale. The borrow
// index's `block_number` and the snapshot's `event_block_number` are saturating block numbers;
// the calls row's `block_number` is a plain u64.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/mapped_bytes.hpp"
#include "base/time/utc_time.hpp"
#include "base/uint/uint.hpp"
#include "ledra/access/conversions.hpp"
#include "ledra/records/field_forms.hpp"
#include "serde/describe.hpp"
#include "serde/json_text.hpp"
#include "sim/checksum/eth_addr.hpp"
#include "sim/wallet/big_uint.hpp"

namespace orv::ledra {

// The protocol-wide close factor and liquidation incentive in force from a point in time on.
struct CompoundV2GlobalsRowData {
    UtcTime timestamp;
    BigDecimal close_factor;
    BigDecimal liquidation_incentive;
    static const serde::StructDesc& serde_desc();
    friend bool operator==(const CompoundV2GlobalsRowData&, const CompoundV2GlobalsRowData&) = default;
};

// One market (cToken).
struct CompoundV2MarketListRowData {
    std::optional<std::string> symbol;
    std::optional<std::string> underlying_symbol;
    sim::EthAddr market_address;
    sim::EthAddr underlying_address;
    static const serde::StructDesc& serde_desc();
    friend bool operator==(const CompoundV2MarketListRowData&, const CompoundV2MarketListRowData&) = default;
};

// One call made to a market; `data` holds the call's decoded arguments by parameter name.
struct CompoundV2MarketCallsRowData {
    std::string call_name;
    UtcTime timestamp;
    std::uint64_t block_number = 0;
    std::uint32_t trace_index = 0;
    sim::EthAddr from;
    sim::EthAddr market_address;
    serde::JsonText data = serde::JsonText::empty_object();
    std::optional<U256> value;  // the ether sent with the call, in wei
    static const serde::StructDesc& serde_desc();
    friend bool operator==(const CompoundV2MarketCallsRowData&, const CompoundV2MarketCallsRowData&) = default;
};

// A market's borrow index at a point in time.
struct CompoundV2MarketBorrowIndex {
    UtcTime timestamp;
    std::uint64_t block_number = 0;  // saturating block number
    sim::BigInt borrow_index;
    static const serde::StructDesc& serde_desc();
    friend bool operator==(const CompoundV2MarketBorrowIndex&, const CompoundV2MarketBorrowIndex&) = default;
};

// The state of one market as of its latest market event up to a block or time.
struct CompoundV2MarketSnapshot {
    UtcTime timestamp;
    std::uint64_t event_block_number = 0;  // saturating block number
    std::uint32_t event_index = 0;
    std::uint8_t underlying_decimals = 0;
    BigDecimal underlying_price_eth;
    BigDecimal underlying_price_usd;
    BigDecimal cash;
    BigDecimal exchange_rate;
    BigDecimal collateral_factor;
    BigDecimal reserve_factor;
    BigDecimal reserves;
    BigDecimal total_supply;
    BigDecimal borrow_rate;
    BigDecimal total_borrow;
    BigDecimal supply_rate;
    BigDecimal utilization;
    // The interest-rate model's parameters, absent where the source has none.
    std::optional<BigDecimal> multiplier;
    std::optional<BigDecimal> base_rate;
    std::optional<BigDecimal> multiplier_per_block;
    std::optional<BigDecimal> jump_multiplier_per_block;
    std::optional<BigDecimal> blocks_per_year;
    std::optional<BigDecimal> kink;
    std::optional<BigDecimal> base_rate_per_block;
    static const serde::StructDesc& serde_desc();
    friend bool operator==(const CompoundV2MarketSnapshot&, const CompoundV2MarketSnapshot&) = default;
};

using CompoundV2GlobalsResult = MappedVector<CompoundV2GlobalsRowData>;
using CompoundV2MarketListResult = MappedVector<CompoundV2MarketListRowData>;
using CompoundV2MarketCallsResult = MappedVector<CompoundV2MarketCallsRowData>;
using CompoundV2MarketBorrowIndexResult = std::optional<CompoundV2MarketBorrowIndex>;
using CompoundV2MarketSnapshotResult = std::optional<CompoundV2MarketSnapshot>;

}  // namespace orv::ledra
