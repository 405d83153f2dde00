// The token, block and Compound v2 query rows of the market-data library. Each row record that
// is written describes itself once to the record framework; its fields stand in declaration
// order in every form.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/time/utc_time.hpp"
#include "base/uint/uint.hpp"
#include "ledra/access/conversions.hpp"
#include "serde/describe.hpp"
#include "serde/value.hpp"
#include "sim/checksum/eth_addr.hpp"
#include "sim/market_data/block_info.hpp"
#include "sim/wallet/big_uint.hpp"

namespace orv::ledra {

// One block: the simulator core's own record.
using BlockInfo = sim::BlockInfo;

// One ERC-20 token.
struct TokenInfo {
    sim::EthAddr address;
    std::optional<std::string> name;
    std::optional<std::string> symbol;
    std::uint8_t decimals = 0;
    bool verified = false;
    static const serde::StructDesc& serde_desc();
    friend bool operator==(const TokenInfo&, const TokenInfo&) = default;
};

// The Compound v2 global parameters from one point in time on.
struct CompoundV2GlobalsRowData {
    UtcTime timestamp;
    BigDecimal close_factor;
    BigDecimal liquidation_incentive;
    friend bool operator==(const CompoundV2GlobalsRowData&, const CompoundV2GlobalsRowData&) = default;
};

// One Compound v2 market.
struct CompoundV2MarketListRowData {
    std::optional<std::string> symbol;
    std::optional<std::string> underlying_symbol;
    sim::EthAddr market_address;
    sim::EthAddr underlying_address;
    friend bool operator==(const CompoundV2MarketListRowData&, const CompoundV2MarketListRowData&) = default;
};

// One call made to a Compound v2 market; `data` holds the call's fields in their written form.
struct CompoundV2MarketCallsRowData {
    std::string call_name;
    UtcTime timestamp;
    std::uint64_t block_number = 0;
    std::uint32_t trace_index = 0;
    sim::EthAddr from;
    sim::EthAddr market_address;
    serde::Value data = serde::Value(serde::Object{});
    std::optional<U256> value;
    static const serde::StructDesc& serde_desc();
    friend bool operator==(const CompoundV2MarketCallsRowData&, const CompoundV2MarketCallsRowData&) = default;
};

// A market's borrow index at a point in time.
struct CompoundV2MarketBorrowIndex {
    UtcTime timestamp;
    std::uint64_t block_number = 0;
    sim::BigInt borrow_index;
    static const serde::StructDesc& serde_desc();
    friend bool operator==(const CompoundV2MarketBorrowIndex&, const CompoundV2MarketBorrowIndex&) = default;
};

}  // namespace orv::ledra

namespace orv::serde {

template <>
struct Serde<sim::BlockInfo> {
    static Status read(Reader& r, sim::BlockInfo& out);
    static Status write(Writer& w, const sim::BlockInfo& v);
};

}  // namespace orv::serde
