#!/usr/bin/env python3
"""Writes tests/fixtures/lang/signature_cases.tsv: parameter sets (start date and custom
functions in their stored JSON form) with their signature, computed here from the documented
byte stream and hashed by CPython, which under PYTHONHASHSEED=0 hashes bytes with SipHash-1-3
and the zero key, the signature's keys.

The stream: the start date as three little-endian 32-bit words (days since 1970-01-01, second
of the day, nanosecond); then, for each custom function in byte order of its key: the key, the
name, the argument count (64-bit) and each argument, the statement count (64-bit) and each
statement hashed structurally (variant index as a 64-bit word, then the members; texts as
bytes and 0xFF; lists as their 64-bit length and elements; a decimal as 0, or 1 and the four
32-bit words lo, mid, hi, flags of its normalised form; booleans as one byte).

One case per line: RFC 3339 start date, tab, the custom functions as JSON, tab, the signature.
"""
import json
import os
import pathlib
import struct
import subprocess
import sys
from datetime import datetime, timezone

ROOT = pathlib.Path(__file__).resolve().parent.parent
OUT = ROOT / "tests" / "fixtures" / "lang" / "signature_cases.tsv"

NUM = ["Literal", "Identifier", "Add", "Sub", "Mul", "Div", "Pow", "Call", "Aggregation"]
BOOL = ["Eq", "Ne", "Lt", "Le", "Gt", "Ge", "And", "Or", "Not", "Literal"]
STATEMENT = ["Assign", "IfElse", "Return"]
IDENT = ["Unchecked", "Field", "Local"]
BOUND = ["LastUpdate", "CurrentTime", "DelayedCurrentTime", "ExactTime"]
UNITS = ["Weeks", "Days", "Hours", "Minutes"]


def u32(v):
    return struct.pack("<I", v & 0xFFFFFFFF)


def u64(v):
    return struct.pack("<Q", v & 0xFFFFFFFFFFFFFFFF)


def text(s):
    return s.encode() + b"\xff"


def decimal(s):
    if s.lower() == "nan":
        return u64(0)
    neg = s.startswith("-")
    whole, _, frac = s.lstrip("+-").partition(".")
    mantissa, scale = int(whole + frac), len(frac)
    while scale and mantissa % 10 == 0:
        mantissa //= 10
        scale -= 1
    if mantissa == 0:
        neg = False
    flags = (scale << 16) | (0x80000000 if neg else 0)
    return u64(1) + u32(mantissa) + u32(mantissa >> 32) + u32(mantissa >> 64) + u32(flags)


def tagged(node):
    (name, value), = node.items() if isinstance(node, dict) else [(node, None)]
    return name, value


def identifier(node):
    name, value = tagged(node)
    out = u64(IDENT.index(name))
    if name == "Local":
        return out + text(value)
    assert name == "Unchecked"
    out += text(value["name"]) + u64(len(value["options"]))
    for option_name, option_value in value["options"]:
        if option_name == "Positional":
            out += u64(0)
        else:
            out += u64(1) + text(option_name["Named"])
        out += u64(0) + text(option_value["String"])
    return out + u64(value["position"])


def bound(node):
    name, value = tagged(node)
    out = u64(BOUND.index(name))
    if name == "DelayedCurrentTime":
        (unit, count), = value.items()
        out += u64(UNITS.index(unit)) + u64(count)
    elif name == "ExactTime":
        out += decimal(value)
    return out


def num(node):
    name, value = tagged(node)
    out = u64(NUM.index(name))
    if name == "Literal":
        return out + decimal(value)
    if name == "Identifier":
        return out + identifier(value)
    if name == "Call":
        return out + text(value[0]) + u64(len(value[1])) + b"".join(num(a) for a in value[1])
    if name == "Aggregation":
        vec_name, vec_value = tagged(value[1])
        vec = u64(0) + identifier(vec_value) if vec_name == "Identifier" else \
            u64(1) + text(vec_value[0]) + identifier(vec_value[1])
        return out + text(value[0]) + vec + bound(value[2]["begin"]) + bound(value[2]["end"])
    return out + num(value[0]) + num(value[1])


def boolean(node):
    name, value = tagged(node)
    out = u64(BOOL.index(name))
    if name == "Literal":
        return out + (b"\x01" if value else b"\x00")
    if name == "Not":
        return out + boolean(value)
    if name in ("And", "Or"):
        return out + boolean(value[0]) + boolean(value[1])
    return out + num(value[0]) + num(value[1])


def statement(node):
    name, value = tagged(node)
    out = u64(STATEMENT.index(name))
    if name == "Assign":
        return out + text(value[0]) + num(value[1])
    if name == "Return":
        return out + num(value)
    out += boolean(value[0])
    for branch in value[1:]:
        out += u64(len(branch)) + b"".join(statement(s) for s in branch)
    return out


def stream(start, functions):
    t = datetime.fromisoformat(start.replace("Z", "+00:00")).astimezone(timezone.utc)
    secs = int(t.timestamp() // 1)
    days = secs // 86400
    out = u32(days) + u32(secs - days * 86400) + u32(t.microsecond * 1000)
    for key in sorted(functions, key=lambda k: k.encode()):
        f = functions[key]
        out += text(key) + text(f["name"]) + u64(len(f["args"])) + b"".join(text(a) for a in f["args"])
        out += u64(len(f["statements"])) + b"".join(statement(s) for s in f["statements"])
    return out


def local(name):
    return {"Identifier": {"Local": name}}


CASES = [
    ("2024-01-01T00:00:00Z", {}),
    ("2024-01-01T00:00:01Z", {}),
    ("1969-12-31T23:59:59.5Z", {}),
    ("2024-01-01T00:00:00Z", {"f": {"name": "f", "args": ["x"], "statements": [{"Return": {"Add": [local("x"), {"Literal": "1.50"}]}}]}}),
    ("2024-01-01T00:00:00Z", {"f": {"name": "f", "args": ["x"], "statements": [{"Return": {"Add": [local("x"), {"Literal": "1.5"}]}}]}}),
    ("2024-01-01T00:00:00Z", {
        "b": {"name": "b", "args": [], "statements": []},
        "a": {"name": "other", "args": ["p", "q"], "statements": [
            {"Assign": ["y", {"Call": ["max", [local("p"), {"Literal": "-0.25"}]]}]},
            {"IfElse": [{"And": [{"Ge": [local("y"), {"Literal": "NaN"}]}, {"Not": {"Literal": False}}]},
                        [{"Return": local("y")}], [{"Return": {"Pow": [local("q"), {"Literal": "2"}]}}]]},
        ]},
        "ab": {"name": "ab", "args": ["z"], "statements": [{"Return": {"Aggregation": [
            "mean", {"Identifier": {"Unchecked": {"name": "p.m", "options": [["Positional", {"String": "v"}], [{"Named": "k"}, {"String": "w"}]], "position": 3}}},
            {"begin": {"DelayedCurrentTime": {"Minutes": -5}}, "end": {"ExactTime": "0.5"}}]}}]},
    }),
]

CHILD = r"""
import sys
for line in sys.stdin:
    print(hash(bytes.fromhex(line.strip())) & 0xFFFFFFFFFFFFFFFF)
"""


def main():
    streams = [stream(start, functions).hex() for start, functions in CASES]
    env = dict(os.environ, PYTHONHASHSEED="0")
    hashes = subprocess.run([sys.executable, "-c", CHILD], input="\n".join(streams), capture_output=True,
                            text=True, env=env, check=True).stdout.split()
    with OUT.open("w") as f:
        f.write("# generated by scripts/gen_signature_cases.py; start date\tcustom functions\tsignature\n")
        for (start, functions), h in zip(CASES, hashes):
            f.write(start + "\t" + json.dumps(functions, separators=(",", ":")) + "\t" + h + "\n")
    print(f"wrote {len(CASES)} cases to {OUT.relative_to(ROOT)}")


if __name__ == "__main__":
    main()
