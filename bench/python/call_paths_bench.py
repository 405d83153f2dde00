#!/usr/bin/env python3
"""Time of the module's call paths that the interpreter lock and Python references go through,
for two builds of the module side by side (for example the one before a change to the binding
layer and the one after it):

  provider call     a token_info call answered from the cache shipped in examples/market_data:
                    the query runs on the provider's runtime while the caller waits with the lock
                    released, slice by slice
  small call        BlockNumberOrTimestamp.block_number(5): a call's frame and its references
  record to_dict    TokenInfo.to_dict(): a dict of five fields, a reference per field
  Python agents     a run of a simulation of 30 days with a Python protocol and generator beside
                    the native pool (tests/python/bindings_support.py), each called back every
                    10 blocks

    PYTHONPATH= .venv/bin/python bench/python/call_paths_bench.py \\
        --module-dirs [NAME=]/path/to/before,[NAME=]build/release/python [--rounds 5]

Each round measures each module once, each in a fresh child process, the modules in alternation:
each round begins one module further along the list than the one before (two modules: A B, then
B A), so that none is always measured first, on a cooler or a warmer machine. The table gives the
median of the rounds' times and the median of the rounds' ratios of each module's time to the
first's (the ratio within a round is steadier than the times on a busy machine). The build
must carry the tests' entry points (the default build does): the run's market data is put in
memory.

Measured with 11 rounds on four cores of the development machine, the module before threads met
by the interpreter's end were parked (reference drops checking for it, the waits' lock re-takes
and the bindings' calls into Python guarded) against the one after:

  path                 before    after   ratio
  provider call       7.44 us  7.43 us   1.012
  small call          108 ns   107 ns    0.986
  record to_dict      584 ns   555 ns    0.957
  Python agents       318 ms   322 ms    1.006

A profile of record to_dict after the change puts 1.1 % of the time in the interpreter's
finalisation check of each reference drop (_Py_IsFinalizing and its call stub), within the
rounds' spread.
"""

import argparse
import json
import os
import pathlib
import statistics
import subprocess
import sys

ROOT = pathlib.Path(__file__).resolve().parents[2]

CHILD = r"""
import json, sys, time
import orv_sdk
from orv_sdk import ledra
from bindings_support import MARKET_DATA, Counter, Factory, Ticker, build, config

def per_call(f, n):
    f()
    best = float("inf")
    for _ in range(5):
        t = time.perf_counter()
        for _ in range(n):
            f()
        best = min(best, (time.perf_counter() - t) / n)
    return best

p = ledra.LedraDataProvider()
token = p.token_info("Ethereum", "USDC")
block_number = ledra.BlockNumberOrTimestamp.block_number
orv_sdk.test_common._use_market_data(json.dumps(MARKET_DATA))

def run_with_agents():
    build(config({}, seconds=30 * 86400), Factory([Counter()], [Ticker()])).run()

print(json.dumps({
    "provider call": per_call(lambda: p.token_info("Ethereum", "USDC"), 2000),
    "small call": per_call(lambda: block_number(5), 200000),
    "record to_dict": per_call(token.to_dict, 100000),
    "Python agents": per_call(run_with_agents, 3),
}))
"""

UNITS = {"provider call": ("us", 1e6), "small call": ("ns", 1e9), "record to_dict": ("ns", 1e9),
         "Python agents": ("ms", 1e3)}


def measure(module_dir):
    env = {k: v for k, v in os.environ.items() if not k.startswith("LEDRA_")}
    env.update(PYTHONPATH=os.pathsep.join([module_dir, str(ROOT / "tests" / "python")]),
               LEDRA_CACHE_DIR=str(ROOT / "examples" / "market_data"), LEDRA_CACHE_ACTION="Read")
    out = subprocess.run([sys.executable, "-c", CHILD], env=env, capture_output=True, text=True,
                         check=True, cwd=ROOT)
    return json.loads(out.stdout.splitlines()[-1])


def default_labels(dirs):
    """Each folder by the last part of its path that the others do not share (two builds'
    build/release/python end alike: they are told apart by the tree above them)."""
    paths = [pathlib.Path(d).resolve().parts for d in dirs]
    common = 0
    while all(len(p) > common + 1 for p in paths) and len({p[len(p) - 1 - common] for p in paths}) == 1:
        common += 1
    return [p[len(p) - 1 - common] for p in paths]


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--module-dirs", required=True,
                        help="comma-separated module folders, each may be named: NAME=DIR")
    parser.add_argument("--rounds", type=int, default=5)
    args = parser.parse_args()
    entries = [e.split("=", 1) if "=" in e else [None, e] for e in args.module_dirs.split(",")]
    dirs = [d for _, d in entries]
    labels = dict(zip(dirs, (name or label for (name, _), label in zip(entries, default_labels(dirs)))))
    times = {d: {name: [] for name in UNITS} for d in dirs}
    for r in range(args.rounds):
        start = r % len(dirs)
        for d in dirs[start:] + dirs[:start]:
            for name, t in measure(d).items():
                times[d][name].append(t)
    print(f"{'path':16}" + "".join(f"{labels[d][:22]:>24}{'ratio':>8}" for d in dirs))
    for name, (unit, scale) in UNITS.items():
        first = times[dirs[0]][name]
        line = f"{name:16}"
        for d in dirs:
            ratio = statistics.median(t / f for t, f in zip(times[d][name], first))
            line += f"{statistics.median(times[d][name]) * scale:>21.2f} {unit}{ratio:>8.3f}"
        print(line)


if __name__ == "__main__":
    main()
