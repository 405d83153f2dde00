"""The template table of the SQL template engine is Jinja2's own answer.

The C++ tests hold our engine to tests/fixtures/ledra/template_cases.json; this test renders
every case of that table with Jinja2 again, so the table says what Jinja2 says today.
"""
import importlib.util
import json
import pathlib

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
_spec = importlib.util.spec_from_file_location("gen_template_cases", ROOT / "scripts" / "gen_template_cases.py")
gen = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(gen)

RECORDED = json.loads((ROOT / "tests" / "fixtures" / "ledra" / "template_cases.json").read_text(encoding="utf-8"))
ENV = gen.environment()


def test_the_table_holds_the_generators_cases():
    assert [(c["name"], c["template"], c["context"]) for c in RECORDED] == [tuple(c) for c in gen.CASES]


@pytest.mark.parametrize("case", RECORDED, ids=[c["name"] for c in RECORDED])
def test_jinja_renders_as_recorded(case):
    assert gen.outcome(ENV, case["template"], case["context"]) == case["expect"]
