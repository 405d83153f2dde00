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
from provider_sql_fixture import FUNCTIONS as SQL_FUNCTIONS  # names only the analytical database has

ROOT = pathlib.Path(__file__).resolve().parents[2]
FIXTURE = ROOT / "tests" / "fixtures" / "ledra" / "source" / "backtest_weth_usdc.json"
EXAMPLE = ROOT / "examples" / "backtest_weth_usdc.yaml"


def servers():
    names = ("ORV_TEST_MY_PORT", "ORV_TEST_MY_USER", "ORV_TEST_MY_PASSWORD", "ORV_TEST_MY_DATABASE")
    if not all(n in os.environ for n in names):
        pytest.skip("no test database servers (run through scripts/test-servers)")
    return {n: os.environ[n] for n in names}


def word(value):
    """A 32-byte ABI word of an integer (two's complement when negative), as hex digits."""
    return (value % (1 << 256)).to_bytes(32, "big").hex()


def quoted(text):
    return "NULL" if text is None else "'" + str(text).replace("\\", "\\\\").replace("'", "''") + "'"


def fixture_sql(data):
    """The statements that lay the fixture out in the tables the queries read."""
    pool = data["pool"]
    stmts = SQL_FUNCTIONS + [
        "CREATE DATABASE IF NOT EXISTS ethereum",
        "CREATE DATABASE IF NOT EXISTS ethereum_uniswapv3_1",
        "DROP TABLE IF EXISTS ethereum.erc20_tokens, ethereum.erc20_transfers, ethereum.blocks, ethereum.logs, blocks,"
        " ethereum_uniswapv3_1.pools, ethereum_uniswapv3_1.pools_with_metrics, ethereum_uniswapv3_1.events,"
        " ethereum_uniswapv3_1.nft_manager_events, ethereum_uniswapv3_1.token_id_info",
        "CREATE TABLE ethereum.erc20_tokens (address VARCHAR(42), name VARCHAR(100), symbol VARCHAR(40) COLLATE utf8mb4_bin,"
        " decimals BIGINT, verified TINYINT, cmc_id BIGINT)",
        "CREATE TABLE ethereum.erc20_transfers (token_address VARCHAR(42), evt_block_time DATETIME(6), month_ts DATETIME,"
        " value VARCHAR(80))",
        "CREATE TABLE ethereum.blocks (number BIGINT, timestamp DATETIME(6))",
        "CREATE TABLE blocks (number BIGINT, timestamp DATETIME(6))",
        "CREATE TABLE ethereum.logs (address VARCHAR(42), topic0_signature VARCHAR(10), block_timestamp DATETIME(6),"
        " block_number BIGINT, log_index INT, topics TEXT, data VARBINARY(512))",
        "CREATE TABLE ethereum_uniswapv3_1.pools (pool VARCHAR(42), token0 VARCHAR(42), token1 VARCHAR(42),"
        " created_at_block_timestamp DATETIME(6), created_at_block_number BIGINT, fee_tier INT, tick_spacing BIGINT,"
        " abi TEXT, token0_decimals INT, token1_decimals INT)",
        "CREATE TABLE ethereum_uniswapv3_1.pools_with_metrics (pool VARCHAR(42), pool_created_at DATETIME(6),"
        " t0 VARCHAR(42), t0_symbol VARCHAR(40) COLLATE utf8mb4_bin, t1 VARCHAR(42),"
        " t1_symbol VARCHAR(40) COLLATE utf8mb4_bin, fee_tier DECIMAL(10, 4), tvl_usd DECIMAL(30, 2))",
        "CREATE TABLE ethereum_uniswapv3_1.events (contract_address VARCHAR(42), evt_name VARCHAR(20),"
        " evt_block_time DATETIME(6), evt_block_number BIGINT, evt_index INT, event TEXT, month_ts DATE,"
        " owner VARCHAR(42), tick_lower INT, tick_upper INT, liquidity VARCHAR(80))",
        "CREATE TABLE ethereum_uniswapv3_1.nft_manager_events (token_id BIGINT, evt_name VARCHAR(20), event TEXT,"
        " evt_block_time DATETIME(6), evt_index INT, evt_block_number BIGINT)",
        "CREATE TABLE ethereum_uniswapv3_1.token_id_info (token_id BIGINT, contract_address VARCHAR(42),"
        " owner VARCHAR(42), tick_lower INT, tick_upper INT)",
    ]
    for t in data["tokens"]:
        stmts.append("INSERT INTO ethereum.erc20_tokens VALUES (%s, %s, %s, %d, 1, 1)"
                     % (quoted(t["address"]), quoted(t["name"]), quoted(t["symbol"]), t["decimals"]))
    first, last, t0, step = data["blocks"]
    rows = ", ".join("(%d, FROM_UNIXTIME(%d))" % (n, t0 + step * (n - first)) for n in range(first, last + 1))
    stmts.append("INSERT INTO ethereum.blocks VALUES " + rows)
    stmts.append("INSERT INTO blocks VALUES " + rows)

    def block_time(n):
        return "FROM_UNIXTIME(%d)" % (t0 + step * (n - first))

    p = data["pool_row"]
    stmts.append("INSERT INTO ethereum_uniswapv3_1.pools VALUES (%s, %s, %s, %s, %d, %d, %d, '[]', %d, %d)" % (
        quoted(pool), quoted(p["token0"]), quoted(p["token1"]), quoted(p["created_at"]), p["created_at_block"],
        p["fee_tier"], p["tick_spacing"], p["token0_decimals"], p["token1_decimals"]))
    stmts.append("INSERT INTO ethereum_uniswapv3_1.pools_with_metrics VALUES (%s, %s, %s, %s, %s, %s, %s, %s)" % (
        quoted(pool), quoted(p["created_at"]), quoted(p["token0"]), quoted(p["token0_symbol"]), quoted(p["token1"]),
        quoted(p["token1_symbol"]), p["fee_percent"], p["tvl_usd"]))
    for s in data["swaps"]:
        price, tick = int(s["sqrt_price_x96"]), s["tick"]
        # The swap as the events table holds it (for the exchange rate) and as a log (for slot0).
        stmts.append("INSERT INTO ethereum_uniswapv3_1.events SELECT %s, 'Swap', %s, %d, %d, %s,"
                     " DATE_FORMAT(%s, '%%Y-%%m-01'), NULL, NULL, NULL, NULL" % (
                         quoted(pool), block_time(s["block"]), s["block"], s["index"],
                         quoted(json.dumps({"params": {"sqrtPriceX96": str(price)}})), block_time(s["block"])))
        topics = json.dumps([data["swap_topic"], "0x" + word(1), "0x" + word(1)])
        log_data = word(-5000000) + word(2000000000000000) + word(price) + word(1000) + word(tick)
        stmts.append("INSERT INTO ethereum.logs SELECT %s, '0xc42079f9', %s, %d, %d, %s, unhex('%s')" % (
            quoted(pool), block_time(s["block"]), s["block"], s["index"], quoted(topics), log_data))
    for m in data["pool_positions"]:
        stmts.append("INSERT INTO ethereum_uniswapv3_1.events SELECT %s, %s, %s, %d, 0, '{}', DATE_FORMAT(%s, '%%Y-%%m-01'),"
                     " %s, %d, %d, %s" % (quoted(pool), quoted(m["name"]), block_time(m["block"]), m["block"],
                                          block_time(m["block"]), quoted(m["owner"]), m["tick_lower"], m["tick_upper"],
                                          quoted(m["liquidity"])))
    return stmts


def load_fixture(env, data):
    import pymysql

    connection = pymysql.connect(host="127.0.0.1", port=int(env["ORV_TEST_MY_PORT"]), user=env["ORV_TEST_MY_USER"],
                                 password=env["ORV_TEST_MY_PASSWORD"], database=env["ORV_TEST_MY_DATABASE"],
                                 autocommit=True)
    try:
        with connection.cursor() as cursor:
            for statement in fixture_sql(data):
                cursor.execute(statement)
    finally:
        connection.close()


def settings_file(path, env, port=None):
    path.write_text(
        "[connection.starrocks]\nhost = \"127.0.0.1\"\nport = %d\nuser = %s\npassword = %s\ndatabase = %s\n"
        "acquire-timeout = 5\n" % (port or int(env["ORV_TEST_MY_PORT"]), json.dumps(env["ORV_TEST_MY_USER"]),
                                   json.dumps(env["ORV_TEST_MY_PASSWORD"]), json.dumps(env["ORV_TEST_MY_DATABASE"])),
        encoding="utf-8")
    return path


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
    data = json.loads(FIXTURE.read_text(encoding="utf-8"))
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
