// The simulator's market-data source over the market-data library: the connection settings and
// the query-cache settings, read once per process, behind the core's `MarketDataSource`
// interface. Every query goes through the query's cached entry with these two settings, so the
// simulator and the Python provider share one set of call texts and cache files.
//
// The process-wide source lives in the core's one-time cell (sim::data_source); this layer
// installs the factory that fills it (`install_ledra_data_source`, called by
// `register_ledra_types`) and hands it out as a `LedraDataSource`.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "base/time/utc_time.hpp"
#include "ledra/access/settings.hpp"
#include "ledra/cache/settings.hpp"
#include "ledra/queries/token_queries.hpp"
#include "ledra/records/token_rows.hpp"
#include "ledra/records/uniswap_v3_rows.hpp"
#include "serde/value.hpp"
#include "sim/market_data/market_data_source.hpp"
#include "sim/runtime/core_error.hpp"

namespace orv::ledra {

// Every failure of the source and of its queries: the simulator core's error, whose display
// text (`error_text`) is the one users see ("Generic error: ...", "Ledra error: ...", ...).
using SourceError = sim::CoreError;
template <class T>
using SourceResult = Result<T, SourceError>;

class LedraDataSource;
using SharedLedraSource = std::shared_ptr<const LedraDataSource>;

class LedraDataSource final : public sim::MarketDataSource {
public:
    LedraDataSource(ConnectionDescriptor connection, cache::CacheLoggerSettings cache)
        : connection_(std::move(connection)), cache_(std::move(cache)) {}

    // Reads the settings file (a failure is a Ledra error carrying the reader's text; the
    // environment is then not read), then the cache settings from the environment.
    static SourceResult<SharedLedraSource> create(const std::string& settings_path);
    // The source of a process that only replays cache files (LEDRA_CACHE_DIR set and
    // LEDRA_CACHE_ACTION "Read"), made without a settings file: its queries never run, so it
    // has no connection. Nothing for any other cache settings.
    static std::optional<SharedLedraSource> replay_only_from_env();

    const ConnectionDescriptor& connection_settings() const { return connection_; }
    const cache::CacheLoggerSettings& cache_settings() const { return cache_; }

    // ---- cached query methods: the blockchain is always Ethereum; failures are Generic ----
    SourceResult<TokenInfoResult> token_info(const TokenDescriptor& descriptor) const;
    // Both ends inclusive; no limit, no offset.
    SourceResult<BlocksFromIntervalResult> blocks_from_interval(
        const finance::BlockNumberOrTimestamp& begin, const std::optional<finance::BlockNumberOrTimestamp>& end) const;
    SourceResult<UniswapV3PoolLiquidityPositionsResult> uniswap_v3_pool_liquidity_positions(
        const sim::Asset& contract, const finance::BlockNumberOrTimestamp& at) const;
    SourceResult<UniswapV3PoolSlot0Result> uniswap_v3_pool_slot0_data(const sim::Asset& contract,
                                                                      const finance::BlockNumberOrTimestamp& at) const;
    // The other cached entries, with this source's settings.
    SourceResult<UniswapV3PoolInfoResult> uniswap_v3_pool_info(const sim::Asset& contract) const;
    SourceResult<UniswapV3TokenPairPoolsResult> uniswap_v3_token_pair_pools(
        const TokenDescriptor& token0, const std::optional<TokenDescriptor>& token1) const;
    SourceResult<UniswapV3PoolExchangeRateResult> uniswap_v3_pool_exchange_rate(
        const sim::Asset& contract, const finance::BlockNumberOrTimestamp& begin,
        const std::optional<finance::BlockNumberOrTimestamp>& end, std::optional<std::uint32_t> limit,
        std::optional<std::uint32_t> offset) const;
    SourceResult<UniswapV3PoolCallsResult> uniswap_v3_pool_calls_rows(
        const sim::Asset& contract, const finance::BlockNumberOrTimestamp& begin,
        const std::optional<finance::BlockNumberOrTimestamp>& end, std::optional<std::uint32_t> limit,
        std::optional<std::uint32_t> offset) const;

    // ---- derived queries ----
    // The pool of a pair with the greatest value locked, by the pair's symbols (the historical
    // spot lookup).
    SourceResult<sim::HistoricalPoolInfo> fetch_pool_info(const TokenSymbolPair& pair) const;
    // The same question by the tokens' addresses and symbols: the chosen pool, its fee tier in
    // percent and its value locked, both finite (a pool whose value locked is not a finite number
    // never wins; a fee tier that is none fails the choice).
    struct PoolChoice {
        sim::EthAddr pool;
        double fee_tier = 0;
        double tvl = 0;
    };
    SourceResult<PoolChoice> get_pool_info(const std::string& token0, const std::string& token1,
                                           const std::string& token0_address,
                                           const std::string& token1_address) const;
    // A pool's exchange-rate series over an interval: timestamps and values, in row order.
    struct SpotSeries {
        std::vector<UtcTime> timestamps;
        std::vector<double> values;
    };
    SourceResult<SpotSeries> spot_values(const sim::Asset& pool, const finance::BlockNumberOrTimestamp& begin,
                                         const std::optional<finance::BlockNumberOrTimestamp>& end,
                                         std::optional<std::uint32_t> limit) const;
    // The rate in force at each requested time (NaN when the pool has no rate at all), in the
    // order of the request; one query from the earliest time to the latest plus 100 seconds.
    SourceResult<std::vector<double>> spot_values_at_timestamps(const sim::Asset& pool,
                                                                const std::vector<UtcTime>& timestamps) const;
    // The times of the blocks from start to end (inclusive), in row order.
    SourceResult<std::vector<UtcTime>> timestamps_from_interval(UtcTime start, UtcTime end) const;
    // Every token of the blockchain, as the query delivered them.
    SourceResult<AllTokenInfoResult> all_tokens(finance::Blockchain blockchain) const;

    // ---- the core's interface ----
    Result<MappedVector<sim::BlockInfo>, SourceError> blocks_from_interval(sim::BlockNumberOrTimestamp first,
                                                                          sim::BlockNumberOrTimestamp last) const override;
    Result<sim::HistoricalPoolInfo, SourceError> pool_info(const sim::PoolInfoRequest& request) const override;
    Result<std::vector<sim::UniswapV3PoolExchangeRateRowData>, SourceError> pool_exchange_rate(
        const EthAddress& pool, std::uint64_t first, std::uint64_t last) const override;
    Result<std::optional<sim::TokenInfoRow>, SourceError> token_info(const TokenSymbol& symbol) const override;
    Result<std::optional<sim::UniswapV3PoolDescription>, SourceError> uniswap_v3_pool_description(
        const sim::EthAddr& pool) const override;
    Result<std::optional<sim::UniswapV3Slot0>, SourceError> uniswap_v3_slot0(
        const sim::EthAddr& pool, sim::BlockNumberOrTimestamp at) const override;
    Result<std::vector<sim::UniswapV3PositionRow>, SourceError> uniswap_v3_liquidity_positions(
        const sim::EthAddr& pool, sim::BlockNumberOrTimestamp at) const override;
    Result<std::vector<sim::UniswapV3PoolCallRow>, SourceError> uniswap_v3_pool_calls(
        const sim::EthAddr& pool, sim::BlockNumberOrTimestamp begin, std::optional<sim::BlockNumberOrTimestamp> end,
        std::optional<std::uint32_t> limit, std::optional<std::uint32_t> offset) const override;

private:
    ConnectionDescriptor connection_;
    cache::CacheLoggerSettings cache_;
};

// Installs the factory of the process-wide source and the wallets' token lookup in the core
// (again, after a test put another factory in its place). Made by register_ledra_types().
void install_ledra_data_source();

// The process-wide source, created on first use from the file named by LEDRA_CONFIG (or, without
// it, as a replay-only source when the cache settings replay only); the first outcome is kept for the process and an error comes back as its display text, e.g.
// "Environment variable LEDRA_CONFIG: environment variable not found" or
// "Ledra error: <settings reader's text>".
Result<SharedLedraSource, std::string> ledra_data_source();
// The same, but a source that does not exist yet is created from `settings_path`; when the
// process already has one (or its error), the path is not read.
Result<SharedLedraSource, std::string> ledra_data_source_with_config(const std::string& settings_path);

}  // namespace orv::ledra
