"""Snapshots and copies of simulations that hold Python-written parts: a Python protocol and a
Python generator (their objects travel as dill bytes) beside the native pool and its agents."""

import copy
import json

import orv_sdk
from orv_sdk import Simulator
from bindings_support import FailsOnce, Counter, Factory, Ticker, build, config, market_data  # noqa: F401
from state_support import kind, raised

SWAPPER = {"name": "swapper", "wallet": {"WETH": 10, "USDC": 30000}, "strategy": {"continuous_events": [{
    "name": "swap", "block_number": 21_810_835, "frequency": 7,
    "actions": [{"action_name": "swap", "protocol_id": "pool", "name": "raw_swap",
                 "args": {"zero_for_one": True, "amount_specified": "10000000000000000"}},
                {"action_name": "add", "protocol_id": "counter", "by": 5}]}]}}


def simulation():
    return build(config({}, agents=[SWAPPER], seconds=1200), Factory([Counter()], [Ticker(every=4)]))


def native_state(simulator):
    """The snapshot with the Python objects' dill bytes left out: pickling an object that was
    itself unpickled need not give the same bytes (the objects are compared by what they hold)."""
    inner = json.loads(simulator.to_json())["inner"]
    for g in inner["generators"]:
        g.get("TxGeneratorBinding", {}).pop("inner", None)
    for p in inner["shared_state"]["protocols"].values():
        p.get("ProtocolBinding", {}).pop("inner", None)
    return inner


def steps(simulator, n=10**9):
    out = []
    for _ in range(n):
        step = next(simulator, None)
        if step is None:
            break
        out.append((step.block, step.observables))
    return out


def test_python_parts_travel_in_the_snapshot_and_the_run_continues_as_one():
    one = simulation()
    steps(one, 3)
    text = one.to_json()
    inner = json.loads(text)["inner"]
    assert sorted(next(iter(g)) for g in inner["generators"]) == ["CoreObservables", "TxGeneratorBinding"]
    protocols = inner["shared_state"]["protocols"]
    assert next(iter(protocols["counter"])) == "ProtocolBinding"
    assert protocols["counter"]["ProtocolBinding"]["id"] == "counter"

    restored = Simulator.from_json(text)
    assert native_state(restored) == native_state(one)
    # The restored objects are new ones, holding what the originals held at the snapshot.
    counter, again = one.get_py_protocol("counter"), restored.get_py_protocol("counter")
    assert again is not counter and again.count == counter.count > 0
    later = steps(one)
    assert steps(restored) == later
    assert restored.get_py_protocol("counter").count == counter.count
    assert native_state(restored) == native_state(one)


def test_a_copy_holds_copies_of_the_python_objects():
    one = simulation()
    steps(one, 3)
    twin = copy.deepcopy(one)
    before = one.to_json()
    counted = one.get_py_protocol("counter").count
    assert twin.get_py_protocol("counter") is not one.get_py_protocol("counter")
    rest = steps(twin)
    assert rest and one.to_json() == before and one.get_py_protocol("counter").count == counted
    assert steps(one) == rest


def test_an_object_dill_cannot_write_fails_the_snapshot():
    counter = Counter()
    counter.pending = (n for n in range(3))  # a running generator cannot be pickled
    s = build(config({}, seconds=120), Factory([counter], []))
    error = raised(s.to_json)
    assert kind(error) == "orv_sdk.JsonError" and str(error).startswith("Error json: ")
    assert "generator" in str(error)


def test_a_snapshot_taken_after_a_failed_observation_step_does_not_run_its_block_again():
    block = 21_810_835 + 20
    sim = build(config({}, seconds=600), Factory([FailsOnce(block)], [Ticker(every=10)]))
    steps(sim, 2)
    assert kind(raised(lambda: next(sim))) == "orv_sdk.SimulatorError"
    inner = json.loads(sim.to_json())["inner"]
    assert inner["observation_pending"] == block + 10 and inner["current_block"] == block
    restored = Simulator.from_json(sim.to_json())
    rest = steps(restored)
    assert [b for b, _ in rest] == [block, block + 10, block + 20, block + 30]
    assert rest[0][1]["counter.count"] == 3  # the block's request counted once
    assert steps(sim) == rest
