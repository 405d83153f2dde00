// Building the clock, and the conversions whose under-range case is an error value.
#pragma once

#include <cstdint>
#include <optional>
#include <variant>

#include "base/result.hpp"
#include "sim/clock/simulation_time.hpp"
#include "sim/runtime/core_error.hpp"

namespace orv::sim {

// Fails with UnderRangeBlockRetrieve before the first fetched row.
Result<std::uint64_t, CoreError> block_at_timestamp(const SimulationTime& time, UtcTime t);
Result<UtcTime, CoreError> timestamp_at(const SimulationTime& time, std::uint64_t block);

// `new`: start block = first_block(start); stop block = block_at_timestamp(stop) when given.
// A stop time before the first fetched row is refused rather than stopping the process.
Result<SimulationTime, CoreError> make_simulation_time(UtcTime start, std::optional<UtcTime> stop,
                                                       BlockProvider provider);

// Fetches the blocks [first - 1, last] (so that the time of the block before the start is
// known) and runs from `first` to `last`. For a first block of 0 the list starts at block 0.
// A runtime, source or fetch failure is returned, never a process stop.
Result<SimulationTime, CoreError> from_block_numbers(std::uint64_t first, std::uint64_t last);

// The interval of a run as its configuration gives it.
struct TimestampInterval {
    UtcTime start;
    UtcTime end;
};
struct BlockNumberInterval {
    std::uint64_t start;
    std::uint64_t end;
};
struct ClockSettings {
    std::variant<TimestampInterval, BlockNumberInterval> interval;
    bool backtest = false;  // a backtest environment runs on the fetched blocks of its interval
};

Result<SimulationTime, CoreError> from_config(const ClockSettings& settings);

}  // namespace orv::sim
