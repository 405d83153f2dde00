// The two environments a configuration chooses between: a simulation (seed, tokens and one raw
// section per simulated protocol) or a backtest (token addresses and one raw section per
// replayed protocol). Protocol sections stay JSON values: each is handed, unread, to the
// protocol factory of its name.
#pragma once

#include <cstdint>
#include <variant>

#include "config/ordered_map.hpp"
#include "config/primitives.hpp"
#include "serde/value.hpp"

namespace orv::config {

struct TokenDetail {
    std::uint64_t decimals = 0;
    static const serde::StructDesc& serde_desc();
    friend bool operator==(const TokenDetail&, const TokenDetail&) = default;
};

struct SimulationEnv {
    std::uint64_t seed = 0;
    OrderedMap<ArcStr, TokenDetail> tokens_info;
    OrderedMap<SimpleIdentifier, serde::Value> protocols_to_simulate;

    static const serde::StructDesc& serde_desc();
    // Each protocol key against the identifier pattern, under "protocols_to_simulate".
    void validate(const ValidationPath& path, ValidationReport& report) const;
    friend bool operator==(const SimulationEnv&, const SimulationEnv&) = default;
};

struct BackTestEnv {
    OrderedMap<TokenSymbol, EthAddr> token_addresses;
    OrderedMap<SimpleIdentifier, serde::Value> protocols_to_replay;

    static const serde::StructDesc& serde_desc();
    // Token keys against the token-symbol pattern, protocol keys against the identifier pattern.
    void validate(const ValidationPath& path, ValidationReport& report) const;
    friend bool operator==(const BackTestEnv&, const BackTestEnv&) = default;
};

// Chosen by which of the keys "simulation_environment" (0) and "backtest_environment" (1)
// stands in the configuration body.
using SimulationOrBacktestEnvironment = std::variant<SimulationEnv, BackTestEnv>;

inline constexpr std::string_view kEnvironmentNames[2] = {"simulation_environment", "backtest_environment"};

// Reads the value of the body entry `variant` selected as the environment.
Status read_environment(Reader& r, std::size_t variant, SimulationOrBacktestEnvironment& out);

void validate_environment(const SimulationOrBacktestEnvironment& env, const ValidationPath& path,
                          ValidationReport& report);

}  // namespace orv::config
