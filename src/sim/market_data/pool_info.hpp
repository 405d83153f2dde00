// Descriptions of the pool a spot source stands for.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <variant>

#include "base/eth_address.hpp"
#include "base/token_symbol.hpp"

namespace orv::sim {

// How the pool of a pair was chosen (the one with the largest value locked).
enum class CalibrationParam { MaxTvl };

// A market pool found for a token pair by the market-data source.
struct HistoricalPoolInfo {
    TokenSymbolPair tokens;
    std::pair<EthAddress, EthAddress> token_addresses;
    std::pair<std::uint8_t, std::uint8_t> token_decimals;
    EthAddress pool_address;
    std::string fee_tier;  // arbitrary-precision decimal, kept as its text
    double tvl = 0.0;
    CalibrationParam calibration_param = CalibrationParam::MaxTvl;
    bool reversed = false;
    friend bool operator==(const HistoricalPoolInfo&, const HistoricalPoolInfo&) = default;
};

// A pool named only by its pair and the two tokens' decimals.
struct CustomPoolInfo {
    TokenSymbolPair tokens;
    std::pair<std::uint8_t, std::uint8_t> tokens_decimals;
    friend bool operator==(const CustomPoolInfo&, const CustomPoolInfo&) = default;
};

// Variants in order: Historical, Custom.
using PoolInfoKind = std::variant<HistoricalPoolInfo, CustomPoolInfo>;

inline const TokenSymbolPair& pool_tokens(const PoolInfoKind& info) {
    return std::visit([](const auto& i) -> const TokenSymbolPair& { return i.tokens; }, info);
}

}  // namespace orv::sim
