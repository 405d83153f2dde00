#!/usr/bin/env python3
"""Cache files per second with Python's json and msgpack, beside the C++ cache.

The same 1000 pool-call rows as bench/ledra/cache_bench.cpp (rows_python_baseline.py builds
them): recording encodes them, writes the three header lines and the payload to a temporary file,
flushes it to the device and renames it into place; replaying reads the file, checks the first
line, finds the data marker and decodes the payload. Python only builds dicts and lists when it
reads; the C++ reader builds typed rows and checks every value. Given the bench_ledra binary it
runs the cache benchmarks and prints the ratio.

Run: .venv/bin/python bench/ledra/cache_python_baseline.py [build/bench/bench_ledra]
"""
import json
import os
import tempfile

import msgpack

from rows_python_baseline import calls, compare, positional, rate

CALL = "uniswap_v3_pool_calls(contract = Asset { address: 0x88e6a0c2ddd26feeb64f039a2c41296fcb3f5640 })"


def record(path, rows, fmt):
    payload = json.dumps(rows, indent=2).encode() if fmt == "JSON" else msgpack.packb(positional(rows), use_bin_type=True)
    head = "%s\ncount=0, size=%d\n__DATA(%s)__\n" % (CALL, len(payload), fmt)
    temporary = path + ".tmp"
    with open(temporary, "wb") as f:
        f.write(head.encode())
        f.write(payload)
        f.flush()
        os.fdatasync(f.fileno())
    os.rename(temporary, path)


def replay(path):
    with open(path, "rb") as f:
        data = f.read()
    first = data.index(b"\n")
    if data[:first].decode() != CALL:
        raise ValueError("Inconsistent function call from cache file")
    second = data.index(b"\n", first + 1)
    third = data.index(b"\n", second + 1)
    marker = data[second + 1:third].decode()
    payload = data[third + 1:]
    return json.loads(payload.decode()) if marker == "__DATA(JSON)__" else msgpack.unpackb(payload)


def main():
    rows = calls()
    directory = tempfile.mkdtemp()
    paths = {fmt: os.path.join(directory, fmt) for fmt in ("JSON", "MessagePack")}
    py = {}
    for fmt, name in (("JSON", "Json"), ("MessagePack", "Msgpack")):
        py["BM_CacheRecord" + name] = rate(lambda: record(paths[fmt], rows, fmt))
        py["BM_CacheReplay" + name] = rate(lambda: replay(paths[fmt]))
    for path in paths.values():
        os.remove(path)
    os.rmdir(directory)
    compare(py, "^BM_Cache")

if __name__ == "__main__":
    main()
