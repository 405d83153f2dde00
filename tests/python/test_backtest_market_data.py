"""The shipped backtest (examples/backtest_weth_usdc.yaml) end to end against market data: once
from SQL tables on the test server (recording every query in a cache folder), once replayed from
those cache files alone with the database out of reach; both runs give the same results.

Each run is a fresh interpreter: the market-data source and its cache settings are read once per
process. The pool's recorded calls come from call traces that only the analytical database can
query, so the SQL run finds them already in the cache folder, written there through the cache
itself."""

import json
import os
import pathlib
import socket
import subprocess
import sys

import pytest

import orv_sdk
from example_market import data as fixture_data, load_fixture, servers as database_servers, settings_file

EXAMPLE = pathlib.Path(__file__).resolve().parents[2] / "examples" / "backtest_weth_usdc.yaml"


def servers():
    env = database_servers()
    if env is None:
        pytest.skip("no test database servers (run through scripts/test-servers)")
    return env


# Run in a fresh interpreter: seed the recorded calls when asked, build the example, run it and
# print its metrics.
RUNNER = r"""
import json, sys
import orv_sdk
seed = json.loads(sys.argv[2])
if seed is not None:
    out, error, ran = orv_sdk.test_common._ledra_cached_call("uniswap_v3_pool_calls", seed["args"], json.dumps(seed["rows"]))
    assert error is None, error
builder = orv_sdk.SimulatorBuilder.from_yaml(open(sys.argv[1]).read())
builder.add_factory(orv_sdk.implementations.uniswap_v3_native_factory())
simulator = builder.build()
print(json.dumps(simulator.run_to_dict(), sort_keys=True))
"""


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def run_example(settings, cache_dir, action, log, seed=None):
    module_dir = os.path.dirname(orv_sdk.__file__)
    env = dict(os.environ, PYTHONPATH=module_dir, LEDRA_CONFIG=str(settings), LEDRA_CACHE_DIR=str(cache_dir),
               LEDRA_CACHE_ACTION=action, LEDRA_CACHE_FORMAT="JSON", LEDRA_LOG=str(log))
    done = subprocess.run([sys.executable, "-c", RUNNER, str(EXAMPLE), json.dumps(seed)], capture_output=True,
                          text=True, env=env, timeout=300)
    assert done.returncode == 0, done.stderr[-4000:]
    return json.loads(done.stdout.splitlines()[-1])


def logged_queries(log):
    return sorted({line.split("(")[0].split()[-1] for line in log.read_text(encoding="utf-8").splitlines() if "(" in line})


def test_the_example_backtest_runs_from_sql_and_again_from_its_cache_files(tmp_path):
    env = servers()
    data = fixture_data()
    load_fixture(env, data)
    cache_dir = tmp_path / "cache"
    cache_dir.mkdir()

    live = run_example(settings_file(tmp_path / "live.toml", env), cache_dir, "Cache", tmp_path / "live.log",
                       seed=data["recorded_calls"])
    # Every market-data query of the run went to the database, and each left its cache file.
    assert logged_queries(tmp_path / "live.log") == [
        "blocks_from_interval", "token_info", "uniswap_v3_pool_calls", "uniswap_v3_pool_exchange_rate",
        "uniswap_v3_pool_info", "uniswap_v3_pool_liquidity_positions", "uniswap_v3_pool_slot0_data",
        "uniswap_v3_token_pair_pools"]

    # The replay reaches no database: its settings name a port nobody listens on.
    replayed = run_example(settings_file(tmp_path / "dead.toml", env, port=free_port()), cache_dir, "Read",
                           tmp_path / "replay.log")
    assert replayed == live

    # The run saw the market: the spot follows the three recorded swaps (one before the start);
    # the replayed mint of 1000 human units of liquidity and swap of 1000 USDC moved the pool (the
    # recorded burn of a position nobody holds failed alone).
    spot = live['common.market_spot:{pair="WETH/USDC"}']
    assert len(spot["block_timestamps"]) == 101 and len(set(spot["values"])) == 3
    pool = "univ3_usdc_weth_005."
    assert (live[pool + "liquidity"]["values"][0], live[pool + "liquidity"]["values"][-1]) == (5000000.0, 5001000.0)
    assert live[pool + 'total_volume:{token="USDC"}']["values"][-1] == 999.5
    assert live[pool + 'total_fees:{token="USDC"}']["values"][-1] == 0.5
