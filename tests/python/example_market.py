"""The market data of the examples on the MySQL-protocol test server (MariaDB standing in for the
analytical database): four tokens, the blocks 16,999,990 to 17,000,300, the WETH/USDC 0.05 % pool
with its open positions, the rates of its swaps and the calls a backtest replays, and one pool
each of WBTC/USDC and DAI/USDC. The data set is synthetic, drawn from a fixed seed by
scripts/gen_example_market.py. The examples' cache files are recorded from it
(scripts/record-example-market-data) and the backtest's test runs on it.

The pool's recorded calls come from call traces that only the analytical database can query:
whoever needs them puts them in the cache folder through the cache itself (`recorded_calls`)."""

import json
import os
import pathlib

from provider_sql_fixture import FUNCTIONS as SQL_FUNCTIONS  # names only the analytical database has
from provider_sql_fixture import word
from provider_support import hold_databases

ROOT = pathlib.Path(__file__).resolve().parents[2]
FIXTURE = ROOT / "tests" / "fixtures" / "ledra" / "source" / "example_market.json"


def data():
    return json.loads(FIXTURE.read_text(encoding="utf-8"))


def servers():
    """The test database variables that scripts/test-servers sets, or None."""
    names = ("ORV_TEST_MY_PORT", "ORV_TEST_MY_USER", "ORV_TEST_MY_PASSWORD", "ORV_TEST_MY_DATABASE")
    if not all(n in os.environ for n in names):
        return None
    hold_databases()
    return {n: os.environ[n] for n in names}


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

    for address, p in [(pool, data["pool_row"])] + [(p["address"], p) for p in data["other_pools"]]:
        stmts.append("INSERT INTO ethereum_uniswapv3_1.pools VALUES (%s, %s, %s, %s, %d, %d, %d, '[]', %d, %d)" % (
            quoted(address), quoted(p["token0"]), quoted(p["token1"]), quoted(p["created_at"]), p["created_at_block"],
            p["fee_tier"], p["tick_spacing"], p["token0_decimals"], p["token1_decimals"]))
        stmts.append("INSERT INTO ethereum_uniswapv3_1.pools_with_metrics VALUES (%s, %s, %s, %s, %s, %s, %s, %s)" % (
            quoted(address), quoted(p["created_at"]), quoted(p["token0"]), quoted(p["token0_symbol"]), quoted(p["token1"]),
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
    """Lays the data set out in the tables of the test database."""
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
    """Writes the settings of the test database (or of `port` instead) to `path`."""
    path.write_text(
        "[connection.starrocks]\nhost = \"127.0.0.1\"\nport = %d\nuser = %s\npassword = %s\ndatabase = %s\n"
        "acquire-timeout = 5\n" % (port or int(env["ORV_TEST_MY_PORT"]), json.dumps(env["ORV_TEST_MY_USER"]),
                                   json.dumps(env["ORV_TEST_MY_PASSWORD"]), json.dumps(env["ORV_TEST_MY_DATABASE"])),
        encoding="utf-8")
    return path
