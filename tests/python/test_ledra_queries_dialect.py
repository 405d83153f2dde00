"""The statements sent to the analytical database are its SQL: every query's template, rendered by
the library for that database in the contexts the queries make (both providers; block, time and
mixed bounds; paging), parses with sqlglot's StarRocks dialect. No such database runs here, but its
grammar does; the parser is first shown to refuse the faults it is here to catch."""

import json

import pytest
import sqlglot
from sqlglot import exp
from sqlglot.errors import ParseError

from orv_sdk import test_common
from test_ledra_queries import TEXTS

POOL = "88e6a0c2ddd26feeb64f039a2c41296fcb3f5640"
MARKET = "5d3a536e4d6dbd6114cc1ead35777bab948e3643"
POOL_SELECTORS = ["a34123a7", "4f1eb3d8", "3c8a7d8d", "128acb08"]
MARKET_SELECTORS = ["a0712d68", "db006a75", "852a12e3", "c5ebeaec", "0e752702"]

B1, B2 = 17000000, 17100000
T1, T2 = "2023-04-08 20:56:59.250 UTC", "2023-05-01 00:00:00 UTC"

# The point-in-time keys of each query's template: (begin block, begin time, end block, end time),
# or for a query at one point (at block, at time); and whether it pages.
INTERVAL = ("begin_block_number", "begin_timestamp", "end_block_number", "end_timestamp")


def interval_shapes(paged=True):
    """Block bounds, time bounds, mixed bounds, and paging (with a block begin only)."""
    b0, t0, b1, t1 = INTERVAL
    shapes = [{b0: B1, b1: B2}, {t0: T1, t1: T2}, {t0: T1, b1: B2}]
    shapes.append({b0: B1, "limit": 1000, "offset": 2000} if paged else {b0: B1})
    return shapes


def point_shapes(block_key, time_key):
    """At a block, at a time, at a block again at the other bound of the range, and at no point."""
    return [{block_key: B1}, {time_key: T1}, {block_key: 18446744073709551615}, {}]


# query -> (the context every render has, the four shapes of its bounds)
QUERIES = {
    "token_info": ({}, [{"token_symbol": "WETH"}, {"token_address": POOL},
                        {"whitelist_search": True, "token_symbol": "WETH"},
                        {"whitelist_search": True, "token_address": POOL}]),
    "all_token_info": ({}, [{}] * 4),
    "blocks_from_interval": ({}, interval_shapes()),
    "compound_v2_globals": ({}, [{"begin_block": B1, "end_block": B2}, {"begin": T1, "end": T2},
                                 {"begin": T1, "end_block": B2}, {}]),
    "compound_v2_market_list": ({}, [{}] * 4),
    "compound_v2_market_snapshot": ({"market_address": MARKET},
                                    [dict(s, is_exclusive_upper_bound=e) for s, e in
                                     zip(point_shapes("at_block", "at"), [True, False, False, True])]),
    "compound_v2_market_calls": ({"markets": ["0x" + MARKET, "0x4ddc2d193948926d02f9b1fe9e1daa0718270ed5"],
                                  "function_selection": MARKET_SELECTORS}, interval_shapes()),
    "compound_v2_market_borrow_index": ({"market_address": MARKET}, point_shapes("at_block", "at")),
    "uniswap_v3_pool_info": ({"contract_address": POOL}, [{}] * 4),
    "uniswap_v3_pool_calls": ({"contract_address": POOL, "function_selection": POOL_SELECTORS}, interval_shapes()),
    "uniswap_v3_pool_slot0_data": ({"contract_address": POOL}, point_shapes("block_number", "date")),
    "uniswap_v3_token_pair_pools": ({}, [{"token0_symbol": "WETH"}, {"token0_address": POOL},
                                         {"token0_symbol": "WETH", "token1_address": MARKET},
                                         {"token0_address": POOL, "token1_symbol": "USDC"}]),
    "uniswap_v3_pool_exchange_rate": ({"contract_address": POOL}, interval_shapes()),
    "uniswap_v3_pool_liquidity_positions": ({"contract_address": POOL},
                                            [{"block_number": B1}, {"timestamp": T1},
                                             {"block_number": 18446744073709551615}, {"timestamp": T2}]),
}

PROVIDERS = {"community": {"provider": "community", "id": "3.2"}, "celerdata": {"provider": "celerdata", "id": ""}}

CASES = [(name, provider, shape) for name in sorted(QUERIES) for provider in PROVIDERS for shape in range(4)]


def rendered(name, provider, shape):
    base, shapes = QUERIES[name]
    context = dict(base, **shapes[shape], db_version=PROVIDERS[provider])
    return test_common._ledra_render_query(name, json.dumps(context), "mysql")


def statements(sql):
    return [s for s in sqlglot.parse(sql, read="starrocks") if s is not None]


def test_every_query_is_covered():
    # Fourteen queries, each answered by the analytical database.
    assert sorted(QUERIES) == sorted(TEXTS) and len(QUERIES) == 14
    assert all(TEXTS[name][2] for name in QUERIES)


@pytest.mark.parametrize("name,provider,shape", CASES, ids=[f"{n}-{p}-{s}" for n, p, s in CASES])
def test_the_statements_are_the_analytical_databases_sql(name, provider, shape):
    sql = rendered(name, provider, shape)
    try:
        parsed = statements(sql)
    except ParseError as e:
        pytest.fail(f"{e}\n{sql}")
    # One query, read as such (not a statement the parser gave up on and kept as raw text).
    assert len(parsed) == 1 and isinstance(parsed[0], exp.Query), sql


@pytest.mark.parametrize("name", sorted(QUERIES))
def test_the_parser_refuses_broken_statements(name):
    # The check would prove nothing if the dialect let these faults pass.
    sql = rendered(name, "community", 0)
    cut = sql.rfind(")")
    broken = {
        "a parenthesis dropped": sql[:cut] + sql[cut + 1:],
        "FROM misspelt": sql.replace("FROM", "FORM", 1) if "FROM" in sql else sql.replace("from", "form", 1),
    }
    for fault, text in broken.items():
        assert text != sql, fault
        with pytest.raises(ParseError):
            statements(text)
