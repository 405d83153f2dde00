"""Benchmark of simulator snapshots: Simulator.to_json() and Simulator.from_json() of a simulation
holding 1,000 agents' wallets and a Uniswap v3 pool with 1,000 positions, in bytes per second,
beside Python's json.dumps and json.loads on the same text (which only build and write untyped
dicts), and copy.deepcopy of the simulator.

    PYTHONPATH=build/release/python .venv/bin/python bench/python/snapshot_bench.py [--agents N]

The build must carry the tests' entry points (the default build does): the run's market data
is put in memory from tests/fixtures/sim/offline_market_data.json.
"""

import argparse
import copy
import json
import pathlib
import time

import yaml

import orv_sdk

ROOT = pathlib.Path(__file__).resolve().parents[2]


def document(agents):
    """One hour of examples/random_pool.yaml where every agent opens one position of its own
    (a range of its own) at the start."""
    doc = yaml.safe_load((ROOT / "examples" / "random_pool.yaml").read_text())
    doc["common"]["timestamp_end"] = doc["common"]["timestamp_start"] + 3600
    start = doc["common"]["timestamp_start"]
    doc["agents"] = [{
        "name": f"lp_{k}",
        "wallet": {"WETH": 10, "USDC": 20000},
        "strategy": {"timed_events": [{
            "name": "open", "timestamp": start,
            "actions": [{"action_name": "mint", "protocol_id": "weth_usdc", "name": "raw_mint",
                         "args": {"tick_lower": -203340 - 60 * (k % 500), "tick_upper": -197340 + 60 * (k // 500),
                                  "amount": "1000000000000"}}]}]},
    } for k in range(agents)]
    return doc


def best(fn, repeat):
    times = []
    for _ in range(repeat):
        t = time.perf_counter()
        fn()
        times.append(time.perf_counter() - t)
    return min(times)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--agents", type=int, default=1000)
    parser.add_argument("--repeat", type=int, default=7)
    args = parser.parse_args()

    orv_sdk.test_common._use_market_data((ROOT / "tests" / "fixtures" / "sim" / "offline_market_data.json").read_text())
    builder = orv_sdk.SimulatorBuilder.from_yaml(yaml.safe_dump(document(args.agents)))
    builder.add_factory(orv_sdk.implementations.uniswap_v3_native_factory())
    simulator = builder.build()
    next(simulator)  # the first observation step: every position is open

    text = simulator.to_json()
    inner = json.loads(text)["inner"]
    pool = next(iter(inner["shared_state"]["protocol_states"].values()))["UniswapV3State"]
    positions = sum(len(ranges) for _, ranges in pool["positions"]) if isinstance(pool["positions"], list) \
        else sum(len(r) for r in pool["positions"].values())
    wallets = len(inner["shared_state"]["address_book"]["wallets"])
    size = len(text.encode())
    print(f"snapshot of {wallets} wallets and {positions} positions: {size / 1e6:.2f} MB")

    rows = [
        ("Simulator.to_json", best(simulator.to_json, args.repeat)),
        ("Simulator.from_json", best(lambda: orv_sdk.Simulator.from_json(text), args.repeat)),
        ("json.dumps (Python, the same data as dicts)", best(lambda: json.dumps(inner, separators=(",", ":")), args.repeat)),
        ("json.loads (Python, the same text)", best(lambda: json.loads(text), args.repeat)),
    ]
    for name, t in rows:
        print(f"{name:46s} {t * 1e3:8.2f} ms  {size / t / 1e6:8.1f} MB/s")
    print(f"to_json vs json.dumps: {rows[2][1] / rows[0][1]:.2f}x; from_json vs json.loads: {rows[3][1] / rows[1][1]:.2f}x")
    print(f"{'copy.deepcopy(simulator)':46s} {best(lambda: copy.deepcopy(simulator), args.repeat) * 1e3:8.2f} ms")
    orv_sdk.test_common._use_market_data(None)


if __name__ == "__main__":
    main()
