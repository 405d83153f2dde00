// SimulationClock and SimulationTime: views of the running simulation's time line, which the
// simulator lends for the length of one call into Python.
#pragma once

#include <cstdint>
#include <memory>

#include "base/result.hpp"
#include "base/time/utc_time.hpp"
#include "python/pyapi/class.hpp"
#include "sim/clock/simulation_time.hpp"
#include "sim/errors/simulator_error.hpp"
#include "sim/guard/owned_ref.hpp"

namespace orv::py::state {

using TimeHandle = std::unique_ptr<sim::RefHandle<sim::SimulationTime>>;

// The content of a SimulationClock: a handle on the lent time line and the current block.
struct ClockValue {
    TimeHandle time;
    std::uint64_t current_block = 0;

    ClockValue copy() const { return ClockValue{time->clone(), current_block}; }
    std::string debug() const;
};

extern PyClass simulation_clock_class;
extern PyClass simulation_time_class;

PyResult<PyObject*> new_simulation_clock(ClockValue clock);
PyResult<PyObject*> new_simulation_time(TimeHandle time);

// The clock value of an argument declared as a clock: an instance of SimulationClock (or a
// subclass), else the type error naming "SimulationClock" against `arg_name`. The result is a
// copy on the same loan.
PyResult<ClockValue> extract_simulation_clock(PyObject* o, const char* arg_name);

// The clock's current block, as current_block() reads it (inside its trace span).
std::uint64_t clock_current_block(const ClockValue& clock);
// The time of the clock's current block, as current_time() computes it (inside its trace span):
// before the first listed block, the first listed block's time.
PyResult<UtcTime> clock_current_time(const ClockValue& clock);

// A timezone-aware datetime in UTC (microseconds kept); OverflowError beyond Python's dates.
PyResult<PyObject*> utc_datetime(UtcTime t);

// The block current at a Unix timestamp in whole seconds: InvalidTimeStamp when the timestamp
// has no date in the years -262143 to 262142, UnderRangeBlockRetrieve before the first listed
// block.
Result<std::uint64_t, sim::SimulatorError> block_at_unix_timestamp(const sim::SimulationTime& time,
                                                                  std::int64_t timestamp);

}  // namespace orv::py::state
