#!/usr/bin/env python3
"""Writes tests/fixtures/serde/json_corpus.json: a corpus of JSON values with the texts that
Python's json module (and msgpack, when installed) produce for them, which the C++ writers must
reproduce byte for byte.

Each case: "input" (a JSON text to read), "compact" (no whitespace, keys sorted), "pretty"
(indent 2, keys sorted) and "msgpack" (hex of msgpack.packb, keys sorted, or "" when msgpack is
missing). Floats: Python's repr gives the shortest round-trip digits; they are laid out the way
our writer lays them out (plain up to 16 integer digits, "1e-7" / "1.5e300" beyond), which only
moves the decimal point and never changes a digit.

Run:  .venv/bin/python scripts/gen_json_corpus.py
"""
import json
import math
import os
import random
import sys

try:
    import msgpack  # type: ignore
except ImportError:  # pragma: no cover
    msgpack = None

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
OUT = os.path.join(ROOT, "tests", "fixtures", "serde", "json_corpus.json")


def float_layout(x: float) -> str:
    """Our JSON float layout built from Python's shortest digits."""
    if x == 0.0:
        return "-0.0" if math.copysign(1.0, x) < 0 else "0.0"
    sign = "-" if x < 0 else ""
    r = repr(abs(x))
    mant, _, exp = r.partition("e")
    e = int(exp) if exp else 0
    ip, _, fp = mant.partition(".")
    digits = (ip + fp).lstrip("0")
    # position of the decimal point relative to the start of `digits`
    point = len(ip) + e - (len(ip + fp) - len((ip + fp).lstrip("0")))
    digits = digits.rstrip("0") or "0"
    n = len(digits)
    k = point - n  # exponent of the last digit
    kk = point
    if 0 <= k and kk <= 16:
        body = digits + "0" * k + ".0"
    elif 0 < kk <= 16:
        body = digits[:kk] + "." + digits[kk:]
    elif -5 < kk <= 0:
        body = "0." + "0" * (-kk) + digits
    elif n == 1:
        body = digits + "e" + str(kk - 1)
    else:
        body = digits[0] + "." + digits[1:] + "e" + str(kk - 1)
    return sign + body


def dumps(value, pretty: bool) -> str:
    floats = []

    def mark(v):
        if isinstance(v, float):
            floats.append(v)
            return "\x00F%d\x00" % (len(floats) - 1)
        if isinstance(v, list):
            return [mark(x) for x in v]
        if isinstance(v, dict):
            return {k: mark(x) for k, x in v.items()}
        return v

    marked = mark(value)
    if pretty:
        text = json.dumps(marked, sort_keys=True, ensure_ascii=False, indent=2)
    else:
        text = json.dumps(marked, sort_keys=True, ensure_ascii=False, separators=(",", ":"))
    for i, f in enumerate(floats):
        text = text.replace('"\\u0000F%d\\u0000"' % i, float_layout(f) if math.isfinite(f) else "null", 1)
    return text


def packb(value) -> str:
    if msgpack is None:
        return ""

    def sort(v):
        if isinstance(v, dict):
            return {k: sort(v[k]) for k in sorted(v, key=lambda s: s.encode())}
        if isinstance(v, list):
            return [sort(x) for x in v]
        return v

    return msgpack.packb(sort(value), use_bin_type=True).hex()


def corpus():
    rng = random.Random(20240101)
    cases = [
        ("null", None),
        ("true", True),
        ("false", False),
        ("zero", 0),
        ("ints", [0, 1, 127, 128, 255, 256, 65535, 65536, 4294967295, 4294967296, 18446744073709551615]),
        ("negatives", [-1, -32, -33, -128, -129, -32768, -32769, -2147483648, -2147483649, -9223372036854775808]),
        ("floats", [0.5, -0.0, 0.0, 1.0, -1.5, 1e15, 1e16, 1.5e16, 123456789012345680.0, 0.1, 0.0001, 0.00001,
                    1e-7, 1.5e-7, 1e300, 2.5e-300, 5e-324, 1.7976931348623157e308, 3.141592653589793,
                    100.0, 1234.5678, 9007199254740993.0]),
        ("strings", ["", "plain", "quote\"backslash\\slash/", "\b\f\n\r\t", "\x00\x01\x1f\x7f",
                     "caf\u00e9", "\u4e2d\u6587", "\U0001F600 emoji", "a" * 40, "b" * 300]),
        ("empty containers", {"a": [], "b": {}, "c": [[]], "d": [{}]}),
        ("nested", {"z": 1, "a": {"y": [1, 2, {"x": None}], "b": "t"}, "m": [True, False, None]}),
        ("sorted keys", {"b": 1, "a": 2, "B": 3, "\u00e9": 4, "aa": 5, "": 6}),
        ("big array", list(range(20))),
        ("big map", {"k%02d" % i: i for i in range(20)}),
    ]
    for i in range(12):
        cases.append(("random float %d" % i, [rng.uniform(-1e6, 1e6), rng.random() * 10 ** rng.randint(-30, 30),
                                              rng.getrandbits(53) / 2 ** rng.randint(0, 60)]))
    out = []
    for name, value in cases:
        out.append({
            "name": name,
            "input": json.dumps(value),  # ASCII-only with \u escapes: exercises the reader too
            "compact": dumps(value, False),
            "pretty": dumps(value, True),
            "msgpack": packb(value),
        })
    # Hand-written inputs with whitespace and escapes.
    for name, text in [
        ("whitespace", ' \t\r\n{ "b" : [ 1 , 2 ] ,\n "a" : "x\\u0041\\ud83d\\ude00" }\n'),
        ("escaped key", '{"\\u0061":1}'),
    ]:
        value = json.loads(text)
        out.append({"name": name, "input": text, "compact": dumps(value, False), "pretty": dumps(value, True),
                    "msgpack": packb(value)})
    return out


def main():
    os.makedirs(os.path.dirname(OUT), exist_ok=True)
    with open(OUT, "w", encoding="utf-8") as f:
        json.dump(corpus(), f, indent=1, ensure_ascii=True)
        f.write("\n")
    print("wrote", OUT, file=sys.stderr)


if __name__ == "__main__":
    main()
