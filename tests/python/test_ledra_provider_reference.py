"""The token, block and Compound v2 methods of orv_sdk.ledra.LedraDataProvider, used as a user uses
them: against the GraphQL test service, against MariaDB tables standing in for the analytical
database, and offline from the cache files that the first run recorded. The three give the same
results; each call's call text is pinned through the call log; argument conversions and error
texts are those a user meets.

The market-data source is made once per process, so every run happens in a child interpreter
with its own settings file and cache variables."""

import calendar
import datetime
import json
import os
import pathlib
import subprocess
import sys

import pytest

from provider_support import MODULE_DIR, graphql_service, mariadb, settings

ROOT = pathlib.Path(__file__).resolve().parents[2]
FIXTURES = ROOT / "tests" / "fixtures" / "ledra"

CDAI = "0x5d3a536e4d6dbd6114cc1ead35777bab948e3643"
CETH = "0x4ddc2d193948926d02f9b1fe9e1daa0718270ed5"
CUSDC = "0x39aa39c021dfbae8fac545936693ac917d5e7563"
USDC = "0xa0b86991c6218b36c1d19d4a2e9eb0ce3606eb48"
DAI = {"address": "0x6b175474e89094c44da98b954eedeac495271d0f", "name": "Dai Stablecoin", "symbol": "DAI",
       "decimals": 18, "verified": True}


def market_data():
    """The data set served and loaded: the reference rows, with the Compound v2 markets' events and
    calls, and the tokens (the markets' underlying ones among them) in address order, as the
    database lists them."""
    rows = json.loads((FIXTURES / "market_rows.json").read_text())
    compound = json.loads((FIXTURES / "compound_v2_markets.json").read_text())
    for key in ("compound_v2_market_list", "compound_v2_market_snapshot", "compound_v2_market_borrow_index"):
        rows[key] = compound[key]
    rows["compound_v2_market_calls"] = rows["compound_v2_market_calls"] + compound["compound_v2_market_calls"]
    rows["all_token_info"] = sorted(rows["all_token_info"] + [DAI], key=lambda t: t["address"])
    return rows


DATA = market_data()

# The child: evaluates each expression with `p` a provider, `B` BlockNumberOrTimestamp and
# `dt(...)` an aware UTC datetime, and reports its result (or exception) and the call-log lines it
# wrote. Decimals and datetimes are tagged so that their type is checked too.
CHILD = r"""
import datetime, decimal, json, os, sys
import numpy
import orv_sdk
LedraDataProvider, B = orv_sdk.ledra.LedraDataProvider, orv_sdk.ledra.BlockNumberOrTimestamp
utc = datetime.timezone.utc
def dt(*a, tz=utc):
    return datetime.datetime(*a, tzinfo=tz)
def plain(v):
    if isinstance(v, decimal.Decimal):
        return {"Decimal": str(v)}
    if isinstance(v, datetime.datetime):
        return {"datetime": v.isoformat()}
    if isinstance(v, list):
        return [plain(x) for x in v]
    if isinstance(v, dict):
        return {"dict": [[k, plain(x)] for k, x in v.items()]}
    return v
def result(v):
    if v is None or isinstance(v, list):
        return plain(v)
    cls = type(v)
    if hasattr(cls, "move_as_dict"):
        return {"class": cls.__name__, "columns": plain(v.move_as_dict()),
                "describe": [[f.name, f.type, f.doc] for f in cls.describe()]}
    return {"class": cls.__name__, "fields": plain(v.to_dict()), "text": repr(v), "str_is_repr": str(v) == repr(v)}
log = os.environ.get("LEDRA_LOG")
def log_size():
    return os.path.getsize(log) if log and os.path.exists(log) else 0
p = LedraDataProvider()
out = []
for expr in json.load(sys.stdin):
    start = log_size()
    try:
        entry = {"ok": result(eval(expr))}
    except Exception as e:
        entry = {"error": [type(e).__name__, str(e)]}
    if log:
        with open(log, "a+", encoding="utf-8") as f:
            f.seek(start)
            entry["log"] = [line for line in f.read().split("\n") if line]
    out.append(entry)
print(json.dumps(out))
"""


def run_calls(exprs, config, tmp_path, action="Cache", cache_dir=None):
    """[{"ok": result} or {"error": [class, text]}, each with "log": its call-log lines] of the
    expressions, run in a child with the settings file `config` and the cache action."""
    log = tmp_path / f"calls-{len(list(tmp_path.glob('calls-*')))}.log"
    cache_dir = cache_dir or tmp_path / "cache"
    cache_dir.mkdir(exist_ok=True)
    env = {k: v for k, v in os.environ.items() if not k.startswith("LEDRA_")}
    env.update(PYTHONPATH=MODULE_DIR, LEDRA_CONFIG=str(config), LEDRA_LOG=str(log), LEDRA_CACHE_ACTION=action,
               LEDRA_CACHE_DIR=str(cache_dir))
    done = subprocess.run([sys.executable, "-c", CHILD], input=json.dumps(exprs), capture_output=True, text=True,
                          env=env, cwd=ROOT, timeout=300)
    assert done.returncode == 0, done.stderr
    return json.loads(done.stdout)


def call_texts(entry):
    """The call texts of an entry's call-log lines: "CALL name(args) -> ..." gives "name(args)"."""
    texts = []
    for line in entry.get("log", []):
        _, _, rest = line.partition(": CALL ")
        if rest:
            texts.append(rest.split(" -> ")[0])
    return texts


# ---- the back ends ---------------------------------------------------------------------------------


@pytest.fixture(scope="module")
def service(tmp_path_factory):
    """The GraphQL test service answering from the data set: its settings file."""
    folder = tmp_path_factory.mktemp("service")
    with graphql_service(DATA, folder) as url:
        yield settings(folder / "settings.toml", url=url + "/graphql")


@pytest.fixture(scope="module")
def offline(tmp_path_factory):
    """Settings whose service is never reachable: every answer must come from the cache."""
    return settings(tmp_path_factory.mktemp("offline") / "settings.toml", url="http://127.0.0.1:9/graphql")


def sql_literal(v):
    if v is None:
        return "NULL"
    if isinstance(v, bool):
        return "1" if v else "0"
    if isinstance(v, (int, float)):
        return str(v)
    return "'" + str(v).replace("\\", "\\\\").replace("'", "''") + "'"


def sql_time(text):
    """'2021-06-01T10:01:05.25Z' as a DATETIME literal."""
    return "'" + text[:-1].replace("T", " ") + "'"


def big_int(pair):
    sign, words = pair
    value = sum(w << (32 * i) for i, w in enumerate(words))
    return -value if sign < 0 else value


SNAPSHOT_DECIMALS = [
    "underlying_price_eth", "underlying_price_usd", "cash", "exchange_rate", "collateral_factor", "reserve_factor",
    "reserves", "total_supply", "borrow_rate", "total_borrow", "supply_rate", "utilization", "multiplier",
    "base_rate", "multiplier_per_block", "jump_multiplier_per_block", "blocks_per_year", "kink",
    "base_rate_per_block"]


def scale(text):
    return len(text) - text.index(".") - 1 if text is not None and "." in text else 0


def table_statements():
    """The data set as the analytical database's tables (MariaDB standing in for it)."""
    out = [
        "CREATE DATABASE IF NOT EXISTS ethereum", "CREATE DATABASE IF NOT EXISTS ethereum_compoundv2",
        "DROP TABLE IF EXISTS ethereum.erc20_tokens, ethereum.erc20_transfers, ethereum.blocks,"
        " ethereum_compoundv2.markets, ethereum_compoundv2.market_events, ethereum_compoundv2.parsed_events",
        "CREATE OR REPLACE FUNCTION get_json_string(j TEXT, p TEXT) RETURNS TEXT DETERMINISTIC"
        " RETURN JSON_UNQUOTE(JSON_EXTRACT(j, IF(LEFT(p, 1) = '$', p, CONCAT('$.', p))))",
        "CREATE OR REPLACE FUNCTION date_trunc(unit VARCHAR(16), t DATETIME(6)) RETURNS DATETIME DETERMINISTIC"
        " RETURN IF(unit = 'MONTH', DATE_FORMAT(t, '%Y-%m-01'), NULL)",
        "CREATE TABLE ethereum.erc20_tokens (address VARCHAR(100), name VARCHAR(100), symbol VARCHAR(100),"
        " decimals BIGINT, verified TINYINT, cmc_id BIGINT)",
        "CREATE TABLE ethereum.erc20_transfers (token_address VARCHAR(100), evt_block_time DATETIME(6),"
        " month_ts DATETIME, value VARCHAR(80))",
        "CREATE TABLE ethereum.blocks (number BIGINT, timestamp DATETIME(6))",
        "CREATE TABLE ethereum_compoundv2.markets (market_address VARCHAR(100), underlying_address VARCHAR(100))",
        "CREATE TABLE ethereum_compoundv2.parsed_events (address VARCHAR(42), evt_name VARCHAR(64),"
        " evt_block_time DATETIME(6), evt_block_number BIGINT, evt_index INT, event TEXT)",
    ]
    for k, t in enumerate(DATA["all_token_info"]):
        out.append("INSERT INTO ethereum.erc20_tokens VALUES (%s, %s, %s, %d, %d, %s)" % (
            sql_literal(t["address"]), sql_literal(t["name"]), sql_literal(t["symbol"]), t["decimals"],
            t["verified"], k + 1 if t["verified"] else "NULL"))
    for b in DATA["blocks_from_interval"]:
        out.append("INSERT INTO ethereum.blocks VALUES (%d, %s)" % (b["number"], sql_time(b["timestamp"])))
    # Upper-case digits: the statements lower-case what they compare.
    for m in DATA["compound_v2_market_list"]:
        out.append("INSERT INTO ethereum_compoundv2.markets VALUES ('0x%s', '0x%s')" % (
            m["market_address"][2:].upper(), m["underlying_address"][2:].upper()))
    events = DATA["compound_v2_market_snapshot"]
    columns = ", ".join("%s DECIMAL(65,%d)" % (c, max(scale(e["row"][c]) for e in events))
                        for c in SNAPSHOT_DECIMALS)
    out.append("CREATE TABLE ethereum_compoundv2.market_events (market_address VARCHAR(42), evt_block_time"
               " DATETIME(6), evt_block_number BIGINT, evt_index INT, underlying_decimals INT, " + columns + ")")
    for e in events:
        row = e["row"]
        values = [sql_literal(e["market"]), sql_time(row["timestamp"]), str(row["event_block_number"]),
                  str(row["event_index"]), str(row["underlying_decimals"])]
        values += ["NULL" if row[c] is None else row[c] for c in SNAPSHOT_DECIMALS]
        out.append("INSERT INTO ethereum_compoundv2.market_events VALUES (" + ", ".join(values) + ")")
    for e in DATA["compound_v2_market_borrow_index"]:
        row = e["row"]
        event = json.dumps({"params": {"cashPrior": "1", "borrowIndex": str(big_int(row["borrow_index"]))}})
        out.append("INSERT INTO ethereum_compoundv2.parsed_events VALUES (%s, 'AccrueInterest', %s, %d, %d, %s)" % (
            sql_literal(e["market"]), sql_time(row["timestamp"]), row["block_number"], e["index"], sql_literal(event)))
    return out


@pytest.fixture(scope="module")
def database(tmp_path_factory):
    """The MariaDB test server with the data set's tables: its settings file."""
    import pymysql
    fields = mariadb()
    connection = pymysql.connect(**fields, autocommit=True)
    with connection.cursor() as cursor:
        for statement in table_statements():
            cursor.execute(statement)
    connection.close()
    return settings(tmp_path_factory.mktemp("database") / "settings.toml", starrocks=fields)


# ---- what the data set gives ---------------------------------------------------------------------------


def seconds(text):
    """Whole seconds since the epoch of a row's time, the fraction dropped."""
    t = datetime.datetime.fromisoformat(text.replace("Z", "+00:00"))
    return calendar.timegm(t.utctimetuple())


def dec(text):
    return None if text is None else {"Decimal": text}


def columns(cls, names, rows):
    return {"class": cls, "columns": {"dict": [[n, [r[i] for r in rows]] for i, n in enumerate(names)]}}


def expected_tokens():
    rows = [[t["address"], t["name"] or "", t["symbol"] or "", t["decimals"], t["verified"]]
            for t in DATA["all_token_info"]]
    return columns("AllTokenColumns", ["address", "name", "symbol", "decimals", "verified"], rows)


def expected_blocks(rows):
    return columns("BlockInfoColumns", ["number", "timestamp"], [[b["number"], seconds(b["timestamp"])] for b in rows])


def expected_market_list():
    rows = [[m["symbol"] or "", m["underlying_symbol"] or "", m["market_address"], m["underlying_address"]]
            for m in DATA["compound_v2_market_list"]]
    return columns("CompoundV2MarketListRowDataColumns",
                   ["symbol", "underlying_symbol", "market_address", "underlying_address"], rows)


def latest(query, market, before=None, inclusive=True, number="event_block_number"):
    """The market's latest event (by block, then position), at or strictly before a block."""
    events = [e for e in DATA[query] if e["market"] == market and (
        before is None or e["row"][number] < before or (inclusive and e["row"][number] == before))]
    return max(events, key=lambda e: (e["row"][number], e["index"]))["row"]


def expected_snapshot(row):
    fields = [["timestamp", seconds(row["timestamp"])]] + [
        [k, row[k]] for k in ("event_block_number", "event_index", "underlying_decimals")] + [
        [k, dec(row[k])] for k in SNAPSHOT_DECIMALS]
    return {"class": "CompoundV2MarketSnapshot", "fields": {"dict": fields}}


def expected_borrow_index(row):
    value = big_int(row["borrow_index"])
    fields = [["timestamp", seconds(row["timestamp"])], ["block_number", row["block_number"]], ["borrow_index", value]]
    text = "CompoundV2MarketBorrowIndex(timestamp=%d, block_number=%d, borrow_index=%d)" % (
        seconds(row["timestamp"]), row["block_number"], value)
    return {"class": "CompoundV2MarketBorrowIndex", "fields": {"dict": fields}, "text": text, "str_is_repr": True}


def expected_calls(rows):
    def value(v):
        return None if v is None else str(int(v, 16))
    cells = [[seconds(r["timestamp"]), r["block_number"], r["trace_index"], r["market_address"], value(r["value"]),
              r["call_name"], json.dumps(r["data"], separators=(",", ":"), sort_keys=True, ensure_ascii=False)]
             for r in rows]
    return columns("CompoundV2MarketCallsRowDataColumns",
                   ["timestamp", "block_number", "trace_index", "market_address", "value", "call_name", "data"], cells)


TOKEN_TEXT = "TokenInfo(address='%s', name='USD Coin', symbol='USDC', decimals=6, verified=true)" % USDC
TOKEN = {"class": "TokenInfo", "fields": {"dict": [["address", USDC], ["name", "USD Coin"], ["symbol", "USDC"],
                                                    ["decimals", 6], ["verified", True]]},
         "text": TOKEN_TEXT, "str_is_repr": True}
BLOCKS = DATA["blocks_from_interval"]
BLOCK_ARGS = "blockchain = Ethereum, begin = Some(%s), end = %s, limit = None, offset = None"

ANY = object()  # only agreement across the back ends is checked


def matches(got, expected):
    """The entries that `expected` names are those of `got` (a record's text may be left out)."""
    if expected is ANY:
        return True
    if isinstance(expected, dict) and isinstance(got, dict) and "class" in expected:
        return all(got.get(k) == v for k, v in expected.items())
    return got == expected


# (expression, call text, expected result).
# Every one of them answers alike from the service, from the database and from the cache.
AGREEING = [
    ('p.token_info("Ethereum", "USDC")', "token_info(blockchain = Ethereum, descriptor = USDC)", TOKEN),
    ('p.token_info(blockchain="Ethereum", token="%s")' % USDC.upper().replace("X", "x"),
     "token_info(blockchain = Ethereum, descriptor = %s)" % USDC, TOKEN),
    ('p.all_token_info("Ethereum")', "all_token_info(blockchain = Ethereum)", expected_tokens()),
    ('p.blocks_from_interval("Ethereum", B.block_number(17000001))',
     "blocks_from_interval(" + BLOCK_ARGS % ("BlockNumber(17000001)", "None") + ")", expected_blocks(BLOCKS[1:])),
    ('p.blocks_from_interval("Ethereum", B.block_number(17000000), B.timestamp(dt(2023, 4, 8, 20, 56, 59, 250000)))',
     "blocks_from_interval(" + BLOCK_ARGS % ("BlockNumber(17000000)", "Some(Timestamp(2023-04-08T20:56:59.250Z))")
     + ")", expected_blocks(BLOCKS[:2])),
    # Bounds the wrong way round are passed on; nothing matches, which is no error.
    ('p.blocks_from_interval("Ethereum", B.block_number(17000002), end=B.block_number(17000000))',
     "blocks_from_interval(" + BLOCK_ARGS % ("BlockNumber(17000002)", "Some(BlockNumber(17000000))") + ")",
     expected_blocks([])),
    ('p.blocks_from_interval("Ethereum", B.timestamp(0), None)',
     "blocks_from_interval(" + BLOCK_ARGS % ("Timestamp(1970-01-01T00:00:00Z)", "None") + ")", expected_blocks(BLOCKS)),
    ('p.get_timestamps_from_interval(dt(2023, 4, 8, 20, 56, 47), dt(2023, 4, 8, 20, 57, 11))',
     "blocks_from_interval(" + BLOCK_ARGS % ("Timestamp(2023-04-08T20:56:47Z)",
                                             "Some(Timestamp(2023-04-08T20:57:11Z))") + ")",
     [{"datetime": "2023-04-08T20:56:47+00:00"}, {"datetime": "2023-04-08T20:56:59.250000+00:00"},
      {"datetime": "2023-04-08T20:57:11+00:00"}]),
    ('p.compound_v2_market_list()', "compound_v2_market_list()", expected_market_list()),
    ('p.compound_v2_market_snapshot("%s", False)' % CDAI,
     "compound_v2_market_snapshot(market = Asset { address: %s }, exclusive_upper_bound = false, at = None)" % CDAI,
     expected_snapshot(latest("compound_v2_market_snapshot", CDAI))),
    ('p.compound_v2_market_snapshot("%s", True, at_block=12550005)' % CDAI.upper().replace("X", "x"),
     "compound_v2_market_snapshot(market = Asset { address: %s }, exclusive_upper_bound = true, "
     "at = Some(BlockNumber(12550005)))" % CDAI,
     expected_snapshot(latest("compound_v2_market_snapshot", CDAI, 12550005, inclusive=False))),
    # numpy's bool_ is a flag too.
    ('p.compound_v2_market_snapshot("%s", numpy.bool_(True), at_block=12550005)' % CDAI,
     "compound_v2_market_snapshot(market = Asset { address: %s }, exclusive_upper_bound = true, "
     "at = Some(BlockNumber(12550005)))" % CDAI,
     expected_snapshot(latest("compound_v2_market_snapshot", CDAI, 12550005, inclusive=False))),
    ('p.compound_v2_market_snapshot("%s", False, 12550005, dt(2000, 1, 1))' % CDAI,
     "compound_v2_market_snapshot(market = Asset { address: %s }, exclusive_upper_bound = false, "
     "at = Some(BlockNumber(12550005)))" % CDAI,
     expected_snapshot(latest("compound_v2_market_snapshot", CDAI, 12550005))),
    ('p.compound_v2_market_borrow_index("%s", "cErc20_evt_AccrueInterest")' % CDAI,
     "compound_v2_market_borrow_index(market = Asset { address: %s }, event_type = cErc20_evt_AccrueInterest, "
     "at = None)" % CDAI, expected_borrow_index(latest("compound_v2_market_borrow_index", CDAI,
                                                       number="block_number"))),
    ('p.compound_v2_market_borrow_index("%s", "cErc20_evt_AccrueInterest", at_block=12550000)' % CDAI,
     "compound_v2_market_borrow_index(market = Asset { address: %s }, event_type = cErc20_evt_AccrueInterest, "
     "at = Some(BlockNumber(12550000)))" % CDAI,
     expected_borrow_index(latest("compound_v2_market_borrow_index", CDAI, 12550000, inclusive=False,
                                  number="block_number"))),
    # A token without name and symbol: empty texts, in the record and in its text.
    ('p.token_info("Ethereum", "0x0000000000000000000000000000000000000001")',
     "token_info(blockchain = Ethereum, descriptor = 0x0000000000000000000000000000000000000001)",
     {"class": "TokenInfo", "text": "TokenInfo(address='0x0000000000000000000000000000000000000001', name='', "
                                    "symbol='', decimals=0, verified=false)"}),
    # Absent optional decimals are None, and "None" in the text; present ones show their digits.
    ('p.compound_v2_market_snapshot("%s", False, at=dt(2021, 6, 1, 10, 0, 24))' % CUSDC,
     "compound_v2_market_snapshot(market = Asset { address: %s }, exclusive_upper_bound = false, "
     "at = Some(Timestamp(2021-06-01T10:00:24Z)))" % CUSDC,
     expected_snapshot(latest("compound_v2_market_snapshot", CUSDC))),
    # A borrow index beyond 64 bits stays exact.
    ('p.compound_v2_market_borrow_index("%s", "cEther_evt_AccrueInterest")' % CETH,
     "compound_v2_market_borrow_index(market = Asset { address: %s }, event_type = cEther_evt_AccrueInterest, "
     "at = None)" % CETH, expected_borrow_index(latest("compound_v2_market_borrow_index", CETH,
                                                       number="block_number"))),
    # No accrual event before the first block: None, not an error.
    ('p.compound_v2_market_borrow_index("%s", "cEther_evt_AccrueInterest", at_block=1)' % CETH,
     "compound_v2_market_borrow_index(market = Asset { address: %s }, event_type = cEther_evt_AccrueInterest, "
     "at = Some(BlockNumber(1)))" % CETH, None),
]


SIGNATURES = {
    "token_info": "($self, blockchain, token)",
    "all_token_info": "($self, blockchain)",
    "blocks_from_interval": "($self, blockchain, begin, end=None)",
    "get_timestamps_from_interval": "($self, timestamp_start, timestamp_end)",
    "compound_v2_globals": "($self, begin_block=None, end_block=None, begin=None, end=None)",
    "compound_v2_market_list": "($self)",
    "compound_v2_market_snapshot": "($self, market, exclusive_upper_bound, at_block=None, at=None)",
    "compound_v2_market_borrow_index": "($self, market, event_type, at_block=None, at=None)",
    "compound_v2_market_calls": "($self, markets, begin, end=None, limit=None, offset=None)",
}


def test_method_signatures():
    import orv_sdk
    for name, signature in SIGNATURES.items():
        method = getattr(orv_sdk.ledra.LedraDataProvider, name)
        assert method.__text_signature__ == signature, name
        assert method.__doc__ is None, name


def test_methods_answer_alike_from_the_service_the_database_and_the_cache(service, database, offline, tmp_path):
    exprs = [e for e, _, _ in AGREEING]
    recorded = run_calls(exprs, service, tmp_path, action="Write")
    for (expr, call_text, expected), got in zip(AGREEING, recorded):
        assert "ok" in got, (expr, got)
        assert call_texts(got) == [call_text], expr
        assert matches(got["ok"], expected), (expr, got["ok"])
    # The database's answers, and the service's replayed from the cache without any service.
    from_database = run_calls(exprs, database, tmp_path, action="TryRead", cache_dir=tmp_path / "none")
    replayed = run_calls(exprs, offline, tmp_path, action="Read")
    for expr, a, b, c in zip(exprs, recorded, from_database, replayed):
        assert b.get("ok") == a["ok"], (expr, b)
        assert c.get("ok") == a["ok"], (expr, c)
        assert call_texts(c) == call_texts(a), expr


def test_snapshot_text_shows_absent_and_present_optional_decimals(service, tmp_path):
    [got] = run_calls(['p.compound_v2_market_snapshot("%s", False)' % CUSDC], service, tmp_path)
    text = got["ok"]["text"]
    assert text.startswith("CompoundV2MarketSnapshot(timestamp=%d, event_block_number=12550002, event_index=44, "
                           "underlying_decimals=" % seconds("2021-06-01T10:00:24Z")), text
    assert ", base_rate=None, " in text and ", kink=None, " in text
    assert ", multiplier=Some(PyBigDecimal(BigDecimal(sign=Plus, scale=" in text
    assert got["ok"]["str_is_repr"]


# The service answers these whatever their bounds; the database cannot run their statements (they
# use the analytical database's own syntax), which the last test shows as the method's error.
SERVICE_ONLY = [
    ('p.compound_v2_globals()', "compound_v2_globals(begin = None, end = None)",
     columns("CompoundV2GlobalsRowDataColumns", ["timestamp", "close_factor", "liquidation_incentive"],
             [[seconds(g["timestamp"]), dec(g["close_factor"]), dec(g["liquidation_incentive"])]
              for g in DATA["compound_v2_globals"]])),
    ('p.compound_v2_globals(begin_block=0)', "compound_v2_globals(begin = Some(BlockNumber(0)), end = None)", ANY),
    # A block wins over a time given for the same bound.
    ('p.compound_v2_globals(12000000, None, dt(2021, 1, 1), dt(2021, 1, 1, 0, 0, 0, 500000))',
     "compound_v2_globals(begin = Some(BlockNumber(12000000)), end = Some(Timestamp(2021-01-01T00:00:00.500Z)))", ANY),
    ('p.compound_v2_globals(end_block=5, begin=dt(2021, 1, 1, 0, 0, 0, 500250))',
     "compound_v2_globals(begin = Some(Timestamp(2021-01-01T00:00:00.500250Z)), end = Some(BlockNumber(5)))", ANY),
    ('p.compound_v2_market_calls(["%s", "%s"], B.block_number(1), limit=0)' % (CDAI.upper().replace("X", "x"), CETH),
     "compound_v2_market_calls(markets = [Asset { address: %s }, Asset { address: %s }], begin = BlockNumber(1), "
     "end = None, limit = Some(0), offset = None)" % (CDAI, CETH),
     expected_calls(DATA["compound_v2_market_calls"])),
    ('p.compound_v2_market_calls((), B.timestamp(0), B.block_number(5), 1, 2)',
     "compound_v2_market_calls(markets = [], begin = Timestamp(1970-01-01T00:00:00Z), end = Some(BlockNumber(5)), "
     "limit = Some(1), offset = Some(2))", ANY),
]


def test_service_answers_replay_from_the_cache(service, offline, tmp_path):
    exprs = [e for e, _, _ in SERVICE_ONLY]
    recorded = run_calls(exprs, service, tmp_path)
    for (expr, call_text, expected), got in zip(SERVICE_ONLY, recorded):
        assert "ok" in got, (expr, got)
        assert call_texts(got) == [call_text], expr
        assert matches(got["ok"], expected), (expr, got["ok"])
    replayed = run_calls(exprs, offline, tmp_path, action="Read")
    assert [r.get("ok") for r in replayed] == [r["ok"] for r in recorded]


PROVIDER_ERROR = "LedraDataProviderError"
CHAIN = "Cannot convert string 'ethereum' into Blockchain id"
DIGITS = CDAI[2:]

# (expression, exception class, its text (or the text it begins with, ending in "..."), whether the
# call reaches the cache and call log, or its call text when it does).
ERRORS = [
    # Blockchain names and token texts.
    ('p.token_info("ethereum", "USDC")', PROVIDER_ERROR, "LedraDataProvider error: Error in token_info: " + CHAIN, False),
    ('p.token_info("Ethereum", 5)', "TypeError", "argument 'token': ...", False),
    ('p.token_info(1, 5)', "TypeError", "argument 'blockchain': ...", False),
    ('p.token_info("Ethereum")', "TypeError",
     "LedraDataProvider.token_info() missing 1 required positional argument: 'token'", False),
    ('p.token_info("Ethereum", "NOPE")', PROVIDER_ERROR, "LedraDataProvider error: Error in token_info()", True),
    # "0X", and a digit too many, make symbols that no token has.
    ('p.token_info("Ethereum", "0X" + "%s")' % USDC[2:].upper(), PROVIDER_ERROR,
     "LedraDataProvider error: Error in token_info()",
     "token_info(blockchain = Ethereum, descriptor = 0X%s)" % USDC[2:].upper()),
    ('p.token_info("Ethereum", "%s0")' % USDC, PROVIDER_ERROR, "LedraDataProvider error: Error in token_info()",
     "token_info(blockchain = Ethereum, descriptor = %s0)" % USDC),
    ('p.all_token_info("ethereum")', PROVIDER_ERROR, "LedraDataProvider error: Error in all_token_info: " + CHAIN, False),
    ('p.all_token_info(1)', "TypeError", "argument 'blockchain': ...", False),
    # Points in time.
    ('p.blocks_from_interval("ethereum", B.block_number(1))', PROVIDER_ERROR,
     "LedraDataProvider error: Error in blocks_from_interval: " + CHAIN, False),
    ('p.blocks_from_interval("Ethereum", 17000000)', "TypeError",
     "argument 'begin': 'int' object cannot be converted to 'BlockNumberOrTimestamp'", False),
    ('p.blocks_from_interval("Ethereum", B.block_number(1), dt(2021, 1, 1))', "TypeError",
     "argument 'end': 'datetime' object cannot be converted to 'BlockNumberOrTimestamp'", False),
    ('p.get_timestamps_from_interval(datetime.datetime(2021, 1, 1), dt(2021, 1, 2))', "TypeError",
     "argument 'timestamp_start': expected a datetime with non-None tzinfo", False),
    ('p.get_timestamps_from_interval(dt(2021, 1, 1), dt(2021, 1, 2, tz=datetime.timezone(datetime.timedelta(hours=1))))',
     "ValueError", "expected datetime.timezone.utc", False),
    ('p.get_timestamps_from_interval(dt(2021, 1, 1), 5)', "TypeError",
     "argument 'timestamp_end': 'int' object cannot be converted to 'PyDateTime'", False),
    ('p.compound_v2_globals(begin_block=-1)', "OverflowError", "...", False),
    ('p.compound_v2_globals(end_block=2**64)', "OverflowError", "...", False),
    ('p.compound_v2_globals(begin_block=1.5)', "TypeError", "argument 'begin_block': ...", False),
    ('p.compound_v2_globals(begin=datetime.datetime(2021, 1, 1))', "TypeError",
     "argument 'begin': expected a datetime with non-None tzinfo", False),
    ('p.compound_v2_globals(end=dt(2021, 1, 1, tz=datetime.timezone(datetime.timedelta(hours=2))))', "ValueError",
     "expected datetime.timezone.utc", False),
    ('p.compound_v2_market_list(1)', "TypeError", "...", False),
    ('p.compound_v2_market_list(x=1)', "TypeError", "...", False),
    # Market addresses, checked before anything is queried.
    *[('p.%s("%s", %s)' % (method, market, second), PROVIDER_ERROR,
       "LedraDataProvider error: Error in %s: %s" % (method, reason), False)
      for method, second in (("compound_v2_market_snapshot", "False"),
                             ("compound_v2_market_borrow_index", '"cErc20_evt_AccrueInterest"'))
      for market, reason in (("0X" + DIGITS, "input string has an invalid prefix"),
                             ("", "input string has an invalid prefix"),
                             ("0", "input string has an invalid prefix"),
                             ("0x", "input string has an invalid number of bytes"),
                             ("0x" + DIGITS[:39], "input string has an invalid number of bytes"),
                             ("0x" + DIGITS + "0", "input string has an invalid number of bytes"),
                             ("0x" + DIGITS[:4] + "g" + DIGITS[5:], "Invalid byte g at position 4"))],
    ('p.compound_v2_market_snapshot("%s", "yes")' % CDAI, "TypeError", "argument 'exclusive_upper_bound': ...", False),
    ('p.compound_v2_market_snapshot("%s", False, at_block=-1)' % CDAI, "OverflowError", "...", False),
    ('p.compound_v2_market_snapshot("%s", False, at_block=1.5)' % CDAI, "TypeError", "argument 'at_block': ...", False),
    # `at` is converted even when a block is given.
    ('p.compound_v2_market_snapshot("%s", False, 5, dt(2021, 1, 1, tz=datetime.timezone(datetime.timedelta(hours=2))))'
     % CDAI, "ValueError", "expected datetime.timezone.utc", False),
    ('p.compound_v2_market_snapshot("%s", False, at_block=1)' % CDAI, PROVIDER_ERROR,
     "LedraDataProvider error: Error in compound_v2_market_snapshot()", True),
    ('p.compound_v2_market_borrow_index("%s", 5)' % CDAI, "TypeError", "argument 'event_type': ...", False),
    ('p.compound_v2_market_borrow_index("%s", "x", at=datetime.datetime(2021, 1, 1))' % CDAI, "TypeError",
     "argument 'at': expected a datetime with non-None tzinfo", False),
    ('p.compound_v2_market_calls("%s", B.block_number(1))' % CDAI, "TypeError",
     "argument 'markets': Can't extract `str` to `Vec`", False),
    ('p.compound_v2_market_calls([1], B.block_number(1))' % (), "TypeError", "argument 'markets': ...", False),
    ('p.compound_v2_market_calls(["%s"], 1)' % CDAI, "TypeError",
     "argument 'begin': 'int' object cannot be converted to 'BlockNumberOrTimestamp'", False),
    ('p.compound_v2_market_calls(["%s"], B.block_number(1), limit=2**32)' % CDAI, "OverflowError", "...", False),
    # The first bad market is reported; an argument error comes before any market is read.
    ('p.compound_v2_market_calls(["%s", "0X1", "0x1"], B.block_number(1))' % CDAI, PROVIDER_ERROR,
     "LedraDataProvider error: Error in compound_v2_market_calls: input string has an invalid prefix", False),
    ('p.compound_v2_market_calls(["0x" + "%sg"], B.block_number(1))' % DIGITS[:39], PROVIDER_ERROR,
     "LedraDataProvider error: Error in compound_v2_market_calls: Invalid byte g at position 39", False),
    ('p.compound_v2_market_calls(["0X1"], B.block_number(1), limit=-1)', "OverflowError", "...", False),
]


def test_argument_and_lookup_errors(service, tmp_path):
    got = run_calls([e for e, _, _, _ in ERRORS], service, tmp_path)
    for (expr, cls, text, logged), entry in zip(ERRORS, got):
        assert "error" in entry, (expr, entry)
        assert entry["error"][0] == cls, (expr, entry["error"])
        if text.endswith("..."):
            assert entry["error"][1].startswith(text[:-3]), (expr, entry["error"])
        else:
            assert entry["error"][1] == text, (expr, entry["error"])
        if isinstance(logged, str):
            assert call_texts(entry) == [logged], (expr, entry["log"])
        else:
            assert bool(entry["log"]) == logged, (expr, entry["log"])


def test_failed_queries_name_their_method(database, offline, tmp_path):
    """A failed query or cache read: the source's lookups (tokens, blocks) put "Generic error: " before
    the failure, the other methods give it as it is."""
    down = run_calls(['p.token_info("Ethereum", "USDC")', 'p.all_token_info("Ethereum")',
                      'p.blocks_from_interval("Ethereum", B.block_number(1))',
                      'p.get_timestamps_from_interval(dt(2021, 1, 1), dt(2021, 1, 2))',
                      'p.compound_v2_market_list()', 'p.compound_v2_globals()',
                      'p.compound_v2_market_snapshot("%s", False)' % CDAI,
                      'p.compound_v2_market_borrow_index("%s", "x")' % CDAI,
                      'p.compound_v2_market_calls([], B.block_number(1))'], offline, tmp_path, action="Read")
    methods = ["token_info", "all_token_info", "blocks_from_interval", "get_timestamps_from_interval"]
    for entry, method in zip(down, methods):
        assert entry["error"][1].startswith("LedraDataProvider error: Error in %s: Generic error: Error reading cache "
                                            "file '" % method), entry
    for entry, method in zip(down[4:], ["compound_v2_market_list", "compound_v2_globals", "compound_v2_market_snapshot",
                                        "compound_v2_market_borrow_index", "compound_v2_market_calls"]):
        assert entry["error"][1].startswith("LedraDataProvider error: Error in %s: Error reading cache file '" % method), \
            entry
    # The database refuses an unknown event kind; it has no globals or calls statement it can run.
    sql = run_calls(['p.compound_v2_market_borrow_index("%s", "cErc20_evt_accrueinterest")' % CDAI,
                     'p.compound_v2_globals()', 'p.compound_v2_market_calls(["%s"], B.block_number(1))' % CDAI],
                    database, tmp_path, action="TryRead", cache_dir=tmp_path / "none")
    assert sql[0]["error"] == [PROVIDER_ERROR, "LedraDataProvider error: Error in compound_v2_market_borrow_index: "
                               "Invalid event_type; should one of cErc20_evt_AccrueInterest, "
                               "cErc20Delegator_evt_AccrueInterest, cEther_evt_AccrueInterest"]
    for entry, method in zip(sql[1:], ["compound_v2_globals", "compound_v2_market_calls"]):
        assert entry["error"][1].startswith("LedraDataProvider error: Error in %s: " % method), entry
        assert "Generic error" not in entry["error"][1]
