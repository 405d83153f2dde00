/*
 * Turns each SpotOracleError into a readable message (to_string) and into a constructor-like debug
 * form (debug). Both switch on the kind and read only the payload fields that kind fills: the
 * token for the two symbol kinds, the asset address, the pair list, the text or the two counts.
 * That payload is read without a check, so an error must be built with the fields its kind uses.
 * Pair lists and assets reuse the debug helpers of the simulator errors, so they print the same
 * way in both places.
 */
#include "sim/spot/spot_oracle_error.hpp"

#include <fmt/format.h>

#include "sim/errors/debug.hpp"
#include "sim/errors/simulator_error.hpp"

namespace orv::sim {
namespace {

// Shown as the simulator error of a pool lookup shows the asset.
std::string asset_debug(const EthAddress& a) { return Asset{EthAddr(a.to_bytes())}.debug(); }

// Each pair's debug form is joined with debug_list. For example, two pairs give one bracketed list
// of two items.
std::string pairs_debug(const std::vector<TokenSymbolPair>& pairs) {
    std::vector<std::string> items;
    items.reserve(pairs.size());
    for (const auto& p : pairs) items.push_back(p.debug());
    return debug_list(items);
}

}  // namespace

// MissingAsset and MissingTokenSymbol produce the same message prefix and differ only in the value
// printed after it.
std::string SpotOracleError::to_string() const {
    switch (kind) {
        case Kind::MissingMandatoryToken: return "Missing mandatory token " + token->to_string();
        case Kind::MissingAsset: return "Pool info missing token symbol: " + asset_debug(*asset);
        case Kind::MissingTokenSymbol: return "Pool info missing token symbol: " + token->debug();
        case Kind::DuplicateProcesses: return "Duplicate processes: " + pairs_debug(pairs);
        case Kind::BadGraph: return "Spot Oracle pairs do not form a single acyclic graph";
        case Kind::DecodeTokenError: return "Failed to convert the text into the expected type";
        case Kind::MissingEndTimestamp: return "Missing end timestamp";
        case Kind::ProcessMisConfigured: return "Process misconfigured " + text;
        case Kind::SpotOracleMisConfigured: return "SpotOracle misconfigured " + text;
        case Kind::NoDataSourceForThisPair:
            // Only the first pair is printed. no_data_source builds a list with exactly one pair,
            // so nothing else is lost.
            return "No data source found for pair " + pairs.front().base().to_string() + "/" +
                   pairs.front().quote().to_string();
        case Kind::TimestampLengthsNotEqualPathsLength:
            // first_count is printed as the timestamps length and second_count as the path length.
            return fmt::format("Timestamps length ({}) and path length ({}) do not match", first_count,
                               second_count);
        case Kind::TimestampOutOfBounds: return "Timestamp out of bounds for interpolation";
    }
    // This is reached only if kind holds a value outside the listed enumerators, and it yields an
    // empty string.
    return {};
}

// The form is the kind's name, with its payload in parentheses when it has one.
std::string SpotOracleError::debug() const {
    switch (kind) {
        case Kind::MissingMandatoryToken: return "MissingMandatoryToken(" + token->debug() + ")";
        case Kind::MissingAsset: return "MissingAsset(" + asset_debug(*asset) + ")";
        case Kind::MissingTokenSymbol: return "MissingTokenSymbol(" + token->debug() + ")";
        case Kind::DuplicateProcesses: return "DuplicateProcesses(" + pairs_debug(pairs) + ")";
        case Kind::BadGraph: return "BadGraph";
        case Kind::DecodeTokenError: return "DecodeTokenError";
        case Kind::MissingEndTimestamp: return "MissingEndTimestamp";
        // The text is passed through debug_text and wrapped as a one-element tuple, unlike the
        // kinds above that concatenate their payload.
        case Kind::ProcessMisConfigured: return debug_tuple("ProcessMisConfigured", {debug_text(text)});
        case Kind::SpotOracleMisConfigured: return debug_tuple("SpotOracleMisConfigured", {debug_text(text)});
        case Kind::NoDataSourceForThisPair: return "NoDataSourceForThisPair(" + pairs.front().debug() + ")";
        case Kind::TimestampLengthsNotEqualPathsLength:
            return fmt::format("TimestampLengthsNotEqualPathsLength({}, {})", first_count, second_count);
        case Kind::TimestampOutOfBounds: return "TimestampOutOfBounds";
    }
    // Same fallback as to_string: an out-of-range kind gives an empty string.
    return {};
}

}  // namespace orv::sim
