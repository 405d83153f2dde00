"""SimulatorBuilder: reading configuration documents, factories, and the assembly of a simulator
from configuration (its two stages, their errors, the metrics interval, the order of things)."""

import json
import os
import warnings

import pytest

import orv_sdk
from gc_support import recorded_warnings
from test_module import run_python
from sim_support import (MARKET_DATA, START, START_BLOCK, agent, build, builder, config, expect, market_data,  # noqa: F401
                         pool_section, raised, steps, swap, use_market_data)

SimulatorBuilder = orv_sdk.SimulatorBuilder


def valid_json():
    return json.dumps(config())


# --- reading the document -----------------------------------------------------------------------

@pytest.mark.parametrize("text, kind_, part", [
    (valid_json().replace('"1.0.0"', '"2.0.0"'), "orv_sdk.JsonError", "`1.0.0`"),
    (json.dumps({k: v for k, v in config().items() if k != "version"}), "orv_sdk.JsonError", "missing field `version`"),
    (valid_json() + " x", "orv_sdk.JsonError", "Error json: "),
    ("5", "orv_sdk.JsonError", "expected internally tagged enum ConfigFile"),
])
def test_from_json_refuses_what_is_not_a_configuration(text, kind_, part):
    exc = expect(lambda: SimulatorBuilder.from_json(text), kind_)
    assert str(exc).startswith("Error json: ") and part in str(exc), str(exc)


def test_from_json_and_from_yaml_take_the_same_document():
    assert isinstance(SimulatorBuilder.from_json(valid_json() + " \n\t\r\n"), SimulatorBuilder)
    a = steps(build(config(), "json"))
    b = steps(build(config(), "yaml"))
    assert a == b and len(a) > 1
    # A YAML syntax error is a YamlError, never a JsonError.
    exc = expect(lambda: SimulatorBuilder.from_yaml("version: [1.0.0\ncommon: {"), "orv_sdk.YamlError")
    assert str(exc).startswith("Error yaml: ")
    expect(lambda: SimulatorBuilder.from_json(5), "TypeError")


def test_builder_class_surface():
    assert SimulatorBuilder.__doc__ is None and SimulatorBuilder.__text_signature__ is None
    assert SimulatorBuilder.from_json.__text_signature__ == "(config)"
    assert SimulatorBuilder.from_yaml.__doc__ == "Create a new instance of the simulator builder from a json config file"
    assert SimulatorBuilder.add_factory.__text_signature__ == "($self, factory)"
    assert SimulatorBuilder.build.__doc__ == "Build the simulator"
    expect(SimulatorBuilder, "TypeError", "No constructor defined for SimulatorBuilder")
    # new() stops with the boundary's fault, which `except Exception` does not catch.
    exc = raised(SimulatorBuilder.new)
    assert not isinstance(exc, Exception) and str(exc) == "not implemented"


def test_add_factory_takes_only_factory_adapters():
    b = SimulatorBuilder.from_json(valid_json())
    exc = expect(lambda: b.add_factory(object()), "TypeError")
    assert str(exc).startswith("argument 'factory': ") and "ProtocolFactoryAdapter" in str(exc)
    assert b.add_factory(orv_sdk.implementations.uniswap_v3_native_factory()) is None
    # The same factory twice is accepted; the later one of an id builds.
    b.add_factory(orv_sdk.implementations.uniswap_v3_native_factory())
    assert b.build().list_protocols() == ["pool"]


# --- the two stages and their errors ------------------------------------------------------------

def test_each_build_is_a_new_simulator_and_a_failed_build_leaves_the_builder_usable():
    b = builder(config())
    first, second = b.build(), b.build()
    assert first is not second
    first.run()
    assert steps(second)  # the second one did not run with the first

    bad = config(agents=[agent("a", {"USDC": -1})])
    b = builder(bad)
    for _ in range(2):
        exc = expect(b.build, "orv_sdk.SimulatorBuilderError")
        assert str(exc).startswith("Error when creating builder: ") and "agents" in str(exc)


@pytest.mark.parametrize("common, text", [
    ({"timestamp_end": START - 1},
     "Error when creating builder: the simulation stops before it starts: timestamp_end 1699999999 is before "
     "timestamp_start 1700000000"),
    ({"block_number_start": 1500, "block_number_end": 1400},
     "Error when creating builder: the simulation stops before it starts: block_number_end 1400 is before "
     "block_number_start 1500"),
])
def test_a_stop_before_the_start_is_refused(common, text):
    doc = config()
    if "block_number_start" in common:
        del doc["common"]["timestamp_start"], doc["common"]["timestamp_end"]
    doc["common"].update(common)
    expect(builder(doc).build, "orv_sdk.SimulatorBuilderError", text)


def test_a_market_data_failure_during_assembly_names_what_failed():
    use_market_data({**MARKET_DATA, "fail": "database unreachable"})
    by_blocks = config()
    del by_blocks["common"]["timestamp_start"], by_blocks["common"]["timestamp_end"]
    by_blocks["common"].update(block_number_start=1000, block_number_end=1100)
    exc = expect(builder(by_blocks).build, "orv_sdk.SimulatorBuilderError")
    assert str(exc).startswith("Error when creating builder: common (block_number_start 1000, block_number_end 1100): ")
    assert "database unreachable" in str(exc)

    random_spot = config(spot=[{"name": "WETH/USDC", "gbm": {"s0": 2000, "mu": 0, "vol": 0.5}}])
    exc = expect(builder(random_spot).build, "orv_sdk.SimulatorBuilderError")
    assert str(exc).startswith("Error when creating builder: spot.spot_list[0] (WETH/USDC): ")
    assert "database unreachable" in str(exc)


def test_assembly_errors():
    doc = config()
    expect(SimulatorBuilder.from_json(json.dumps(doc)).build, "orv_sdk.SimulatorBuildError",
           "Error when building simulator: Expected protocol kind uniswap_v3 which does not exist")

    twice = pool_section()
    twice["initial_state"]["custom_state"]["pools"] *= 2
    expect(builder(config(protocols={"uniswap_v3": twice})).build, "orv_sdk.SimulatorBuildError",
           "Error when building simulator: Protocol pool already exists")

    unknown_metric = config(agents=[agent("a", {"USDC": 1}, every=10,
                                          actions=[swap(condition="a.all.no_such_metric > 1")])])
    exc = expect(builder(unknown_metric).build, "orv_sdk.SimulatorBuildError")
    assert "no_such_metric" in str(exc)


# --- what the simulator is built with ------------------------------------------------------------

def blocks_config(start, stop, **common):
    doc = config(step=None, **common)
    del doc["common"]["timestamp_start"], doc["common"]["timestamp_end"]
    doc["common"].update(block_number_start=start, block_number_end=stop)
    return doc


@pytest.mark.parametrize("doc, expected_blocks", [
    (blocks_config(1000, 1999), list(range(1000, 2000, 9))),  # (1999 - 1000) // 100 = 9
    (config(seconds=12 * 20, step=7), [START_BLOCK + k for k in range(0, 21, 7)]),
    (blocks_config(1000, 1010, block_step_metrics=7), [1000, 1007]),
])
def test_metrics_interval(doc, expected_blocks):
    assert [block for block, _ in steps(build(doc))] == expected_blocks


def gbm_end_prices(seed):
    """The prices where two random processes of one run end, for a run seed."""
    data = json.loads(json.dumps(MARKET_DATA))
    data["pools"].append(dict(data["pools"][0], pair="WETH/DAI"))
    use_market_data(data)
    process = {"s0": 2000, "mu": 0, "vol": 0.6}
    doc = config(spot=[{"name": "WETH/USDC", "gbm": process}, {"name": "WETH/DAI", "gbm": process}])
    doc["simulation_environment"]["seed"] = seed
    s = build(doc)
    s.run()
    stored = json.loads(s.to_json())["inner"]["shared_state"]["spot_oracle"]["processes"]
    return tuple(stored[pair]["Stochastic"]["process"]["Gbm"]["config"]["s0"] for pair in ("WETH/USDC", "WETH/DAI"))


def test_the_configured_seed_seeds_each_random_spot():
    ends = {seed: gbm_end_prices(seed) for seed in (0, 1, 2)}
    # Seed 0 and the first spot draw the path every run drew before runs took a seed.
    assert ends[0][0] == 2002.237030664878
    # Another seed, another path; two spots of one run, independent noise; a seed repeats.
    prices = [p for pair in ends.values() for p in pair]
    assert len(set(prices)) == len(prices)
    assert gbm_end_prices(2) == ends[2]


def test_fewer_than_100_blocks_collect_nothing_and_say_so():
    with recorded_warnings() as seen:
        s = build(blocks_config(1000, 1050))
    assert [str(w.message) for w in seen] == [
        "block_step_metrics is not set and the run covers fewer than 100 blocks (50): the metrics interval is 0, "
        "so no metrics will be collected"]
    assert list(s) == [] and s.run_to_dict() == {}
    # As an error, the warning fails the build.
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        expect(builder(blocks_config(1000, 1050)).build, "UserWarning")


def misconfigured():
    """A new user's mistakes: a misspelt condition, an action on a pool the run does not have, an
    event before the start and a setting that does nothing."""
    waiting = dict(swap(), condtion="buyer.all.net_position > 15000")
    elsewhere = dict(swap(), protocol_id="weth_usdt")
    return config(agents=[agent("buyer", {"WETH": 1, "USDC": 100}, every=10, actions=[waiting]),
                          agent("early", {"USDC": 1}, at=START - 1200, actions=[elsewhere])],
                  use_arbitrageur=True)


MISCONFIGURED_NOTES = [
    "common.use_arbitrageur: read but has no effect",
    'agents[0].strategy.continuous_events[0].actions[0]: unknown key "condtion" ignored '
    "(known: action_name, condition, protocol_id, custom_variables, name, args)",
    f"agents[1].strategy.timed_events[0]: due at block {START_BLOCK - 100}, before the run starts at block "
    f"{START_BLOCK}: it never runs",
    'agents[1].strategy.timed_events[0].actions[0]: protocol "weth_usdt" is not simulated (simulated: pool)',
]


def test_misconfigurations_that_still_run_are_told_as_one_warning():
    with recorded_warnings() as seen:
        build(misconfigured())
    assert [(w.category, str(w.message).splitlines()) for w in seen] == [(UserWarning, MISCONFIGURED_NOTES)]
    # A configuration without such places builds in silence.
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        build(config(agents=[agent("buyer", {"WETH": 1, "USDC": 100}, every=10, actions=[swap()])]))


def test_misconfigurations_are_logged_one_line_each():
    code = f"""
        import json, sys, warnings
        sys.path.insert(0, {os.path.dirname(__file__)!r})
        import orv_sdk, sim_support, test_simulator_builder as t
        orv_sdk.activate_log()
        sim_support.use_market_data()
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            sim_support.build(t.misconfigured())
    """
    result = run_python(code, NATIVE_LOG="warn", NO_COLOR="1")
    assert result.returncode == 0, result.stderr
    warned = [line for line in result.stdout.splitlines() if " WARN " in line]
    assert len(warned) == len(MISCONFIGURED_NOTES)
    for line, note in zip(warned, MISCONFIGURED_NOTES):
        assert line.endswith(note), line


def test_collect_all_and_the_start_of_a_new_simulator():
    doc = config(seconds=120, agents=[agent("a", {"WETH": 1, "USDC": 100})])
    first = next(iter(build(doc)))
    assert first.block == START_BLOCK  # a new simulator starts at the start block
    assert "a.all.net_position" in first.observables  # every observable reports (collect-all)
    quiet = config(seconds=120, agents=[agent("a", {"WETH": 1, "USDC": 100})], collect_all_observables=False)
    assert all(obs == {} for _, obs in steps(build(quiet)))  # nobody asks for anything
    # A configuration without spot section builds (its oracle has no processes).
    assert build(config(seconds=120, spot="none", protocols={}, mandatory_tokens=[])).list_protocols() == []


TRACED = """
import json, sys
sys.path.insert(0, {tests!r})
import orv_sdk
from sim_support import config, use_market_data
use_market_data()
orv_sdk.activate_log()
b = orv_sdk.SimulatorBuilder.from_json(json.dumps(config(seconds=24)))
b.add_factory(orv_sdk.implementations.uniswap_v3_native_factory())
s = b.build()
s.run()
s.list_protocols()
"""


def test_methods_trace_their_results():
    tests = os.path.dirname(os.path.abspath(__file__))
    result = run_python(TRACED.format(tests=tests), NATIVE_LOG="orv_sdk::simulator_builder=trace,orv_sdk::simulator=trace",
                        NO_COLOR="1")
    assert result.returncode == 0, result.stderr
    out = result.stdout
    assert "TRACE from_json: orv_sdk::simulator_builder: return=Ok(PySimulatorBuilder { config_file: " in out, out
    assert "return=Ok(PySimulator { inner: Simulator { observe_all_interval: 10, collect_all_observables: true, " \
           "time: SimulationTime { start_block: 21810835, stop_block: Some(21810837), " in out, out
    assert "return=Ok(())" in out and 'return=Ok(["pool"])' in out, out
