"""Benchmark of the simulator's run loop: a one-year run (about 2.6 million blocks) of one
Uniswap v3 pool under a random price with a few agents and metrics every 100 blocks, and a run of
the same length with nothing due between its start and its stop.

    PYTHONPATH=build/release/python .venv/bin/python bench/python/one_year_run.py [--days N]

Prints the build and run times, the number of due blocks (blocks at which a request, a metric a
strategy needs or an observation step is due) and the run time per due block.
"""

import argparse
import pathlib
import time

import yaml

import orv_sdk

ROOT = pathlib.Path(__file__).resolve().parents[2]
BLOCK_SECONDS = 12


def document(days, with_activity):
    doc = yaml.safe_load((ROOT / "examples" / "random_pool.yaml").read_text())
    doc["common"]["timestamp_end"] = doc["common"]["timestamp_start"] + days * 86400
    if not with_activity:
        doc["common"]["block_step_metrics"] = 0
        doc["agents"] = []
    return doc


def due_blocks(doc, start_block, stop_block):
    """Blocks the loop must visit: observation steps, the agents' events, the start block."""
    due = {start_block}
    step = doc["common"]["block_step_metrics"]
    if step:
        due.update(range(start_block, stop_block + 1, step))
    for agent in doc["agents"]:
        for event in agent["strategy"].get("continuous_events", []):
            first = max(event["block_number"], start_block)
            due.update(range(first, stop_block + 1, event["frequency"]))
    return len(due)


def run(doc):
    builder = orv_sdk.SimulatorBuilder.from_yaml(yaml.safe_dump(doc))
    builder.add_factory(orv_sdk.implementations.uniswap_v3_native_factory())
    t0 = time.perf_counter()
    simulator = builder.build()
    t1 = time.perf_counter()
    first = next(iter(simulator), None)  # the first observation step (also fixes the start block)
    steps = 0 if first is None else 1
    for _ in simulator:
        steps += 1
    t2 = time.perf_counter()
    return t1 - t0, t2 - t1, steps, first


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--days", type=int, default=365)
    args = parser.parse_args()
    orv_sdk.test_common._use_market_data((ROOT / "tests" / "fixtures" / "sim" / "offline_market_data.json").read_text())

    start_block = 21_810_835  # the block of timestamp_start on the 12-second clock
    blocks = args.days * 86400 // BLOCK_SECONDS

    busy = document(args.days, True)
    build_s, run_s, steps, _ = run(busy)
    due = due_blocks(busy, start_block, start_block + blocks)
    print(f"{args.days} days, {blocks:,} blocks, one pool, random spot, 3 agents, metrics every "
          f"{busy['common']['block_step_metrics']} blocks")
    print(f"  build {build_s * 1e3:.1f} ms; run {run_s:.2f} s; {steps:,} observation steps; {due:,} due blocks; "
          f"{run_s / due * 1e6:.1f} us per due block; {run_s / steps * 1e6:.1f} us per observation step")

    idle = document(args.days, False)
    build_s, run_s, steps, _ = run(idle)
    print(f"  same range, nothing due: build {build_s * 1e3:.1f} ms; run {run_s * 1e6:.1f} us "
          f"({steps} observation steps)")


if __name__ == "__main__":
    main()
