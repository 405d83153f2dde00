// The built-in Uniswap v3 protocol factory: the section of a simulation configuration, checked
// against its schema, read and rule-checked, turned into pools (custom pools computed from a
// price, an amount and a fee; historical pools loaded from market data) and, for a backtest, the
// pools whose recorded history is to be replayed.
#pragma once

#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "base/arc_str.hpp"
#include "base/result.hpp"
#include "config/common.hpp"
#include "config/uniswap_v3.hpp"
#include "serde/value.hpp"
#include "sim/clock/simulation_time.hpp"
#include "sim/market_data/market_data_source.hpp"
#include "sim/shared_state/protocol.hpp"
#include "sim/spot/spot_oracle.hpp"
#include "uniswap_v3/math/error.hpp"
#include "uniswap_v3/pool/protocol.hpp"

namespace orv::univ3 {

// What the factory is built against: the simulation's clock, the market-data client of its
// parameters (may be empty) and the spot oracle of its spot section (one fresh oracle per custom
// pool).
struct FactoryContext {
    sim::SimulationTime time;
    sim::SharedDataSource ledra_client;
    std::function<Result<sim::SpotOracle, Error>()> spot_oracle;
};

// A pool of a backtest whose recorded calls are replayed (by a generator the caller builds).
struct ReplayedPool {
    IdentifierOrAddr name;
    EthAddress address;
};

struct UniswapV3Build {
    std::vector<sim::BoxedProtocol> protocols;  // custom pools, then historical ones, in configuration order
    std::vector<ReplayedPool> replayed;          // a backtest's pools, in configuration order
    ValidationReport notes;                      // what the section says that the build leaves aside
};

using UniswapV3SectionInput = std::variant<config::UniswapV3Protocol, config::Pools<config::UniswapV3HistoricalState>>;

Result<UniswapV3Build, Error> build_uniswap_v3_from_config(const FactoryContext& ctx, const config::CommonConfig& common,
                                                           const UniswapV3SectionInput& section);

// One custom pool: the spot price P of token0 in token1 at the block before the start block, the
// liquidity a·√P (amount in token0) or a/√P (in token1) scaled by 10^((d0 + d1) / 2), the tick of
// P, the fee of the tier, and one full-range position's two ticks. A fee tier that is not a number,
// negative or 100 % or more, and an amount or price that is not a number or negative, are refused.
Result<UniswapV3, Error> custom_pool_state(const config::Pool<config::UniswapV3CustomState>& pool,
                                           const FactoryContext& ctx);

// The metadata of a token from the process-wide market-data source; "Token <symbol> not found".
Result<sim::TokenInfoRow, Error> token_info_by_symbol(const TokenSymbol& symbol);

class UniswapV3Factory {
public:
    static constexpr std::string_view kId = "uniswap_v3";

    // UniswapV3Factory { id: "uniswap_v3" }
    std::string debug() const;
    const ArcStr& id() const { return id_; }

    serde::Value simulation_schema() const;
    serde::Value backtest_schema() const;
    serde::Value common_schema() const;

    // Both sections checked against their schemas ("Protocol provided an invalid config for
    // uniswap_v3" over the validator's text), then parse_uniswap_v3_protocol_config.
    Result<UniswapV3Build, Error> build(const FactoryContext& ctx, const serde::Value& common, bool backtest,
                                        const serde::Value& section) const;
    // The section checked, read ("Invalid JSON after validation" over the reader's error) and
    // rule-checked, then the common section likewise, then the pools built.
    Result<UniswapV3Build, Error> parse_uniswap_v3_protocol_config(const FactoryContext& ctx, const serde::Value& common,
                                                                   bool backtest, const serde::Value& section) const;

private:
    ArcStr id_{std::string(kId)};
};

}  // namespace orv::univ3
