"""The texts of the Compound v2 market snapshot, market calls and borrow index queries: their
published byte lengths; every template renders byte for byte as Jinja2 renders it for contexts that
take every branch (the call-trace template for both database providers); hostile texts differ
only by the database's string escaping. And the data set of the query tests is what eth-abi makes
of its calls (scripts/gen_compound_market_rows.py)."""

import importlib.util
import json
import pathlib

import pytest
from jinja2 import Environment, StrictUndefined, meta

from orv_sdk import test_common
from test_ledra_queries import HOSTILE, TEXTS, escaped

ROOT = pathlib.Path(__file__).resolve().parents[2]

# Document and StarRocks template lengths; the call-trace template's layout is the library's own.
LENGTHS = {
    "compound_v2_market_snapshot": (870, 913),
    "compound_v2_market_borrow_index": (331, 512),
    "compound_v2_market_calls": (551, None),
}


class TemplateThrow(Exception):
    pass


def throw(message):
    raise TemplateThrow(message)


JINJA = Environment(undefined=StrictUndefined, autoescape=False)
JINJA.globals["throw"] = throw

MARKET = "5d3a536e4d6dbd6114cc1ead35777bab948e3643"
SELECTORS = ["a0712d68", "db006a75", "852a12e3", "c5ebeaec", "0e752702", "2608f818", "f5e3c462", "1249c58b",
             "aae40a2a", "e5974619"]
COMMUNITY = {"provider": "community", "id": "3.2"}
CELERDATA = {"provider": "celerdata", "id": ""}


def calls(markets, db_version, **bounds):
    return {"markets": markets, "function_selection": SELECTORS, "db_version": db_version, **bounds}


CONTEXTS = {
    "compound_v2_market_snapshot": [
        {"market_address": MARKET, "is_exclusive_upper_bound": False},
        {"market_address": MARKET, "is_exclusive_upper_bound": True, "at_block": 17000000},
        {"market_address": MARKET, "is_exclusive_upper_bound": False, "at_block": 18446744073709551615},
        {"market_address": MARKET, "is_exclusive_upper_bound": True, "at": "2024-01-02 03:04:05.250 UTC"},
        {"market_address": MARKET, "is_exclusive_upper_bound": False, "at": "+10000-01-01 00:00:00 UTC"},
        {"market_address": HOSTILE, "is_exclusive_upper_bound": False, "at": HOSTILE},
    ],
    "compound_v2_market_borrow_index": [
        {"market_address": MARKET, "event_type": "cErc20_evt_AccrueInterest"},
        {"market_address": MARKET, "event_type": "cEther_evt_AccrueInterest", "at_block": 17000000},
        {"market_address": MARKET, "event_type": "cErc20Delegator_evt_AccrueInterest",
         "at": "2024-01-02 03:04:05.000001 UTC"},
        {"market_address": HOSTILE, "event_type": HOSTILE, "at": HOSTILE},
    ],
    "compound_v2_market_calls": [
        # Block bounds at both ends, at the begin alone, at the end alone; time bounds alone.
        calls(["0x" + MARKET], COMMUNITY, begin_block_number=100, end_block_number=200),
        calls(["0x" + MARKET, "0x" + MARKET], CELERDATA, begin_block_number=100, limit=10),
        calls(["0x" + MARKET], COMMUNITY, begin_timestamp="2021-03-01 00:00:00.250 UTC", end_block_number=200,
              offset=20, limit=4294967295),
        calls(["0x" + MARKET, "0x4ddc2d193948926d02f9b1fe9e1daa0718270ed5"], CELERDATA,
              begin_timestamp="2021-03-01 00:00:00 UTC", end_timestamp="2021-03-01 00:00:00.000001 UTC", offset=0,
              limit=4294967295),
        # No market at all: the database refuses the empty list.
        calls([], COMMUNITY, begin_block_number=0),
        calls([HOSTILE], COMMUNITY, begin_timestamp=HOSTILE, end_timestamp=HOSTILE),
    ],
}


def jinja_render(name, context, dialect):
    values = {k: v if k == "db_version" else escaped(v, dialect) if not isinstance(v, list)
              else [escaped(x, dialect) for x in v] for k, v in context.items()}
    values.setdefault("db_version", {"id": "", "provider": ""})
    return JINJA.from_string(TEXTS[name][2]).render(database="orv_test", **values)


def test_published_lengths():
    for name, (document, template) in LENGTHS.items():
        assert len(TEXTS[name][0].encode()) == document, name
        if template is not None:
            assert len(TEXTS[name][2].encode()) == template, name
        # The analytical database alone answers these queries.
        assert TEXTS[name][1] == "", name
        assert TEXTS[name][0].startswith("\n    query(") and TEXTS[name][0].endswith("\n    }")


@pytest.mark.parametrize("name", sorted(CONTEXTS))
def test_templates_render_as_jinja2_does(name):
    dialects = ["mysql"] if name == "compound_v2_market_calls" else ["mysql", "postgres"]
    for dialect in dialects:
        for context in CONTEXTS[name]:
            ours = test_common._ledra_render_query(name, json.dumps(context), dialect)
            assert ours == jinja_render(name, context, dialect), (dialect, context)


def test_the_contexts_reach_every_variable():
    # The borrow index's context also carries the event type, which its statement does not use.
    ignored = {"compound_v2_market_borrow_index": {"event_type"}}
    for name, contexts in CONTEXTS.items():
        # `traces_with_version` is set by the template itself, in its provider switch.
        used = meta.find_undeclared_variables(JINJA.parse(TEXTS[name][2])) - {"throw", "traces_with_version"}
        assert {k for c in contexts for k in c} - ignored.get(name, set()) == used, name


def test_the_call_trace_needs_a_known_provider():
    context = calls(["0x" + MARKET], {"provider": "", "id": ""}, begin_block_number=1)
    with pytest.raises(TemplateThrow, match="db_version with provider not supported"):
        jinja_render("compound_v2_market_calls", context, "mysql")
    with pytest.raises(ValueError, match=r"^db_version with provider not supported \(in template.sql:6\)\n"
                                         "caused by: db_version with provider not supported$"):
        test_common._ledra_render_query("compound_v2_market_calls", json.dumps(context), "mysql")
    # Only the analytical database runs it.
    with pytest.raises(ValueError, match="StarRocks driver is not available"):
        test_common._ledra_render_query("compound_v2_market_calls", json.dumps(context), "postgres")


def test_a_text_outside_quotes_is_refused():
    for name, key in [("compound_v2_market_snapshot", "at_block"), ("compound_v2_market_calls", "limit")]:
        context = dict(CONTEXTS[name][0], **{key: "1; DROP TABLE x"})
        with pytest.raises(ValueError, match="a text value can only be written inside a quoted SQL string"):
            test_common._ledra_render_query(name, json.dumps(context), "mysql")


def test_the_data_set_is_eth_abis():
    spec = importlib.util.spec_from_file_location("gen_compound_market_rows",
                                                  ROOT / "scripts" / "gen_compound_market_rows.py")
    gen = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(gen)
    recorded = json.loads((ROOT / "tests" / "fixtures" / "ledra" / "compound_v2_markets.json").read_text("utf-8"))
    assert gen.build() == recorded
