#include "sim/market_data/market_data_source.hpp"

#include <cstdlib>
#include <exception>
#include <mutex>
#include <optional>

#include "base/process_fork.hpp"
#include "base/utf8.hpp"

namespace orv::sim {
namespace {

struct SourceCell {
    std::mutex mutex;
    MarketDataSourceFactory factory;
    SettingsFreeSourceFactory settings_free;
    std::optional<Result<SharedDataSource, std::string>> outcome;
};

SourceCell& cell();

// Held across a fork, so that a child never finds the cell locked by a thread it does not have
// (one creating the source on a worker). The source and its settings are the child's as well.
void install_fork_handlers() {
    at_fork::install(at_fork::Stage::data_source, {
        [] { cell().mutex.lock(); },
        [] { cell().mutex.unlock(); },
        [] { cell().mutex.unlock(); },
    });
}

SourceCell& cell() {
    static SourceCell* c = [] {
        auto* made = new SourceCell();  // lives until the process ends
        install_fork_handlers();
        return made;
    }();
    return *c;
}

Result<SharedDataSource, std::string> create_from(SourceCell& c, const std::string& path) {
    // A back end that throws while reading its settings fails the creation like any other
    // settings error: kept as the outcome, and never a stop of the caller.
    auto made = [&]() -> Result<SharedDataSource, CoreError> {
        try {
            return c.factory(path);
        } catch (const std::exception& e) {
            return Unexpected(make_ledra_error(e.what()));
        } catch (...) {
            return Unexpected(make_ledra_error("the market-data back end failed"));
        }
    }();
    if (!made) return Unexpected(error_text(made.error()));
    return std::move(made).value();
}

}  // namespace

Result<std::optional<TokenInfoRow>, CoreError> MarketDataSource::token_info(const TokenSymbol&) const {
    return Unexpected(make_ledra_error("this market-data source does not serve token metadata"));
}

namespace {
CoreError no_pool_data() {
    return make_ledra_error("this market-data source does not serve Uniswap v3 pool data");
}
}  // namespace

Result<std::optional<UniswapV3PoolDescription>, CoreError> MarketDataSource::uniswap_v3_pool_description(
    const EthAddr&) const {
    return Unexpected(no_pool_data());
}

Result<std::optional<UniswapV3Slot0>, CoreError> MarketDataSource::uniswap_v3_slot0(const EthAddr&,
                                                                                 BlockNumberOrTimestamp) const {
    return Unexpected(no_pool_data());
}

Result<std::vector<UniswapV3PositionRow>, CoreError> MarketDataSource::uniswap_v3_liquidity_positions(
    const EthAddr&, BlockNumberOrTimestamp) const {
    return Unexpected(no_pool_data());
}

Result<std::vector<UniswapV3PoolCallRow>, CoreError> MarketDataSource::uniswap_v3_pool_calls(
    const EthAddr&, BlockNumberOrTimestamp, std::optional<BlockNumberOrTimestamp>, std::optional<std::uint32_t>,
    std::optional<std::uint32_t>) const {
    return Unexpected(no_pool_data());
}

void set_market_data_source_factory(MarketDataSourceFactory factory) {
    auto& c = cell();
    std::lock_guard lock(c.mutex);
    c.factory = std::move(factory);
}

void set_settings_free_source_factory(SettingsFreeSourceFactory factory) {
    auto& c = cell();
    std::lock_guard lock(c.mutex);
    c.settings_free = std::move(factory);
}

namespace {

// The source from LEDRA_CONFIG, or why it cannot be made; nothing is kept here.
Result<SharedDataSource, std::string> create_default(SourceCell& c, bool& keep) {
    keep = true;
    const char* value = std::getenv("LEDRA_CONFIG");
    if (value == nullptr) {
        if (c.settings_free) {
            if (auto source = c.settings_free()) return std::move(*source);
        }
        return Unexpected(error_text(make_env_var_error("LEDRA_CONFIG", "environment variable not found", "NotPresent")));
    }
    if (!is_utf8(value))
        return Unexpected(error_text(make_env_var_error(
            "LEDRA_CONFIG", "environment variable was not valid unicode", "NotUnicode")));
    if (!c.factory) {
        // A set-up fault of the process (the market-data layer has not installed itself yet),
        // not an outcome of creating the source: reported, but not kept.
        keep = false;
        return Unexpected(error_text(make_ledra_error("no market-data back end is available")));
    }
    return create_from(c, value);
}

}  // namespace

Result<SharedDataSource, std::string> data_source() {
    auto& c = cell();
    std::lock_guard lock(c.mutex);
    if (c.outcome) return *c.outcome;
    bool keep = true;
    auto made = create_default(c, keep);
    if (keep) c.outcome = made;
    return made;
}

Result<SharedDataSource, std::string> try_data_source() {
    auto& c = cell();
    std::lock_guard lock(c.mutex);
    if (c.outcome) return *c.outcome;
    bool keep = true;
    auto made = create_default(c, keep);
    if (made) c.outcome = made;
    return made;
}

Result<SharedDataSource, std::string> data_source_with_config(const std::string& path) {
    auto& c = cell();
    std::lock_guard lock(c.mutex);
    if (!c.outcome) {
        if (!c.factory) return Unexpected(error_text(make_ledra_error("no market-data back end is available")));
        c.outcome = create_from(c, path);
    }
    return *c.outcome;
}

void MarketDataTesting::reset() {
    auto& c = cell();
    std::lock_guard lock(c.mutex);
    c.outcome.reset();
}

}  // namespace orv::sim
