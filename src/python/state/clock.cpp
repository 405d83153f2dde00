// SimulationClock and SimulationTime. Each method that reads the time line takes the loan's
// shared lock for one lookup and gives it back before any Python object is built.

#include "python/state/clock.hpp"

#include <datetime.h>

#include <limits>

#include "python/state/support.hpp"
#include "sim/clock/clock.hpp"
#include "sim/errors/debug.hpp"

namespace orv::py::state {

namespace {

// The trace target recorded by every MethodTrace in this file.
constexpr std::string_view kTarget = "orv_sdk::simulation_clock";

// Block counts beyond this (a block number on the simulated provider, the distance beyond the
// last listed block otherwise) are outside the time arithmetic: such a block has no time.
constexpr std::uint64_t kMaxBlockSpan = 2147483647;

// The native record behind a SimulationTime object: a handle to the time-line loan.
struct TimeValue {
    TimeHandle time;
};

// Imports the datetime C API on first use. A failed import leaves PyDateTimeAPI null with a Python
// exception set.
bool datetime_api() {
    if (!PyDateTimeAPI) PyDateTime_IMPORT;
    return PyDateTimeAPI != nullptr;
}

// ---------------------------------------------------------------------------------------------
// Time values at the Python boundary: aware datetimes in UTC, int timestamps, timedeltas

PyResult<PyObject*> py_timedelta(TimeDelta d) {
    if (!datetime_api()) return PythonErrorPending{};
    // Nanoseconds are truncated toward zero to microseconds. A negative remainder is then borrowed
    // from the day count, because timedelta keeps seconds and microseconds non-negative. For
    // example, -1.5 s gives micros -1,500,000, which becomes days -1 and rest 86,398,500,000, that
    // is timedelta(days=-1, seconds=86398, microseconds=500000).
    const __int128 micros = d.total_nanos() / 1000;
    __int128 days = micros / 86400000000;
    __int128 rest = micros % 86400000000;
    if (rest < 0) {
        rest += 86400000000;
        --days;
    }
    // This is the same day range that Python's timedelta accepts. Checking it here raises
    // OverflowError instead of truncating in the int casts.
    if (days < -999999999 || days > 999999999) {
        PyErr_SetString(PyExc_OverflowError, "days value out of range");
        return PythonErrorPending{};
    }
    return checked(PyDelta_FromDSU(static_cast<int>(days), static_cast<int>(rest / 1000000),
                                   static_cast<int>(rest % 1000000)));
}

// The argument "time": an aware datetime in UTC.
PyResult<UtcTime> to_utc_time(PyObject* o) { return convert_arg(o, "time", to_utc_datetime); }

// ---------------------------------------------------------------------------------------------
// Lookups on the time line

// The time of a block. With `fallback`, a block before the first listed one has the first
// listed block's time (current_time, start_time); without, that is UnderRangeBlockRetrieve.
Result<UtcTime, sim::SimulatorError> time_of_block(const sim::SimulationTime& time, std::uint64_t block,
                                                   bool fallback) {
    // Without a fetched block cache, the block number itself counts as the span.
    std::uint64_t span = block;
    if (const auto* fetched = std::get_if<sim::LedraBlockProvider>(&time.block_provider);
        fetched && !fetched->cache.empty()) {
        // The first cached block bounds the range from below. The fallback only applies here, not
        // to blocks beyond the end.
        if (block < fetched->cache.front().number) {
            if (fallback) return fetched->cache.front().timestamp;
            return Unexpected(sim::make_under_range_error());
        }
        const std::uint64_t last = fetched->cache.back().number;
        // If the cache ends at block 100, block 150 gives a span of 50. A block inside the cache
        // gives 0.
        span = block > last ? block - last : 0;
    }
    if (span > kMaxBlockSpan) {
        return Unexpected(sim::make_generic_error("block " + std::to_string(block) +
                                                  " has no time: it lies more than 2147483647 blocks beyond the "
                                                  "last block of known time"));
    }
    return sim::timestamp_at(time, block);
}

std::string utc_debug(UtcTime t) { return t.to_rfc3339(); }
std::string u64_debug(std::uint64_t v) { return std::to_string(v); }
std::string optional_u64_debug(std::optional<std::uint64_t> v) {
    return v ? "Some(" + std::to_string(*v) + ")" : "None";
}

// The trace is opened before the loan is read, so a failed loan read is recorded too. The outcome
// text is only built when the trace asks for it.
template <class T, class Read, class Render>
PyResult<T> traced_read(std::string_view method, const sim::RefHandle<sim::SimulationTime>& handle, Read&& read,
                        Render&& render) {
    MethodTrace trace(kTarget, method);
    // The loan's lock is held only while this lambda runs. It is released before the outcome is
    // traced and returned to a caller that builds Python objects.
    PyResult<T> outcome = [&]() -> PyResult<T> {
        auto time = ORV_TRY(read_loan(handle));
        return read(*time);
    }();
    trace.result([&] { return outcome_debug(outcome, render); });
    return outcome;
}

PyResult<std::uint64_t> start_block_of(const sim::RefHandle<sim::SimulationTime>& handle) {
    return traced_read<std::uint64_t>(
        "start_block", handle, [](const sim::SimulationTime& t) -> PyResult<std::uint64_t> { return t.start_block; },
        u64_debug);
}

PyResult<std::optional<std::uint64_t>> stop_block_of(const sim::RefHandle<sim::SimulationTime>& handle) {
    return traced_read<std::optional<std::uint64_t>>(
        "stop_block", handle,
        [](const sim::SimulationTime& t) -> PyResult<std::optional<std::uint64_t>> { return t.stop_block; },
        optional_u64_debug);
}

// With the fallback, a start block before the first listed block reports the first listed block's
// time instead of failing.
PyResult<UtcTime> start_time_of(const sim::SimulationTime& t) {
    auto start = time_of_block(t, t.start_block, true);
    if (!start) return core_error(start.error());
    return *start;
}

// ---------------------------------------------------------------------------------------------
// SimulationClock

using Args = PyObject* const*;

// The type check comes before the cast, so a wrong `self` raises instead of being read as a
// ClockValue.
PyResult<const ClockValue*> clock_of(PyObject* self) {
    ORV_TRY_VOID(check_instance(self, simulation_clock_class));
    return &instance_of<ClockValue>(self)->value;
}

PyObject* clock_current_block_method(PyObject* self, PyObject*) {
    return call_boundary([&]() -> PyResult<PyObject*> {
        const ClockValue* clock = ORV_TRY(clock_of(self));
        return checked(PyLong_FromUnsignedLongLong(clock_current_block(*clock)));
    });
}

PyObject* clock_previous_observable_block(PyObject* self, PyObject*) {
    return call_boundary([&]() -> PyResult<PyObject*> {
        const ClockValue* clock = ORV_TRY(clock_of(self));
        MethodTrace trace(kTarget, "previous_observable_block");
        // Saturates at zero: block 10 gives 9, and block 0 gives 0.
        const std::uint64_t block = clock->current_block == 0 ? 0 : clock->current_block - 1;
        trace.result([&] { return std::to_string(block); });
        return checked(PyLong_FromUnsignedLongLong(block));
    });
}

PyObject* clock_current_time_method(PyObject* self, PyObject*) {
    return call_boundary([&]() -> PyResult<PyObject*> {
        const ClockValue* clock = ORV_TRY(clock_of(self));
        const UtcTime t = ORV_TRY(clock_current_time(*clock));
        return py_datetime(t);
    });
}

PyObject* clock_elapsed_time(PyObject* self, PyObject*) {
    return call_boundary([&]() -> PyResult<PyObject*> {
        const ClockValue* clock = ORV_TRY(clock_of(self));
        MethodTrace trace(kTarget, "elapsed_time");
        // The current time and the start time are read under two separate loans, one after the
        // other. The current-time read also records its own trace.
        PyResult<TimeDelta> elapsed = [&]() -> PyResult<TimeDelta> {
            const UtcTime now = ORV_TRY(clock_current_time(*clock));
            auto time = ORV_TRY(read_loan(*clock->time));
            const UtcTime start = ORV_TRY(start_time_of(*time));
            return now - start;
        }();
        trace.result([&] {
            return outcome_debug(elapsed, [](const TimeDelta& d) { return sim::debug_f64(static_cast<double>(d.total_nanos()) / 1e9) + "s"; });
        });
        // The elapsed value is traced before conversion, so an OverflowError from py_timedelta
        // does not appear in the trace.
        return py_timedelta(ORV_TRY(std::move(elapsed)));
    });
}

PyObject* clock_simulation_time(PyObject* self, PyObject*) {
    return call_boundary([&]() -> PyResult<PyObject*> {
        const ClockValue* clock = ORV_TRY(clock_of(self));
        MethodTrace trace(kTarget, "py_simulation_time");
        trace.result([] { return std::string("SimulationTime"); });
        // The new SimulationTime holds a clone of the clock's handle and reads through the same
        // loan.
        return new_simulation_time(clock->time->clone());
    });
}

PyObject* clock_repr(PyObject* self) {
    return call_boundary([&]() -> PyResult<PyObject*> {
        const ClockValue* clock = ORV_TRY(clock_of(self));
        return checked(new_str("SimulationClock { current_block: " + std::to_string(clock->current_block) + " }"));
    });
}

ClassSpec describe_clock() {
    return ClassSpec{
        .name = "SimulationClock",
        .doc = "mirror of [`simulator::SimulationClock`]",
        .basicsize = sizeof(Instance<ClockValue>),
        .slots = {{Py_tp_dealloc, reinterpret_cast<void*>(dealloc_instance<ClockValue>)},
                  {Py_tp_repr, reinterpret_cast<void*>(clock_repr)}},
        .methods = {{"elapsed_time", as_cfunction(clock_elapsed_time), METH_NOARGS, ""},
                    {"current_block", as_cfunction(clock_current_block_method), METH_NOARGS, ""},
                    {"previous_observable_block", as_cfunction(clock_previous_observable_block), METH_NOARGS, ""},
                    {"current_time", as_cfunction(clock_current_time_method), METH_NOARGS, ""},
                    {"simulation_time", as_cfunction(clock_simulation_time), METH_NOARGS, ""}},
    };
}

// ---------------------------------------------------------------------------------------------
// SimulationTime

// A method that reads the time line once: its span, the lookup under the loan's shared lock,
// the event recording the outcome; the Python result is built afterwards.
template <class T, class Lookup, class Render, class ToPy>
PyObject* time_method(PyObject* self, std::string_view name, Lookup&& lookup, Render&& render, ToPy&& to_py) {
    return call_boundary([&]() -> PyResult<PyObject*> {
        // The type check on `self` happens before any lookup. The Python result is built only
        // after traced_read has released the lock.
        auto value = ORV_TRY(Shared<TimeValue>::take(self, simulation_time_class));
        const T result = ORV_TRY(traced_read<T>(name, *value->time, lookup, render));
        return to_py(result);
    });
}

PyResult<PyObject*> py_u64(std::uint64_t v) { return checked(PyLong_FromUnsignedLongLong(v)); }
PyResult<PyObject*> py_opt_u64(std::optional<std::uint64_t> v) { return checked(py_optional_u64(v)); }
PyResult<PyObject*> py_opt_datetime(std::optional<UtcTime> t) {
    if (!t) Py_RETURN_NONE;
    return py_datetime(*t);
}
std::string optional_utc_debug(std::optional<UtcTime> t) { return t ? "Some(" + t->to_rfc3339() + ")" : "None"; }

PyObject* time_start_block(PyObject* self, PyObject*) {
    return call_boundary([&]() -> PyResult<PyObject*> {
        auto value = ORV_TRY(Shared<TimeValue>::take(self, simulation_time_class));
        return py_u64(ORV_TRY(start_block_of(*value->time)));
    });
}

PyObject* time_stop_block(PyObject* self, PyObject*) {
    return call_boundary([&]() -> PyResult<PyObject*> {
        auto value = ORV_TRY(Shared<TimeValue>::take(self, simulation_time_class));
        return py_opt_u64(ORV_TRY(stop_block_of(*value->time)));
    });
}

PyObject* time_start_time(PyObject* self, PyObject*) {
    // start_time_of already has the lookup shape, so it is passed directly.
    return time_method<UtcTime>(self, "start_time", start_time_of, utc_debug, py_datetime);
}

PyObject* time_first_block(PyObject* self, PyObject*) {
    return time_method<std::optional<std::uint64_t>>(
        self, "first_block",
        [](const sim::SimulationTime& t) -> PyResult<std::optional<std::uint64_t>> {
            // Every provider kind answers through its own try_first_fetched_block, so the result
            // may be None.
            return std::visit([](const auto& p) { return p.try_first_fetched_block(); }, t.block_provider);
        },
        optional_u64_debug, py_opt_u64);
}

PyObject* time_first_time(PyObject* self, PyObject*) {
    return time_method<std::optional<UtcTime>>(
        self, "first_time",
        [](const sim::SimulationTime& t) -> PyResult<std::optional<UtcTime>> {
            // An empty fetched cache gives None here instead of asking the time line for a first
            // time.
            if (const auto* fetched = std::get_if<sim::LedraBlockProvider>(&t.block_provider);
                fetched && fetched->cache.empty())
                return std::optional<UtcTime>();
            return std::optional<UtcTime>(t.first_time());
        },
        optional_utc_debug, py_opt_datetime);
}

PyObject* time_block_at(PyObject* self, Args args, Py_ssize_t nargs, PyObject* kwnames) {
    return call_boundary([&]() -> PyResult<PyObject*> {
        PyObject* values[1];
        ORV_TRY_VOID(parse_fast_args({"SimulationTime.block_at", {"time"}, 1}, args, nargs, kwnames, values));
        auto value = ORV_TRY(Shared<TimeValue>::take(self, simulation_time_class));
        // The datetime is converted before the loan is read, so a bad argument raises without
        // taking the lock.
        const UtcTime at = ORV_TRY(to_utc_time(values[0]));
        const std::uint64_t block = ORV_TRY(traced_read<std::uint64_t>(
            "block_at", *value->time,
            [&](const sim::SimulationTime& t) -> PyResult<std::uint64_t> {
                auto b = sim::block_at_timestamp(t, at);
                if (!b) return core_error(b.error());
                return *b;
            },
            u64_debug));
        return py_u64(block);
    });
}

template <class Arg, PyResult<Arg> (*Convert)(PyObject*), class Lookup, class Render, class ToPy>
PyObject* time_method_1(PyObject* self, Args args, Py_ssize_t nargs, PyObject* kwnames, const char* function,
                        const char* param, std::string_view name, Lookup&& lookup, Render&& render, ToPy&& to_py) {
    return call_boundary([&]() -> PyResult<PyObject*> {
        PyObject* values[1];
        ORV_TRY_VOID(parse_fast_args({function, {param}, 1}, args, nargs, kwnames, values));
        auto value = ORV_TRY(Shared<TimeValue>::take(self, simulation_time_class));
        const Arg arg = ORV_TRY(convert_arg(values[0], param, Convert));
        using T = typename decltype(lookup(std::declval<const sim::SimulationTime&>(), arg))::value_type;
        const T result = ORV_TRY(traced_read<T>(
            name, *value->time, [&](const sim::SimulationTime& t) { return lookup(t, arg); }, render));
        return to_py(result);
    });
}

PyObject* time_block_at_timestamp(PyObject* self, Args args, Py_ssize_t nargs, PyObject* kwnames) {
    return time_method_1<std::int64_t, to_i64>(
        self, args, nargs, kwnames, "SimulationTime.block_at_timestamp", "timestamp", "block_at_timestamp",
        [](const sim::SimulationTime& t, std::int64_t ts) -> PyResult<std::uint64_t> {
            auto b = block_at_unix_timestamp(t, ts);
            if (!b) return core_error(b.error());
            return *b;
        },
        u64_debug, py_u64);
}

// There is no fallback, so a block before the first listed one raises the under-range error.
PyResult<UtcTime> listed_time(const sim::SimulationTime& t, std::uint64_t block) {
    auto at = time_of_block(t, block, false);
    if (!at) return core_error(at.error());
    return *at;
}

PyObject* time_time_at(PyObject* self, Args args, Py_ssize_t nargs, PyObject* kwnames) {
    return time_method_1<std::uint64_t, to_u64>(self, args, nargs, kwnames, "SimulationTime.time_at", "block",
                                                "time_at", listed_time, utc_debug, py_datetime);
}

PyObject* time_timestamp_at(PyObject* self, Args args, Py_ssize_t nargs, PyObject* kwnames) {
    return time_method_1<std::uint64_t, to_u64>(
        self, args, nargs, kwnames, "SimulationTime.timestamp_at", "block", "timestamp_at", listed_time, utc_debug,
        [](UtcTime t) { return checked(PyLong_FromLongLong(t.secs)); });
}

// A clock at any block on the same loan; reads nothing, so it works after the loan ended.
PyObject* time_clock_at(PyObject* self, Args args, Py_ssize_t nargs, PyObject* kwnames) {
    return call_boundary([&]() -> PyResult<PyObject*> {
        PyObject* values[1];
        ORV_TRY_VOID(parse_fast_args({"SimulationTime.clock_at", {"block"}, 1}, args, nargs, kwnames, values));
        auto value = ORV_TRY(Shared<TimeValue>::take(self, simulation_time_class));
        // The block is not checked against the time line. A clock beyond the range only fails
        // later, when its time is read.
        const std::uint64_t block = ORV_TRY(convert_arg(values[0], "block", to_u64));
        MethodTrace trace(kTarget, "clock_at");
        trace.result([&] { return "SimulationClock { current_block: " + std::to_string(block) + " }"; });
        return new_simulation_clock(ClockValue{value->time->clone(), block});
    });
}

PyObject* time_repr(PyObject* self) {
    return call_boundary([&]() -> PyResult<PyObject*> {
        auto value = ORV_TRY(Shared<TimeValue>::take(self, simulation_time_class));
        // Each of the two reads takes and releases the loan on its own and records its own trace.
        const std::uint64_t start = ORV_TRY(start_block_of(*value->time));
        const auto stop = ORV_TRY(stop_block_of(*value->time));
        return checked(new_str("SimulationTime { start_block: " + std::to_string(start) +
                               ", stop_block: " + optional_u64_debug(stop) + " }"));
    });
}

constexpr int kArgs = METH_FASTCALL | METH_KEYWORDS;

ClassSpec describe_time() {
    return ClassSpec{
        .name = "SimulationTime",
        .doc = "mirror of [`simulator::SimulationClock`]",
        .basicsize = sizeof(Instance<TimeValue>),
        .slots = {{Py_tp_dealloc, reinterpret_cast<void*>(dealloc_instance<TimeValue>)},
                  {Py_tp_repr, reinterpret_cast<void*>(time_repr)}},
        .methods = {{"start_block", as_cfunction(time_start_block), METH_NOARGS, ""},
                    {"start_time", as_cfunction(time_start_time), METH_NOARGS, ""},
                    {"stop_block", as_cfunction(time_stop_block), METH_NOARGS, ""},
                    {"block_at", as_cfunction(time_block_at), kArgs, "time"},
                    {"block_at_timestamp", as_cfunction(time_block_at_timestamp), kArgs, "timestamp"},
                    {"first_block", as_cfunction(time_first_block), METH_NOARGS, ""},
                    {"first_time", as_cfunction(time_first_time), METH_NOARGS, ""},
                    {"time_at", as_cfunction(time_time_at), kArgs, "block"},
                    {"timestamp_at", as_cfunction(time_timestamp_at), kArgs, "block"},
                    {"clock_at", as_cfunction(time_clock_at), kArgs, "block"}},
    };
}

}  // namespace

// Each class is built from its spec function.
PyClass simulation_clock_class{describe_clock};
PyClass simulation_time_class{describe_time};

std::string ClockValue::debug() const {
    return "SimulationClock { current_block: " + std::to_string(current_block) + " }";
}

PyResult<PyObject*> new_simulation_clock(ClockValue clock) {
    return new_instance(simulation_clock_class, std::move(clock));
}

PyResult<PyObject*> new_simulation_time(TimeHandle time) {
    return new_instance(simulation_time_class, TimeValue{std::move(time)});
}

// The type check names `arg_name` in its error. The stored value is then returned through copy().
PyResult<ClockValue> extract_simulation_clock(PyObject* o, const char* arg_name) {
    ORV_TRY_VOID(check_instance(o, simulation_clock_class, arg_name));
    return instance_of<ClockValue>(o)->value.copy();
}

std::uint64_t clock_current_block(const ClockValue& clock) {
    // No loan is read, so this works after the loan has ended.
    MethodTrace trace(kTarget, "current_block");
    trace.result([&] { return std::to_string(clock.current_block); });
    return clock.current_block;
}

PyResult<UtcTime> clock_current_time(const ClockValue& clock) {
    return traced_read<UtcTime>(
        "current_time", *clock.time,
        [&](const sim::SimulationTime& t) -> PyResult<UtcTime> {
            // With the fallback, a clock before the first listed block reports that block's time.
            auto at = time_of_block(t, clock.current_block, true);
            if (!at) return core_error(at.error());
            return *at;
        },
        utc_debug);
}

Result<std::uint64_t, sim::SimulatorError> block_at_unix_timestamp(const sim::SimulationTime& time,
                                                                  std::int64_t timestamp) {
    static constexpr std::int64_t kFirstDay = days_from_civil(-262143, 1, 1);
    static constexpr std::int64_t kLastDay = days_from_civil(262142, 12, 31);
    // Floor division, including for negative timestamps: -1 gives day -1, -86400 gives day -1, and
    // -86401 gives day -2.
    const std::int64_t day = timestamp >= 0 ? timestamp / 86400 : -((-(timestamp + 1)) / 86400) - 1;
    // Timestamps whose day falls outside the two bounds above are rejected as invalid timestamps
    // before any lookup.
    if (day < kFirstDay || day > kLastDay) return Unexpected(sim::SimulatorError::invalid_timestamp(timestamp));
    return sim::block_at_timestamp(time, UtcTime{timestamp, 0});
}

// An exported wrapper over py_datetime for code outside this file.
PyResult<PyObject*> utc_datetime(UtcTime t) { return py_datetime(t); }

}  // namespace orv::py::state
