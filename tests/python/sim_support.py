"""Helpers of the simulator tests: offline market data, configuration documents, builds."""

import copy
import json

import pytest
import yaml

import orv_sdk
from state_support import expect, kind, raised  # noqa: F401  (re-exported for the tests)

WETH = "0xC02aaA39b223FE8D0A0e5C4F27eAD9083C756Cc2"
USDC = "0xA0b86991c6218b36c1d19D4a2e9Eb0cE3606eB48"
POOL = "0x88e6A0c2dDD26FEEb64F039a2c41296FcB3f5640"

# What the runs of these tests ask of market data: token metadata (custom pools) and the pool of
# a pair (random spot processes), plus a block list for runs given by block numbers.
MARKET_DATA = {
    "tokens": {"WETH": {"address": WETH, "decimals": 18, "name": "Wrapped Ether"},
               "USDC": {"address": USDC, "decimals": 6, "name": "USD Coin"}},
    "pools": [{"pair": "WETH/USDC", "token_addresses": [WETH, USDC], "token_decimals": [18, 6],
               "address": POOL, "fee_tier": "500"}],
    "blocks": [[n, 1_700_000_000 + 12 * (n - 1000)] for n in range(990, 2100)],
}

START = 1_700_000_000  # 2023-11-14T22:13:20Z; on the 12-second clock this is block START_BLOCK
START_BLOCK = 21_810_835


def use_market_data(data=None):
    orv_sdk.test_common._use_market_data(json.dumps(MARKET_DATA if data is None else data))


@pytest.fixture(autouse=True)
def market_data():
    use_market_data()
    yield
    orv_sdk.test_common._use_market_data(None)


def swap(zero_for_one=True, amount="100000000000000000", condition=None):
    action = {"action_name": "swap", "protocol_id": "pool", "name": "raw_swap",
              "args": {"zero_for_one": zero_for_one, "amount_specified": amount}}
    if condition is not None:
        action["condition"] = condition
    return action


def agent(name, wallet, every=None, at=None, actions=(), start_block=START_BLOCK):
    """An agent with one continuous event every `every` blocks from `start_block`, or one timed
    event at the time `at`."""
    strategy = {}
    if every is not None:
        strategy["continuous_events"] = [{"name": "act", "block_number": start_block, "frequency": every,
                                          "actions": list(actions)}]
    if at is not None:
        strategy["timed_events"] = [{"name": "once", "timestamp": at, "actions": list(actions)}]
    return {"name": name, "wallet": wallet, "strategy": strategy}


def pool_section(name="pool", amount=100):
    return {"initial_state": {"custom_state": {"pools": [
        {"pool_name": name, "symbol_token0": "WETH", "symbol_token1": "USDC", "fee_tier": 0.003,
         "initial_balance": {"amount": amount, "unit": "token0"}}]}}}


def config(seconds=1200, step=10, agents=(), spot=None, protocols=None, **common):
    """A simulation of `seconds` from START on the 12-second clock, with a WETH/USDC pool named
    "pool" and a constant WETH/USDC spot of 2000 unless told otherwise."""
    doc = {
        "version": "1.0.0",
        "common": {"timestamp_start": START, "timestamp_end": START + seconds, "numeraire": "USDC",
                   "mandatory_tokens": ["WETH", "USDC"], "gas_fee": 0},
        "agents": list(agents),
        "simulation_environment": {"seed": 1, "protocols_to_simulate":
                                   {"uniswap_v3": pool_section()} if protocols is None else protocols},
    }
    if step is not None:
        doc["common"]["block_step_metrics"] = step
    doc["common"].update(common)
    if spot is None:
        spot = [{"name": "WETH/USDC", "custom": {"timestamps": [START - 100_000, START + 10_000_000],
                                                  "path": [2000, 2000]}}]
    if spot != "none":
        doc["spot"] = {"spot_list": spot}
    return doc


def builder(doc, fmt="json"):
    text = json.dumps(doc) if fmt == "json" else yaml.safe_dump(doc, sort_keys=False)
    b = getattr(orv_sdk.SimulatorBuilder, f"from_{fmt}")(text)
    b.add_factory(orv_sdk.implementations.uniswap_v3_native_factory())
    return b


def build(doc, fmt="json"):
    return builder(doc, fmt).build()


def steps(simulator):
    """(block, {metric: value}) of every observation step."""
    return [(s.block, s.observables) for s in simulator]


def with_changes(doc, **common):
    doc = copy.deepcopy(doc)
    doc["common"].update(common)
    return doc
