// Building the clock and the spot sources of a run from its configuration. Whatever fails on the
// way (a block fetch, a stop time no block matches, a bad spot entry) comes back as an error that
// names the configuration entry it came from, for the simulator build to return.
//
//   auto time = simulation_time_from_config(body);
//   auto sources = spot_sources_from_config(body.spot, run_seed(body), *time, volatility);
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/result.hpp"
#include "config/document.hpp"
#include "config/spot.hpp"
#include "sim/clock/simulation_time.hpp"
#include "sim/errors/simulator_error.hpp"
#include "sim/random/process.hpp"
#include "sim/spot/spot_oracle.hpp"

namespace orv::config {

// The failure of building from one configuration entry: where it is, and what went wrong there.
struct EntryError {
    std::string entry;  // "spot.spot_list[1] (ETH/USDC)", "common (block_number_start 1, ...)"
    std::variant<sim::SimulatorError, sim::ProcessError> cause;

    std::string cause_text() const;
    // The entry, ": " and the cause's text.
    std::string to_string() const;
};

// The run's clock: synthetic 12-second blocks for a simulation given by times, the fetched block
// list for a backtest or a run given by block numbers.
Result<sim::SimulationTime, EntryError> simulation_time_from_config(const ConfigVersion& body);

// The annualised volatilities of a daily series over rolling windows (the market-data metrics'
// `volatility`, handed in from above this layer): one value per window, or the metrics error text.
using SeriesVolatility = std::function<Result<std::vector<double>, std::string>(
    const sim::DailySeries& series, std::int64_t sampling_secs, std::int64_t window_secs)>;

// The run's seed: the simulation environment's `seed`; a backtest's is 0.
std::uint64_t run_seed(const ConfigVersion& body);

// One source per entry of `spot_list`, in order (none without a spot section): random processes
// seeded from the run's seed and the entry's place (sim::spot_process_seeds), custom price paths
// sorted by time, and recorded pool rates whose first chunk starts fetching at once. The first
// failing entry ends the set-up.
Result<std::vector<sim::SpotSource>, EntryError> spot_sources_from_config(const std::optional<SpotList>& spot,
                                                                          std::uint64_t run_seed,
                                                                          const sim::SimulationTime& time,
                                                                          const SeriesVolatility& volatility);

}  // namespace orv::config
