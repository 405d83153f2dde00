"""The exchange-rate table that the C++ rate computation is held to is still what Python's floats
and exact rationals say (both are recomputed by the generator, which also checks that they
agree)."""
import importlib.util
import json
import pathlib

ROOT = pathlib.Path(__file__).resolve().parents[2]
_spec = importlib.util.spec_from_file_location("gen_univ3_rate_cases", ROOT / "scripts" / "gen_univ3_rate_cases.py")
gen = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(gen)

RECORDED = json.loads((ROOT / "tests" / "fixtures" / "ledra" / "queries_univ3_rate_cases.json").read_text("utf-8"))


def test_the_table_is_the_oracles_answer():
    assert gen.cases() == RECORDED


def test_the_table_covers_the_edges():
    rates = {(c["name"], c["decimals0"], c["decimals1"]): float.fromhex(c["rate"]) for c in RECORDED}
    assert rates[("2^96: a rate of exactly the scale", 18, 18)] == 1.0
    assert rates[("2^96: a rate of exactly the scale", 6, 18)] == 10.0 ** -12
    assert rates[("2^96 + 1 rounds to 2^96", 0, 0)] == 1.0
    assert rates[("zero", 18, 6)] == 0.0
    assert rates[("2^1088: 1025 bits dropped", 18, 18)] == float("inf")
    assert rates[("square beyond the float range", 18, 18)] == float("inf")
    # A half-way value below the kept bits is not taken for a tie.
    above = next(c for c in RECORDED if c["name"] == "half-way above the 64 kept bits")
    tie = next(c for c in RECORDED if c["name"] == "exactly half-way: ties to even")
    assert float.fromhex(above["as_float"]) > float.fromhex(tie["as_float"])
