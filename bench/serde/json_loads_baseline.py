#!/usr/bin/env python3
"""Times Python's json.loads on the document that bench_serde dumps (ORV_SERDE_BENCH_DUMP)."""
import json
import sys
import time


def main():
    path = sys.argv[1]
    with open(path, "rb") as f:
        text = f.read().decode("utf-8")
    best = float("inf")
    for _ in range(7):
        t = time.perf_counter()
        json.loads(text)
        best = min(best, time.perf_counter() - t)
    print("json.loads: %.1f ms for %.1f MB (%.0f MB/s)" % (best * 1e3, len(text) / 1e6, len(text) / 1e6 / best))


if __name__ == "__main__":
    main()
