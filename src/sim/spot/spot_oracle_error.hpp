// The failures of assembling and querying the spot oracle.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/eth_address.hpp"
#include "base/token_symbol.hpp"

namespace orv::sim {

// One struct covers every failure. kind decides which of the fields below carry data, and the
// others stay empty or zero.
struct SpotOracleError {
    enum class Kind {
        MissingMandatoryToken,
        MissingAsset,
        MissingTokenSymbol,
        DuplicateProcesses,
        BadGraph,
        DecodeTokenError,
        MissingEndTimestamp,
        ProcessMisConfigured,
        SpotOracleMisConfigured,
        NoDataSourceForThisPair,
        TimestampLengthsNotEqualPathsLength,
        TimestampOutOfBounds,
    };

    Kind kind;
    std::optional<TokenSymbol> token;      // MissingMandatoryToken, MissingTokenSymbol
    std::optional<EthAddress> asset;       // MissingAsset
    std::vector<TokenSymbolPair> pairs;    // DuplicateProcesses; NoDataSourceForThisPair (one)
    std::string text;                      // ProcessMisConfigured, SpotOracleMisConfigured
    std::uint64_t first_count = 0;         // TimestampLengthsNotEqualPathsLength
    // For TimestampLengthsNotEqualPathsLength this is the path length, printed after first_count.
    std::uint64_t second_count = 0;

    static SpotOracleError missing_mandatory_token(TokenSymbol t) {
        // Aggregate order is kind, token, asset, pairs, text. Both counts keep their default of
        // zero.
        return {Kind::MissingMandatoryToken, std::move(t), {}, {}, {}};
    }
    static SpotOracleError missing_token_symbol(TokenSymbol t) {
        return {Kind::MissingTokenSymbol, std::move(t), {}, {}, {}};
    }
    static SpotOracleError duplicate_processes(std::vector<TokenSymbolPair> p) {
        return {Kind::DuplicateProcesses, {}, {}, std::move(p), {}};
    }
    static SpotOracleError no_data_source(TokenSymbol base, TokenSymbol quote) {
        // The pair becomes the single element of pairs, which to_string and debug read through
        // front().
        return {Kind::NoDataSourceForThisPair, {}, {}, {TokenSymbolPair(std::move(base), std::move(quote))}, {}};
    }
    // This is for kinds with no token, asset or pair payload. text matters only for the two
    // misconfigured kinds.
    static SpotOracleError of(Kind k, std::string text = {}) { return {k, {}, {}, {}, std::move(text)}; }

    std::string to_string() const;
    std::string debug() const;
    // The defaulted comparison checks every field. Two errors of the same kind with different
    // payloads are therefore unequal.
    friend bool operator==(const SpotOracleError&, const SpotOracleError&) = default;
};

}  // namespace orv::sim
