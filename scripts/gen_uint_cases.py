#!/usr/bin/env python3
"""Writes tests/fixtures/uint/cases.json: expected results of the fixed-width integer kit
(src/base/uint) computed with Python's unbounded integers.

Each case: {"t": type, "op": op, "a": ..., "b": ..., "r": result or null (no value)}.
Integers are decimal strings (signed where the type is signed); floats are their IEEE-754 bit
patterns as decimal strings so that they compare exactly.

Run: .venv/bin/python scripts/gen_uint_cases.py [--seed N] [--per-op N]
"""
import argparse
import json
import math
import random
import struct
from pathlib import Path

TYPES = {
    "U8": (8, False), "U16": (16, False), "U24": (24, False), "U32": (32, False),
    "U64": (64, False), "U128": (128, False), "U160": (160, False), "U256": (256, False),
    "U512": (512, False), "I24": (24, True), "I56": (56, True), "I128": (128, True),
    "I256": (256, True),
}
# Casts exercised between these pairs (both directions).
CAST_PAIRS = [("U256", "U160"), ("U256", "U128"), ("I256", "I24"), ("I256", "I128"), ("U256", "I256"),
              ("I128", "U128"), ("I56", "I24"), ("U512", "U256"), ("U160", "I256"), ("I24", "U32"),
              ("U24", "I24"), ("I256", "I56")]


def lo_hi(t):
    bits, signed = TYPES[t]
    return (-(1 << (bits - 1)), (1 << (bits - 1)) - 1) if signed else (0, (1 << bits) - 1)


def wrap(x, t):
    bits, signed = TYPES[t]
    x &= (1 << bits) - 1
    if signed and x >> (bits - 1):
        x -= 1 << bits
    return x


def fits(x, t):
    lo, hi = lo_hi(t)
    return lo <= x <= hi


def s(x):
    return None if x is None else str(x)


def tdiv(a, b):
    q = abs(a) // abs(b)
    return q if (a < 0) == (b < 0) else -q


def value(rng, t):
    bits, signed = TYPES[t]
    lo, hi = lo_hi(t)
    pick = rng.random()
    if pick < 0.25:
        k = rng.randrange(bits)
        v = rng.choice([1 << k, (1 << k) - 1, (1 << k) + 1])
        if signed and rng.random() < 0.5:
            v = -v
        edges = [0, 1, hi, lo, hi - 1, lo + 1, -1 if signed else 2]
        v = rng.choice(edges) if rng.random() < 0.4 else v
    else:
        n = rng.randrange(1, bits + 1)
        v = rng.getrandbits(n)
        if signed and rng.random() < 0.5:
            v = -v
    return wrap(v, t)


def limb_structured(rng, t):
    """Limbs drawn from 0, 1, 2^63, 2^64 - 1 and random words: the corners of long division."""
    bits, _ = TYPES[t]
    v = 0
    for i in range((bits + 63) // 64):
        limb = rng.choice([0, 1, 1 << 63, (1 << 64) - 1, (1 << 63) + 1, rng.getrandbits(64)])
        v |= limb << (64 * i)
    if rng.random() < 0.5:
        v >>= 64 * rng.randrange((bits + 63) // 64)
    return wrap(v, t)


def f64_bits(f):
    return struct.unpack("<Q", struct.pack("<d", f))[0]


def random_float(rng, t):
    bits, _ = TYPES[t]
    pick = rng.random()
    if pick < 0.1:
        return rng.choice([0.0, -0.0, 0.5, -0.5, 1.0, -1.0, float("inf"), float("-inf"), float("nan"),
                           2.0 ** bits, 2.0 ** (bits - 1), -(2.0 ** (bits - 1)), 1e300, 4.9e-324])
    e = rng.uniform(-3, bits + 3)
    f = rng.random() * 2.0 ** e
    return -f if rng.random() < 0.3 else f


def text_forms(rng, v, t):
    """Texts of v (and a few broken or out-of-range ones) with the value parse() must give."""
    _, signed = TYPES[t]
    lo, hi = lo_hi(t)
    out = []
    mag = abs(v)
    sign = "-" if v < 0 else rng.choice(["", "", "+"])
    body = rng.choice([str(mag), "0x" + format(mag, "x"), "0X" + format(mag, "X"), "0o" + format(mag, "o"),
                       "0b" + format(mag, "b")])
    if rng.random() < 0.3 and len(body) > 3:
        i = rng.randrange(3, len(body))
        body = body[:i] + "_" + body[i:]
    text = sign + body
    # Only signed types take a sign, "+" included.
    out.append((text, v if (sign == "" or signed) else None))
    if not signed and v > 0:
        out.append(("-" + str(v), None))
    over = hi + 1 + rng.getrandbits(rng.randrange(1, 8))
    out.append((rng.choice([str(over), hex(over)]), None))
    if signed:
        under = lo - 1 - rng.getrandbits(3)
        out.append((str(under), None))
    out.append((rng.choice(["", "0x", "+", "-", "12a", "0x1g", "0b102", "0o8", " 1", "1 ", "--1", "0x-1", "_"]), None))
    return out


def gen(seed, per_op):
    rng = random.Random(seed)
    cases = []

    def add(t, op, r, **kw):
        c = {"t": t, "op": op}
        c.update(kw)
        c["r"] = r
        cases.append(c)

    for t, (bits, signed) in TYPES.items():
        for _ in range(per_op):
            a, b = value(rng, t), value(rng, t)
            n = rng.choice([0, 1, 63, 64, 65, 127, 128, bits - 1, bits, bits + 5, rng.randrange(0, bits + 2)])
            add(t, "add", s(wrap(a + b, t)), a=s(a), b=s(b))
            add(t, "sub", s(wrap(a - b, t)), a=s(a), b=s(b))
            add(t, "mul", s(wrap(a * b, t)), a=s(a), b=s(b))
            add(t, "div", s(wrap(tdiv(a, b), t) if b else 0), a=s(a), b=s(b))
            add(t, "rem", s(a - tdiv(a, b) * b if b else 0), a=s(a), b=s(b))
            add(t, "and", s(wrap(a & b, t)), a=s(a), b=s(b))
            add(t, "or", s(wrap(a | b, t)), a=s(a), b=s(b))
            add(t, "xor", s(wrap(a ^ b, t)), a=s(a), b=s(b))
            add(t, "cmp", s((a > b) - (a < b)), a=s(a), b=s(b))
            add(t, "checked_add", s(a + b if fits(a + b, t) else None), a=s(a), b=s(b))
            add(t, "checked_sub", s(a - b if fits(a - b, t) else None), a=s(a), b=s(b))
            add(t, "checked_mul", s(a * b if fits(a * b, t) else None), a=s(a), b=s(b))
            add(t, "checked_div", s(tdiv(a, b) if b and fits(tdiv(a, b), t) else None), a=s(a), b=s(b))
            add(t, "neg", s(wrap(-a, t)), a=s(a))
            add(t, "checked_neg", s(-a if fits(-a, t) else None), a=s(a))
            add(t, "not", s(wrap(~a, t)), a=s(a))
            add(t, "shl", s(wrap(a << n, t) if n < bits else 0), a=s(a), n=n)
            add(t, "shr", s(a >> n if n < bits else (-1 if a < 0 else 0)), a=s(a), n=n)
            add(t, "to_string", str(a), a=s(a))
            add(t, "to_hex", ("-" if a < 0 else "") + hex(abs(a)), a=s(a))
            add(t, "bit_len", s((a & ((1 << bits) - 1)).bit_length()), a=s(a))
            add(t, "trailing_zeros", s(bits if a == 0 else ((a & -a).bit_length() - 1)), a=s(a))
            add(t, "to_be_bytes", (a & ((1 << bits) - 1)).to_bytes((bits + 7) // 8, "big").hex(), a=s(a))
            raw = bytes(rng.getrandbits(8) for _ in range(rng.randrange(0, (bits + 7) // 8 + 3)))
            if rng.random() < 0.5:
                raw = bytes(rng.randrange(0, 3)) + raw[-((bits + 7) // 8):]
            pattern = int.from_bytes(raw, "big")
            add(t, "from_be_bytes", s(wrap(pattern, t) if pattern < (1 << bits) else None), a=raw.hex())
            f = float(a)
            add(t, "to_f64", s(f64_bits(f)), a=s(a))
            x = random_float(rng, t)
            tv = None if not math.isfinite(x) else math.trunc(x)
            add(t, "from_f64", s(tv if tv is not None and fits(tv, t) else None), a=s(f64_bits(x)))
            for text, want in text_forms(rng, a, t):
                add(t, "parse", s(want), a=text)
        if bits >= 128:
            for _ in range(per_op * 3):
                a, b = limb_structured(rng, t), limb_structured(rng, t)
                if rng.random() < 0.5 and b:
                    # A dividend just around a multiple of the divisor.
                    a = wrap(b * rng.getrandbits(rng.randrange(1, bits)) + rng.choice([-1, 0, 1]), t)
                add(t, "div", s(wrap(tdiv(a, b), t) if b else 0), a=s(a), b=s(b))
                add(t, "rem", s(a - tdiv(a, b) * b if b else 0), a=s(a), b=s(b))
        if bits in (64, 128, 160, 256) and not signed:
            for _ in range(per_op):
                a, b = value(rng, t), value(rng, t)
                add(t, "widening_mul", s(a * b), a=s(a), b=s(b))

    for x, y in CAST_PAIRS:
        for src, dst in ((x, y), (y, x)):
            for _ in range(per_op):
                a = value(rng, src)
                add(src, "wrapping_cast", s(wrap(a, dst)), a=s(a), to=dst)
                add(src, "checked_cast", s(a if fits(a, dst) else None), a=s(a), to=dst)
    return cases


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--seed", type=int, default=7)
    ap.add_argument("--per-op", type=int, default=40)
    ap.add_argument("--out", default=str(Path(__file__).resolve().parent.parent / "tests/fixtures/uint/cases.json"))
    args = ap.parse_args()
    cases = gen(args.seed, args.per_op)
    with open(args.out, "w") as f:
        f.write('{"seed": %d, "cases": [\n' % args.seed)
        f.write(",\n".join(json.dumps(c, separators=(",", ":")) for c in cases))
        f.write("\n]}\n")
    print(f"{len(cases)} cases -> {args.out}")


if __name__ == "__main__":
    main()
