// The clock and the spot sources of a run built from its configuration, with market data from an
// in-memory source; every failure names the configuration entry it came from.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "config/run_setup.hpp"
#include "sim/market_data/in_memory_source.hpp"

namespace orv::config {
namespace {

constexpr const char* kPool = "0x8ad599c3a0ff1de082011efddc58f1908eb6e6d8";

TokenSymbolPair pair(const char* text) { return TokenSymbolPair::from_str(text).value(); }

sim::HistoricalPoolInfo pool_of(const char* pair_text) {
    auto a = EthAddress::create(kPool).value();
    return sim::HistoricalPoolInfo{pair(pair_text), {a, a}, {18, 6}, a, "3000", 1e6, sim::CalibrationParam::MaxTvl, false};
}

ConfigVersion body_of(const std::string& spot, const std::string& common = R"("block_number_start": 11, "block_number_end": 20)",
                      const char* environment = "simulation_environment") {
    auto file = read_config_json(R"({"version": "1.0.0", "common": {)" + common + R"(, "numeraire": "USDC"},)" + spot +
                                 R"( ")" + environment + R"(": {}})");
    EXPECT_TRUE(file.has_value()) << (file ? "" : file.error().to_string());
    return file ? file->body : ConfigVersion{};
}

std::string spot_list(const std::string& entries) { return R"("spot": {"spot_list": [)" + entries + "]},"; }

// A volatility that tells what it was asked: a flat series gives the values it was told to.
struct FakeVolatility {
    Result<std::vector<double>, std::string> answer;
    Result<std::vector<double>, std::string> operator()(const sim::DailySeries& s, std::int64_t sampling,
                                                        std::int64_t window) const {
        EXPECT_EQ(s.timestamps, (std::vector<std::int64_t>{sim::kGenesisTime.secs, sim::kGenesisTime.secs + 86400,
                                                           sim::kGenesisTime.secs + 172800}));
        EXPECT_EQ(s.values, (std::vector<double>{5.0, 5.0, 5.0}));
        EXPECT_EQ(sampling, 86400);
        EXPECT_EQ(window, 172800);
        return answer;
    }
};

class RunSetup : public ::testing::Test {
protected:
    void SetUp() override {
        mem = std::make_shared<sim::InMemoryMarketDataSource>();
        for (const char* p : {"ETH/USDC", "WBTC/USDC", "DAI/USDC"}) mem->pools.push_back(pool_of(p));
        for (std::uint64_t b = 0; b < 40; ++b)
            mem->blocks.push_back({b, sim::kGenesisTime.plus_seconds(12 * static_cast<__int128>(b))});
        sim::MarketDataTesting::reset();
        sim::set_market_data_source_factory([m = mem](const std::string&) -> Result<sim::SharedDataSource, sim::SimulatorError> {
            return sim::SharedDataSource(m);
        });
        ASSERT_TRUE(sim::data_source_with_config("in-memory.toml").has_value());
    }
    void TearDown() override {
        sim::set_market_data_source_factory(nullptr);
        sim::MarketDataTesting::reset();
    }

    Result<std::vector<sim::SpotSource>, EntryError> sources(const std::string& entries, std::uint64_t start = 11,
                                                             SeriesVolatility volatility = FakeVolatility{std::vector{0.25}},
                                                             std::uint64_t seed = 0) {
        const sim::SimulationTime time{start, 20, sim::SimulationBlockProvider{}};
        return spot_sources_from_config(body_of(spot_list(entries)).spot, seed, time, volatility);
    }
    Result<std::vector<sim::SpotSource>, EntryError> seeded(const std::string& entries, std::uint64_t seed) {
        return sources(entries, 11, FakeVolatility{std::vector{0.25}}, seed);
    }

    std::shared_ptr<sim::InMemoryMarketDataSource> mem;
};

const sim::RandomProcess& process_of(const sim::SpotSource& s) { return std::get<sim::StochasticSpotOracle>(s).process; }
const sim::SpotProcessParams& params_of(const sim::SpotSource& s) {
    return std::visit([](const auto& p) -> const sim::SpotProcessParams& { return p.config; }, process_of(s));
}

TEST_F(RunSetup, StochasticSourcesStartAtTheBlockBeforeTheStart) {
    auto built = sources(R"({"name": "ETH/USDC", "gbm": {"s0": 100, "mu": 0.1, "vol": 0.2}},
                            {"name": "WBTC/USDC", "ou": {"s0": -1, "mean": -2, "vol": -0.1}},
                            {"name": "DAI/USDC", "wgn": {"s0": "nan", "mean": 1, "vol": 0.01}})");
    ASSERT_TRUE(built.has_value()) << built.error().to_string();
    ASSERT_EQ(built->size(), 3u);
    const std::int64_t block_10 = sim::kGenesisTime.secs + 120;
    for (const auto& s : *built) EXPECT_EQ(sim::process_timestamp(process_of(s)), block_10);
    // mu is the process's mean; an Ou entry takes negative values; NaN passes the sign check.
    EXPECT_EQ(params_of((*built)[0]), (sim::SpotProcessParams{pair("ETH/USDC"), 100.0, 0.1, 0.2}));
    EXPECT_EQ(params_of((*built)[1]), (sim::SpotProcessParams{pair("WBTC/USDC"), -1.0, -2.0, -0.1}));
    EXPECT_TRUE(std::isnan(params_of((*built)[2]).s0));
    EXPECT_TRUE(std::holds_alternative<sim::WGNProcess>(process_of((*built)[2])));
    EXPECT_EQ(std::get<sim::GBMProcess>(process_of((*built)[0])).rng, Pcg64::seed_from_u64(0));
    EXPECT_EQ(std::get<sim::StochasticSpotOracle>((*built)[0]).normal_process, sim::NormalProcess::seeded(42));
    EXPECT_EQ(std::get<sim::HistoricalPoolInfo>(std::get<sim::StochasticSpotOracle>((*built)[0]).info), pool_of("ETH/USDC"));

    // A start block of 0 takes the time of block 0.
    auto at_zero = sources(R"({"name": "ETH/USDC", "gbm": {"s0": 1, "mu": 0, "vol": 0}})", 0);
    ASSERT_TRUE(at_zero.has_value());
    EXPECT_EQ(sim::process_timestamp(process_of((*at_zero)[0])), sim::kGenesisTime.secs);
}

// The values a built stochastic source draws at the blocks 11 to 14.
std::vector<double> drawn(sim::SpotSource& s) {
    const sim::SimulationTime time{11, 20, sim::SimulationBlockProvider{}};
    auto& st = std::get<sim::StochasticSpotOracle>(s);
    std::vector<double> out;
    for (std::uint64_t block = 11; block < 15; ++block)
        out.push_back(sim::advance(st.process, st.normal_process, sim::SimulationClock(time, block)));
    return out;
}

// Equal settings and seeds draw equal paths in two builds; two entries of one build draw
// independent noise; run seed 0 and the first entry keep the seeds every run had before (0 for
// the process, 42 for its noise), so the paths stored with them still hold.
TEST_F(RunSetup, SeededFromTheRunSeedAndTheEntrysPlace) {
    const std::string entries = R"({"name": "ETH/USDC", "gbm": {"s0": 100, "mu": 0.1, "vol": 0.5}},
                                   {"name": "WBTC/USDC", "gbm": {"s0": 100, "mu": 0.1, "vol": 0.5}},
                                   {"name": "DAI/USDC", "wgn": {"s0": 1, "mean": 1, "vol": 0.5}})";
    auto first = seeded(entries, 0), second = seeded(entries, 0), other = seeded(entries, 7);
    ASSERT_TRUE(first && second && other);
    const auto& oracle = std::get<sim::StochasticSpotOracle>((*first)[0]);
    EXPECT_EQ(oracle.normal_process, sim::NormalProcess::seeded(42));
    EXPECT_EQ(std::get<sim::GBMProcess>(oracle.process).rng, Pcg64::seed_from_u64(0));
    EXPECT_EQ(sim::spot_process_seeds(0, 0), (sim::SpotProcessSeeds{0, 42}));
    const sim::SpotProcessSeeds at2 = sim::spot_process_seeds(7, 2);
    EXPECT_EQ(std::get<sim::StochasticSpotOracle>((*other)[2]).normal_process, sim::NormalProcess::seeded(at2.noise));
    EXPECT_EQ(std::get<sim::WGNProcess>(std::get<sim::StochasticSpotOracle>((*other)[2]).process).rng,
              Pcg64::seed_from_u64(at2.process));

    const auto a0 = drawn((*first)[0]), a1 = drawn((*first)[1]);
    EXPECT_EQ(a0, drawn((*second)[0]));
    EXPECT_EQ(a1, drawn((*second)[1]));
    EXPECT_NE(a0, a1);                      // two entries of one run
    EXPECT_NE(a0, drawn((*other)[0]));      // two run seeds
    EXPECT_NE(a1, drawn((*other)[1]));

    // Today's path of seed 0: the noise of seed 42 through the process's own step.
    sim::NormalProcess noise = sim::NormalProcess::seeded(42);
    sim::RandomProcess model = sim::GBMProcess{Pcg64::seed_from_u64(0), {pair("ETH/USDC"), 100.0, 0.1, 0.5},
                                               sim::kGenesisTime.secs + 120};
    const sim::SimulationTime time{11, 20, sim::SimulationBlockProvider{}};
    for (std::uint64_t block = 11; block < 15; ++block)
        EXPECT_EQ(sim::advance(model, noise, sim::SimulationClock(time, block)), a0[block - 11]);
}

// Twenty run seeds give twenty end prices of one geometric Brownian motion: pairwise different,
// their log returns spread as the process's volatility says (within the sampling error of 20
// draws), and each seed repeats its own exactly.
TEST_F(RunSetup, RunSeedsDrawIndependentPaths) {
    const double vol = 0.6;
    const std::string entry = R"({"name": "ETH/USDC", "gbm": {"s0": 100, "mu": 0, "vol": 0.6}})";
    auto end_price = [&](std::uint64_t seed) {
        auto built = seeded(entry, seed);
        EXPECT_TRUE(built.has_value());
        auto& st = std::get<sim::StochasticSpotOracle>((*built)[0]);
        // One year in 50 steps.
        const std::int64_t start = sim::process_timestamp(st.process);
        double last = 0;
        for (int k = 1; k <= 50; ++k)
            last = sim::advance_to(st.process, st.normal_process, start + static_cast<std::int64_t>(k * 31536000LL / 50));
        return last;
    };
    std::vector<double> logs;
    for (std::uint64_t seed = 1; seed <= 20; ++seed) {
        const double p = end_price(seed);
        EXPECT_EQ(p, end_price(seed)) << seed;
        for (double q : logs) EXPECT_NE(std::log(p / 100.0), q) << seed;
        logs.push_back(std::log(p / 100.0));
    }
    double mean = 0;
    for (double l : logs) mean += l / 20.0;
    double var = 0;
    for (double l : logs) var += (l - mean) * (l - mean) / 19.0;
    // The sample deviation of 20 normal draws lies within 0.68..1.32 of the true one in 95 % of
    // samples; the bounds here are wider still.
    EXPECT_GT(std::sqrt(var), 0.55 * vol);
    EXPECT_LT(std::sqrt(var), 1.45 * vol);
    // The mean log return is -vol^2/2 a year, give or take vol / sqrt(20) twice over.
    EXPECT_NEAR(mean, -vol * vol / 2.0, 2.0 * vol / std::sqrt(20.0));
}

TEST_F(RunSetup, CalibratedWhiteNoise) {
    auto built = sources(R"({"name": "ETH/USDC", "wgn": {"calibrate": true}})");
    ASSERT_TRUE(built.has_value()) << built.error().to_string();
    EXPECT_EQ(params_of((*built)[0]), (sim::SpotProcessParams{pair("ETH/USDC"), 5.0, 5.0, 0.25}));

    const struct {
        Result<std::vector<double>, std::string> answer;
        std::string error;
    } failures[] = {
        {Unexpected(std::string("Incompatible sampling")), "spot.spot_list[0] (ETH/USDC): MetricsError: Incompatible sampling"},
        {std::vector<double>{}, "spot.spot_list[0] (ETH/USDC): CalibrationError: no volatility computed"},
    };
    for (const auto& f : failures) {
        auto r = sources(R"({"name": "ETH/USDC", "wgn": {"calibrate": false}})", 11, FakeVolatility{f.answer});
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().to_string(), f.error);
    }
}

TEST_F(RunSetup, CustomPathsSortedByTime) {
    auto built = sources(R"({"name": "ETH/USDC", "custom": {"timestamps": [30, 10, 20, 10], "path": [3, 1, 2, "nan"]}})");
    ASSERT_TRUE(built.has_value());
    const auto& custom = std::get<sim::CustomSpotOracle>((*built)[0]);
    EXPECT_EQ(custom.tokens, pair("ETH/USDC"));
    ASSERT_EQ(custom.spots_data.size(), 4u);
    EXPECT_EQ(custom.spots_data[0], (std::pair<std::int64_t, double>{10, 1.0}));
    EXPECT_EQ(custom.spots_data[1].first, 10);  // ties keep their configured order
    EXPECT_TRUE(std::isnan(custom.spots_data[1].second));
    EXPECT_EQ(custom.spots_data[3], (std::pair<std::int64_t, double>{30, 3.0}));
}

TEST_F(RunSetup, HistoricalSourceStartsItsFirstChunk) {
    auto built = sources(R"({"name": "ETH/USDC", "historical": {}})");
    ASSERT_TRUE(built.has_value()) << built.error().to_string();
    auto& h = std::get<sim::HistoricalSpotOracle>((*built)[0]);
    EXPECT_EQ(h.info, pool_of("ETH/USDC"));
    EXPECT_TRUE(h.rates.empty());
    EXPECT_EQ(h.cache.chunk_size, 100000u);
    EXPECT_EQ(h.cache.max_cache, 1000000u);
    EXPECT_FALSE(h.cache.ignore_past);
    EXPECT_EQ(h.cache.cached_up_to, 10u);
    // From the block before the start to the stop block, the stop being nearer than a chunk.
    EXPECT_EQ(h.cache.pending_range(), (sim::RateCache::PendingRange{10, 21}));
}

// The first failing entry ends the set-up and is named with its place and pair.
TEST_F(RunSetup, FailuresNameTheEntry) {
    const struct {
        std::string entries;
        std::string error;
    } cases[] = {
        {R"({"name": "ETH/USDC", "gbm": {"s0": 1, "mu": 0, "vol": -0.1}})",
         "spot.spot_list[0] (ETH/USDC): InitializationError: negative values"},
        {R"({"name": "ETH/USDC", "gbm": {"s0": 1, "mu": 0, "vol": 0.1}}, {"name": "DAI/USDC", "wgn": {"s0": 1, "mean": -1, "vol": 0}})",
         "spot.spot_list[1] (DAI/USDC): InitializationError: negative values"},
        {R"({"name": "ETH/USDC", "custom": {"timestamps": [1, 2, 3], "path": [1, 2]}})",
         "spot.spot_list[0] (ETH/USDC): Spot error: Timestamps length (3) and path length (2) do not match"},
        {R"({"name": "LINK/USDC", "ou": {"s0": 1, "mean": 1, "vol": 1}})",
         "spot.spot_list[0] (LINK/USDC): Ledra error: no pool for LINK/USDC"},
        {R"({"name": "LINK/ETH", "historical": {}}, {"name": "ETH/USDC", "gbm": {"s0": 1, "mu": 0, "vol": -1}})",
         "spot.spot_list[0] (LINK/ETH): Ledra error: no pool for LINK/ETH"},
    };
    for (const auto& c : cases) {
        auto r = sources(c.entries);
        ASSERT_FALSE(r.has_value()) << c.entries;
        EXPECT_EQ(r.error().to_string(), c.error);
    }
    // Without a spot section nothing is built.
    const sim::SimulationTime time{1, 2, sim::SimulationBlockProvider{}};
    EXPECT_TRUE(spot_sources_from_config(std::nullopt, 0, time, {})->empty());
}

TEST_F(RunSetup, ClockFromTheCommonSection) {
    auto blocks = simulation_time_from_config(body_of(""));
    ASSERT_TRUE(blocks.has_value()) << blocks.error().to_string();
    EXPECT_EQ(blocks->start_block, 11u);
    EXPECT_EQ(blocks->stop_block, 20u);
    EXPECT_TRUE(std::holds_alternative<sim::LedraBlockProvider>(blocks->block_provider));

    const std::string times = R"("timestamp_start": )" + std::to_string(sim::kGenesisTime.secs + 120) +
                              R"(, "timestamp_end": )" + std::to_string(sim::kGenesisTime.secs + 240);
    auto synthetic = simulation_time_from_config(body_of("", times));
    ASSERT_TRUE(synthetic.has_value());
    EXPECT_EQ(synthetic->start_block, 10u);
    EXPECT_EQ(synthetic->stop_block, 20u);
    EXPECT_TRUE(std::holds_alternative<sim::SimulationBlockProvider>(synthetic->block_provider));

    // A backtest by times fetches its block list; a failed fetch names the section.
    mem->fail_with = sim::make_ledra_error("database is down");
    auto backtest = simulation_time_from_config(body_of("", times, "backtest_environment"));
    ASSERT_FALSE(backtest.has_value());
    EXPECT_EQ(backtest.error().to_string(), "common (timestamp_start 2015-07-30T15:28:13Z, timestamp_end "
                                            "2015-07-30T15:30:13Z): Ledra error: database is down");
    auto failed = simulation_time_from_config(body_of(""));
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().to_string(), "common (block_number_start 11, block_number_end 20): Ledra error: database is down");
}

}  // namespace
}  // namespace orv::config
