"""Running a simulation from Python: run(), iteration and run_to_dict(), their agreement, metrics
checked by hand, conditions, the end of a run, run errors, interruption and the class surface."""

import datetime
import decimal
import json
import math
import signal

import pytest

import orv_sdk
from sim_support import (MARKET_DATA, POOL, START, START_BLOCK, agent, build, config, expect, market_data,  # noqa: F401
                         raised, steps, swap, use_market_data)

GENESIS = 1_438_269_973  # the time of block 0 on the 12-second clock


def block_time(block):
    return GENESIS + 12 * block


def rising_spot():
    """WETH/USDC from 2000 at START to 2600 at START + 1200 s, linear (extrapolated before)."""
    return [{"name": "WETH/USDC", "custom": {"timestamps": [START, START + 1200], "path": [2000, 2600]}}]


def price(t):
    return 2000 + 600 * (t - START) / 1200


def hodl_run(**kw):
    return build(config(seconds=1200, step=20, spot=rising_spot(),
                        agents=[agent("hodl", {"WETH": 2, "USDC": 100})], **kw))


def test_metrics_computed_by_hand():
    result = hodl_run().run_to_dict()
    expected_blocks = [START_BLOCK + k for k in range(0, 101, 20)]
    net = result["hodl.all.net_position"]
    assert net["block_timestamps"] == [block_time(b) for b in expected_blocks]
    # Two WETH at the interpolated spot plus 100 USDC (the numeraire).
    assert net["values"] == pytest.approx([2 * price(block_time(b)) + 100 for b in expected_blocks], rel=1e-12)
    assert net["values"][0] == pytest.approx(4093.0)  # START_BLOCK is 7 s before START: 2 * 1996.5 + 100
    spot = result['common.market_spot:{pair="WETH/USDC"}']["values"]
    assert spot == pytest.approx([price(block_time(b)) for b in expected_blocks], rel=1e-12)
    assert result['hodl.all.wallet_holdings:{token="WETH"}']["values"] == [2.0] * 6
    assert result['hodl.all.wallet_holdings:{token="USDC"}']["values"] == [100.0] * 6
    # The agent's total holding sums its net position and its (empty) position in the pool; its
    # fees over all protocols sum its fees in the pool.
    assert result["hodl.pool.net_position"]["values"] == [0.0] * 6
    assert result["hodl.all.total_holding"] == net
    assert result["hodl.all.total_fees"]["values"] == [0.0] * 6
    assert list(result) == list(hodl_run().run_to_dict())  # one order in every run


def test_each_agents_total_holding_sums_its_own_parts():
    # Per agent, the total holding is its wallet's net position plus its position in the pool
    # (outputs of every agent paired with the targets of every agent).
    mint = {"action_name": "mint", "protocol_id": "pool", "name": "raw_mint",
            "args": {"tick_lower": -203340, "tick_upper": -197340, "amount": "2000000000000000"}}
    doc = config(seconds=600, step=10, agents=[agent("lp", {"WETH": 50, "USDC": 100000}, at=START, actions=[mint]),
                                               agent("trader", {"WETH": 5, "USDC": 1000}, every=7, actions=[swap()]),
                                               agent("idle", {"USDC": 10})])
    result = build(doc).run_to_dict()
    for name in ("lp", "trader", "idle"):
        parts = zip(result[f"{name}.all.net_position"]["values"], result[f"{name}.pool.net_position"]["values"])
        assert result[f"{name}.all.total_holding"]["values"] == pytest.approx([a + b for a, b in parts], rel=1e-15)
        fees = result[f"{name}.pool.total_fees"]["values"]
        assert result[f"{name}.all.total_fees"]["values"] == pytest.approx(fees, rel=1e-15)
    assert result["lp.pool.net_position"]["values"][-1] > 0 and result["lp.pool.total_fees"]["values"][-1] > 0
    assert result["idle.all.total_holding"]["values"] == [10.0] * 6


def test_run_iteration_and_run_to_dict_agree():
    doc = config(seconds=600, step=10, agents=[agent("trader", {"WETH": 5, "USDC": 1000}, every=7, actions=[swap()]),
                                               agent("lp", {"WETH": 1, "USDC": 5000})])
    by_dict = build(doc, "yaml").run_to_dict()
    by_steps = {}
    for step in build(doc):
        for name, value in step.observables.items():
            entry = by_steps.setdefault(name, {"block_timestamps": [], "values": []})
            entry["block_timestamps"].append(int(step.time.timestamp()))
            entry["values"].append(float(value) if value is not None else math.nan)
    assert by_dict == by_steps and len(by_dict["trader.all.net_position"]["values"]) == 6
    # The trader's swaps changed its holdings; the run by run() ends in the same state.
    values = by_dict["trader.all.net_position"]["values"]
    assert values[0] != values[-1]
    ran = build(doc)
    assert ran.run() is None
    assert ran.run_to_dict() == {}


def test_conditions_decide_which_actions_run():
    # Both traders would swap 0.1 WETH at their one event; only the one whose condition holds
    # does (a swap at a spot equal to the pool's price loses the fee, so its value drops).
    traders = [agent("yes", {"WETH": 2, "USDC": 100}, at=START + 60,
                     actions=[swap(condition="yes.all.net_position > 1000")]),
               agent("no", {"WETH": 2, "USDC": 100}, at=START + 60,
                     actions=[swap(condition="no.all.net_position > 1000000")])]
    result = build(config(seconds=240, step=10, agents=traders)).run_to_dict()
    assert result["no.all.net_position"]["values"][-1] == 4100.0
    assert result["yes.all.net_position"]["values"][-1] < 4100.0


def test_the_end_of_a_run():
    s = hodl_run()
    assert s.run() is None and s.run() is None
    assert list(s) == []
    with pytest.raises(StopIteration):
        next(s)
    assert s.run_to_dict() == {}

    s = hodl_run()
    assert len(list(s)) == 6 and list(s) == []
    # An interval of 0 takes no observation step: the first next() runs the whole simulation.
    none = build(config(seconds=240, step=0, agents=[agent("hodl", {"WETH": 2, "USDC": 100})]))
    with pytest.raises(StopIteration):
        next(none)
    assert none.run_to_dict() == {}


def test_step_objects():
    step = next(iter(hodl_run(protocols={})))
    assert step.block == START_BLOCK
    assert step.time == datetime.datetime(2023, 11, 14, 22, 13, 13, tzinfo=datetime.timezone.utc)
    observed = step.observables
    assert observed == {"hodl.all.net_position": decimal.Decimal("4093"), "hodl.all.total_fees": decimal.Decimal("0"),
                        "hodl.all.total_holding": decimal.Decimal("4093")}
    assert all(type(v) is decimal.Decimal for v in observed.values())
    assert step.observables is not observed  # a new dict at every access
    assert repr(step) == str(step) == (
        "SingleStepObservables(block=21810835, time=2023-11-14T22:13:13Z, observables={"
        "'hodl.all.net_position': 4093.0000000000000000000, 'hodl.all.total_fees': 0, "
        "'hodl.all.total_holding': 4093.0000000000000000000})")
    cls = type(step)
    assert cls.__name__ == "SingleStepObservables" and cls.__doc__ == "mirror of [`simulator::SingleStepObservables`]"
    expect(cls, "TypeError", "No constructor defined for SingleStepObservables")
    quiet = build(config(seconds=120, collect_all_observables=False))
    assert repr(next(iter(quiet))).endswith("observables={})")


def test_simulator_surface():
    s = build(config(seconds=120))
    expect(orv_sdk.Simulator, "TypeError", "No constructor defined for Simulator")
    assert orv_sdk.Simulator.__doc__ is None and orv_sdk.Simulator.__text_signature__ is None
    assert orv_sdk.Simulator.run.__text_signature__ == "($self)"
    assert orv_sdk.Simulator.run.__doc__ == "Will run all events of the simulation"
    assert iter(s) is s
    assert s.list_protocols() == ["pool"]
    assert build(config(seconds=120, spot="none", protocols={}, mandatory_tokens=[])).list_protocols() == []
    assert s.get_py_protocol("nothing") is None
    expect(lambda: s.get_py_protocol("pool"), "orv_sdk.DownCastProtocolError",
           "Can't downcast protocol: protocol is not a python protocol ?")
    assert str(expect(lambda: s.get_py_protocol("0x12"), "orv_sdk.ParseError")).startswith("Parsing error: ")
    expect(lambda: s.get_py_protocol(5), "TypeError")
    # collect_observables is declared only: its arguments are converted, then it stops.
    expect(lambda: s.collect_observables("abc", 0), "TypeError", "argument '_metrics': Can't extract `str` to `Vec`")
    exc = raised(s.collect_observables, [], 0)
    assert not isinstance(exc, Exception) and str(exc) == "not implemented"


def historical_run(fail_after):
    """A 200,000-block run priced by recorded pool rates; with `fail_after` 2 the rate queries made
    while the simulator is built succeed and those of the run fail."""
    data = dict(MARKET_DATA, rates={POOL: [[START_BLOCK - 1, START - 19, 2000.0]]}, rates_fail_after=fail_after)
    use_market_data(data)
    doc = config(seconds=12 * 200_000, step=50_000, spot=[{"name": "WETH/USDC", "historical": {}}],
                 agents=[agent("trader", {"WETH": 5, "USDC": 1000}, every=50_000, actions=[swap()])])
    return build(doc)


def test_run_errors_by_way_of_running():
    text = "Error running simulator: "
    s = historical_run(2)
    exc = expect(s.run, "orv_sdk.SimulatorError")
    assert str(exc).startswith(text) and "pool rates are unavailable" in str(exc)
    it = historical_run(2)
    seen = []

    def iterate():
        for step in it:
            seen.append(step.block)

    expect(iterate, "orv_sdk.SimulatorError", str(exc))
    assert seen and seen[0] == START_BLOCK
    # A retry takes the failed block again (and fails again the same way).
    expect(it.run, "orv_sdk.SimulatorError", str(exc))
    exc = expect(historical_run(2).run_to_dict, "orv_sdk.SimulatorRunError")
    assert str(exc).startswith("Error when running simulator: ") and "pool rates are unavailable" in str(exc)
    assert len(historical_run(100).run_to_dict()["trader.all.net_position"]["values"]) == 5


def test_a_long_run_answers_ctrl_c():
    # One request at every block of a year: far longer than the moment the interrupt comes.
    s = build(config(seconds=12 * 2_600_000, step=None,
                     agents=[agent("busy", {"WETH": 1000, "USDC": 1000}, every=1, actions=[swap(amount="1000")])]))
    # The run keeps the interpreter lock, so no Python thread can interrupt it: the kernel does,
    # by a timer signal whose handler raises as Ctrl-C does.
    previous = signal.signal(signal.SIGALRM, signal.default_int_handler)
    signal.setitimer(signal.ITIMER_REAL, 0.3)
    try:
        with pytest.raises(KeyboardInterrupt):
            s.run()
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, previous)
    # The run stopped between two blocks and goes on from there when asked.
    more = next(iter(s), None)
    assert more is None or more.block > START_BLOCK
