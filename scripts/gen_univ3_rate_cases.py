#!/usr/bin/env python3
"""Writes tests/fixtures/ledra/queries_univ3_rate_cases.json, the table on which the exchange
rate of a Uniswap v3 square-root price is held to two oracles.

A rate is ((sqrt_price as float) / 2^96)^2 * 10.0 ** (decimals0 - decimals1), each step in
64-bit floats. The table's answer is worked out twice and must agree:

- with Python floats: float(int) is correctly rounded (OverflowError standing for +infinity),
  and /, * are IEEE operations;
- with exact rationals: every step is computed exactly with Fraction and then rounded to the
  nearest float (int / int true division and float(Fraction) round correctly, subnormals
  included), so no float operation of the platform takes part but the power of ten.

The scale is the platform's power function, 10.0 ** n, as the query computes it; the table also
notes where that differs from the correctly rounded power (it does for n = 23 and n = 210 with
glibc), which is why the scale is not taken from the rationals.

The C++ test computes every case and compares bit for bit; tests/python/
test_ledra_queries_univ3_rate.py recomputes the table, so it cannot drift from the oracles.
"""
import json
import pathlib
import random
from fractions import Fraction

ROOT = pathlib.Path(__file__).resolve().parent.parent
OUT = ROOT / "tests" / "fixtures" / "ledra" / "queries_univ3_rate_cases.json"

Q96 = 2 ** 96
INF = float("inf")


def to_float(x):
    """An integer or a Fraction to the nearest float, +infinity beyond the range."""
    try:
        return float(x)
    except OverflowError:
        return INF


def rate_by_floats(price, scale):
    d = to_float(price)
    r = d / float(Q96)
    r = r * r
    return r * scale


def rate_by_rationals(price, scale):
    d = to_float(price)
    if d == INF:
        return INF
    r = to_float(Fraction(d) / Q96)
    r = to_float(Fraction(r) * Fraction(r))
    if r == INF:
        return INF
    return to_float(Fraction(r) * Fraction(scale))


def prices():
    out = [
        ("zero", 0),
        ("one", 1),
        ("2^96: a rate of exactly the scale", Q96),
        ("2^96 + 1 rounds to 2^96", Q96 + 1),
        ("2^96 - 1", Q96 - 1),
        ("2^53 + 1: one bit more than a float holds", 2 ** 53 + 1),
        ("2^64 - 1: the widest value without dropped bits", 2 ** 64 - 1),
        ("2^64 + 1", 2 ** 64 + 1),
        ("the largest uint160", 2 ** 160 - 1),
        ("the smallest tick's price", 4295128739),
        ("the largest tick's price", 1461446703485210103287273052203988822378723970342),
        ("USDC/WETH 0.05% pool", 1756007498 + (1699814225 << 32) + (3823760474 << 64) + (19016 << 96)),
        # An even 53-bit head, then exactly half, then a 1 far below the 64 kept bits: the
        # sticky bit makes it round up; cut without it, it would be a tie rounding down.
        ("half-way above the 64 kept bits", ((((2 ** 52) << 1 | 1) << 10) << 56) | 1),
        ("exactly half-way: ties to even", (((2 ** 52) << 1 | 1) << 10) << 56),
        ("odd head exactly half-way: ties up", (((2 ** 52 + 1) << 1 | 1) << 10) << 56),
        ("square beyond the float range", 2 ** 700),
        ("2^1087: beyond the float range", 2 ** 1087),
        ("just below 2^1024", 2 ** 1024 - 2 ** 970),
        ("rounds up to 2^1024", 2 ** 1024 - 1),
        ("2^1088 - 1: 1024 bits dropped", 2 ** 1088 - 1),
        ("2^1088: 1025 bits dropped", 2 ** 1088),
        ("2^2000", 2 ** 2000),
    ]
    rng = random.Random(20240131)
    for bits in (20, 63, 64, 65, 96, 100, 128, 159, 160, 161, 300):
        for _ in range(3):
            out.append((f"random {bits}-bit", rng.getrandbits(bits) | (1 << (bits - 1))))
    return out


DECIMALS = [(18, 18), (6, 18), (18, 6), (8, 18), (0, 0), (255, 0), (0, 255), (23, 0), (0, 23), (210, 0)]


def cases():
    out = []
    for name, price in prices():
        for d0, d1 in (DECIMALS if not name.startswith("random") else DECIMALS[:3]):
            scale = 10.0 ** (d0 - d1)
            by_floats = rate_by_floats(price, scale)
            by_rationals = rate_by_rationals(price, scale)
            assert by_floats == by_rationals or (by_floats != by_floats and by_rationals != by_rationals), (
                name, d0, d1, by_floats, by_rationals)
            out.append({
                "name": name,
                "sqrt_price_x96": str(price),
                "decimals0": d0,
                "decimals1": d1,
                "as_float": to_float(price).hex(),
                "scale": scale.hex(),
                "scale_is_correctly_rounded": scale == to_float(Fraction(10) ** (d0 - d1)),
                "rate": by_floats.hex(),
            })
    return out


def main():
    OUT.write_text(json.dumps(cases(), indent=0) + "\n", encoding="utf-8")


if __name__ == "__main__":
    main()
