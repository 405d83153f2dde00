"""The SQL table of the Uniswap v3 queries (tests/fixtures/ledra/queries_univ3_templates.json,
held against our renderer by the C++ tests) is still what Jinja2 renders from the templates in
the sources, with the contexts the queries' rules give. (Their GraphQL documents are validated
with every other query's in test_ledra_queries.py.)"""
import importlib.util
import json
import pathlib

ROOT = pathlib.Path(__file__).resolve().parents[2]
_spec = importlib.util.spec_from_file_location("gen_univ3_query_cases", ROOT / "scripts" / "gen_univ3_query_cases.py")
gen = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(gen)

RECORDED = json.loads((ROOT / "tests" / "fixtures" / "ledra" / "queries_univ3_templates.json").read_text("utf-8"))


def test_the_table_is_jinjas_rendering_of_the_sources():
    assert gen.build() == RECORDED


def test_the_table_takes_every_branch():
    # Every variable a template tests is set by some case of its query.
    from jinja2 import Environment, meta

    env = Environment()
    for query in gen.FILES:
        used = meta.find_undeclared_variables(env.parse(gen.template(query))) - {"database", "db_version", "throw", "traces_with_version"}
        given = {k for c in RECORDED if c["query"] == query for k in c["context"]}
        assert used <= given, (query, used - given)
