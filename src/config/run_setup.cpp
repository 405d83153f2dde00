/*
 * Turns the parsed configuration into the run's clock and its spot sources.
 * simulation_time_from_config picks a timestamp or block-number interval from the common section
 * and hands it to the clock builder. spot_sources_from_config walks spot_list in order and sends
 * each entry, by its variant index, to a stochastic, custom or historical builder. Each builder
 * returns a Built result whose error is a simulator or process error, and the public functions
 * wrap that cause in an EntryError that names the configuration entry. The clock is built first
 * because the spot builders read its start and stop blocks.
 */
#include "config/run_setup.hpp"

#include <algorithm>
#include <memory>
#include <utility>

#include "base/saturating.hpp"
#include "sim/clock/clock.hpp"
#include "sim/market_data/market_data_source.hpp"

namespace orv::config {
namespace {

using Cause = std::variant<sim::SimulatorError, sim::ProcessError>;

// Result of one builder step: the value, or the cause that EntryError later carries alongside the
// entry's name.
template <class T>
using Built = Result<T, Cause>;

// Configuration timestamps are whole seconds, so the second field of UtcTime is always 0.
UtcTime utc(const Timestamp& t) { return UtcTime{t.secs, 0}; }

// Entry text for clock errors, chosen by the alternative the common section holds. Timestamps
// print in RFC 3339 and block numbers in decimal, e.g. "common (block_number_start 1,
// block_number_end 100)".
std::string common_entry(const CommonConfig& common) {
    if (const auto* t = std::get_if<CommonConfigTimestamp>(&common)) {
        return "common (timestamp_start " + utc(t->timestamp_start).to_rfc3339() + ", timestamp_end " +
               utc(t->timestamp_end).to_rfc3339() + ")";
    }
    // Anything that is not the timestamp alternative is read as the block-number one; std::get
    // throws if it is not.
    const auto& b = std::get<CommonConfigBlockNumber>(common);
    return "common (block_number_start " + std::to_string(b.block_number_start) + ", block_number_end " +
           std::to_string(b.block_number_end) + ")";
}

// ---- spot entries ------------------------------------------------------------------------------

// Every stochastic process starts at the time of the block before the start block.
std::int64_t start_timestamp(const sim::SimulationTime& time) {
    // Block 0 has no predecessor, so its own timestamp is used, and the check keeps the unsigned
    // subtraction from wrapping. E.g. start_block 100 uses the timestamp of block 99.
    return time.timestamp_at_block(time.start_block == 0 ? 0 : time.start_block - 1).secs;
}

// The error a process reports when its settings must be non-negative and one is not.
sim::ProcessError negative_values() { return {sim::ProcessError::Kind::InitializationError, "negative values"}; }

// The three settings as floats (NaN stays NaN); refused when any is below zero and the process
// needs them not to be.
Built<sim::SpotProcessParams> process_params(const TokenSymbolPair& pair, const Decimal& s0, const Decimal& mean,
                                             const Decimal& vol, bool non_negative) {
    // Converted before the check. NaN compares false with 0, so a NaN setting passes the check
    // below.
    sim::SpotProcessParams p{pair, decimal_to_f64(s0), decimal_to_f64(mean), decimal_to_f64(vol)};
    if (non_negative && (p.s0 < 0 || p.mean < 0 || p.vol < 0)) return Unexpected(Cause(negative_values()));
    return p;
}

// A random process with the pool of its pair, its noise seeded from the run's seed and the
// entry's place.
Built<sim::SpotSource> stochastic(sim::RandomProcess process, const TokenSymbolPair& pair,
                                  const sim::SpotProcessSeeds& seeds) {
    // Pool information of the pair is fetched first; a fetch failure is returned as the cause
    // unchanged.
    auto info = sim::fetch_pool_info(sim::PoolInfoRequest{pair});
    if (!info) return Unexpected(Cause(std::move(info).error()));
    // The oracle takes ownership of the process; seeds.noise is used here, separately from
    // seeds.process, which the callers use to seed the process's own generator.
    auto source = sim::StochasticSpotOracle::create(std::move(process), sim::PoolInfoKind(std::move(*info)), seeds.noise);
    if (!source) return Unexpected(Cause(std::move(source).error()));
    return sim::SpotSource(std::move(*source));
}

// A calibrated white noise: the volatility of a flat three-day series at 5.0 (the entry's own
// calibration settings select nothing yet).
Built<sim::SpotProcessParams> calibrated_params(const TokenSymbolPair& pair, const SeriesVolatility& volatility) {
    // Three equal daily closes of 5.0 starting at genesis time. They are sampled once a day (86400
    // s) over two-day windows (172800 s).
    const sim::DailySeries series = sim::daily_series(sim::kGenesisTime.secs, {5.0, 5.0, 5.0});
    // An empty std::function cannot be called, so a missing volatility callback is refused as a
    // metrics error.
    if (!volatility) return Unexpected(Cause(sim::ProcessError{sim::ProcessError::Kind::MetricsError, "no volatility function"}));
    auto vols = volatility(series, 86400, 172800);
    if (!vols) return Unexpected(Cause(sim::ProcessError{sim::ProcessError::Kind::MetricsError, vols.error()}));
    // Only the first window's volatility is used; if no window produced one, calibration has
    // nothing to use.
    if (vols->empty()) return Unexpected(Cause(sim::ProcessError{sim::ProcessError::Kind::CalibrationError, "no volatility computed"}));
    // s0 and mean both take the series' constant level 5.0.
    return sim::SpotProcessParams{pair, 5.0, 5.0, vols->front()};
}

// White-noise settings are either a calibration request or explicit s0/mean/vol. Both paths yield
// parameters for the same WGNProcess, whose generator is seeded from seeds.process.
Built<sim::SpotSource> wgn_source(const WgnSpot& e, const sim::SimulationTime& time, const SeriesVolatility& volatility,
                                  const sim::SpotProcessSeeds& seeds) {
    const std::int64_t start = start_timestamp(time);
    Built<sim::SpotProcessParams> params = std::visit(
        [&](const auto& settings) -> Built<sim::SpotProcessParams> {
            // if constexpr is required because only the property alternative has s0, mean and vol;
            // a plain if would not compile for Calibrated.
            if constexpr (std::is_same_v<std::decay_t<decltype(settings)>, Calibrated>) {
                return calibrated_params(e.name, volatility);
            } else {
                return process_params(e.name, settings.s0, settings.mean, settings.vol, true);
            }
        },
        e.wgn);
    // The error is already a Cause, so it moves across without wrapping.
    if (!params) return Unexpected(std::move(params).error());
    return stochastic(sim::WGNProcess{Pcg64::seed_from_u64(seeds.process), std::move(*params), start}, e.name, seeds);
}

Built<sim::SpotSource> custom_source(const CustomSpotEntry& e) {
    const auto& ts = e.custom.timestamps;
    const auto& path = e.custom.path;
    // Checked here as well as in CustomSpot::validate, so a build from an unchecked record fails
    // with both counts instead of indexing past the shorter list below.
    if (ts.size() != path.size()) {
        auto error = sim::SpotOracleError::of(sim::SpotOracleError::Kind::TimestampLengthsNotEqualPathsLength);
        error.first_count = ts.size();
        error.second_count = path.size();
        return Unexpected(Cause(sim::SimulatorError::from_spot(std::move(error))));
    }
    std::vector<std::pair<std::int64_t, double>> points;
    points.reserve(ts.size());
    // Each point pairs a timestamp's seconds with its price as a float.
    for (std::size_t i = 0; i < ts.size(); ++i) points.emplace_back(ts[i].secs, decimal_to_f64(path[i]));
    // stable_sort keeps points with equal timestamps in their configured order, e.g.
    // (10,a),(5,b),(10,c) becomes (5,b),(10,a),(10,c).
    std::stable_sort(points.begin(), points.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    return sim::SpotSource(sim::CustomSpotOracle{e.name, std::move(points)});
}

// Recorded rates of the pair's pool, fetched 100,000 blocks at a time ahead of the run; the
// first chunk starts at the block before the start block.
Built<sim::SpotSource> historical_source(const HistoricalSpotEntry& e, const sim::SimulationTime& time) {
    // The shared runtime and the market-data source are both required; either missing becomes a
    // generic simulator error carrying its text.
    auto runtime = sim::StateRuntime::instance();
    if (!runtime) return Unexpected(Cause(sim::make_generic_error(runtime.error())));
    auto source = sim::data_source();
    if (!source) return Unexpected(Cause(sim::make_generic_error(source.error())));
    auto info = sim::fetch_pool_info(sim::PoolInfoRequest{e.name});
    if (!info) return Unexpected(Cause(std::move(info).error()));
    // Same predecessor rule as start_timestamp: a start at block 0 fetches from block 0.
    const std::uint64_t before_start = time.start_block == 0 ? 0 : time.start_block - 1;
    auto fetcher = std::make_shared<sim::HistoricalFetcher>(*source, info->pool_address);
    // The cache owns the fetcher and is bound to the runtime; its range runs from before_start to
    // the run's stop_block.
    auto cache = sim::RateCache::create(std::move(fetcher), 100000, 1000000, false, before_start, time.stop_block, *runtime);
    return sim::SpotSource(sim::HistoricalSpotOracle{std::move(cache), {}, std::move(*info), *runtime});
}

// Dispatches on the variant index: 0 WGN, 1 GBM, 2 OU, 3 custom, and anything else historical. The
// indexes must follow Spot's alternative order, or std::get throws.
Built<sim::SpotSource> spot_source(const Spot& entry, const sim::SpotProcessSeeds& seeds, const sim::SimulationTime& time,
                                   const SeriesVolatility& volatility) {
    switch (entry.index()) {
        case 0: return wgn_source(std::get<WgnSpot>(entry), time, volatility, seeds);
        case 1: {
            const GbmSpot& e = std::get<GbmSpot>(entry);
            // GBM settings must all be non-negative, like explicit WGN settings.
            auto params = process_params(e.name, e.gbm.s0, e.gbm.mu, e.gbm.vol, true);
            if (!params) return Unexpected(std::move(params).error());
            return stochastic(sim::GBMProcess{Pcg64::seed_from_u64(seeds.process), std::move(*params), start_timestamp(time)},
                              e.name, seeds);
        }
        case 2: {
            const OuSpot& e = std::get<OuSpot>(entry);
            const std::int64_t start = start_timestamp(time);
            // OU passes non_negative false, so negative s0, mean or vol reach the process as
            // given. Its process takes no generator seeded from seeds.process; only the noise seed
            // is used, through stochastic.
            auto params = process_params(e.name, e.ou.s0, e.ou.mean, e.ou.vol, false);
            if (!params) return Unexpected(std::move(params).error());
            return stochastic(sim::OUProcess{std::move(*params), start}, e.name, seeds);
        }
        case 3: return custom_source(std::get<CustomSpotEntry>(entry));
        default: return historical_source(std::get<HistoricalSpotEntry>(entry), time);
    }
}

// Every alternative has a `name` pair, so one generic lambda reads it; it is used only for error
// text.
const TokenSymbolPair& entry_pair(const Spot& entry) {
    return std::visit([](const auto& e) -> const TokenSymbolPair& { return e.name; }, entry);
}

}  // namespace

// Both cause types have to_string, so the visit calls whichever one is held.
std::string EntryError::cause_text() const {
    return std::visit([](const auto& e) { return e.to_string(); }, cause);
}

std::string EntryError::to_string() const { return entry + ": " + cause_text(); }

// Builds ClockSettings from the common section and the environment; a failed clock build is named
// by the common entry's text.
Result<sim::SimulationTime, EntryError> simulation_time_from_config(const ConfigVersion& body) {
    sim::ClockSettings settings;
    if (const auto* t = std::get_if<CommonConfigTimestamp>(&body.common)) {
        settings.interval = sim::TimestampInterval{utc(t->timestamp_start), utc(t->timestamp_end)};
    } else {
        const auto& b = std::get<CommonConfigBlockNumber>(body.common);
        settings.interval = sim::BlockNumberInterval{b.block_number_start, b.block_number_end};
    }
    // Index 1 of the environment variant is taken as backtest; any other alternative runs as a
    // simulation.
    settings.backtest = body.simulation_or_backtest_environment.index() == 1;
    auto time = sim::from_config(settings);
    if (!time) return Unexpected(EntryError{common_entry(body.common), std::move(time).error()});
    return std::move(*time);
}

std::uint64_t run_seed(const ConfigVersion& body) {
    // Any environment other than SimulationEnv yields seed 0.
    if (const auto* sim = std::get_if<SimulationEnv>(&body.simulation_or_backtest_environment)) return sim->seed;
    return 0;
}

Result<std::vector<sim::SpotSource>, EntryError> spot_sources_from_config(const std::optional<SpotList>& spot,
                                                                          std::uint64_t run_seed,
                                                                          const sim::SimulationTime& time,
                                                                          const SeriesVolatility& volatility) {
    std::vector<sim::SpotSource> out;
    // An absent spot section yields an empty list, not an error.
    if (!spot) return out;
    for (std::size_t i = 0; i < spot->spot_list.size(); ++i) {
        const Spot& entry = spot->spot_list[i];
        // Seeds depend on the entry's position i, so reordering spot_list changes each entry's
        // random path under the same run seed.
        auto source = spot_source(entry, sim::spot_process_seeds(run_seed, i), time, volatility);
        if (!source) {
            // The entry is named by its index and pair; sources already built for earlier entries
            // are dropped along with `out`.
            return Unexpected(EntryError{"spot.spot_list[" + std::to_string(i) + "] (" + entry_pair(entry).to_string() + ")",
                                         std::move(source).error()});
        }
        out.push_back(std::move(*source));
    }
    return out;
}

}  // namespace orv::config
