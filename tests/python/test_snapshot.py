"""Simulator snapshots and copies: a run written with to_json and read back with from_json, or
copied with copy.deepcopy, continues exactly as the run it came from (metrics and state), on
the example configurations with the native pool and its positions; the envelope, the text's
layout, reading errors and what a copy keeps apart."""

import copy
import json
import pathlib
import re

import pytest
import yaml

import orv_sdk
from orv_sdk import Simulator
from sim_support import expect, kind, raised
from test_module import run_python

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

    assert Simulator.from_json(mutated(lambda d: d.update(current_block=-5)))
    restored = Simulator.from_json(mutated(lambda d: d.update(current_block=-5)))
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
