// The GraphQL variables of the queries: the arguments each query sends to the service, written
// as a compact JSON object with the members in declaration order, an absent value as null under
// its key (never left out). The keys are the `$` names of the query texts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "serde/describe.hpp"

namespace orv::ledra {

struct TokenInfoVariables {
    std::string blockchain;  // "_blockchain"
    std::string descriptor;
    static const serde::StructDesc& serde_desc();
};

struct AllTokenInfoVariables {
    std::string blockchain;  // "_blockchain"
    static const serde::StructDesc& serde_desc();
};

struct BlocksFromIntervalVariables {
    std::string blockchain;  // "_blockchain"
    std::optional<std::string> begin;
    std::optional<std::string> end;
    std::optional<std::uint32_t> limit;
    std::optional<std::uint32_t> offset;
    static const serde::StructDesc& serde_desc();
};

struct CompoundV2GlobalsVariables {
    std::optional<std::string> begin;
    std::optional<std::string> end;
    static const serde::StructDesc& serde_desc();
};

struct CompoundV2MarketCallsVariables {
    std::vector<std::string> markets;
    std::string begin;
    std::optional<std::string> end;
    std::optional<std::uint32_t> limit;
    std::optional<std::uint32_t> offset;
    static const serde::StructDesc& serde_desc();
};

struct CompoundV2MarketBorrowIndexVariables {
    std::string market;
    std::string event_type;
    std::optional<std::string> at;
    static const serde::StructDesc& serde_desc();
};

struct CompoundV2MarketSnapshotVariables {
    std::string market;
    bool exclusive_upper_bound = false;
    std::optional<std::string> at;
    static const serde::StructDesc& serde_desc();
};

struct UniswapV3PoolInfoVariables {
    std::string contract;
    static const serde::StructDesc& serde_desc();
};

// The calls and the exchange-rate series take the same arguments.
struct UniswapV3PoolSeriesVariables {
    std::string contract;
    std::string begin;
    std::optional<std::string> end;
    std::optional<std::uint32_t> limit;
    std::optional<std::uint32_t> offset;
    static const serde::StructDesc& serde_desc();
};
using UniswapV3PoolCallsVariables = UniswapV3PoolSeriesVariables;
using UniswapV3PoolExchangeRateVariables = UniswapV3PoolSeriesVariables;

struct UniswapV3PoolSlot0DataVariables {
    std::string contract;
    std::optional<std::string> at;
    static const serde::StructDesc& serde_desc();
};

struct UniswapV3TokenPairPoolsVariables {
    std::string token0;
    std::optional<std::string> token1;
    static const serde::StructDesc& serde_desc();
};

struct UniswapV3PoolLiquidityPositionsVariables {
    std::string contract;
    std::string at;
    static const serde::StructDesc& serde_desc();
};

}  // namespace orv::ledra
