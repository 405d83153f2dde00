"""The texts of the market-data queries: every GraphQL document is valid against the service's
schema (tests/servers/market_schema.graphql), and every SQL template renders byte for byte as
Jinja2 renders it with the same context; hostile texts in the context differ only by the
database's string escaping."""

import json
import pathlib

import pytest
from graphql import build_schema, parse, validate
from jinja2 import Environment, StrictUndefined, meta

from orv_sdk import test_common

ROOT = pathlib.Path(__file__).resolve().parents[2]
SCHEMA = build_schema((ROOT / "tests" / "servers" / "market_schema.graphql").read_text(encoding="utf-8"))
TEXTS = {name: (document, postgres, starrocks) for name, document, postgres, starrocks in test_common._ledra_query_texts()}
JINJA = Environment(undefined=StrictUndefined, autoescape=False)

# The byte lengths of the document and of the StarRocks template of each query, as published.
LENGTHS = {
    "token_info": (270, 1160),
    "all_token_info": (198, 197),
    "blocks_from_interval": (416, 552),
    "compound_v2_globals": (227, 1214),
    "compound_v2_market_list": (163, 383),
}

HOSTILE = "x'; DROP TABLE ethereum.erc20_tokens; -- \\' \\\\ ;"

# Contexts that take every branch of each template, as the queries build them.
CONTEXTS = {
    "token_info": [
        {"whitelist_search": True, "token_symbol": "WETH"},
        {"token_symbol": "WETH"},
        {"whitelist_search": True, "token_address": "000102030405060708090a0b0c0d0e0f10111213"},
        {"token_address": "000102030405060708090a0b0c0d0e0f10111213"},
        {"token_symbol": ""},
        {"token_symbol": HOSTILE},
    ],
    "all_token_info": [{}],
    "blocks_from_interval": [
        {},
        {"begin_block_number": 17000000, "end_timestamp": "2023-01-31 00:00:00 UTC", "limit": 100},
        {"begin_timestamp": "2024-03-01 12:00:00.000001 UTC", "end_block_number": 18446744073709551615},
        {"offset": 0, "limit": 4294967295},
        {"offset": 10, "limit": 5},
        {"limit": 0},
        {"begin_timestamp": HOSTILE, "end_timestamp": HOSTILE},
    ],
    "compound_v2_globals": [
        {},
        {"begin_block": 100, "end_block": 200},
        {"begin": "2023-01-01 00:00:00.500 UTC", "end_block": 17000000},
        {"end": "+10000-01-01 00:00:00 UTC"},
        {"begin": HOSTILE, "end": HOSTILE},
    ],
    "compound_v2_market_list": [{}],
}


def escaped(value, dialect):
    """A text as the database's string literal holds it (inside the template's quotes)."""
    if not isinstance(value, str):
        return value
    if dialect == "mysql":
        value = value.replace("\\", "\\\\")
    return value.replace("'", "''")


def test_every_query_has_its_published_texts():
    assert {name: (len(d.encode()), len(s.encode())) for name, (d, _, s) in TEXTS.items() if name in LENGTHS} == LENGTHS
    # Only the analytical database answers these queries.
    assert all(TEXTS[name][1] == "" for name in LENGTHS)


@pytest.mark.parametrize("name", sorted(TEXTS))
def test_documents_are_valid_against_the_schema(name):
    document = TEXTS[name][0]
    assert validate(SCHEMA, parse(document)) == []


@pytest.mark.parametrize("dialect", ["mysql", "postgres"])
@pytest.mark.parametrize("name", sorted(CONTEXTS))
def test_templates_render_as_jinja2_does(name, dialect):
    template = JINJA.from_string(TEXTS[name][2])
    for context in CONTEXTS[name]:
        ours = test_common._ledra_render_query(name, json.dumps(context), dialect)
        database = {"database": "orv_test", "db_version": {"id": "", "provider": ""}}
        expected = template.render(**{k: escaped(v, dialect) for k, v in context.items()}, **database)
        assert ours == expected, context


def test_the_contexts_reach_every_variable():
    for name, contexts in CONTEXTS.items():
        used = meta.find_undeclared_variables(JINJA.parse(TEXTS[name][2]))
        assert {k for c in contexts for k in c} == used, name


def test_a_text_outside_quotes_is_refused():
    # The block bounds are numbers; a text there would be SQL of its own.
    with pytest.raises(ValueError, match="a text value can only be written inside a quoted SQL string"):
        test_common._ledra_render_query("blocks_from_interval", json.dumps({"limit": "1; DROP TABLE x"}), "mysql")
