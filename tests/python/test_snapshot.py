"""Simulator snapshots and copies: a run written with to_json and read back with from_json, or
copied with copy.deepcopy, continues exactly as the run it came from (metrics and state), on
the example configurations with the native pool and its positions; the envelope, the text's
layout, reading errors and what a copy keeps apart."""

import copy
import json
import os
import pathlib
import re
import subprocess
import sys

import pytest
import yaml

import orv_sdk
from orv_sdk import Simulator
from sim_support import expect, kind, raised
from test_module import MODULE_DIR, run_python

ROOT = pathlib.Path(__file__).resolve().parents[2]
EXAMPLES = ROOT / "examples"
OFFLINE = json.loads((ROOT / "tests" / "fixtures" / "sim" / "offline_market_data.json").read_text())
WETH, USDC = OFFLINE["tokens"]["WETH"]["address"], OFFLINE["tokens"]["USDC"]["address"]
POOL = OFFLINE["pools"][0]["address"]
START = 1_700_000_000


def example(name):
    return yaml.safe_load((EXAMPLES / name).read_text())


def with_pools(*pairs):
    """The offline market data with pools for further pairs (random spot processes look theirs up)."""
    data = copy.deepcopy(OFFLINE)
    for k, (pair, decimals) in enumerate(pairs):
        base = pair.split("/")[0]
        data["tokens"][base] = {"address": "0x" + f"{k + 1:040x}", "decimals": decimals[0], "name": base}
        data["pools"].append({"pair": pair, "token_addresses": ["0x" + f"{k + 1:040x}", USDC],
                              "token_decimals": list(decimals), "address": "0x" + f"{k + 11:040x}", "fee_tier": "3000"})
    return data


def historical_pool():
    """examples/random_pool.yaml with its WETH price taken from the pool's recorded rates."""
    doc = example("random_pool.yaml")
    doc["common"]["timestamp_end"] = START + 12 * 1500
    doc["spot"] = {"spot_list": [{"name": "WETH/USDC", "historical": {}}]}
    data = copy.deepcopy(OFFLINE)
    data["blocks"] = [[n, 1_438_269_973 + 12 * n] for n in range(21_810_800, 21_812_400)]
    data["rates"] = {POOL: [[n, 1_438_269_973 + 12 * n, 2000 + ((n * 7919) % 97) / 10] for n in range(21_810_800, 21_812_400)]}
    return doc, data


def custom_pool():
    """examples/simulation_custom_pool.yaml (three random prices: GBM, OU, WGN) with its agent's
    user-level mint (a price range and an amount of WETH) and repeated swaps."""
    return example("simulation_custom_pool.yaml"), with_pools(("WBTC/USDC", [8, 6]), ("DAI/USDC", [18, 6]))


def windowed_condition():
    """examples/random_pool.yaml with the buyer's condition on a window of its history, which a
    restored run must still have."""
    doc = example("random_pool.yaml")
    action = doc["agents"][2]["strategy"]["continuous_events"][0]["actions"][0]
    action["condition"] = "mean of buyer.all.net_position between t=t-hours(3) and t > 33700"
    return doc, OFFLINE


def backtest():
    """examples/backtest_weth_usdc.yaml: the pool taken from market data (with its open positions)
    replays its recorded calls, some of which land after the snapshot and one that the pool
    refuses; the spot price comes from the pool's recorded rates. The holder opens a position of
    its own (replayed calls come from addresses without a wallet, which own none)."""
    doc = example("backtest_weth_usdc.yaml")
    first = doc["common"]["block_number_start"]
    doc["agents"][0]["strategy"] = {"timed_events": [{"name": "open", "timestamp": START + 24, "actions": [{
        "action_name": "mint", "protocol_id": "univ3_usdc_weth_005", "name": "raw_mint",
        "args": {"tick_lower": -200500, "tick_upper": -200100, "amount": "100000000000"}}]}]}
    blocks = range(first - 10, doc["common"]["block_number_end"] + 10)
    data = copy.deepcopy(OFFLINE)
    data["blocks"] = [[n, START + 12 * (n - first)] for n in blocks]
    data["rates"] = {POOL: [[n, START + 12 * (n - first), 2000 + ((n * 7919) % 97) / 10] for n in blocks]}
    down, up = "4295128740", "1461446703485210103287273052203988822378723970341"  # the price limits
    someone = "0x" + "1" * 40
    calls = [
        [first + 1, 0, "mint", {"recipient": someone, "amount": "3000000000000000", "tickLower": "-200400",
                                "tickUpper": "-200200"}],
        [first + 3, 0, "swap", {"recipient": someone, "amountSpecified": "1000000000000000", "zeroForOne": True,
                                "sqrtPriceLimitX96": down}],
        [first + 3, 1, "burn", {"amount": "5", "tickLower": "-600", "tickUpper": "600"}],  # nobody's liquidity
    ] + [[first + 4 + 3 * k, 0, "swap", {"recipient": someone,
                                         "amountSpecified": str(10**15 + 7 * k if k % 2 else 2 * 10**6 + k),
                                         "zeroForOne": k % 2 == 1, "sqrtPriceLimitX96": up if k % 2 == 0 else down}]
         for k in range(30)]
    data["uniswap_v3_pools"] = {POOL: {
        "token_symbols": ["WETH", "USDC"], "token_decimals": [18, 6], "fee_tier": "0.05", "tick_spacing": 10,
        "slot0": [first - 1, -200310, "3543403987499956771167465"],
        "positions": [[-201000, -199600, "2000"], [-200320, -200300, "50"]], "calls": calls}}
    return doc, data


CASES = {
    "random_pool": lambda: (example("random_pool.yaml"), OFFLINE),
    "backtest": backtest,
    "windowed_condition": windowed_condition,
    "simulation_custom_pool": custom_pool,
    "historical_spot": historical_pool,
}


@pytest.fixture(params=sorted(CASES))
def case(request):
    doc, data = CASES[request.param]()
    orv_sdk.test_common._use_market_data(json.dumps(data))
    yield request.param, doc
    orv_sdk.test_common._use_market_data(None)


def build(doc):
    b = orv_sdk.SimulatorBuilder.from_yaml(yaml.safe_dump(doc, sort_keys=False))
    b.add_factory(orv_sdk.implementations.uniswap_v3_native_factory())
    return b.build()


def take(simulator, n):
    """The next n observation steps as plain values."""
    out = []
    for _ in range(n):
        step = next(simulator, None)
        if step is None:
            break
        out.append((step.block, step.time, step.observables))
    return out


def rest(simulator):
    return take(simulator, 10**9)


def test_a_restored_or_copied_run_continues_as_the_one_run(case):
    name, doc = case
    one = build(doc)
    first = take(one, 7)
    assert len(first) == 7
    text = one.to_json()
    restored = Simulator.from_json(text)
    copied = copy.deepcopy(one)
    assert restored.to_json() == text and copied.to_json() == text

    # The one run goes on; the restored one and the copy give exactly its steps and end state.
    later = take(one, 5)
    assert take(restored, 5) == later and take(copied, 5) == later
    end = one.to_json()
    assert restored.to_json() == end and copied.to_json() == end
    remaining = rest(one)
    assert rest(restored) == remaining and rest(copied) == remaining
    assert restored.to_json() == one.to_json() == copied.to_json()

    # What these runs hold: a pool with the liquidity provider's position, the agents' pending
    # events and the spot sources.
    state = json.loads(text)["inner"]
    pool = next(iter(state["shared_state"]["protocol_states"].values()))["UniswapV3State"]
    assert pool["positions"], name
    generators = [next(iter(g)) for g in state["generators"]]
    assert generators == (["LedraHistoricalGenerator"] if name == "backtest" else []) + ["CoreObservables"]
    core = state["generators"][-1]["CoreObservables"]
    assert core["histories"] or name in ("simulation_custom_pool", "backtest"), name  # what conditions read
    if name == "backtest":  # the calls still to replay
        assert state["generators"][0]["LedraHistoricalGenerator"]["values"]
    kinds = {next(iter(s)) for s in state["shared_state"]["spot_oracle"]["processes"].values()}
    assert kinds == ({"Historical"} if name in ("historical_spot", "backtest") else {"Stochastic"})


def test_metrics_of_a_restored_run_equal_those_of_one_run():
    orv_sdk.test_common._use_market_data(json.dumps(OFFLINE))
    try:
        doc = example("random_pool.yaml")
        doc["common"]["timestamp_end"] = START + 12 * 2000
        whole = build(doc).run_to_dict()
        first = build(doc)
        take(first, 9)
        second = Simulator.from_json(first.to_json()).run_to_dict()
        rest_of_first = first.run_to_dict()
    finally:
        orv_sdk.test_common._use_market_data(None)
    assert second == rest_of_first
    for metric, series in whole.items():
        assert series["block_timestamps"][9:] == second[metric]["block_timestamps"]
        assert series["values"][9:] == pytest.approx(second[metric]["values"], rel=0, abs=0, nan_ok=True)


@pytest.fixture
def simulator():
    orv_sdk.test_common._use_market_data(json.dumps(OFFLINE))
    doc = example("random_pool.yaml")
    doc["common"]["timestamp_end"] = START + 12 * 300
    s = build(doc)
    take(s, 1)
    yield s
    orv_sdk.test_common._use_market_data(None)


def test_the_text_is_compact_and_keeps_its_members_in_order(simulator):
    text = simulator.to_json()
    assert text.startswith('{"inner":{"observe_all_interval":')
    outside_strings = re.sub(r'"(\\.|[^"\\])*"', '""', text)
    assert not re.search(r"\s", outside_strings)
    inner = json.loads(text)["inner"]
    assert list(inner) == ["observe_all_interval", "collect_all_observables", "time", "generators", "mem_pool",
                           "observable_mapping", "shared_state", "current_block", "aggregations"]
    assert list(inner["shared_state"]) == ["address_book", "protocol_states", "protocols", "runtime",
                                           "ledra_client", "parameters", "spot_oracle"]
    assert inner["shared_state"]["runtime"] == "StateRuntime" and inner["mem_pool"] == {"tx": []}
    # The market-data client stands as its name; a simulator without one writes null.
    assert inner["shared_state"]["ledra_client"] == "LedraDataSource"
    inner["shared_state"]["ledra_client"] = None
    without = json.dumps({"inner": inner}, separators=(",", ":"))
    assert '"ledra_client":null' in Simulator.from_json(without).to_json()
    # Hash maps are written in key order: a restored simulator writes the text it was read from.
    assert Simulator.from_json(text).to_json() == text


def test_envelope_and_document_rules(simulator):
    text = simulator.to_json()
    inner = json.loads(text)["inner"]
    block = inner["current_block"]
    for accepted in [json.dumps({"version": 1, "inner": inner}), json.dumps([inner]), text + " \n\t\r"]:
        assert Simulator.from_json(accepted).to_json() == text
    cases = [
        ("{}", "missing field `inner` at line 1 column 2"),
        ("[]", "invalid length 0, expected struct PySimulator with 1 element at line 1 column 2"),
        ("3", "invalid type: integer `3`, expected struct PySimulator at line 1 column 1"),
        (text + "x", f"trailing characters at line 1 column {len(text) + 1}"),
        (json.dumps([inner, inner])[:1] + json.dumps(inner) + "," + json.dumps(inner) + "]",
         "trailing characters at line 1 column " + str(len(json.dumps(inner)) + 3)),
    ]
    for doc, message in cases:
        error = raised(lambda: Simulator.from_json(doc))
        assert (kind(error), str(error)) == ("orv_sdk.JsonError", "Error json: " + message), doc
    expect(lambda: Simulator.from_json(3), "TypeError")

    def mutated(change):
        d = copy.deepcopy(inner)
        change(d)
        return json.dumps({"inner": d}, separators=(",", ":"))

    # A negative block reads as block 0 (which a run from block 0 may stand on).
    restored = Simulator.from_json(mutated(lambda d: (d["time"].update(start_block=0), d.update(current_block=-5))))
    assert json.loads(restored.to_json())["inner"]["current_block"] == 0
    for change, message in [
        (lambda d: d.update(observe_all_interval=-5), "invalid value: integer `-5`, expected u64"),
        (lambda d: d.pop("shared_state"), "missing field `shared_state`"),
        (lambda d: d["shared_state"].update(runtime=None), "invalid type: null, expected a string"),
        (lambda d: d["shared_state"]["protocol_states"].update(x={"Nope": None}),
         "unknown variant `Nope`, expected `EmptyState` or `UniswapV3State`"),
    ]:
        message_of = str(raised(lambda: Simulator.from_json(mutated(change))))
        assert message_of.startswith("Error json: " + message + " at line 1 column "), message_of
    twice = text.replace('"time":', '"time":' + json.dumps(inner["time"]) + ',"time":', 1)
    assert str(raised(lambda: Simulator.from_json(twice))).startswith("Error json: duplicate field `time` at line 1")
    assert block == json.loads(Simulator.from_json(text).to_json())["inner"]["current_block"]


def test_a_copy_is_independent(simulator):
    before = simulator.to_json()
    memo = {}
    twin = simulator.__deepcopy__(memo)
    assert memo == {} and twin is not simulator
    rest(twin)
    assert simulator.to_json() == before
    expect(lambda: simulator.__deepcopy__([]), "TypeError")
    # Reading is no run: the snapshot and the copy leave the simulator where it stood.
    assert simulator.to_json() == before


def test_loading_a_snapshot_is_documented_as_trusted_only():
    doc = Simulator.from_json.__doc__
    assert "trusted source" in doc and "pickle" in doc
    assert Simulator.from_json.__text_signature__ == "(json)"
    assert Simulator.to_json.__text_signature__ == "($self)"
    assert Simulator.__deepcopy__.__text_signature__ == "($self, _memo)"


def test_a_yaml_number_no_json_value_holds_is_refused_where_it_stands():
    doc = example("random_pool.yaml")
    args = doc["agents"][1]["strategy"]["continuous_events"][0]["actions"][0]["args"]
    for value, shown in [(float("nan"), ".nan"), (float("inf"), ".inf"), ([1, float("-inf")], "-.inf")]:
        args["amount_specified"] = value
        error = raised(lambda: orv_sdk.SimulatorBuilder.from_yaml(yaml.safe_dump(doc)))
        place = "args.amount_specified" + ("[1]" if isinstance(value, list) else "")
        assert (kind(error), str(error)) == ("orv_sdk.YamlError",
                                            f"Error yaml: {place}: {shown} is not a number a JSON value can hold")


def test_trace_events_of_the_snapshot_methods():
    result = run_python("""
        import orv_sdk
        orv_sdk.activate_log()
        try:
            orv_sdk.Simulator.from_json("{}")
        except Exception as e:
            print("raised", type(e).__name__)
        """, NATIVE_LOG="orv_sdk::simulator=trace", NO_COLOR="1")
    assert result.returncode == 0, result.stderr
    assert "raised JsonError" in result.stdout
    # The span of the method, and its result in the error's debug form.
    assert "from_json" in result.stdout
    assert 'return=Err(Json { source: "missing field `inner` at line 1 column 2" })' in result.stdout, result.stdout


# --- snapshots that would fail a run --------------------------------------------------------

def edited(text, change):
    doc = json.loads(text)
    change(doc["inner"])
    return json.dumps(doc, separators=(",", ":"))


def pool(inner):
    return inner["shared_state"]["protocols"]["weth_usdc"]["UniswapV3Native"]


def pool_state(inner):
    return inner["shared_state"]["protocol_states"]["weth_usdc"]["UniswapV3State"]


def renamed(mapping, old, new):
    mapping[new] = mapping.pop(old)


def at_blocks(inner, start, current, pending=None):
    inner["time"]["start_block"] = start
    inner["current_block"] = current
    if pending is not None:
        inner["observation_pending"] = pending


def core_agents(inner):
    return inner["generators"][0]["CoreObservables"]["agents"]


def on_its_own(inner, name, times=1, keep=True):
    """The agent as a generator of its own, `times` over, kept among the agents or not."""
    agent = next(a for a in core_agents(inner) if a["name"] == name)
    if not keep:
        core_agents(inner).remove(agent)
    inner["generators"] += [{"Agent": copy.deepcopy(agent)} for _ in range(times)]


# Edits a run could not survive (a division by zero, a swap that never ends, a state or a
# generator looked for and missing) or would run wrong (from blocks before its start or back over
# blocks it ran, an agent acting twice), each refused as the snapshot is read, naming the member.
REFUSED_EDITS = [
    (lambda d: pool(d).update(tick_spacing="0"), "tick_spacing: tick spacing 0 is not positive"),
    (lambda d: pool(d).update(tick_spacing="-1"), "tick_spacing: tick spacing -1 is not positive"),
    (lambda d: pool(d).update(fee="0xf4240"), "fee: fee of 1000000 pips is 100 % or more"),
    (lambda d: pool_state(d)["metrics_collector"].update(tick_spacing="0"),
     "metrics_collector.tick_spacing: tick spacing 0 is not positive"),
    (lambda d: pool(d)["initial_state"]["metrics_collector"].update(fee="0xffffff"),
     "metrics_collector.fee: fee of 16777215 pips is 100 % or more"),
    (lambda d: renamed(d["shared_state"]["protocol_states"], "weth_usdc", "weth_usdX"),
     "protocol_states: no state of protocol `weth_usdc`"),
    (lambda d: d["shared_state"]["protocol_states"].update(extra={"EmptyState": None}),
     "protocol_states: `extra` is the state of no protocol"),
    (lambda d: d["shared_state"]["protocol_states"].update(weth_usdc={"EmptyState": None}),
     "protocol_states: `weth_usdc` holds a state of type EmptyState, where its protocol keeps UniswapV3State"),
    (lambda d: (renamed(d["shared_state"]["protocols"], "weth_usdc", "other"),
                renamed(d["shared_state"]["protocol_states"], "weth_usdc", "other")),
     "protocols: `other` holds the protocol `weth_usdc`"),
    (lambda d: d["observable_mapping"].update(all=[{"Generator": 5}]),
     "observable_mapping: `all` names generator 5, but there are 1 generators"),
    (lambda d: d["observable_mapping"].update(weth_usdc=[{"Protocol": "nowhere"}]),
     "observable_mapping: `weth_usdc` names protocol `nowhere`, which is not simulated"),
    (lambda d: at_blocks(d, 1000, 999), "current_block: block 999 lies before the start block 1000"),
    (lambda d: at_blocks(d, 1, -5), "current_block: block 0 lies before the start block 1"),
    (lambda d: at_blocks(d, 1000, 1000, pending=1000),
     "observation_pending: block 1000 does not lie after the current block 1000"),
    (lambda d: at_blocks(d, 1000, 1005, pending=0),
     "observation_pending: block 0 does not lie after the current block 1005"),
    (lambda d: on_its_own(d, "buyer"), "generators: agent `buyer` is listed in generator 0 and again in generator 1"),
    (lambda d: on_its_own(d, "seller", times=2, keep=False),
     "generators: agent `seller` is listed in generator 1 and again in generator 2"),
    (lambda d: core_agents(d).append(copy.deepcopy(core_agents(d)[0])),
     "generators: agent `lp` is listed twice in generator 0"),
]


@pytest.mark.parametrize("change, message", REFUSED_EDITS)
def test_a_snapshot_a_run_could_not_use_is_refused_as_it_is_read(simulator, change, message):
    error = raised(lambda: Simulator.from_json(edited(simulator.to_json(), change)))
    assert kind(error) == "orv_sdk.JsonError"
    assert str(error).startswith("Error json: " + message + " at line 1 column "), str(error)


def test_the_positional_simulator_has_nine_elements_and_an_optional_tenth(simulator):
    text = simulator.to_json()
    inner = json.loads(text)["inner"]
    values = list(inner.values())
    assert len(values) == 9
    for extra in ([], [None], [inner["current_block"] + 3]):
        restored = json.loads(Simulator.from_json(json.dumps({"inner": values + extra})).to_json())["inner"]
        assert restored.get("observation_pending") == (extra[0] if extra else None)
        assert {k: v for k, v in restored.items() if k != "observation_pending"} == inner
    error = raised(lambda: Simulator.from_json(json.dumps({"inner": values[:8]})))
    assert str(error).startswith("Error json: invalid length 8, expected struct Simulator with 9 elements at line 1")


def test_an_agent_stored_as_a_generator_of_its_own_runs_as_among_the_agents(simulator):
    # The buyer taken out of the agents' generator into one of its own, with the metric values
    # its condition was handed: the run goes on exactly as before.
    text = simulator.to_json()

    def split(inner):
        core = inner["generators"][0]["CoreObservables"]
        buyer = next(a for a in core["agents"] if a["name"] == "buyer")
        core["agents"].remove(buyer)
        inner["generators"].append({"Agent": {**buyer, "histories": core["histories"]}})

    alone = edited(text, split)
    restored = Simulator.from_json(alone)
    assert Simulator.from_json(restored.to_json()).to_json() == restored.to_json() == alone
    assert restored.run_to_dict() == Simulator.from_json(text).run_to_dict()
    # Without its histories it still reads (they are a later addition to the stored form).
    assert Simulator.from_json(edited(alone, lambda d: d["generators"][1]["Agent"].pop("histories")))
    error = raised(lambda: Simulator.from_json(edited(text, lambda d: d["generators"].append({"Nope": {}}))))
    assert ("unknown variant `Nope`, expected one of `Agent`, `CoreObservables`, `LedraHistoricalGenerator`, "
            "`TxGeneratorBinding` at line 1 column ") in str(error)


# A seeded mutation loop over a real snapshot: numbers, texts, keys and array lengths edited one
# to three at a time. Every edit must load and run, or fail as an exception of the Exception
# family (never a panic, which is a BaseException, and never the process). A run a mutation made
# far longer is cut by a timer between two blocks, which is an answer too; a crash or a hang
# ends the child process and names the mutation it was in.
MUTATIONS = """
import copy, json, pathlib, random, signal, sys
import yaml
import orv_sdk
from orv_sdk import Simulator

root = pathlib.Path(sys.argv[1])
orv_sdk.test_common._use_market_data((root / "tests" / "fixtures" / "sim" / "offline_market_data.json").read_text())
doc = yaml.safe_load((root / "examples" / "random_pool.yaml").read_text())
doc["common"]["timestamp_end"] = doc["common"]["timestamp_start"] + 12 * 230
builder = orv_sdk.SimulatorBuilder.from_yaml(yaml.safe_dump(doc))
builder.add_factory(orv_sdk.implementations.uniswap_v3_native_factory())
simulator = builder.build()
next(simulator)
next(simulator)
base = json.loads(simulator.to_json())

def places(node, at=()):
    yield at, node
    items = node.items() if isinstance(node, dict) else enumerate(node) if isinstance(node, list) else ()
    for k, v in items:
        yield from places(v, at + (k,))

# The clock's times are left alone: a stop block moved makes a run as long as it says, which is
# no fault. The current block is edited too: one before the start is refused, a later one runs
# what is left of the clock.
CLOCK = ("time",)

def place(inner, rng):
    # Half of the edits go to any place of the document, mostly numbers deep inside the pool and
    # the wallets; the other half walk down from the top, stopping at each level with a chance of
    # one in four, so that the members near the top are edited as often.
    if rng.random() < 0.5:
        at, node = rng.choice([p for p in places(inner) if p[0] and p[0][0] not in CLOCK])
        return list(at), node
    at, node = [], inner
    while isinstance(node, (dict, list)) and node and (not at or rng.random() < 0.75):
        keys = [k for k in node if at or k not in CLOCK] if isinstance(node, dict) else range(len(node))
        key = rng.choice(list(keys))
        at.append(key)
        node = node[key]
    return at, node

NUMBERS = [0, 1, -1, 2, 255, 256, -2**23, 2**23, 2**31, 2**32, 2**63, 2**64 - 1, -2**63]
DECIMALS = ["0", "-1", "1", "8388607", "-8388608", "887272", "-887273", "1" + "0" * 38]
HEX = ["0x0", "0x1", "0xffffffff", "0x" + "f" * 32, "0x" + "f" * 40, "0x" + "f" * 64]

def mutate(inner, rng):
    at, node = place(inner, rng)
    parent = inner
    for k in at[:-1]:
        parent = parent[k]
    key = at[-1]
    if isinstance(node, bool):
        parent[key] = not node
    elif isinstance(node, (int, float)):
        parent[key] = rng.choice(NUMBERS + [node + 1, -node, node * 2])
    elif isinstance(node, str) and node.lstrip("-")[:2] == "0x":
        parent[key] = rng.choice(HEX)
    elif isinstance(node, str) and node.lstrip("-").isdigit():
        parent[key] = rng.choice(DECIMALS)
    elif isinstance(node, str):
        parent[key] = rng.choice([node + "X", "", "a", "0x" + "1" * 40])
    elif isinstance(node, list) and node and rng.random() < 0.7:
        i = rng.randrange(len(node))
        if rng.random() < 0.5:
            del node[i]
        else:
            node.insert(i, copy.deepcopy(node[i]))
    elif isinstance(node, list):
        node.clear()
    elif isinstance(node, dict) and node:
        k = rng.choice(list(node))
        r = rng.random()
        if r < 0.4:
            node[k + "X"] = node.pop(k)
        elif r < 0.7:
            del node[k]
        else:
            node[k] = copy.deepcopy(node[rng.choice(list(node))])
    return at

class Cut(Exception):
    pass

running = False

def cut(*_):
    # Only a run is cut: the timer going off a moment later, while the outcome is written down,
    # does nothing.
    if running:
        raise Cut()

def outcome_of(text):
    global running
    try:
        running = True
        try:
            Simulator.from_json(text).run_to_dict()
        finally:
            running = False
        return "ran"
    except Cut:
        return "cut"
    except Exception as e:
        return type(e).__name__
    except BaseException as e:
        return "NOT AN EXCEPTION: %s %s" % (type(e).__name__, e)

signal.signal(signal.SIGALRM, cut)
for seed in range(int(sys.argv[2])):
    rng = random.Random(seed)
    doc = copy.deepcopy(base)
    edits = [mutate(doc["inner"], rng) for _ in range(rng.choice([1, 1, 2, 3]))]
    print("mutation", seed, edits, flush=True)
    signal.setitimer(signal.ITIMER_REAL, 2)
    outcome = outcome_of(json.dumps(doc))
    signal.setitimer(signal.ITIMER_REAL, 0)
    print("outcome", seed, outcome, flush=True)
"""


def test_mutated_snapshots_load_and_run_or_fail_cleanly():
    count = 2000
    command = [sys.executable, "-c", MUTATIONS, str(ROOT), str(count)]
    try:
        result = subprocess.run(command, capture_output=True, text=True, timeout=900,
                                env={**os.environ, "PYTHONPATH": MODULE_DIR})
        out, ended = result.stdout, (f"exit code {result.returncode}: {result.stderr}" if result.returncode else "")
    except subprocess.TimeoutExpired as hang:
        out, ended = (hang.stdout or b"").decode(), "a hang"
    lines = out.splitlines()
    assert not ended, f"{ended} in {lines[-1] if lines else 'the set-up'}"
    outcomes = [line.split(" ", 2)[2] for line in lines if line.startswith("outcome")]
    assert len(outcomes) == count
    assert not [o for o in outcomes if o.startswith("NOT AN EXCEPTION")], lines
    # The loop reaches both ends: edits that still run and edits refused as they are read.
    assert "ran" in outcomes and "JsonError" in outcomes
