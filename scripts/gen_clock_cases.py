#!/usr/bin/env python3
"""Writes tests/fixtures/sim/clock_cases.json: synthetic-clock conversions computed with
Python's datetime, independently of the C++ clock.

Each timestamp is given as Unix seconds (floor) and nanoseconds, plus its RFC 3339 text.
"""
import datetime as dt
import json
import pathlib

ROOT = pathlib.Path(__file__).resolve().parent.parent
UTC = dt.timezone.utc
GENESIS = dt.datetime(2015, 7, 30, 15, 26, 13, tzinfo=UTC)
EPOCH = dt.datetime(1970, 1, 1, tzinfo=UTC)


def split(t, nanos=0):
    d = t - EPOCH
    secs = d.days * 86400 + d.seconds
    return secs, d.microseconds * 1000 + nanos


def rfc3339(t, nanos):
    base = t.strftime("%Y-%m-%dT%H:%M:%S")
    if nanos:
        if nanos % 1_000_000 == 0:
            base += ".%03d" % (nanos // 1_000_000)
        elif nanos % 1000 == 0:
            base += ".%06d" % (nanos // 1000)
        else:
            base += ".%09d" % nanos
    return base + "Z"


def block_at(t, nanos):
    # Before genesis by date and whole seconds: block 0.
    if t.replace(microsecond=0) < GENESIS:
        return 0
    d = t.replace(microsecond=0) - GENESIS
    ms = (d.days * 86400 + d.seconds) * 1000 + nanos // 1_000_000
    return ms // 12000


def main():
    stamps = []
    samples = [
        (GENESIS, 0), (GENESIS + dt.timedelta(seconds=11), 999_000_000),
        (GENESIS + dt.timedelta(seconds=12), 0), (GENESIS - dt.timedelta(seconds=1), 0),
        (GENESIS - dt.timedelta(seconds=1), 999_999_999), (dt.datetime(2015, 7, 29, 23, 0, tzinfo=UTC), 0),
        (dt.datetime(2021, 1, 1, tzinfo=UTC), 0), (dt.datetime(2024, 2, 29, 12, 34, 56, tzinfo=UTC), 123_456_789),
        (dt.datetime(2023, 12, 31, 23, 59, 59, tzinfo=UTC), 500_000), (dt.datetime(2100, 3, 1, tzinfo=UTC), 0),
        (dt.datetime(1970, 1, 1, tzinfo=UTC), 0), (dt.datetime(1969, 12, 31, 23, 59, 59, tzinfo=UTC), 1),
    ]
    for t, nanos in samples:
        secs, ns = split(t, nanos)
        stamps.append({"secs": secs, "nanos": ns, "text": rfc3339(t, ns), "block": block_at(t, ns)})
    blocks = []
    for b in (0, 1, 100, 12345, 20_000_000, 2**31 - 1):
        t = GENESIS + dt.timedelta(seconds=12 * b)
        secs, ns = split(t)
        blocks.append({"block": b, "secs": secs, "nanos": ns, "text": rfc3339(t, ns)})
    doc = {"timestamps": stamps, "blocks": blocks}
    (ROOT / "tests/fixtures/sim/clock_cases.json").write_text(json.dumps(doc, indent=1) + "\n")


if __name__ == "__main__":
    main()
