"""A small Uniswap v3 data set on the MySQL-protocol test server (MariaDB standing in for the
analytical database), for the provider's tests over SQL: two pools of USDC/WETH (P1 with three
swaps, its Initialize and swap logs and liquidity positions), plus the few stored functions whose
names only the analytical database has."""
import json

import pymysql

USDC = "0xa0b86991c6218b36c1d19d4a2e9eb0ce3606eb48"
WETH = "0xc02aaa39b223fe8d0a0e5c4f27ead9083c756cc2"
P1 = "0x88e6a0c2ddd26feeb64f039a2c41296fcb3f5640"
P2 = "0x8ad599c3a0ff1de082011efddc58f1908eb6e6d8"
MANAGER = "0xc36442b4a4522e871399cd717abdd847ab11fe88"
LP = "0x7777777777777777777777777777777777777777"
HOLDER = "0x000000000000000000000000000000000000beef"

# Square-root prices of P1 (Q64.96).
S0 = 1461446703485210103287273052203988822378723970341
S1 = 1506673274302120988651364689808458
S2 = 1506010101010101010101010101010101
S3 = 1507999999999999999999999999999999
SWAP_TOPIC = "0xc42079f94a6350d7e6235f29174924f928cc2ac818eb64fed8004e115fbcca67"
INITIALIZE_TOPIC = "0x98636036cb66a9c19a37435efc1e90142190214e8abeb821bdba3f2990dd4c95"

FUNCTIONS = [
    "CREATE OR REPLACE FUNCTION get_json_string(j TEXT, p TEXT) RETURNS TEXT DETERMINISTIC "
    "RETURN JSON_UNQUOTE(JSON_EXTRACT(j, CONCAT('$.', p)))",
    "CREATE OR REPLACE FUNCTION date_trunc(u TEXT, t TEXT) RETURNS DATE DETERMINISTIC "
    "RETURN CAST(CONCAT(LEFT(t, 7), '-01') AS DATE)",
    "CREATE OR REPLACE FUNCTION split_part(s TEXT, d TEXT, n INT) RETURNS TEXT DETERMINISTIC "
    "RETURN IF(n < 0, SUBSTRING_INDEX(s, d, n), SUBSTRING_INDEX(SUBSTRING_INDEX(s, d, n), d, -1))",
    "CREATE OR REPLACE AGGREGATE FUNCTION max_by(v TEXT, k DECIMAL(40, 6)) RETURNS TEXT BEGIN "
    "DECLARE best_v TEXT DEFAULT NULL; DECLARE best_k DECIMAL(40, 6) DEFAULT NULL; "
    "DECLARE CONTINUE HANDLER FOR NOT FOUND RETURN best_v; "
    "LOOP FETCH GROUP NEXT ROW; IF best_k IS NULL OR k > best_k THEN SET best_k = k; SET best_v = v; END IF; "
    "END LOOP; END",
]

TABLES = [
    "CREATE DATABASE IF NOT EXISTS ethereum",
    "CREATE DATABASE IF NOT EXISTS ethereum_uniswapv3_1",
    "DROP TABLE IF EXISTS ethereum.erc20_tokens, ethereum.logs, blocks, ethereum_uniswapv3_1.pools, "
    "ethereum_uniswapv3_1.pools_with_metrics, ethereum_uniswapv3_1.events, ethereum_uniswapv3_1.nft_manager_events, "
    "ethereum_uniswapv3_1.token_id_info",
    "CREATE TABLE ethereum.erc20_tokens (address VARCHAR(42), symbol VARCHAR(40) COLLATE utf8mb4_bin, decimals INT)",
    "CREATE TABLE ethereum_uniswapv3_1.pools (pool VARCHAR(42), token0 VARCHAR(42), token1 VARCHAR(42), "
    "created_at_block_timestamp DATETIME(6), created_at_block_number BIGINT, fee_tier INT, tick_spacing BIGINT, "
    "abi TEXT, token0_decimals INT, token1_decimals INT)",
    "CREATE TABLE ethereum_uniswapv3_1.pools_with_metrics (pool VARCHAR(42), pool_created_at DATETIME(6), "
    "t0 VARCHAR(42), t0_symbol VARCHAR(40) COLLATE utf8mb4_bin, t1 VARCHAR(42), "
    "t1_symbol VARCHAR(40) COLLATE utf8mb4_bin, fee_tier DECIMAL(10, 4), tvl_usd DECIMAL(30, 2))",
    "CREATE TABLE ethereum_uniswapv3_1.events (contract_address VARCHAR(42), evt_name VARCHAR(20), "
    "evt_block_time DATETIME(6), evt_block_number BIGINT, evt_index INT, event TEXT, month_ts DATE, "
    "owner VARCHAR(42), tick_lower INT, tick_upper INT, liquidity VARCHAR(80))",
    "CREATE TABLE ethereum_uniswapv3_1.nft_manager_events (token_id BIGINT, evt_name VARCHAR(20), event TEXT, "
    "evt_block_time DATETIME(6), evt_index INT, evt_block_number BIGINT)",
    "CREATE TABLE ethereum_uniswapv3_1.token_id_info (token_id BIGINT, contract_address VARCHAR(42), "
    "owner VARCHAR(42), tick_lower INT, tick_upper INT)",
    "CREATE TABLE ethereum.logs (address VARCHAR(42), topic0_signature VARCHAR(10), block_timestamp DATETIME(6), "
    "block_number BIGINT, log_index INT, topics TEXT, data VARBINARY(512))",
    "CREATE TABLE blocks (number BIGINT, timestamp DATETIME(6))",
]


def word(value):
    """A 32-byte ABI word of an integer (two's complement when negative), as hexadecimal digits."""
    return f"{value % 2**256:064x}"


def swap_event(time, block, index, price):
    return (P1, "Swap", time, block, index, json.dumps({"params": {"sqrtPriceX96": str(price)}}), time[:7] + "-01",
            None, None, None, None)


def pool_event(name, owner, lower, upper, liquidity, time, block):
    return (P1, name, time, block, 0, "{}", time[:7] + "-01", owner, lower, upper, str(liquidity))


def manager_event(token, name, params, time, index):
    return (token, name, json.dumps({"params": params}), time, index, 12377100)


def swap_log(time, block, index, price, tick):
    topics = json.dumps([SWAP_TOPIC, "0x" + word(1), "0x" + word(1)], separators=(",", ":"))
    data = bytes.fromhex(word(-5000000) + word(2000000000000000) + word(price) + word(1000) + word(tick))
    return (P1, "0xc42079f9", time, block, index, topics, data)


def initialize_log(time, block, index, price, tick):
    return (P1, "0x98636036", time, block, index, json.dumps([INITIALIZE_TOPIC]), bytes.fromhex(word(price) + word(tick)))


def create_univ3_tables(fields):
    """Creates the tables and rows on the server of `fields` (host, port, user, password, database)."""
    connection = pymysql.connect(host=fields["host"], port=fields["port"], user=fields["user"],
                                 password=fields["password"], database=fields["database"], autocommit=True)
    with connection, connection.cursor() as c:
        for statement in FUNCTIONS + TABLES:
            c.execute(statement)
        c.executemany("INSERT INTO ethereum.erc20_tokens VALUES (%s, %s, %s)",
                      [(USDC, "USDC", 6), (WETH, "WETH", 18)])
        c.executemany("INSERT INTO ethereum_uniswapv3_1.pools VALUES (%s, %s, %s, %s, %s, %s, %s, %s, %s, %s)", [
            (P1, USDC, WETH, "2021-05-05 21:42:11", 12376729, 500, 10, "[]", 6, 18),
            (P2, USDC, WETH, "2021-05-04 23:10:00", 12370000, 3000, 60, None, 6, 18)])
        c.executemany("INSERT INTO ethereum_uniswapv3_1.pools_with_metrics VALUES (%s, %s, %s, %s, %s, %s, %s, %s)", [
            (P1, "2021-05-05 21:42:11", USDC, "USDC", WETH, "WETH", "0.05", "312345678.25"),
            (P2, "2021-05-04 23:10:00", USDC, "USDC", WETH, "WETH", "0.3", "1000.5")])
        c.executemany("INSERT INTO ethereum_uniswapv3_1.events VALUES (%s, %s, %s, %s, %s, %s, %s, %s, %s, %s, %s)", [
            swap_event("2021-05-06 00:00:01", 12377000, 3, S1),
            swap_event("2021-05-06 00:00:13", 12377001, 0, S2),
            swap_event("2021-05-06 00:00:13", 12377001, 5, S3),
            pool_event("Mint", LP, 195000, 196000, 300000000000000000000, "2021-05-07 00:00:01", 12377500),
            pool_event("Burn", LP, 195000, 196000, 200000000000000000000, "2021-05-08 00:00:01", 12378000),
            pool_event("Mint", MANAGER, -887220, 887220, 1000, "2021-05-06 00:00:01", 12377000)])
        c.executemany("INSERT INTO ethereum_uniswapv3_1.token_id_info VALUES (%s, %s, %s, %s, %s)",
                      [(1234, P1, MANAGER, -887220, 887220), (5678, P1, LP, 0, 60)])
        c.executemany("INSERT INTO ethereum_uniswapv3_1.nft_manager_events VALUES (%s, %s, %s, %s, %s, %s)", [
            manager_event(1234, "IncreaseLiquidity", {"liquidity": "1500000250000000"}, "2021-05-06 00:00:01", 1),
            manager_event(1234, "Transfer", {"to": HOLDER}, "2021-05-20 00:00:00", 2),
            manager_event(1234, "DecreaseLiquidity", {"liquidity": "250000000"}, "2021-06-06 00:00:01", 3),
            manager_event(5678, "IncreaseLiquidity", {"liquidity": "77"}, "2021-05-06 00:00:02", 1),
            manager_event(5678, "DecreaseLiquidity", {"liquidity": "77"}, "2021-05-06 00:00:03", 1)])
        c.executemany("INSERT INTO ethereum.logs VALUES (%s, %s, %s, %s, %s, %s, %s)", [
            initialize_log("2021-05-05 21:42:11", 12376729, 10, S0, 887271),
            swap_log("2021-05-06 00:00:01", 12377000, 3, S1, 195100),
            swap_log("2021-05-06 00:00:13", 12377001, 0, S2, 195000),
            swap_log("2021-05-06 00:00:13", 12377001, 5, S3, -5)])
        c.executemany("INSERT INTO blocks VALUES (%s, %s)", [
            (12376729, "2021-05-05 21:42:11"), (12376800, "2021-05-05 22:00:00"), (12377000, "2021-05-06 00:00:01"),
            (12377001, "2021-05-06 00:00:13"), (12377003, "2021-05-06 00:00:37")])
