#!/usr/bin/env python3
"""Writes tests/fixtures/ledra/queries_univ3_templates.json, the table on which the SQL of the
Uniswap v3 queries is held to Jinja2.

The templates are read out of the query sources (the raw literals R"sql(...)sql" of
src/ledra/queries/uniswap_v3_*.cpp), so there is one copy of each. Every case names a query and
its arguments; this script builds the template context from the arguments by the queries' rules
(written again here, independently of the C++), adds `database` and `db_version` as the access
layer does, and records what Jinja2 renders (or that it fails). The C++ test builds the context
with the query's own code, checks it equals the recorded one, renders it with our engine and
compares the text byte for byte; tests/python/test_ledra_queries_univ3_templates.py renders the
table again with Jinja2, so the table cannot drift from the oracle or from the sources.

Texts with quotes or backslashes are not in this table: our renderer escapes them for the
database and Jinja2 does not; the C++ tests run those on the database itself.
"""
import datetime as dt
import importlib.util
import json
import pathlib
import re

ROOT = pathlib.Path(__file__).resolve().parent.parent
OUT = ROOT / "tests" / "fixtures" / "ledra" / "queries_univ3_templates.json"
SOURCES = ROOT / "src" / "ledra" / "queries"

_spec = importlib.util.spec_from_file_location("gen_template_cases", ROOT / "scripts" / "gen_template_cases.py")
_templates = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(_templates)

# query -> the source file that holds its template and document
FILES = {
    "uniswap_v3_pool_info": "uniswap_v3_pool_info.cpp",
    "uniswap_v3_pool_calls": "uniswap_v3_pool_calls.cpp",
    "uniswap_v3_pool_slot0_data": "uniswap_v3_pool_slot0.cpp",
    "uniswap_v3_token_pair_pools": "uniswap_v3_token_pair_pools.cpp",
    "uniswap_v3_pool_exchange_rate": "uniswap_v3_exchange_rate.cpp",
    "uniswap_v3_pool_liquidity_positions": "uniswap_v3_liquidity_positions.cpp",
}


def literal(query, tag):
    """The one raw literal R"tag(...)tag" of the query's source."""
    text = (SOURCES / FILES[query]).read_text("utf-8")
    found = re.findall(r'R"' + tag + r"\((.*?)\)" + tag + '"', text, re.S)
    assert len(found) == 1, (query, tag, len(found))
    return found[0]


def template(query):
    return literal(query, "sql")


def document(query):
    return literal(query, "gql")


# The four pool selectors in the ABI's function order (burn, collect, mint, swap), as the
# decoders give them; eth-hash checks them in the decoders' own tests.
SELECTORS = ["A34123A7", "4F1EB3D8", "3C8A7D8D", "128ACB08"]

POOL = "0xAB" + "00" * 18 + "Cd"  # an address typed with capitals


def digits(address):
    assert address.startswith("0x") and len(address) == 42
    return address[2:].lower()


def time_text(rfc3339):
    """A point's SQL text: date, blank, time, the fraction in 3, 6 or 9 digits when not zero,
    blank, UTC."""
    head, frac = rfc3339.rstrip("Z"), ""
    if "." in head:
        head, frac = head.split(".")
    nanos = int((frac + "000000000")[:9])
    stamp = dt.datetime.fromisoformat(head).strftime("%Y-%m-%d %H:%M:%S")
    if nanos:
        for width in (3, 6, 9):
            if nanos % 10 ** (9 - width) == 0:
                stamp += "." + f"{nanos:09d}"[:width]
                break
    return stamp + " UTC"


def put_bound(context, point, block_key, time_key):
    if point is None:
        return
    if "block" in point:
        context[block_key] = point["block"]
    else:
        context[time_key] = time_text(point["time"])


def put_paging(context, limit, offset):
    if offset is not None:
        context["offset"] = offset
        context["limit"] = 4294967295 if limit is None else limit
    elif limit is not None:
        context["limit"] = limit


def token_key(text):
    is_address = len(text) == 42 and text.startswith("0x") and all(c in "0123456789abcdefABCDEF" for c in text[2:])
    return ("address", digits(text)) if is_address else ("symbol", text)


def context_of(query, args):
    c = {}
    if query == "uniswap_v3_token_pair_pools":
        kind, value = token_key(args["token0"])
        c["token0_" + kind] = value
        if args["token1"] is not None:
            kind, value = token_key(args["token1"])
            c["token1_" + kind] = value
        return c
    c["contract_address"] = digits(args["contract"])
    if query == "uniswap_v3_pool_slot0_data":
        put_bound(c, args["at"], "block_number", "date")
    elif query == "uniswap_v3_pool_liquidity_positions":
        put_bound(c, args["at"], "block_number", "timestamp")
    elif query in ("uniswap_v3_pool_calls", "uniswap_v3_pool_exchange_rate"):
        if query == "uniswap_v3_pool_calls":
            c["function_selection"] = SELECTORS
        put_bound(c, args["begin"], "begin_block_number", "begin_timestamp")
        put_bound(c, args["end"], "end_block_number", "end_timestamp")
        put_paging(c, args["limit"], args["offset"])
    return c


def series(begin, end=None, limit=None, offset=None, provider="community"):
    return {"contract": POOL, "begin": begin, "end": end, "limit": limit, "offset": offset}, provider


B17 = {"block": 17000000}
B18 = {"block": 18000000}
T_WHOLE = {"time": "2023-05-01T00:00:00Z"}
T_MILLI = {"time": "2023-05-01T00:00:01.500Z"}
T_MICRO = {"time": "2023-05-31T23:59:59.000001Z"}
T_NANO = {"time": "2023-06-01T12:00:00.000000001Z"}

CASES = [
    ("uniswap_v3_pool_info", "a pool", {"contract": POOL}, "community"),
    ("uniswap_v3_pool_slot0_data", "newest", {"contract": POOL, "at": None}, "community"),
    ("uniswap_v3_pool_slot0_data", "at a block", {"contract": POOL, "at": B17}, "community"),
    ("uniswap_v3_pool_slot0_data", "at a time with milliseconds", {"contract": POOL, "at": T_MILLI}, "community"),
    ("uniswap_v3_pool_slot0_data", "at a whole second", {"contract": POOL, "at": T_WHOLE}, "community"),
    ("uniswap_v3_pool_calls", "blocks, community", *series(B17, B18, 10, 5)),
    ("uniswap_v3_pool_calls", "blocks, celerdata", *series(B17, B18, provider="celerdata")),
    ("uniswap_v3_pool_calls", "another provider", *series(B17, provider="other")),
    ("uniswap_v3_pool_calls", "begin block only, offset without limit", *series(B17, offset=100)),
    ("uniswap_v3_pool_calls", "begin time, end block", *series(T_MICRO, B18, limit=10)),
    ("uniswap_v3_pool_calls", "both times", *series(T_WHOLE, T_NANO)),
    ("uniswap_v3_pool_calls", "begin time only", *series(T_MILLI)),
    ("uniswap_v3_pool_exchange_rate", "blocks", *series(B17, B18)),
    ("uniswap_v3_pool_exchange_rate", "times, limit and offset", *series(T_MILLI, T_MICRO, 100, 0)),
    ("uniswap_v3_pool_exchange_rate", "begin block, end time, offset only", *series(B17, T_NANO, None, 5)),
    ("uniswap_v3_pool_exchange_rate", "limit zero", *series(T_WHOLE, None, 0)),
    ("uniswap_v3_pool_liquidity_positions", "at a time", {"contract": POOL, "at": {"time": "2023-05-01T12:00:00.250Z"}},
     "community"),
    ("uniswap_v3_pool_liquidity_positions", "at a block", {"contract": POOL, "at": B17}, "community"),
    ("uniswap_v3_token_pair_pools", "one symbol", {"token0": "WETH", "token1": None}, "community"),
    ("uniswap_v3_token_pair_pools", "two symbols", {"token0": "WETH", "token1": "USDC"}, "community"),
    ("uniswap_v3_token_pair_pools", "address and symbol", {"token0": POOL, "token1": "usdc"}, "community"),
    ("uniswap_v3_token_pair_pools", "one address", {"token0": POOL, "token1": None}, "community"),
    ("uniswap_v3_token_pair_pools", "two addresses, a short 0x text is a symbol", {"token0": "0x12", "token1": POOL},
     "community"),
]

DATABASE = "analytics"


def build():
    env = _templates.environment()
    out = []
    for query, name, args, provider in CASES:
        context = context_of(query, args)
        full = dict(context, database=DATABASE, db_version={"provider": provider, "id": "3.2"})
        out.append({
            "query": query,
            "name": name,
            "args": args,
            "provider": provider,
            "context": context,
            "expect": _templates.outcome(env, template(query), full),
        })
    return out


def main():
    OUT.write_text(json.dumps(build(), indent=1, ensure_ascii=False) + "\n", encoding="utf-8")
    print(f"wrote {OUT}")


if __name__ == "__main__":
    main()
