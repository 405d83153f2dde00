// What the simulator core needs of its market-data source. The market-data layer implements
// it over the cached queries of the market-data library and installs a factory at start-up;
// the core itself never talks to the library. Every query here is a blocking call that the
// core runs on the process-wide runtime.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/eth_address.hpp"
#include "base/result.hpp"
#include "base/token_symbol.hpp"
#include "sim/checksum/eth_addr.hpp"
#include "sim/market_data/block_info.hpp"
#include "sim/market_data/exchange_rate_row.hpp"
#include "sim/market_data/pool_info.hpp"
#include "sim/market_data/uniswap_v3_rows.hpp"
#include "sim/runtime/core_error.hpp"
#include "sim/wallet/wallet.hpp"

namespace orv::sim {

// One end of a block interval: a block number or a UTC time.
using BlockNumberOrTimestamp = std::variant<std::uint64_t, UtcTime>;

// The pair settings by which a spot source names its pool.
struct PoolInfoRequest {
    TokenSymbolPair tokens;
};

class MarketDataSource {
public:
    virtual ~MarketDataSource() = default;

    // The blocks of [first, last] (both inclusive) in ascending block order.
    virtual Result<MappedVector<BlockInfo>, CoreError> blocks_from_interval(BlockNumberOrTimestamp first,
                                                                           BlockNumberOrTimestamp last) const = 0;
    // The pool of a pair and its description.
    virtual Result<HistoricalPoolInfo, CoreError> pool_info(const PoolInfoRequest& request) const = 0;
    // The exchange-rate rows of a pool for the blocks first..last (inclusive).
    virtual Result<std::vector<UniswapV3PoolExchangeRateRowData>, CoreError> pool_exchange_rate(
        const EthAddress& pool, std::uint64_t first, std::uint64_t last) const = 0;

    // The metadata of one token by its symbol; nothing when the market data knows no such token.
    // Sources that do not serve it answer with an error.
    virtual Result<std::optional<TokenInfoRow>, CoreError> token_info(const TokenSymbol& symbol) const;

    // The Uniswap v3 queries of a pool built from market data and of the replay of its recorded
    // calls. A failing query answers with a Generic error carrying the query's error. Sources
    // that do not serve them answer with a Ledra error.
    //
    // The pool's description; nothing when the market data has none.
    virtual Result<std::optional<UniswapV3PoolDescription>, CoreError> uniswap_v3_pool_description(
        const EthAddr& pool) const;
    // The pool's slot0 at `at` (the latest state at or before it); nothing when there is none.
    virtual Result<std::optional<UniswapV3Slot0>, CoreError> uniswap_v3_slot0(const EthAddr& pool,
                                                                             BlockNumberOrTimestamp at) const;
    // The liquidity positions open in the pool at `at`.
    virtual Result<std::vector<UniswapV3PositionRow>, CoreError> uniswap_v3_liquidity_positions(
        const EthAddr& pool, BlockNumberOrTimestamp at) const;
    // The pool's recorded calls from `begin` to `end` (both included; no end: to the last one),
    // in the market data's order (block, then position in the block's call trace), after skipping
    // `offset` of them and keeping at most `limit`.
    virtual Result<std::vector<UniswapV3PoolCallRow>, CoreError> uniswap_v3_pool_calls(
        const EthAddr& pool, BlockNumberOrTimestamp begin, std::optional<BlockNumberOrTimestamp> end,
        std::optional<std::uint32_t> limit, std::optional<std::uint32_t> offset) const;

    // Its settings are never shown.
    std::string debug() const { return "LedraDataSource\n"; }
};

using SharedDataSource = std::shared_ptr<const MarketDataSource>;

// Creates the source from a settings file path (`LedraDataSource::new`): reading the
// connection settings, then the query-cache settings from the environment.
using MarketDataSourceFactory = std::function<Result<SharedDataSource, CoreError>(const std::string& path)>;

// Installed once by the market-data layer at start-up. Without one, asking for the source fails
// with a Ledra error that is not kept, so a factory installed later still takes effect.
void set_market_data_source_factory(MarketDataSourceFactory factory);

// Creates the source when LEDRA_CONFIG is not set, or nothing. A source that only replays cache
// files never connects anywhere, so it needs no settings file; any other source without one
// fails as before, naming LEDRA_CONFIG. Installed by the market-data layer beside the factory.
using SettingsFreeSourceFactory = std::function<std::optional<SharedDataSource>()>;
void set_settings_free_source_factory(SettingsFreeSourceFactory factory);

// The process-wide source, created on first use from the file named by LEDRA_CONFIG (without it,
// from the settings-free factory when that makes one). The first outcome, success or error, is
// kept for the process; errors come back as display text.
Result<SharedDataSource, std::string> data_source();
// The same, but a source that does not exist yet is created from `path`.
Result<SharedDataSource, std::string> data_source_with_config(const std::string& path);
// The source as data_source() gives it, for opens that nobody asked for (a simulation's shared
// state, a wallet's token lookup): a failure to create it is reported but not kept, so that a
// later explicit open with a valid configuration still succeeds.
Result<SharedDataSource, std::string> try_data_source();

// Test seam: empty the process-wide cell so the next request creates the source again.
struct MarketDataTesting {
    static void reset();
};

}  // namespace orv::sim
