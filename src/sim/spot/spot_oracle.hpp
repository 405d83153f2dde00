// The spot oracle: the price of token A in token B at block n, from custom series, recorded
// pool rates or random processes, multiplied along the one path that links two tokens in the
// graph of the sources' pairs.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "base/result.hpp"
#include "base/token_symbol.hpp"
#include "sim/cache/cache.hpp"
#include "sim/clock/simulation_time.hpp"
#include "sim/market_data/market_data_source.hpp"
#include "sim/random/process.hpp"
#include "sim/runtime/core_error.hpp"
#include "sim/runtime/state_runtime.hpp"
#include "sim/spot/spot_oracle_error.hpp"

namespace orv::sim {

// A given series of (Unix seconds, price) points, sorted by time, linearly interpolated.
struct CustomSpotOracle {
    TokenSymbolPair tokens;
    std::vector<std::pair<std::int64_t, double>> spots_data;
    friend bool operator==(const CustomSpotOracle&, const CustomSpotOracle&) = default;
};

// Fetches a pool's exchange rates for a half-open block range.
class HistoricalFetcher : public BlockFetcher<UniswapV3PoolExchangeRateRowData, CoreError> {
public:
    HistoricalFetcher(SharedDataSource source, EthAddress pool)
        : data_source(std::move(source)), pool_address(std::move(pool)) {}

    Result<std::vector<UniswapV3PoolExchangeRateRowData>, CoreError> fetch(std::uint64_t start,
                                                                           std::uint64_t end) const override {
        return data_source->pool_exchange_rate(pool_address, start, end == 0 ? 0 : end - 1);
    }

    SharedDataSource data_source;
    EthAddress pool_address;
};

using RateCache = Cache<UniswapV3PoolExchangeRateRowData, CoreError>;

// A real pool's recorded rates, fetched chunk by chunk ahead of the run.
struct HistoricalSpotOracle {
    RateCache cache;
    std::vector<UniswapV3PoolExchangeRateRowData> rates;  // sorted by block, one row per block
    HistoricalPoolInfo info;
    StateRuntime runtime;
};

// A random process advanced once per block.
struct StochasticSpotOracle {
    PoolInfoKind info;
    StateRuntime runtime;
    RandomProcess process;
    NormalProcess normal_process;

    // The noise source is N(0, 1), antithetic, seeded from `seed`.
    static Result<StochasticSpotOracle, CoreError> create(RandomProcess process, PoolInfoKind info,
                                                          std::uint64_t seed);
};

using SpotSource = std::variant<CustomSpotOracle, HistoricalSpotOracle, StochasticSpotOracle>;

// The pair a source is filed under.
const TokenSymbolPair& source_pair(const SpotSource& source);

enum class ExecutionMode { Simulation, Backtest };

struct SpotOracleBuilder {
    TokenSymbol numeraire;
    ExecutionMode execution_mode = ExecutionMode::Simulation;
    std::vector<TokenSymbol> mandatory_tokens;
    std::vector<SpotSource> processes;
};

class SpotOracle {
public:
    TokenSymbol numeraire;
    ExecutionMode execution_mode;
    std::vector<TokenSymbol> tokens;  // sorted by text, no repetition
    std::map<TokenSymbolPair, SpotSource> processes;
    // For each ordered pair with no source either way: the tokens along the path, ends included.
    std::map<TokenSymbolPair, std::vector<TokenSymbol>> paths;

    static Result<SpotOracle, SpotOracleError> build(SpotOracleBuilder builder);

    // Price of base in quote at `block`.
    Result<double, CoreError> get_spot(const TokenSymbol& base, const TokenSymbol& quote,
                                       const SimulationTime& time, std::uint64_t block) const;
    Result<double, CoreError> get_spot_in_numeraire(const TokenSymbol& token, const SimulationTime& time,
                                                    std::uint64_t block) const {
        return get_spot(token, numeraire, time, block);
    }

    // Brings every source to `block`: historical sources take in the finished chunks, waiting
    // for every chunk up to the one that covers the block when the block lies beyond what
    // arrived; stochastic ones draw their next value. The first error stops the advance.
    Result<void, CoreError> prefetch(const SimulationTime& time, std::uint64_t block);

private:
    Result<double, SpotOracleError> direct(const TokenSymbol& base, const TokenSymbol& quote,
                                           const SimulationTime& time, std::uint64_t block) const;
};

// Adds a fetched chunk (sorted by block or not) to rates sorted by block with one entry per
// block; an entry for a block already held is dropped. Costs the chunk plus the part of the
// rates from the chunk's first block on.
void merge_rate_chunk(std::vector<UniswapV3PoolExchangeRateRowData>& rates,
                      std::vector<UniswapV3PoolExchangeRateRowData> chunk);

// The price of one source at a block.
Result<double, SpotOracleError> source_price(const SpotSource& source, const SimulationTime& time,
                                             std::uint64_t block);

// The pool of a pair, looked up on the process-wide source and runtime (blocking).
Result<HistoricalPoolInfo, CoreError> fetch_pool_info(const PoolInfoRequest& request);

}  // namespace orv::sim
