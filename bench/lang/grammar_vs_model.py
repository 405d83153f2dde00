#!/usr/bin/env python3
"""Times the test model of the condition grammar (scripts/condition_model.py, pure Python) on the
texts of bench_lang, runs bench_lang on the same texts and prints both with their ratio.

Usage: bench/lang/grammar_vs_model.py [path of bench_lang] (default build/bench/bench_lang).
"""
import json
import pathlib
import subprocess
import sys
import time

ROOT = pathlib.Path(__file__).resolve().parent.parent.parent
sys.path.insert(0, str(ROOT / "scripts"))
import condition_model  # noqa: E402


def terms(n):
    out = []
    for i in range(n):
        out.append((") OR (" if i else "(") if i % 20 == 0 else " AND ")
        out.append('pool.price:{token="ETH"} > 1.5')
    return "".join(out) + ")"


def nested(d):
    return "(" * d + "a.b > 1" + ")" * d


CASES = {"BM_ParseTerms/200": terms(200), "BM_ParseNestedConditions/50": nested(50)}


def model_seconds(text):
    best = float("inf")
    for _ in range(3):
        t = time.perf_counter()
        out = condition_model.parse(text)
        best = min(best, time.perf_counter() - t)
    assert not out.startswith("error"), out
    return best


def main():
    binary = sys.argv[1] if len(sys.argv) > 1 else str(ROOT / "build" / "bench" / "bench_lang")
    run = subprocess.run([binary, "--benchmark_format=json", "--benchmark_filter=BM_ParseTerms/200$|BM_ParseNestedConditions/50$"],
                         capture_output=True, text=True, check=True)
    native = {b["name"]: b["real_time"] * {"ns": 1e-9, "us": 1e-6, "ms": 1e-3}[b["time_unit"]]
              for b in json.loads(run.stdout)["benchmarks"]}
    for name, text in CASES.items():
        py = model_seconds(text)
        print("%-30s C++ %9.1f us   Python model %9.1f us   ratio %6.0fx" % (name, native[name] * 1e6, py * 1e6, py / native[name]))


if __name__ == "__main__":
    main()
