// Building the clock from configuration, with the process-wide market-data source faked.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <stdexcept>

#include "sim/clock/clock.hpp"
#include "sim/market_data/in_memory_source.hpp"
#include "sim/runtime/state_runtime.hpp"

using namespace orv;
using namespace orv::sim;

namespace {

// Installs an in-memory market-data source with blocks 0 to 29, block b mined at `t0` + 13·b
// seconds, and records each query the source receives.
class ClockBuild : public ::testing::Test {
protected:
    void SetUp() override {
        source = std::make_shared<InMemoryMarketDataSource>();
        for (std::uint64_t b = 0; b < 30; ++b) source->blocks.push_back({b, t0.plus_seconds(13 * static_cast<__int128>(b))});
        install(source);
    }
    // Clears the factory and the kept source, so the next test's first request creates a source
    // anew.
    void TearDown() override {
        set_market_data_source_factory(nullptr);
        MarketDataTesting::reset();
    }
    static void install(std::shared_ptr<InMemoryMarketDataSource> s) { install_source(std::move(s)); }
    // The reset comes first because the first outcome of creating a source is kept for the
    // process. The factory ignores the path and always hands out `s`; the assertion creates and
    // keeps that source now.
    static void install_source(std::shared_ptr<const MarketDataSource> s) {
        MarketDataTesting::reset();
        set_market_data_source_factory([s](const std::string&) -> orv::Result<SharedDataSource, SimulatorError> {
            return SharedDataSource(s);
        });
        ASSERT_TRUE(data_source_with_config("unused.toml").has_value());
    }

    const UtcTime t0 = UtcTime::from_civil(2023, 1, 1, 0, 0, 0);
    std::shared_ptr<InMemoryMarketDataSource> source;
};

}  // namespace

// Block numbers run on the fetched blocks whatever the environment.
TEST_F(ClockBuild, BlockNumbersFetchFromTheBlockBefore) {
    for (bool backtest : {false, true}) {
        SCOPED_TRACE(backtest ? "backtest" : "simulation");
        // Runs SetUp again for each mode so that the second pass starts with a fresh source whose
        // call log is empty.
        SetUp();
        auto time = from_config(ClockSettings{BlockNumberInterval{10, 20}, backtest});
        ASSERT_TRUE(time.has_value()) << time.error().to_string();
        EXPECT_EQ(time->start_block, 10u);
        EXPECT_EQ(time->stop_block, 20u);
        // The query begins at block 9, one before the start block, so the rows run from 9 to 20.
        EXPECT_EQ(source->calls(),
                  (std::vector<InMemoryMarketDataSource::Call>{{"blocks_from_interval", "9", "20"}}));
        const auto& rows = std::get<LedraBlockProvider>(time->block_provider).cache;
        EXPECT_EQ(rows.front().number, 9u);
        EXPECT_EQ(rows.back().number, 20u);
        // The start time comes from the fetched row of block 10: 10 × 13 s = 130 s after `t0`.
        EXPECT_EQ(time->start_time(), t0.plus_seconds(130));
    }
}

// The block before block 0 does not exist: the list starts at 0 rather than at 2^64 - 1.
TEST_F(ClockBuild, FromBlockZeroSaturates) {
    // Blocks 0 to 5 inclusive give six rows.
    auto time = from_block_numbers(0, 5);
    ASSERT_TRUE(time.has_value());
    EXPECT_EQ(source->calls(), (std::vector<InMemoryMarketDataSource::Call>{{"blocks_from_interval", "0", "5"}}));
    EXPECT_EQ(std::get<LedraBlockProvider>(time->block_provider).cache.size(), 6u);
    EXPECT_EQ(time->start_block, 0u);
}

TEST_F(ClockBuild, BacktestTimestampsRunOnFetchedBlocks) {
    // From 20 s after block 0 to 100 s: rows 2 (26 s) .. 7 (91 s).
    auto time = from_config(ClockSettings{TimestampInterval{t0.plus_seconds(20), t0.plus_seconds(100)}, true});
    ASSERT_TRUE(time.has_value());
    EXPECT_EQ(time->start_block, 2u);  // first block mined at or after the start
    EXPECT_EQ(time->stop_block, 7u);   // last block at or before the end
    EXPECT_EQ(source->calls().size(), 1u);
}

TEST_F(ClockBuild, SimulationTimestampsRunOnSyntheticBlocks) {
    // Outside backtests timestamps map onto synthetic blocks at 12 s each from genesis: 120 s
    // gives block 10 and 1200 s gives block 100, and the source is never queried.
    auto time = from_config(ClockSettings{TimestampInterval{kGenesisTime.plus_seconds(120), kGenesisTime.plus_seconds(1200)}, false});
    ASSERT_TRUE(time.has_value());
    EXPECT_EQ(time->start_block, 10u);
    EXPECT_EQ(time->stop_block, 100u);
    EXPECT_TRUE(std::holds_alternative<SimulationBlockProvider>(time->block_provider));
    EXPECT_TRUE(source->calls().empty());
}

TEST_F(ClockBuild, MarketDataFailuresAreReturned) {
    // With `fail_with` set, the source's queries return this error, and both ways of building the
    // clock pass it on.
    source->fail_with = make_ledra_error("connection refused");
    auto time = from_block_numbers(10, 20);
    ASSERT_FALSE(time.has_value());
    EXPECT_EQ(time.error().to_string(), "Ledra error: connection refused");
    auto backtest = from_config(ClockSettings{TimestampInterval{t0, t0.plus_seconds(60)}, true});
    ASSERT_FALSE(backtest.has_value());

    // No source can be created at all.
    set_market_data_source_factory([](const std::string&) -> orv::Result<SharedDataSource, SimulatorError> {
        return orv::Unexpected(make_ledra_error("cannot read settings"));
    });
    // Without this reset the source kept from SetUp would still be handed out and the new factory
    // would not be called.
    MarketDataTesting::reset();
    ASSERT_FALSE(data_source_with_config("missing.toml").has_value());
    auto none = from_block_numbers(10, 20);
    ASSERT_FALSE(none.has_value());
    // The block list reports a source that cannot be had as a market-data error.
    EXPECT_EQ(none.error().to_string(), "Ledra error: Ledra error: cannot read settings");
}

namespace {

// A back end whose queries throw instead of returning an error.
class ThrowingSource : public MarketDataSource {
public:
    // Every query goes through raise(), which throws either a std::runtime_error or the int 42, so
    // the returns after it are not reached.
    explicit ThrowingSource(bool std_exception) : std_exception_(std_exception) {}
    orv::Result<orv::MappedVector<BlockInfo>, CoreError> blocks_from_interval(BlockNumberOrTimestamp,
                                                                        BlockNumberOrTimestamp) const override {
        raise();
        return orv::MappedVector<BlockInfo>{};
    }
    orv::Result<HistoricalPoolInfo, CoreError> pool_info(const PoolInfoRequest&) const override {
        raise();
        return orv::Unexpected(make_ledra_error("unreachable"));
    }
    orv::Result<std::vector<UniswapV3PoolExchangeRateRowData>, CoreError> pool_exchange_rate(
        const orv::EthAddress&, std::uint64_t, std::uint64_t) const override {
        raise();
        return std::vector<UniswapV3PoolExchangeRateRowData>{};
    }

private:
    void raise() const {
        if (std_exception_) throw std::runtime_error("connection reset");
        throw 42;
    }
    bool std_exception_;
};

}  // namespace

// Whatever the market data does (throw from a query, throw while the source is created, or the
// runtime cannot be had), building the clock returns an error.
TEST_F(ClockBuild, ThrowingMarketDataIsAnErrorNotAStop) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::string error;
    };
    // A thrown std::exception's message follows "Async: task panicked: ", while any other thrown
    // value leaves no message. A throwing factory is reported as a Ledra error, which the block
    // list wraps once more; a runtime that cannot be created becomes a generic error.
    const Case cases[] = {
        {"query throws a standard exception",
         [] { install_source(std::make_shared<ThrowingSource>(true)); },
         "Async: task panicked: connection reset"},
        {"query throws something else", [] { install_source(std::make_shared<ThrowingSource>(false)); },
         "Async: task panicked"},
        {"source creation throws",
         [] {
             MarketDataTesting::reset();
             set_market_data_source_factory([](const std::string&) -> orv::Result<SharedDataSource, SimulatorError> {
                 throw std::runtime_error("settings file is not TOML");
             });
             EXPECT_EQ(data_source_with_config("settings.toml").error(), "Ledra error: settings file is not TOML");
         },
         "Ledra error: Ledra error: settings file is not TOML"},
        {"runtime unavailable",
         [] {
             RuntimeTesting::reset();
             RuntimeTesting::fail_next_creation("Failed to initialize the async runtime");
         },
         "Generic error: Failed to initialize the async runtime"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case arranges its failure, then both the block-number path and the backtest
        // timestamp path must report the same text.
        c.arrange();
        auto blocks = from_block_numbers(10, 20);
        ASSERT_FALSE(blocks.has_value());
        EXPECT_EQ(blocks.error().to_string(), c.error);
        auto backtest = from_config(ClockSettings{TimestampInterval{t0, t0.plus_seconds(60)}, true});
        ASSERT_FALSE(backtest.has_value());
        EXPECT_EQ(backtest.error().to_string(), c.error);
        // The runtime is reset after each case, since the last case arranges for its creation to
        // fail.
        RuntimeTesting::reset();
    }
}

TEST_F(ClockBuild, ConversionsReportUnderRange) {
    // One fetched row, block 10 at `t0`: a second earlier and block 9 are both under range, while
    // block 11 is extrapolated 12 s past the row.
    SimulationTime time{10, std::nullopt, LedraBlockProvider{{{10, t0}}}};
    EXPECT_EQ(block_at_timestamp(time, t0.plus_seconds(-1)).error().to_string(),
              "Cannot retrieve block info before first known block");
    EXPECT_EQ(timestamp_at(time, 9).error().to_string(), "Cannot retrieve block info before first known block");
    EXPECT_EQ(timestamp_at(time, 11).value(), t0.plus_seconds(12));
    // A stop time before the first row is refused, not a crash.
    EXPECT_FALSE(make_simulation_time(t0, t0.plus_seconds(-5), time.block_provider).has_value());
}

// The factory records each path it is called with. The second call, with another path, returns the
// very same source, and the factory ran only for "first.toml"; data_source() without a path
// returns that kept source too.
TEST(DataSource, FirstOutcomeIsKeptForTheProcess) {
    auto a = std::make_shared<InMemoryMarketDataSource>();
    std::vector<std::string> paths;
    MarketDataTesting::reset();
    set_market_data_source_factory([&](const std::string& path) -> orv::Result<SharedDataSource, SimulatorError> {
        paths.push_back(path);
        return SharedDataSource(std::make_shared<InMemoryMarketDataSource>());
    });
    auto first = data_source_with_config("first.toml");
    auto second = data_source_with_config("second.toml");
    ASSERT_TRUE(first.has_value() && second.has_value());
    EXPECT_EQ(first->get(), second->get());
    EXPECT_EQ(data_source()->get(), first->get());
    EXPECT_EQ(paths, std::vector<std::string>{"first.toml"});
    EXPECT_EQ((*first)->debug(), "LedraDataSource\n");
    set_market_data_source_factory(nullptr);
    MarketDataTesting::reset();
}

// With LEDRA_CONFIG unset, data_source() fails with an environment-variable error. Setting the
// variable afterwards changes nothing, because even a failed first outcome is kept. The variable's
// earlier value is restored at the end.
TEST(DataSource, MissingLedraConfigIsAnEnvironmentError) {
    MarketDataTesting::reset();
    const char* saved = std::getenv("LEDRA_CONFIG");
    std::string keep = saved ? saved : "";
    unsetenv("LEDRA_CONFIG");
    auto r = data_source();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "Environment variable LEDRA_CONFIG: environment variable not found");
    setenv("LEDRA_CONFIG", "/tmp/x.toml", 1);
    EXPECT_EQ(data_source().error(), r.error());  // the first outcome stays
    if (saved) setenv("LEDRA_CONFIG", keep.c_str(), 1);
    else unsetenv("LEDRA_CONFIG");
    MarketDataTesting::reset();
}

// When no factory is installed, the failure is not kept: installing one afterwards lets the same
// path succeed.
TEST(DataSource, WithoutABackEndTheFailureIsNotKept) {
    MarketDataTesting::reset();
    set_market_data_source_factory(nullptr);
    EXPECT_EQ(data_source_with_config("a.toml").error(), "Ledra error: no market-data back end is available");
    set_market_data_source_factory([](const std::string&) -> orv::Result<SharedDataSource, SimulatorError> {
        return SharedDataSource(std::make_shared<InMemoryMarketDataSource>());
    });
    EXPECT_TRUE(data_source_with_config("a.toml").has_value());
    set_market_data_source_factory(nullptr);
    MarketDataTesting::reset();
}
