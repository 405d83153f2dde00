#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets, tests/fixtures/fuzz/<target>/: small valid inputs
of each reader, taken from the project's fixtures, examples and query templates, and a few
hand-made edge cases. A seed's first byte picks the record or dialect where a target reads
several (see tests/fuzz/<target>_fuzz.cpp). Run from the repository root with the built module:

    ORV_SDK_MODULE_DIR=build/release/python .venv/bin/python scripts/gen_fuzz_seeds.py

The corpora are rewritten whole; the replay of each corpus is a ctest (label "fuzz").
"""
import json
import os
import re
import shutil
import sys

import msgpack

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
OUT = os.path.join(ROOT, "tests", "fixtures", "fuzz")
sys.path.insert(0, os.path.join(ROOT, "tests", "servers"))
sys.path.insert(0, os.environ.get("ORV_SDK_MODULE_DIR", os.path.join(ROOT, "build", "release", "python")))

import graphql_server  # noqa: E402  (the test GraphQL service: its data set and reply shapes)
from graphql import get_named_type, graphql_sync  # noqa: E402

import orv_sdk  # noqa: E402


def write(target, name, data):
    folder = os.path.join(OUT, target)
    os.makedirs(folder, exist_ok=True)
    if isinstance(data, str):
        data = data.encode("utf-8")
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def fixture(*parts):
    return os.path.join(ROOT, "tests", "fixtures", *parts)


def read(path):
    with open(path, "rb") as f:
        return f.read()


# ---- conditions ---------------------------------------------------------------------------------

CONDITIONS = [
    "x > 1 AND y < 2 OR z = 3",
    "NOT (a.b >= 1.5e3) and true",
    "mean of pool.price between t=t-days(1) and t > 0",
    "volatility of @uni.pool.price:{base=ETH, \"500\"} between t=t-1/365 and last_update <= 0.25",
    "f(a.b, 2 ^ 3 ^ 2, -2) / 4 - 1 - 2 >= g()",
    "agent.0x1f9840a85d5af5bf1d1762f925bdaddc4201f984.balance = 10 ** 2",
    "max of x.y between t=2.5 and t=t-weeks(3) < sum(1, 2)",
    "a.b:{name=\"caf\u00e9 \u20ac\"} > 1",
]

# ---- settings files -------------------------------------------------------------------------------

SETTINGS = [
    "[proxy]\nurl = \"https://user:pw@example.invalid/graphql\"\napi-key = \"k-123\"\n",
    "[connection.postgres]\nhost = \"127.0.0.1\"\nport = 5432\nuser = \"u\"\npassword = \"p\"\ndatabase = \"d\"\n"
    "acquire-timeout = 30\nidle-timeout = 600\nmax-connections = 5\n\n"
    "[connection.starrocks]\nhost = \"h\"\nport = 9030\nuser = \"u\"\npassword = \"p\"\ndatabase = \"d\"\n",
    "connection = { postgres = [\"h\", 1, \"u\", \"p\", \"d\", 1, 2, 3] }\nproxy = { url = \"x\" }\n",
    "proxy = [\"https://example.invalid\", \"key\"]\n",
    "# comment only\n",
]
# First byte odd: the rest is the value of a secret key (see the target).
SECRET_VALUES = [b"\x01987654321", b"\x0398765.4321e3", b"\x05\"unterminated 12345678", b"\x0712345678901234567890123"]

# ---- SQL templates -----------------------------------------------------------------------------

SQL_TEMPLATES = [
    (0, "SELECT * FROM t WHERE a = '{{ v }}' AND b = {{ n }} -- note\n/* c /* nested */ */ LIMIT {{ n }}"),
    (1, "SELECT * FROM t WHERE a = '{{ v }}' AND b = {{ n }} -- note\n/* c */ LIMIT {{ n }}"),
    (0, "SELECT $$it's$$, E'\\'{{ n }}', U&'x', B'01'\n'1', \"q\"\"n\", $tag$ $ $tag$ FROM t WHERE s = '{{ v }}'"),
    (1, "SELECT `a``b`, \"x\"\"y\" FROM t WHERE s = '{{ v }}' {% if b %}AND c IN {{ l | match_address_list }}{% endif %}"),
    (1, "{% for x in l %}'{{ x }}'{% if not loop.last %},{% endif %}{% endfor %}{# end #}"),
    (0, "{% set t = 'tab' %}{% if db_version.provider == 'community' %}FROM {{ t }}{% elif f %}{{ f }}"
        "{% else %}{{ throw(message='no') }}{% endif %} WHERE k = '{{ o.k }}'"),
]
SQL_VALUES = ["O'Reilly", "a\\' OR 1=1 -- ", "x' OR '1'='1", "$$; DROP TABLE t; $$", "*/ OR 1=1 /*"]


def query_templates():
    """The query families' own SQL templates (StarRocks), from their sources."""
    out = []
    folder = os.path.join(ROOT, "src", "ledra", "queries")
    for name in sorted(os.listdir(folder)):
        if name.endswith(".cpp"):
            text = read(os.path.join(folder, name)).decode("utf-8")
            out += re.findall(r'R"sql\((.*?)\)sql"', text, re.S)
    return out


# ---- GraphQL replies -------------------------------------------------------------------------------

# In the order of the target's switch.
GRAPHQL_ROOTS = [
    ("tokenInfo", 'blockchain: "ethereum", descriptor: "%s"'),
    ("allTokenInfo", 'blockchain: "ethereum"'),
    ("blocksFromInterval", 'blockchain: "ethereum"'),
    ("compoundV2Globals", ""),
    ("compoundV2MarketList", ""),
    ("compoundV2MarketCalls", 'markets: [], begin: "2020-01-01T00:00:00Z"'),
    ("compoundV2MarketSnapshot", 'market: "%s", exclusiveUpperBound: false'),
    ("compoundV2MarketBorrowIndex", 'market: "%s", eventType: "AccrueInterest"'),
    ("uniswapV3PoolInfo", 'contractAddress: "%s"'),
    ("uniswapV3PoolCalls", 'contractAddress: "x", begin: "2020-01-01T00:00:00Z"'),
    ("uniswapV3PoolSlot0Data", 'contractAddress: "%s"'),
    ("uniswapV3TokenPairPools", 'token0: "x"'),
    ("uniswapV3PoolExchangeRate", 'contractAddress: "x", begin: "2020-01-01T00:00:00Z"'),
    ("uniswapV3PoolLiquidityPositions", 'contractAddress: "x", at: "2020-01-01T00:00:00Z"'),
]


def graphql_replies():
    rows = graphql_server.ROWS
    known = {
        "tokenInfo": rows["all_token_info"][0]["address"],
        "compoundV2MarketSnapshot": rows["compound_v2_market_list"][0]["market_address"],
        "compoundV2MarketBorrowIndex": rows["compound_v2_market_list"][0]["market_address"],
        "uniswapV3PoolInfo": rows["uniswap_v3_token_pair_pools"][0]["pool_address"],
        "uniswapV3PoolSlot0Data": rows["uniswap_v3_token_pair_pools"][0]["pool_address"],
    }
    schema = graphql_server.SCHEMA
    out = []
    for index, (root, args) in enumerate(GRAPHQL_ROOTS):
        record = get_named_type(schema.query_type.fields[root].type)
        fields = " ".join(record.fields)
        if "%s" in args:
            args = args % known[root]
        call = f"{root}({args})" if args else root
        result = graphql_sync(schema, f"query {{ {call} {{ {fields} }} }}", root_value=graphql_server.root_value())
        assert not result.errors, (root, result.errors)
        out.append((index, json.dumps({"data": result.data}, separators=(",", ":"))))
    return out


# Replies where reading the records straight from the text and reading them from the parsed
# tree could part ways (the first byte picks the query: 0 tokenInfo, 2 blocksFromInterval).
TOKEN = (b'"address":"0xa0b86991c6218b36c1d19d4a2e9eb0ce3606eb48","name":"USD Coin","symbol":"USDC",'
         b'"decimals":6,"verified":true')
EDGE_REPLIES = {
    # a member no record has, holding what only a whole reading refuses
    "skipped_number-out-of-range": b'\x00{"data":{"tokenInfo":{' + TOKEN + b',"x":[1e400]}}}',
    "skipped_lone-surrogate": b'\x00{"data":{"tokenInfo":{' + TOKEN + b',"x":"\\udc00"}}}',
    "skipped_too-deep": b'\x00{"data":{"tokenInfo":{' + TOKEN + b',"x":' + b'[' * 130 + b']' * 130 + b'}}}',
    "skipped_just-deep-enough": b'\x00{"data":{"tokenInfo":{' + TOKEN + b',"x":' + b'[' * 124 + b']' * 124 + b'}}}',
    "skipped_bad-utf8": b'\x00{"data":{"tokenInfo":{' + TOKEN + b',"x":"\xff"}},"extensions":{"a":[1,{"b":null}]}}',
    # a repeated member: the last counts, whether or not an earlier one reads
    "repeated_member": b'\x00{"data":{"tokenInfo":{' + TOKEN + b',"decimals":"x","decimals":7}}}',
    "repeated_after_a_fault": b'\x00{"data":{"tokenInfo":{"decimals":"x"}},"x":[1,2],"data":{"tokenInfo":{' + TOKEN +
                              b'}},"data":{"tokenInfo":{' + TOKEN + b',"name":5}},"data":{"tokenInfo":{' + TOKEN + b'}}}',
    "repeated_data": b'\x00{"data":5,"data":{"tokenInfo":null}}',
    "columns_repeated": b'\x02{"data":{"blocksFromInterval":{"number":[1,2],"timestamp":["2021-01-01T00:00:00Z",'
                        b'"2021-01-01T00:00:12Z"],"number":[3,4]}}}',
    # refused in document order one way, in key order the other; a fault before a syntax error
    "two_faults": b'\x00{"data":{"tokenInfo":{"verified":"no","address":5,"decimals":-1}}}',
    "fault_then_syntax": b'\x00{"data":{"tokenInfo":{"decimals":"x"}}} x',
    # errors: more than are kept, a long path, a long message, a bad one after the kept ones
    "many_errors": b'\x00{"errors":[' + b','.join(b'{"message":"e%d","path":["a",%d]}' % (i, i) for i in range(40)) + b']}',
    "long_path": b'\x00{"errors":[{"message":"m","path":[' + b','.join(b'"p/"' for _ in range(300)) + b',"//"]}]}',
    "long_message": b'\x00{"errors":[{"message":"' + b'\\u00e9' * 600 + b'x' * 200 + b'"}]}',
    "bad_error_late": b'\x00{"errors":[' + b','.join(b'{"message":"m"}' for _ in range(20)) + b',{"message":5}]}',
    # long texts the reading's message quotes, and a reply without data echoing one
    "long_quoted_value": b'\x00{"data":{"tokenInfo":{"address":"' + b'\\"' * 300 + b'","decimals":6,"verified":true}}}',
    "long_quoted_top_value": b'z"l' + b'!' * 110 + b';"',
    "missing_data_long": b'\x00{"data":null,"extensions":{"echo":"' + b'\\\\' * 200 + b'"}}',
}


# ---- cache files -------------------------------------------------------------------------------

# The cached result of each result type of the target, from the rows' fixture, in its order.
CACHE_QUERIES = [
    "token_info", "all_token_info", "blocks_from_interval", "compound_v2_globals", "compound_v2_market_list",
    "compound_v2_market_calls", "compound_v2_market_snapshot", "compound_v2_market_borrow_index",
    "uniswap_v3_pool_info", "uniswap_v3_pool_calls", "uniswap_v3_pool_slot0_data", "uniswap_v3_token_pair_pools",
    "uniswap_v3_pool_exchange_rate", "uniswap_v3_pool_liquidity_positions",
]
ADDRESS = re.compile(r"^0x[0-9a-fA-F]{40}$")
# Floats that the rows' fixture holds as null (NaN in JSON): a float in MessagePack.
FLOATS = {"exchange_rate", "fee_tier", "total_value_locked_usd", "volume_usd", "fees_usd"}


def packed(value, key=None):
    """A row value in the cache's MessagePack form: addresses and 256-bit values as bytes."""
    if isinstance(value, dict):
        if key == "data":  # a JSON object member stays a map
            return {k: v for k, v in sorted(value.items())}
        return [packed(v, k) for k, v in value.items()]
    if isinstance(value, list):
        return [packed(v, key) for v in value]
    if value is None and key in FLOATS:
        return float("nan")
    if isinstance(value, str) and ADDRESS.match(value):
        return bytes.fromhex(value[2:])
    if isinstance(value, str) and key == "value" and value.startswith("0x"):
        return int(value, 16).to_bytes(32, "big")
    return value


def cache_files():
    rows = json.load(open(fixture("ledra", "market_rows.json")))
    out = []
    for index, query in enumerate(CACHE_QUERIES):
        value = rows[query]
        if query == "token_info" and isinstance(value, list):
            value = value[0] if value else None
        call = f"{query}(x = 1)"
        for fmt, payload in (("JSON", json.dumps(value, indent=2).encode()),
                             ("MessagePack", msgpack.packb(packed(value), use_bin_type=True))):
            head = f"{call}\ncount=0, size={len(payload)}\n__DATA({fmt})__\n".encode()
            out.append((index, fmt, head + payload))
    return out


# ---- MessagePack states -----------------------------------------------------------------------------

def msgpack_states():
    meta = orv_sdk.TokenMetadata("Wrapped Ether", "WETH", 18)
    lp = orv_sdk.LPTokenUniv3("42", -887272, 887272, 2**130, "weth_usdc", 1.5, 0.0, 5, 2**64 + 5)
    wallet = orv_sdk.Wallet({"WETH": 10**20, "USDC": 5}, {"WETH": meta}, [lp], "alice")
    return [(0, wallet.__getstate__()), (1, meta.__getstate__()), (2, lp.__getstate__())]


# ---- chain data -------------------------------------------------------------------------------------

def onchain():
    cases = json.load(open(fixture("ledra", "abi_cases.json")))
    out = []
    for call in cases["calls"][:6]:
        out.append(b"\x00" + bytes.fromhex(call["calldata"]))
    for log in cases["logs"][:4]:
        topics = b"".join(bytes.fromhex(t) for t in log["topics"])
        out.append(b"\x01" + bytes([len(log["topics"])]) + topics + bytes.fromhex(log["data"]))
    rows = json.load(open(fixture("ledra", "market_rows.json")))
    kinds = {"mint": "MintCerc20", "repayBorrowBehalf": "RepayBorrowBehalfCerc20"}
    for row in rows["compound_v2_market_calls"]:
        if row["call_name"] in kinds:
            out.append(b"\x02" + kinds[row["call_name"]].encode() + b"\n" + json.dumps(row["data"]).encode())
    out.append(b"\x02MintCerc20\n{\"mintAmount\": \"100\"}")
    out.append(b"\x02RepayBorrowBehalfCeth\n{\"borrower\": \"0x" + b"A" * 40 + b"\"}")
    return out


# ---- JSON text --------------------------------------------------------------------------------------

JSON_TEXTS = [
    '{"a": [1, -2, 3.5e-7, 18446744073709551615, -9223372036854775808, 1e308], "b": {"c": null, "d": true}}',
    '"esc \\" \\\\ \\/ \\b \\f \\n \\r \\t \\u00e9 \\ud83d\\ude00"',
    '[[[[[[[[[[[]]]]]]]]]]]',
    '{"dup": 1, "dup": 2, "": ""}',
    "  -0.0  ",
]


def redaction_seeds():
    """Inputs of the redaction's target: flags (1: the first secret counts only whole; 2: a second
    secret; 4: it counts only whole; the rest: a head's length in steps of 8), each secret's length
    and bytes, then the text. Texts that end in what a secret's search reads up to, and that
    repeat a long secret's unit."""
    key = b"k3y-Secret-123"
    query = b"v=1&fmt=json&flag=on"
    cases = [
        (0x50, [key], b"error: " + key),
        (0x50, [key], b"error: k3y%2DSecret%2D123"),
        (0x50, [key], b"error: " + key[:12]),
        (0x51, [query], b"url: ?" + query),
        (0x51, [query], b"v%3D1%26fmt%3Djson%26flag%3Don"),
        (0x21, [b"x" * 40], b"x" * 300),
        (0x21, [b"k=v&" * 10], b"k=v&" * 60),
        (0x20, [b"x" * 49 + b"\0"], b"x" * 300),
        (0x20, [b"%" * 20 + b"Tok3nValue98"], b"%" * 200),
        (0x20, [b"\\" * 16 + b"Zq7Lr2Xw9Kp4Ns6T"], b"\\" * 300),
        (0x21, [b"\\" * 12 + b"k=v"], b"\\\\u005c" * 40 + b"k=v"),
        (0x23, [b"ab" * 8, b"ab" * 20 + b"Tok3nValue98"], b"ab" * 100),
        (0x27, [b"%2F" * 6, b"abcdefghijklmn"], b"%252F" * 20 + b"abcdefghijklmn"),
        (0x10, [key], b"see http://u:" + key + b"@h/ and http://u:"),
    ]
    for flags, secrets, text in cases:
        yield bytes([flags]) + b"".join(bytes([len(s)]) + s for s in secrets) + text


def main():
    if os.path.isdir(OUT):
        shutil.rmtree(OUT)
    for i, text in enumerate(CONDITIONS):
        write("condition", f"seed_{i:02}", text)
    for i, text in enumerate(SETTINGS):
        write("toml_settings", f"seed_{i:02}", b"\x00" + text.encode())  # even: the file itself
    for i, data in enumerate(SECRET_VALUES):
        write("toml_settings", f"secret_{i:02}", data)
    for i, (dialect, template) in enumerate(SQL_TEMPLATES):
        for j, value in enumerate(SQL_VALUES[i % 2::2]):
            write("sql_template", f"seed_{i:02}_{j}", bytes([dialect]) + template.encode() + b"\x00" + value.encode())
    for i, template in enumerate(query_templates()):
        write("sql_template", f"query_{i:02}", b"\x01" + template.encode() + b"\x00" + SQL_VALUES[i % 4].encode())
    for index, body in graphql_replies():
        write("graphql_reply", f"{GRAPHQL_ROOTS[index][0]}", bytes([index]) + body.encode())
    for name, (_, body) in sorted(graphql_server.CANNED.items()):
        write("graphql_reply", f"canned_{name}", b"\x00" + body)
    for name, body in EDGE_REPLIES.items():
        write("graphql_reply", name, body)
    for index, fmt, data in cache_files():
        write("cache_file", f"{CACHE_QUERIES[index]}_{fmt}", bytes([index]) + data)
    for index, data in msgpack_states():
        write("msgpack_records", f"seed_{index:02}", bytes([index]) + data)
    for i, data in enumerate(onchain()):
        write("onchain_decode", f"seed_{i:02}", data)
    for i, text in enumerate(JSON_TEXTS):
        write("json_value", f"seed_{i:02}", text)
    for i, data in enumerate(redaction_seeds()):
        write("secrets", f"seed_{i:02}", data)
    for name in sorted(os.listdir(os.path.join(ROOT, "examples"))):
        path = os.path.join(ROOT, "examples", name)
        if name.endswith(".yaml"):
            write("config_yaml", name, read(path))
        elif name.endswith(".json"):
            write("config_json", name, read(path))
            write("json_value", name, read(path))


if __name__ == "__main__":
    main()
