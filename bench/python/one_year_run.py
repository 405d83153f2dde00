"""Benchmark of the simulator's run loop: a one-year run (about 2.6 million blocks) of one
Uniswap v3 pool under a random price with a few agents and metrics every 100 blocks
(examples/random_pool.yaml), the same run without observation steps, and a run of the same length
with nothing due between its start and its stop.

    PYTHONPATH=build/release/python .venv/bin/python bench/python/one_year_run.py [--days N]

Prints the build and run times, the number of due blocks (blocks at which a request, a metric a
strategy needs or an observation step is due), the run time per due block, the number of requests
that failed (a workload that runs dry measures failures, not trading) and the cost of one
observation step: the difference of the runs with and without them, per step.
"""

import argparse
import contextlib
import os
import pathlib
import sys
import tempfile
import time

import yaml

# Failed requests are counted from the simulator's log, which only they write to at this level.
os.environ["NATIVE_LOG"] = "simulator::shared_state=error"
import orv_sdk  # noqa: E402

ROOT = pathlib.Path(__file__).resolve().parents[2]
BLOCK_SECONDS = 12


def document(days, with_agents=True, with_steps=True):
    doc = yaml.safe_load((ROOT / "examples" / "random_pool.yaml").read_text())
    doc["common"]["timestamp_end"] = doc["common"]["timestamp_start"] + days * 86400
    if not with_steps:
        doc["common"]["block_step_metrics"] = 0
    if not with_agents:
        doc["agents"] = []
    return doc


@contextlib.contextmanager
def native_output_counted(counts, text):
    """Sends what the native code prints to a temporary file meanwhile; counts[0] becomes the
    number of its lines holding `text`."""
    sys.stdout.flush()
    saved = os.dup(1)
    with tempfile.TemporaryFile() as out:
        os.dup2(out.fileno(), 1)
        try:
            yield
        finally:
            os.dup2(saved, 1)
            os.close(saved)
            out.seek(0)
            counts[0] = sum(text in line for line in out.read().decode().splitlines())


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
    """Build and run times, observation steps and failed requests of a run."""
    builder = orv_sdk.SimulatorBuilder.from_yaml(yaml.safe_dump(doc))
    builder.add_factory(orv_sdk.implementations.uniswap_v3_native_factory())
    failed = [0]
    with native_output_counted(failed, "Error during transaction"):
        t0 = time.perf_counter()
        simulator = builder.build()
        t1 = time.perf_counter()
        steps = sum(1 for _ in simulator)
        t2 = time.perf_counter()
    return t1 - t0, t2 - t1, steps, failed[0]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--days", type=int, default=365)
    args = parser.parse_args()
    orv_sdk.test_common._use_market_data((ROOT / "tests" / "fixtures" / "sim" / "offline_market_data.json").read_text())
    orv_sdk.activate_log()

    start_block = 21_810_835  # the block of timestamp_start on the 12-second clock
    blocks = args.days * 86400 // BLOCK_SECONDS

    busy = document(args.days)
    build_s, run_s, steps, failed = run(busy)
    due = due_blocks(busy, start_block, start_block + blocks)
    print(f"{args.days} days, {blocks:,} blocks, one pool, random spot, 3 agents, metrics every "
          f"{busy['common']['block_step_metrics']} blocks")
    print(f"  build {build_s * 1e3:.1f} ms; run {run_s:.2f} s; {steps:,} observation steps; {due:,} due blocks; "
          f"{run_s / due * 1e6:.1f} us per due block; {failed:,} failed requests")

    _, quiet_s, _, quiet_failed = run(document(args.days, with_steps=False))
    print(f"  without observation steps: run {quiet_s:.2f} s ({quiet_failed:,} failed requests); "
          f"{(run_s - quiet_s) / steps * 1e6:.1f} us per observation step")

    build_s, run_s, steps, _ = run(document(args.days, with_agents=False, with_steps=False))
    print(f"  same range, nothing due: build {build_s * 1e3:.1f} ms; run {run_s * 1e6:.1f} us "
          f"({steps} observation steps)")


if __name__ == "__main__":
    main()
