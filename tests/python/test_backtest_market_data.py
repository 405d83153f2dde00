"""The shipped backtest (examples/backtest_weth_usdc.yaml) end to end against market data: once
from SQL tables on the test server (recording every query in a cache folder), once replayed from
those cache files alone with the database out of reach; both runs give the same results. And the
synthetic data shipped for it is consistent: its rates are the prices the replayed pool reaches.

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

    # The run saw the market: the spot moves with the recorded rates, the replayed calls moved the
    # pool (its liquidity and its volume), and the provider beside them earned fees.
    spot = live['common.market_spot:{pair="WETH/USDC"}']
    assert len(spot["block_timestamps"]) == 301 and len(set(spot["values"])) > 100
    pool = "univ3_usdc_weth_005."
    assert len(set(live[pool + "liquidity"]["values"])) > 3
    assert live[pool + "total_volume_numeraire"]["values"][-1] > 1e6
    assert live["lp." + pool + "total_fees"]["values"][-1] > 0


# Builds and runs the configuration given as JSON, with the module's log on at the warning level;
# prints the metrics on the last line, after the log's lines.
QUIET_RUNNER = r"""
import json, sys
import orv_sdk
orv_sdk.activate_log()
builder = orv_sdk.SimulatorBuilder.from_json(sys.argv[1])
builder.add_factory(orv_sdk.implementations.uniswap_v3_native_factory())
print(json.dumps(builder.build().run_to_dict()))
"""


def test_the_shipped_rates_are_the_replayed_pools_own_prices():
    # The example without its provider (the one agent who acts) replays the recorded history alone:
    # every recorded call succeeds (none logs a failure), and at every block the market price is
    # the replayed pool's price, as the data set was generated. A replay that drifted from the
    # recorded rates (a changed swap, a lost call) shows here.
    document = json.loads(EXAMPLE.with_suffix(".json").read_text())
    document["agents"] = [a for a in document["agents"] if "strategy" not in a]
    env = {k: v for k, v in os.environ.items() if not k.startswith("LEDRA_")}
    env.update(PYTHONPATH=os.path.dirname(orv_sdk.__file__), LEDRA_CACHE_DIR=str(EXAMPLE.parent / "market_data"),
               LEDRA_CACHE_ACTION="Read", NATIVE_LOG="warn", NO_COLOR="1")
    done = subprocess.run([sys.executable, "-c", QUIET_RUNNER, json.dumps(document)], capture_output=True, text=True,
                          env=env, timeout=300)
    assert done.returncode == 0, done.stderr[-4000:]
    *log, printed = done.stdout.splitlines()
    assert log == []
    metrics = json.loads(printed)
    spot = metrics['common.market_spot:{pair="WETH/USDC"}']
    pool = metrics["univ3_usdc_weth_005.dex_spot"]
    assert spot["block_timestamps"] == pool["block_timestamps"] and len(spot["values"]) == 301
    assert all(s * p == pytest.approx(1, rel=1e-12) for s, p in zip(spot["values"], pool["values"]))
    assert len(set(spot["values"])) > 100
