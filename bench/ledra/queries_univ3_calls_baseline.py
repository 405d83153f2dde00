#!/usr/bin/env python3
"""Pool calls per second in Python, beside the C++ pool-calls row path.

Reads the table that bench/ledra/queries_univ3_bench.cpp fills on the MySQL-protocol test server
(50k traced mint and swap calls) with PyMySQL, decodes every calldata with eth-abi and builds
the same rows (time text, block, transaction index, Pascal-case name, sender text, the arguments
as texts), then, given the bench_ledra binary, runs the C++ benchmark and prints the ratio.

Run inside the test servers, after the C++ benchmark has made its table:
    scripts/test-servers run -- .venv/bin/python bench/ledra/queries_univ3_calls_baseline.py build/bench/bench_ledra
"""
import json
import os
import subprocess
import sys
import time

import eth_abi
import pymysql
from eth_hash.auto import keccak

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from decode_eth_abi_baseline import text  # noqa: E402  (the decoders' baseline writes values alike)

FUNCTIONS = {
    "mint": (["address", "int24", "int24", "uint128"], ["recipient", "tickLower", "tickUpper", "amount"]),
    "swap": (["address", "bool", "int256", "uint160"], ["recipient", "zeroForOne", "amountSpecified", "sqrtPriceLimitX96"]),
}
SIGNATURES = {"mint": "mint(address,int24,int24,uint128,bytes)", "swap": "swap(address,bool,int256,uint160,bytes)"}
SELECTORS = {keccak(sig.encode())[:4]: name for name, sig in SIGNATURES.items()}


def rows(connection):
    out = []
    with connection.cursor() as cursor:
        cursor.execute("SELECT t, n, i, f, input FROM univ3_bench_traces ORDER BY n")
        for t, n, i, f, data in cursor:
            name = SELECTORS[data[:4]]
            types, keys = FUNCTIONS[name]
            values = eth_abi.decode(types, data[4:4 + 32 * len(types)])
            out.append({"timestamp": t.isoformat() + "Z", "block_number": n, "trace_index": i,
                        "call_name": name.capitalize(), "from": "0x" + f.rjust(20, b"\0").hex(),
                        "data": dict(sorted((k, text(v)) for k, v in zip(keys, values)))})
    return out


def main():
    env = os.environ
    connection = pymysql.connect(host=env["ORV_TEST_MY_HOST"], port=int(env["ORV_TEST_MY_PORT"]),
                                 user=env["ORV_TEST_MY_USER"], password=env["ORV_TEST_MY_PASSWORD"],
                                 database=env["ORV_TEST_MY_DATABASE"], autocommit=True)
    best = float("inf")
    count = 0
    for _ in range(3):
        start = time.perf_counter()
        count = len(rows(connection))
        best = min(best, time.perf_counter() - start)
    connection.close()  # the C++ benchmark recreates the table
    python_rate = count / best
    print(f"Python (PyMySQL + eth-abi): {python_rate:,.0f} rows/s ({count} rows in {best * 1000:.0f} ms)")
    if len(sys.argv) > 1:
        report = subprocess.run([sys.argv[1], "--benchmark_filter=BM_PoolCallRowsDecoded", "--benchmark_format=json"],
                                capture_output=True, text=True, check=True)
        cpp_rate = json.loads(report.stdout)["benchmarks"][0]["items_per_second"]
        print(f"C++ pool-calls row path: {cpp_rate:,.0f} rows/s, {cpp_rate / python_rate:.1f}x Python")


if __name__ == "__main__":
    main()
