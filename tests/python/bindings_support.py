"""Helpers of the binding tests: offline market data, a small configuration with the native
Uniswap v3 pool, and Python protocols, generators and factories whose methods a test can swap."""

import json

import pytest

import orv_sdk
from orv_sdk import MetricName, ObservableDescription, TxRequest

WETH = "0xC02aaA39b223FE8D0A0e5C4F27eAD9083C756Cc2"
USDC = "0xA0b86991c6218b36c1d19D4a2e9Eb0cE3606eB48"
POOL = "0x88e6A0c2dDD26FEEb64F039a2c41296FcB3f5640"
MARKET_DATA = {
    "tokens": {"WETH": {"address": WETH, "decimals": 18, "name": "Wrapped Ether"},
               "USDC": {"address": USDC, "decimals": 6, "name": "USD Coin"}},
    "pools": [{"pair": "WETH/USDC", "token_addresses": [WETH, USDC], "token_decimals": [18, 6],
               "address": POOL, "fee_tier": "500"}],
    "blocks": [],
}

START = 1_700_000_000
START_BLOCK = 21_810_835  # the block of START on the 12-second clock
SENDER = "0x" + "11" * 20

# The metric a Python protocol named "counter" defines for itself when it registers.
COUNTER_DEFINITION = json.dumps({"name": "Counter", "protocol_metrics": [
    {"symbol": "count", "name": "Count", "doc": "units added by executed requests"}]})


@pytest.fixture(autouse=True)
def market_data():
    orv_sdk.test_common._use_market_data(json.dumps(MARKET_DATA))
    yield
    orv_sdk.test_common._use_market_data(None)


def pool_section():
    return {"initial_state": {"custom_state": {"pools": [
        {"pool_name": "pool", "symbol_token0": "WETH", "symbol_token1": "USDC", "fee_tier": 0.003,
         "initial_balance": {"amount": 100, "unit": "token0"}}]}}}


def config(section=None, agents=(), seconds=600, kind="counter_kind", **common):
    """A simulation of `seconds` from START: the native pool "pool" and, under `kind`, the section
    of the Python factory (none when `section` is None)."""
    protocols = {"uniswap_v3": pool_section()}
    if section is not None:
        protocols[kind] = section
    doc = {
        "version": "1.0.0",
        "common": {"timestamp_start": START, "timestamp_end": START + seconds, "numeraire": "USDC",
                   "mandatory_tokens": ["WETH", "USDC"], "gas_fee": 0, "block_step_metrics": 10},
        "agents": list(agents),
        "spot": {"spot_list": [{"name": "WETH/USDC", "custom": {
            "timestamps": [START - 100_000, START + 10_000_000], "path": [2000, 2000]}}]},
        "simulation_environment": {"seed": 1, "protocols_to_simulate": protocols},
    }
    doc["common"].update(common)
    return doc


def build(doc, *factories):
    builder = orv_sdk.SimulatorBuilder.from_json(json.dumps(doc))
    for f in factories:
        builder.add_factory(f if isinstance(f, orv_sdk.ProtocolFactoryAdapter) else orv_sdk.ProtocolFactoryAdapter(f))
    builder.add_factory(orv_sdk.implementations.uniswap_v3_native_factory())
    return builder.build()


class Counter:
    """A Python protocol and observable: requests carry ("add", n); its metric counter.count."""

    def __init__(self, name="counter"):
        self.name, self.count, self.calls = name, 0, []

    def id(self):
        return self.name

    def build_tx_payload(self, source, sender, args):
        self.calls.append(("build_tx_payload", source, sender, args))
        return TxRequest(self.name, source, sender, ("add", args["by"]))

    def execute_tx(self, clock, state, tx):
        self.calls.append(("execute_tx", clock.current_block(), tx.payload))
        self.count += tx.payload[1]

    def register(self, parameters):
        parameters.add_json_protocol(COUNTER_DEFINITION, self.name, [])

    def describe(self, sealed):
        return ObservableDescription([self.name], [], [])

    def observe(self, metrics, clock, state):
        return {MetricName(state.get_parameters(), self.name + ".count"): self.count}


class FailsOnce(Counter):
    """A counter whose observation step at `block` fails the first time."""

    def __init__(self, block):
        super().__init__()
        self.block, self.failed = block, False

    def observe(self, metrics, clock, state):
        if metrics is None and clock.current_block() == self.block and not self.failed:
            self.failed = True
            raise RuntimeError("observation failed")
        return super().observe(metrics, clock, state)


class Ticker:
    """A Python generator and consumer: every `every` blocks one request adding 1 to the counter;
    it asks for counter.count and keeps what it saw."""

    def __init__(self, every=10, metric="counter.count"):
        self.every, self.metric, self.seen = every, metric, []

    def id(self):
        return "ticker"

    def initialize(self, sealed):
        self.name = MetricName(sealed, self.metric)

    def consume(self, sealed, clock):
        return [self.name], None

    def next(self, clock, state, metrics):
        block = clock.current_block()
        self.seen.append((block, metrics.get(self.name)))
        return [TxRequest("counter", "ticker", SENDER, ("add", 1))], block + self.every


class Factory:
    """A Python protocol factory handing out the given protocols and generators."""

    def __init__(self, protocols=(), generators=(), name="counter_kind", schemas=None):
        self.protocols, self.generators, self.name = list(protocols), list(generators), name
        self.schemas = {"simulation": "{}", "backtest": "{}", "common": "{}", **(schemas or {})}
        self.calls = []

    def id(self):
        return self.name

    def simulation_schema(self):
        self.calls.append("simulation_schema")
        return self.schemas["simulation"]

    def backtest_schema(self):
        self.calls.append("backtest_schema")
        return self.schemas["backtest"]

    def common_schema(self):
        self.calls.append("common_schema")
        return self.schemas["common"]

    def build(self, time, builder_state, common, is_backtest, config):
        self.calls.append(("build", config, is_backtest))
        return self.protocols, self.generators
