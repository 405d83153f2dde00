#!/usr/bin/env python3
"""Market-data rows per second with Python's json and msgpack, beside the C++ row forms.

Builds the same 1000 token-pair-pool rows and 1000 pool-call rows as bench/ledra/rows_bench.cpp
(as dicts, in the cache's JSON form), times json.dumps (compact and indent=2), msgpack.packb of
the positional rows, json.loads and msgpack.unpackb, and, given the bench_ledra binary, runs the
row benchmarks and prints the ratio. Python only builds dicts and lists when it reads; the C++
readers build typed rows and check every value.

Run: .venv/bin/python bench/ledra/rows_python_baseline.py [build/bench/bench_ledra]
"""
import datetime
import json
import subprocess
import sys
import time

import msgpack

ROWS = 1000


def address(seed):
    return bytes(((seed * 2654435761) >> (i % 24)) & 0xff for i in range(20))


def hex_address(seed):
    return "0x" + address(seed).hex()


def stamp(base, seconds):
    return (base + datetime.timedelta(seconds=seconds)).strftime("%Y-%m-%dT%H:%M:%SZ")


def pair_pools():
    base = datetime.datetime(2021, 5, 5)
    return [{"pool_address": hex_address(i + 1), "created_at": stamp(base, i * 12), "token0_address": hex_address(2),
             "token0_symbol": "USDC", "token0_decimals": 6, "token1_address": hex_address(3), "token1_symbol": "WETH",
             "token1_decimals": 18, "fee_tier": 0.05, "evaluated_at": "2024-01-01T00:00:00Z",
             "total_value_locked_usd": 312345678.25 + i, "volume_usd": 1234567.5 * i, "fees_usd": 617.28}
            for i in range(ROWS)]


def calls():
    base = datetime.datetime(2021, 5, 6)
    return [{"timestamp": stamp(base, i * 12), "block_number": 12377000 + i, "trace_index": i % 50,
             "call_name": "swap", "from": hex_address(i + 7),
             "data": {"amountSpecified": "-5000000", "recipient": hex_address(9), "sqrtPriceLimitX96": "0",
                      "zeroForOne": True}} for i in range(ROWS)]


def positional(rows):
    keys = ("pool_address", "token0_address", "token1_address", "from")
    return [[bytes.fromhex(v[2:]) if k in keys else v for k, v in r.items()] for r in rows]


def rate(fn, n=20):
    best = float("inf")
    for _ in range(5):
        t = time.perf_counter()
        for _ in range(n):
            fn()
        best = min(best, time.perf_counter() - t)
    return n * ROWS / best


def compare(py, benchmark_filter):
    """Prints Python's rates and, given the bench binary as the first argument, ours beside them."""
    for k, v in py.items():
        print("python %s: %.0f rows/s" % (k, v))
    if len(sys.argv) > 1:
        out = subprocess.run([sys.argv[1], "--benchmark_filter=" + benchmark_filter, "--benchmark_format=json"],
                             check=True, capture_output=True, text=True).stdout
        for b in json.loads(out)["benchmarks"]:
            ours = b["items_per_second"]
            print("ours   %s: %.0f rows/s  (%.1fx Python)" % (b["name"], ours, ours / py[b["name"]]))


def main():
    pools, pool_calls = pair_pools(), calls()
    pretty = json.dumps(pools, indent=2)
    packed = msgpack.packb(positional(pools), use_bin_type=True)
    call_text = json.dumps(pool_calls, indent=2)
    py = {
        "BM_RowsWriteCompactJson": rate(lambda: json.dumps(pools, separators=(",", ":"))),
        "BM_RowsWritePrettyJson": rate(lambda: json.dumps(pools, indent=2)),
        "BM_RowsWriteMsgpack": rate(lambda: msgpack.packb(positional(pools), use_bin_type=True)),
        "BM_RowsReadJson": rate(lambda: json.loads(pretty)),
        "BM_RowsReadMsgpack": rate(lambda: msgpack.unpackb(packed)),
        "BM_CallRowsReadJson": rate(lambda: json.loads(call_text)),
        "BM_CallRowsWriteMsgpack": rate(lambda: msgpack.packb(positional(pool_calls), use_bin_type=True)),
    }
    compare(py, "^BM_(Call)?Rows")


if __name__ == "__main__":
    main()
