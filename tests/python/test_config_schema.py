"""The checked-in schema documents of the configuration sections (written by the C++ test
test_config / ConfigSchema, which compares its output with these same files) are valid draft-7
schemas and accept and refuse the sections they describe."""
import json
import os

import jsonschema
import pytest

_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures", "config")
_FILES = [
    "common_config.schema.json",
    "uniswap_v3_protocol.schema.json",
    "pools_historical_state.schema.json",
]


def _load(name):
    with open(os.path.join(_DIR, name), encoding="utf-8") as f:
        return json.load(f)


@pytest.mark.parametrize("name", _FILES)
def test_documents_are_draft7_schemas(name):
    doc = _load(name)
    assert doc["$schema"] == "http://json-schema.org/draft-07/schema#"
    jsonschema.Draft7Validator.check_schema(doc)


def _valid(name, instance):
    return jsonschema.Draft7Validator(_load(name)).is_valid(instance)


ADDR = "0x" + "ab" * 20

COMMON_CASES = [
    ({"timestamp_start": 1700000000, "timestamp_end": 1700086400, "numeraire": "USDC"}, True),
    ({"block_number_start": "18_000_000", "block_number_end": 18100000, "numeraire": "USDC"}, True),
    ({"block_number_start": "1_000e3", "block_number_end": 1, "numeraire": "USDC"}, True),
    ({"block_number_start": "-1", "block_number_end": 1, "numeraire": "USDC"}, False),
    ({"block_number_start": "1.5", "block_number_end": 1, "numeraire": "USDC"}, False),
    ({"timestamp_start": 1, "timestamp_end": 2, "numeraire": "USDC", "gas_fee": "0.5",
      "gas_fee_ccy": None, "block_step_metrics": None, "mandatory_tokens": ["ETH", "USDC"]}, True),
    # Mixed forms and unknown keys are refused: both forms are closed.
    ({"timestamp_start": 1, "block_number_end": 2, "numeraire": "USDC"}, False),
    ({"timestamp_start": 1, "timestamp_end": 2, "numeraire": "USDC", "numeriare": "X"}, False),
    ({"timestamp_start": 1, "timestamp_end": 2}, False),
]


@pytest.mark.parametrize("instance,ok", COMMON_CASES)
def test_common_section(instance, ok):
    assert _valid("common_config.schema.json", instance) is ok


SIM_CASES = [
    ({"initial_state": {}}, True),
    ({}, False),
    ({"initial_state": {}, "extra": 1}, False),
    ({"initial_state": {"extra": 1}}, False),
    ({"initial_state": {"custom_state": {"pools": [{
        "pool_name": "p", "symbol_token0": "ETH", "symbol_token1": "USDC", "fee_tier": -1,
        "initial_balance": {"amount": "1e3", "unit": "token1", "note": 1}, "other": 2}]}}}, True),
    ({"initial_state": {"custom_state": {"pools": [{
        "pool_name": "p", "symbol_token0": "ETH", "symbol_token1": "USDC", "fee_tier": 3000,
        "initial_balance": {"amount": 1, "unit": "token2"}}]}}}, False),
    ({"initial_state": {"historical_state": {"pools": [{"pool_name": "p", "address": ADDR}]}}}, True),
    ({"initial_state": {}, "random_generation_params": {"pools": [{
        "pool_name": "p", "swap": {"tick_spacing": 5, "frequency": {"poisson": {"nb_of_users_to_simulate": 3}},
                                   "values": {"amount": {"discrete": {"weights": [0.2, 0.8]}}}}}]}}, True),
    ({"initial_state": {}, "random_generation_params": {"pools": [{
        "pool_name": "p", "swap": {"frequency": {"poisson": {"nb_of_users_to_simulate": 3, "x": 1}}}}]}}, False),
    ({"initial_state": {}, "random_generation_params": {"pools": [{"pool_name": "p", "swap": 1}]}}, False),
]


@pytest.mark.parametrize("instance,ok", SIM_CASES)
def test_simulation_section(instance, ok):
    assert _valid("uniswap_v3_protocol.schema.json", instance) is ok


BACKTEST_CASES = [
    ({"pools": [{"pool_name": "p", "address": ADDR}]}, True),
    ({}, True),
    # Only `pools`: a simulation-shaped section or a misspelt key is refused.
    ({"initial_state": {}}, False),
    ({"pool": [{"pool_name": "p", "address": ADDR}]}, False),
    ({"pools": [{"pool_name": "p"}]}, False),
]


@pytest.mark.parametrize("instance,ok", BACKTEST_CASES)
def test_backtest_section(instance, ok):
    assert _valid("pools_historical_state.schema.json", instance) is ok
