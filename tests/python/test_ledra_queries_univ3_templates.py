"""The Uniswap v3 queries' texts as their oracles see them: the SQL table is still what Jinja2
renders from the templates in the sources, and every GraphQL document of the sources parses and
validates against the service's schema (the one the test service answers from)."""
import importlib.util
import json
import pathlib

import pytest
from graphql import build_schema, parse, validate

ROOT = pathlib.Path(__file__).resolve().parents[2]


def _load(name, path):
    spec = importlib.util.spec_from_file_location(name, path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


gen = _load("gen_univ3_query_cases", ROOT / "scripts" / "gen_univ3_query_cases.py")
SCHEMA = build_schema((ROOT / "tests" / "servers" / "market_schema.graphql").read_text("utf-8"))

RECORDED = json.loads((ROOT / "tests" / "fixtures" / "ledra" / "queries_univ3_templates.json").read_text("utf-8"))


def test_the_table_is_jinjas_rendering_of_the_sources():
    assert gen.build() == RECORDED


@pytest.mark.parametrize("query", sorted(gen.FILES))
def test_the_document_validates_against_the_schema(query):
    document = gen.document(query)
    assert validate(SCHEMA, parse(document)) == []
    # Sent as the Parts give it: a line feed first, no line feed after the closing brace.
    assert document.startswith("\n    query(") and document.endswith("\n    }")


def test_a_document_with_a_wrong_field_would_not_validate():
    broken = gen.document("uniswap_v3_pool_info").replace("tickSpacing", "tickSpace")
    assert validate(SCHEMA, parse(broken)) != []
