#!/usr/bin/env python3
"""JSON and MessagePack throughput of src/serde against the Python libraries, on the same bytes.

Runs the serde benchmarks of bench_serde (200,000 call rows: a 59 MB JSON document and its
MessagePack form, see bench/serde/call_rows.hpp), has it write both documents to files, runs
json, orjson, msgspec, msgpack and ormsgpack on them, and prints each figure with its ratio.

    .venv/bin/python bench/serde/throughput.py [build/bench/bench_serde]

(`make bench-serde` builds the binary and runs this.) Times are CPU time, the best of several
runs on each side, so that other work on a shared machine weighs less; a ratio above 1 means
ours is faster.
"""
import json
import os
import subprocess
import sys
import tempfile
import time
from typing import Optional

import msgpack
import msgspec
import orjson
import ormsgpack

REPEATS = 5


class CallRow(msgspec.Struct):
    timestamp: int
    block_number: int
    trace_index: int
    call_name: str
    from_: str = msgspec.field(name="from")
    data: dict
    price: Optional[float]


class CallRowArray(msgspec.Struct, array_like=True):
    """The positional MessagePack form: members in order, the address as 20 raw bytes."""

    timestamp: int
    block_number: int
    trace_index: int
    call_name: str
    from_: bytes
    data: dict
    price: Optional[float]


def best_ms(fn, repeats=REPEATS):
    best = float("inf")
    for _ in range(repeats):
        t = time.process_time()
        fn()  # the result is dropped inside the timing, as our benchmarks drop theirs
        best = min(best, time.process_time() - t)
    return best * 1e3


def run_ours(binary, json_path, msgpack_path):
    env = dict(os.environ, ORV_SERDE_BENCH_DUMP=json_path, ORV_SERDE_BENCH_DUMP_MSGPACK=msgpack_path)
    out = subprocess.run(
        [binary, "--benchmark_filter=ReadTypedRows|ReadValueTree|SkipWholeDocument|WriteCompact|WritePretty|Msgpack",
         "--benchmark_repetitions=%d" % REPEATS, "--benchmark_format=json"],
        env=env, check=True, capture_output=True, text=True).stdout
    times = {}
    for b in json.loads(out)["benchmarks"]:
        if b.get("run_type") != "iteration":
            continue
        name = b["run_name"].removeprefix("BM_")
        ms = b["cpu_time"] * {"ms": 1, "us": 1e-3, "ns": 1e-6, "s": 1e3}[b["time_unit"]]
        times[name] = min(times.get(name, float("inf")), ms)
    return times


def main():
    binary = sys.argv[1] if len(sys.argv) > 1 else "build/bench/bench_serde"
    with tempfile.TemporaryDirectory() as tmp:
        json_path = os.path.join(tmp, "rows.json")
        msgpack_path = os.path.join(tmp, "rows.msgpack")
        ours = run_ours(binary, json_path, msgpack_path)
        with open(json_path, "rb") as f:
            text = f.read()
        with open(msgpack_path, "rb") as f:
            packed = f.read()

    mb = len(text) / 1e6
    typed_json = msgspec.json.Decoder(list[CallRow])
    typed_msgpack = msgspec.msgpack.Decoder(list[CallRowArray])
    rows_json = typed_json.decode(text)
    rows_msgpack = typed_msgpack.decode(packed)
    values = orjson.loads(text)
    lists = msgpack.unpackb(packed)
    theirs = {
        "msgspec.json typed decode": best_ms(lambda: typed_json.decode(text)),
        "orjson.loads": best_ms(lambda: orjson.loads(text)),
        "json.loads": best_ms(lambda: json.loads(text), 2),
        "orjson.dumps": best_ms(lambda: orjson.dumps(values)),
        "msgspec.json.encode typed": best_ms(lambda: msgspec.json.encode(rows_json)),
        "json.dumps": best_ms(lambda: json.dumps(values, separators=(",", ":")), 2),
        "orjson.dumps indent 2": best_ms(lambda: orjson.dumps(values, option=orjson.OPT_INDENT_2)),
        # msgspec has no indenting encoder: its typed encode, then its reformatting to indent 2.
        "msgspec encode+format ind. 2": best_ms(lambda: msgspec.json.format(msgspec.json.encode(rows_json), indent=2)),
        "json.dumps indent 2": best_ms(lambda: json.dumps(values, indent=2), 2),
        "msgspec.msgpack typed decode": best_ms(lambda: typed_msgpack.decode(packed)),
        "ormsgpack.unpackb": best_ms(lambda: ormsgpack.unpackb(packed)),
        "msgpack.unpackb": best_ms(lambda: msgpack.unpackb(packed)),
        "msgspec.msgpack.encode typed": best_ms(lambda: msgspec.msgpack.encode(rows_msgpack)),
        "ormsgpack.packb": best_ms(lambda: ormsgpack.packb(lists)),
        "msgpack.packb": best_ms(lambda: msgpack.packb(lists)),
    }

    print("200,000 call rows: JSON %.1f MB, MessagePack %.1f MB; CPU ms, best of %d" % (mb, len(packed) / 1e6, REPEATS))
    print("%-26s %9s   %-30s %9s %8s %6s" % ("ours", "ms", "reference", "ms", "ratio", "goal"))

    def row(ours_name, ref, goal):
        a, b = ours[ours_name], theirs[ref]
        ratio = b / a
        mark = "" if goal is None else ("met" if ratio >= goal else "missed")
        print("%-26s %9.1f   %-30s %9.1f %7.2fx %6s" % (ours_name, a, ref, b, ratio, mark))

    row("ReadTypedRows", "msgspec.json typed decode", 1.5)
    row("ReadValueTree", "orjson.loads", 1.0)
    row("ReadValueTree", "json.loads", None)
    row("WriteCompact", "orjson.dumps", 1.0)
    row("WriteCompact", "msgspec.json.encode typed", None)
    row("WriteCompact", "json.dumps", None)
    row("WritePretty", "orjson.dumps indent 2", 1.0)
    row("WritePretty", "msgspec encode+format ind. 2", None)
    row("WritePretty", "json.dumps indent 2", None)
    row("MsgpackReadTypedRows", "ormsgpack.unpackb", 1.0)
    row("MsgpackReadTypedRows", "msgpack.unpackb", 1.0)
    row("MsgpackReadTypedRows", "msgspec.msgpack typed decode", None)
    row("MsgpackWriteRows", "ormsgpack.packb", 1.0)
    row("MsgpackWriteRows", "msgpack.packb", 1.0)
    row("MsgpackWriteRows", "msgspec.msgpack.encode typed", None)
    skip = ours["SkipWholeDocument"]
    rate = (len(text) + 10) / 1e6 / (skip / 1e3)
    print("%-26s %9.1f   %-30s %9s %7.0f MB/s %s" % ("SkipWholeDocument", skip, "goal 1000 MB/s", "", rate,
                                                   "met" if rate >= 1000 else "missed"))


if __name__ == "__main__":
    main()
