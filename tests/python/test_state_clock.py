"""SimulationClock and SimulationTime, lent to a callable the way the simulator lends them."""

from datetime import datetime, timedelta, timezone

import pytest

import orv_sdk
from state_support import GUARD_DROPPED, expect
from test_module import run_python

Fixture = orv_sdk.test_common._StateFixture

GENESIS = datetime(2015, 7, 30, 15, 26, 13, tzinfo=timezone.utc)
GENESIS_TS = 1438269973
UNDER_RANGE = "Error running simulator: Cannot retrieve block info before first known block"


def lent_clock(fixture=None, block=None):
    """A clock and its time, kept after the lending call (so their loans have ended)."""
    return (fixture or Fixture()).ref(lambda clock, state: clock, block=block)


def during(fixture, fn, block=None):
    """fn(clock, time) while the loan is open."""
    return fixture.ref(lambda clock, state: fn(clock, clock.simulation_time()), block=block)


def test_simulated_time_line():
    def check(clock, time):
        assert clock.current_block() == 0 and clock.previous_observable_block() == 0
        assert clock.current_time() == GENESIS and clock.elapsed_time() == timedelta(0)
        assert time.first_block() == 0 and time.first_time() == GENESIS
        assert time.time_at(0) == GENESIS and time.time_at(1) == GENESIS + timedelta(seconds=12)
        assert time.timestamp_at(0) == GENESIS_TS
        assert time.block_at(GENESIS + timedelta(seconds=11.999)) == 0
        assert time.block_at(GENESIS + timedelta(seconds=12)) == 1
        assert time.block_at(GENESIS - timedelta(days=400)) == 0
        assert time.block_at_timestamp(GENESIS_TS + 24) == 2
        assert time.block_at_timestamp(-10**10) == 0
        later = time.clock_at(10)
        assert later.current_block() == 10 and later.previous_observable_block() == 9
        assert later.elapsed_time() == timedelta(seconds=120)
        assert time.clock_at(10**6).current_block() == 10**6  # no check against the stop block
        assert (time.start_block(), time.stop_block()) == (0, None)
        assert repr(time) == "SimulationTime { start_block: 0, stop_block: None }"
        assert repr(clock) == "SimulationClock { current_block: 0 }"

    during(Fixture(), check)


def test_start_and_stop_blocks():
    fixture = Fixture(start_block=100, stop_block=250)

    def check(clock, time):
        assert repr(time) == "SimulationTime { start_block: 100, stop_block: Some(250) }"
        assert (time.start_block(), time.stop_block()) == (100, 250)
        assert time.start_time() == GENESIS + timedelta(seconds=1200)
        assert clock.current_block() == 100 and clock.elapsed_time() == timedelta(0)
        assert time.clock_at(90).elapsed_time() == timedelta(seconds=-120)

    during(fixture, check)


BLOCKS = [(1000, GENESIS_TS + 100), (1001, GENESIS_TS + 113), (1003, GENESIS_TS + 140)]


def test_fetched_time_line():
    fixture = Fixture(blocks=BLOCKS, start_block=999)

    def check(clock, time):
        assert time.first_block() == 1000
        first = datetime.fromtimestamp(GENESIS_TS + 100, timezone.utc)
        assert time.first_time() == first
        assert time.time_at(1001) == datetime.fromtimestamp(GENESIS_TS + 113, timezone.utc)
        assert time.timestamp_at(1005) == GENESIS_TS + 140 + 24
        # Before the first listed block only the clock's time and the start time fall back.
        expect(lambda: time.time_at(999), "orv_sdk.SimulatorError", UNDER_RANGE)
        expect(lambda: time.timestamp_at(999), "orv_sdk.SimulatorError", UNDER_RANGE)
        assert clock.current_block() == 999 and clock.current_time() == first
        assert time.start_time() == first
        assert time.block_at_timestamp(GENESIS_TS + 105) == 1000
        assert time.block_at(datetime.fromtimestamp(GENESIS_TS + 113, timezone.utc)) == 1001
        assert time.block_at_timestamp(GENESIS_TS + 140 + 30) == 1005
        expect(lambda: time.block_at_timestamp(GENESIS_TS), "orv_sdk.SimulatorError", UNDER_RANGE)

    during(fixture, check)


def test_empty_fetched_list_behaves_as_simulated():
    def check(clock, time):
        assert time.first_block() is None and time.first_time() is None
        assert time.time_at(5) == GENESIS + timedelta(seconds=60)
        assert time.block_at_timestamp(GENESIS_TS + 60) == 5

    during(Fixture(blocks=[]), check)


def test_argument_refusals():
    def check(clock, time):
        exc = expect(lambda: time.block_at(datetime(2020, 1, 1)), "TypeError",
                     "argument 'time': expected a datetime with non-None tzinfo")
        assert exc.__cause__ is not None
        expect(lambda: time.block_at(datetime(2020, 1, 1, tzinfo=timezone(timedelta(hours=1)))), "ValueError",
               "expected datetime.timezone.utc")
        assert time.block_at(datetime(2020, 1, 1, tzinfo=timezone(timedelta(0)))) > 0
        expect(lambda: time.block_at(GENESIS_TS), "TypeError",
               "argument 'time': 'int' object cannot be converted to 'PyDateTime'")
        expect(lambda: time.block_at_timestamp(10**15), "orv_sdk.SimulatorError",
               "Error running simulator: Invalid timestamp: 1000000000000000")
        expect(lambda: time.block_at_timestamp(2**63), "OverflowError")
        expect(lambda: time.time_at(-1), "OverflowError")
        exc = expect(lambda: time.time_at("1"), "TypeError")
        assert str(exc).startswith("argument 'block': ")
        expect(lambda: time.time_at(), "TypeError",
               "SimulationTime.time_at() missing 1 required positional argument: 'block'")
        assert time.time_at(block=1) == GENESIS + timedelta(seconds=12)

    during(Fixture(), check)


def test_blocks_too_far_for_the_time_arithmetic():
    def check(clock, time):
        assert time.time_at(2**31 - 1) == GENESIS + timedelta(seconds=12 * (2**31 - 1))
        exc = expect(lambda: time.time_at(2**31), "orv_sdk.SimulatorError")
        assert "2147483648" in str(exc)
        expect(lambda: time.clock_at(2**40).current_time(), "orv_sdk.SimulatorError")

    during(Fixture(), check)


def test_kept_clock_and_time_after_the_loan():
    clock = lent_clock(block=7)
    assert clock.current_block() == 7 and clock.previous_observable_block() == 6
    assert repr(clock) == "SimulationClock { current_block: 7 }"
    for read in (clock.current_time, clock.elapsed_time):
        expect(read, "orv_sdk.GuardDroppedError", GUARD_DROPPED)
    time = clock.simulation_time()
    later = time.clock_at(9)
    assert later.current_block() == 9
    reads = [time.start_block, time.stop_block, time.start_time, time.first_block, time.first_time,
             lambda: time.block_at(GENESIS), lambda: time.block_at_timestamp(GENESIS_TS), lambda: time.time_at(1),
             lambda: time.timestamp_at(1), lambda: repr(time), later.current_time]
    for read in reads:
        expect(read, "orv_sdk.GuardDroppedError", GUARD_DROPPED)
    # A failure before the read keeps its own error.
    expect(lambda: time.block_at(datetime(2020, 1, 1)), "TypeError")


def test_time_lent_to_a_factory_build_ends_with_it():
    time = Fixture(start_block=3).build(lambda time, builder: (time, time.start_block()))
    assert time[1] == 3
    expect(time[0].start_block, "orv_sdk.GuardDroppedError", GUARD_DROPPED)


def test_class_descriptions():
    for cls in (orv_sdk.SimulationClock, orv_sdk.SimulationTime):
        assert cls.__doc__ == "mirror of [`simulator::SimulationClock`]"
        assert cls.__module__ == "orv_sdk"
        expect(cls, "TypeError", "No constructor defined for " + cls.__name__)
        expect(lambda: type("Sub", (cls,), {}), "TypeError")
    assert orv_sdk.SimulationTime.block_at.__text_signature__ == "($self, time)"
    assert orv_sdk.SimulationClock.elapsed_time.__text_signature__ == "($self)"


TRACED = """
import orv_sdk
orv_sdk.activate_log()
f = orv_sdk.test_common._StateFixture()
def calls(clock, state):
    clock.simulation_time().time_at(3)
    clock.elapsed_time()
    state.get_wallet("0x" + "ab" * 20)
f.ref(calls)
"""


def test_methods_trace_their_outcome_in_their_span():
    result = run_python(TRACED, NATIVE_LOG="orv_sdk=trace", NO_COLOR="1")
    assert result.returncode == 0, result.stderr
    lines = [line.split(" ", 1)[1] for line in result.stdout.splitlines()[1:]]
    assert lines == [
        "TRACE py_simulation_time: orv_sdk::simulation_clock: return=SimulationTime",
        "TRACE time_at: orv_sdk::simulation_clock: return=Ok(2015-07-30T15:26:49Z)",
        "TRACE elapsed_time:current_time: orv_sdk::simulation_clock: return=Ok(2015-07-30T15:26:13Z)",
        "TRACE elapsed_time: orv_sdk::simulation_clock: return=Ok(0.0s)",
        "TRACE get_wallet: orv_sdk::shared_state::ref: return=Ok(None)",
    ]
