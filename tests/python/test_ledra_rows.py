"""Market-data rows from Python: the cache forms written byte for byte as Python's json and
msgpack write the same rows, the named MessagePack form of a foreign writer read back, and the
Python objects of results (single records and column stores)."""

import datetime
import decimal
import json
import math
import os

import msgpack
import pytest

import orv_sdk
from orv_sdk import test_common

FIXTURE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures", "ledra", "market_rows.json")
ROWS = json.load(open(FIXTURE))

ADDRESS_KEYS = {"address", "token0", "token1", "pool_address", "token0_address", "token1_address", "from", "owner",
                "market_address", "underlying_address"}
FLOAT_KEYS = {"exchange_rate", "total_value_locked_usd", "volume_usd", "fees_usd"}


def packed_value(row, key, value):
    """A row value as the cache's MessagePack holds it."""
    if key in ADDRESS_KEYS:
        return bytes.fromhex(value[2:])
    if key == "value" and value is not None:
        return int(value, 16).to_bytes(32, "big")
    # Floats that JSON wrote as null were NaN; the token-pair fee tier is a float there too.
    if value is None and (key in FLOAT_KEYS or (key == "fee_tier" and "pool_address" in row)):
        return math.nan
    return value


def positional(result):
    """The result with every row as the list of its values in order (the cache's MessagePack)."""
    def row(r):
        return [packed_value(r, k, v) for k, v in r.items()]
    if result is None:
        return None
    if isinstance(result, list):
        return [row(r) for r in result]
    return row(result)


@pytest.mark.parametrize("query", sorted(ROWS))
def test_cache_forms_are_what_python_writes_for_the_same_rows(query):
    compact, pretty, packed = test_common._ledra_forms(query, json.dumps(ROWS[query]))
    # The rows as our compact text has them (canonical times and decimals), written by Python.
    rows = json.loads(compact)
    assert compact == json.dumps(rows, separators=(",", ":"), ensure_ascii=False)
    assert pretty == json.dumps(rows, indent=2, ensure_ascii=False)
    assert packed == msgpack.packb(positional(rows), use_bin_type=True)
    # And read back from either.
    assert test_common._ledra_read_msgpack(query, packed) == compact
    assert test_common._ledra_forms(query, pretty)[0] == compact


@pytest.mark.parametrize("query", sorted(ROWS))
def test_the_named_form_of_another_writer_reads_back(query):
    compact = test_common._ledra_forms(query, json.dumps(ROWS[query]))[0]
    rows = json.loads(compact)

    def named(r):
        # Keys in reverse order, unknown keys added, addresses as bytes.
        out = {"unknown": {"nested": [1, 2, {"x": None}]}}
        for k, v in reversed(list(r.items())):
            out[k] = packed_value(r, k, v)
        return out
    result = [named(r) for r in rows] if isinstance(rows, list) else (None if rows is None else named(rows))
    assert test_common._ledra_read_msgpack(query, msgpack.packb(result, use_bin_type=True)) == compact


def test_empty_and_absent_results():
    assert test_common._ledra_forms("uniswap_v3_pool_info", "null") == ("null", "null", b"\xc0")
    assert test_common._ledra_forms("uniswap_v3_pool_calls", "[]") == ("[]", "[]", b"\x90")
    assert test_common._ledra_forms("uniswap_v3_pool_exchange_rate", "null")[2] == b"\xc0"
    with pytest.raises(ValueError, match="^invalid type: null, expected a sequence at line 1 column 4$"):
        test_common._ledra_forms("uniswap_v3_pool_calls", "null")
    with pytest.raises(ValueError, match="^IO error while reading marker: failed to fill whole buffer$"):
        test_common._ledra_read_msgpack("token_info", b"")


# --- single-record objects ---------------------------------------------------------------------

def row(query, **changes):
    r = dict(ROWS[query])
    r.update(changes)
    return json.dumps(r)


def test_token_info_object():
    token = test_common._ledra_row("TokenInfo", row("token_info", name=None))
    assert token.to_dict() == {"address": "0xa0b86991c6218b36c1d19d4a2e9eb0ce3606eb48", "name": "", "symbol": "USDC",
                               "decimals": 6, "verified": True}
    assert list(token.to_dict()) == ["address", "name", "symbol", "decimals", "verified"]
    assert str(token) == repr(token) == ("TokenInfo(address='0xa0b86991c6218b36c1d19d4a2e9eb0ce3606eb48', name='', "
                                         "symbol='USDC', decimals=6, verified=true)")
    assert (token.address, token.name, token.symbol, token.decimals, token.verified) == (
        "0xa0b86991c6218b36c1d19d4a2e9eb0ce3606eb48", "", "USDC", 6, True)
    with pytest.raises(AttributeError):
        token.decimals = 7
    assert type(token).__module__ == "orv_sdk" and type(token).__doc__ is None
    with pytest.raises(TypeError, match="^No constructor defined for TokenInfo$"):
        type(token)()


def test_pool_info_object():
    pool = test_common._ledra_row("UniswapV3PoolInfo", row("uniswap_v3_pool_info", token1_symbol=None,
                                                            created_at_timestamp="2021-05-05T14:00:00.25+02:00",
                                                            fee_tier="3000.00"))
    d = pool.to_dict()
    assert list(d) == ["token0", "token1", "token0_symbol", "token1_symbol", "token0_decimals", "token1_decimals",
                       "created_at_timestamp", "fee_tier", "tick_spacing"]
    assert d["token1_symbol"] == "" and d["token0_symbol"] == "USDC"
    assert d["created_at_timestamp"] == datetime.datetime(2021, 5, 5, 12, 0, 0, 250000, tzinfo=datetime.timezone.utc)
    assert d["created_at_timestamp"].tzinfo is not None
    assert isinstance(d["fee_tier"], decimal.Decimal) and str(d["fee_tier"]) == "3000.00"
    assert not hasattr(pool, "created_at_block")
    assert str(pool) == repr(pool) == (
        "UniswapV3PoolInfo(token0='0xa0b86991c6218b36c1d19d4a2e9eb0ce3606eb48', "
        "token1='0xc02aaa39b223fe8d0a0e5c4f27ead9083c756cc2', token0_symbol='USDC', token1_symbol=, "
        "token0_decimals=6, token1_decimals=18, created_at_timestamp=2021-05-05 12:00:00.250 UTC, fee_tier=3000.00, "
        "tick_spacing=10)")
    whole = test_common._ledra_row("UniswapV3PoolInfo", row("uniswap_v3_pool_info"))
    assert "token1_symbol=WETH, " in str(whole) and "created_at_timestamp=2021-05-05 21:42:11 UTC," in str(whole)
    # A fresh Decimal at every read.
    assert pool.fee_tier is not pool.fee_tier


def test_market_snapshot_object():
    snapshot = test_common._ledra_row("CompoundV2MarketSnapshot", row(
        "compound_v2_market_snapshot", timestamp="2021-06-01T10:00:00.999Z", kink=None, multiplier="1.50",
        cash="0.1000"))
    d = snapshot.to_dict()
    assert len(d) == 23 and list(d)[:4] == ["timestamp", "event_block_number", "event_index", "underlying_decimals"]
    assert list(d)[-1] == "base_rate_per_block"
    assert d["timestamp"] == 1622541600  # the milliseconds dropped
    assert d["kink"] is None and d["multiplier"] == decimal.Decimal("1.50") and str(d["multiplier"]) == "1.50"
    assert isinstance(d["cash"], decimal.Decimal) and str(d["cash"]) == "0.1000"
    text = str(snapshot)
    assert text == repr(snapshot)
    assert text.startswith("CompoundV2MarketSnapshot(timestamp=1622541600, event_block_number=12550000, "
                           "event_index=137, underlying_decimals=18, underlying_price_eth=0.000384, ")
    assert ", cash=0.1000, " in text and ", borrow_rate=8.1E-9, " in text
    assert ", multiplier=Some(PyBigDecimal(BigDecimal(sign=Plus, scale=2, digits=[150]))), base_rate=None, " in text
    assert ", kink=None, base_rate_per_block=None)" in text
    assert snapshot.utilization == decimal.Decimal("0.71") and snapshot.event_index == 137


def test_borrow_index_object():
    def index(sign, magnitude, **changes):
        digits = []
        while magnitude:
            digits.append(magnitude & 0xffffffff)
            magnitude >>= 32
        return test_common._ledra_row("CompoundV2MarketBorrowIndex",
                                      row("compound_v2_market_borrow_index", borrow_index=[sign, digits], **changes))

    big = index(1, 10**30)
    assert big.borrow_index == 10**30 and type(big.borrow_index) is int
    assert index(-1, 5).borrow_index == -5 and index(0, 5).borrow_index == 0
    assert big.to_dict() == {"timestamp": 1622541588, "block_number": 12549999, "borrow_index": 10**30}
    assert str(big) == "CompoundV2MarketBorrowIndex(timestamp=1622541588, block_number=12549999, borrow_index=" + \
        str(10**30) + ")"
    early = index(1, 1, timestamp="1969-12-31T23:59:59.5Z", block_number=2**64 - 1)
    assert early.timestamp == -1 and early.block_number == 2**64 - 1
    with pytest.raises(AttributeError):
        early.borrow_index = 1


# --- column stores ---------------------------------------------------------------------------------

COLUMNS = {
    "AllTokenColumns": ("all_token_info", [("address", "Sequence[str]"), ("name", "Sequence[str]"),
                                           ("symbol", "Sequence[str]"), ("decimals", "Sequence[int]"),
                                           ("verified", "Sequence[bool]")]),
    "BlockInfoColumns": ("blocks_from_interval", [("number", "Sequence[int]"), ("timestamp", "Sequence[int]")]),
    "CompoundV2GlobalsRowDataColumns": ("compound_v2_globals", [("timestamp", "Sequence[int]"),
                                                                ("close_factor", "Sequence[decimal.Decimal]"),
                                                                ("liquidation_incentive", "Sequence[decimal.Decimal]")]),
    "CompoundV2MarketListRowDataColumns": ("compound_v2_market_list", [("symbol", "Sequence[str]"),
                                                                       ("underlying_symbol", "Sequence[str]"),
                                                                       ("market_address", "Sequence[str]"),
                                                                       ("underlying_address", "Sequence[str]")]),
    "CompoundV2MarketCallsRowDataColumns": ("compound_v2_market_calls", [("timestamp", "Sequence[int]"),
                                                                         ("block_number", "Sequence[int]"),
                                                                         ("trace_index", "Sequence[int]"),
                                                                         ("market_address", "Sequence[str]"),
                                                                         ("value", "Sequence[Optional[str]]"),
                                                                         ("call_name", "Sequence[str]"),
                                                                         ("data", "Sequence[str]")]),
}


@pytest.mark.parametrize("name", sorted(COLUMNS))
def test_column_store_classes(name):
    query, columns = COLUMNS[name]
    store = test_common._ledra_row(name, json.dumps(ROWS[query]))
    cls = type(store)
    assert cls.__name__ == name and cls.__module__ == "orv_sdk" and cls.__doc__ is None
    descs = cls.describe()
    assert [(f.name, f.type, f.doc) for f in descs] == [(n, t, None) for n, t in columns]
    assert type(descs[0]).__name__ == "FieldDesc"
    assert cls.describe.__text_signature__ == "()" and cls.move_as_dict.__text_signature__ == "($self)"
    assert cls.describe.__doc__.splitlines()[11] == ">>> fields = pyledra." + name + ".describe()"
    assert cls.describe.__doc__.splitlines()[12] == \
        '>>> print("\\n".join(f"{f.name} ({f.type}): {f.doc}" for f in fields))'
    assert cls.move_as_dict.__doc__.startswith("Move result structure into a Python dictionary, after which, the "
                                               "result structure will be empty.\n\nParameters\n")
    moved = store.move_as_dict()
    assert list(moved) == [n for n, _ in columns]
    assert all(len(v) == len(ROWS[query]) for v in moved.values())
    assert store.move_as_dict() == {n: [] for n, _ in columns}
    with pytest.raises(TypeError, match="^No constructor defined for " + name + "$"):
        cls()


def test_column_values():
    tokens = test_common._ledra_row("AllTokenColumns", json.dumps(ROWS["all_token_info"])).move_as_dict()
    assert tokens["name"] == ["USD Coin", "Wrapped Ether", ""] and tokens["verified"] == [True, True, False]
    blocks = test_common._ledra_row("BlockInfoColumns", json.dumps(ROWS["blocks_from_interval"])).move_as_dict()
    assert blocks == {"number": [17000000, 17000001, 17000002], "timestamp": [1680987407, 1680987419, 1680987431]}
    globals_ = test_common._ledra_row("CompoundV2GlobalsRowDataColumns",
                                      json.dumps(ROWS["compound_v2_globals"])).move_as_dict()
    assert [str(d) for d in globals_["close_factor"]] == ["0.5", "0.500000000000000000"]
    markets = test_common._ledra_row("CompoundV2MarketListRowDataColumns",
                                     json.dumps(ROWS["compound_v2_market_list"])).move_as_dict()
    assert markets["symbol"] == ["cDAI", ""]
    calls = test_common._ledra_row("CompoundV2MarketCallsRowDataColumns",
                                   json.dumps(ROWS["compound_v2_market_calls"])).move_as_dict()
    assert "from" not in calls
    assert calls["value"] == [None, "1000000000000000000"]
    assert calls["data"][1] == '{"borrower":"0x0000000000000000000000000000000000000001","note":"café \\"quoted\\"",' \
        '"repayAmount":"5"}'
    assert calls["timestamp"] == [1609459213, 1609459262]


# Call arguments with keys out of order and repeated, escapes in keys, floats whose compact layout
# is long, and integers at the ends of their classes: a pool call's dict has its keys in byte order
# and ints and floats as read; a Compound call's column is the compact JSON text.
CALL_DATA = ('{"z":[1e15,1.5e-7,100.0,-0.0,0.00001,18446744073709551615,-9223372036854775808,-0],'
             '"a":{"\\u00e9":"\\u0001","b":null},"a":{"c":true,"b\\"":[{}]}}')
CALL_FIELDS = '"timestamp":"2021-01-01T00:00:13Z","block_number":1,"trace_index":2,' \
              '"from":"0xc02aaa39b223fe8d0a0e5c4f27ead9083c756cc2","call_name":"mint"'


def test_call_arguments():
    pool = test_common._ledra_row("UniswapV3PoolCallsRowDataColumns",
                                  "[{" + CALL_FIELDS + ',"data":' + CALL_DATA + "}]").move_as_dict()
    assert repr(pool["data"]) == (
        "[{'a': {'b\"': [{}], 'c': True}, "
        "'z': [1000000000000000.0, 1.5e-07, 100.0, -0.0, 1e-05, 18446744073709551615, -9223372036854775808, -0.0]}]")
    market = test_common._ledra_row(
        "CompoundV2MarketCallsRowDataColumns",
        "[{" + CALL_FIELDS + ',"market_address":"0x5d3a536e4d6dbd6114cc1ead35777bab948e3643","data":' + CALL_DATA +
        ',"value":null}]').move_as_dict()
    assert market["data"] == ['{"a":{"b\\"":[{}],"c":true},"z":[1000000000000000.0,1.5e-7,100.0,-0.0,0.00001,'
                              '18446744073709551615,-9223372036854775808,-0.0]}']
