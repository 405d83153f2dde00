#!/usr/bin/env python3
"""Writes tests/fixtures/uniswap_v3/liquidity_amounts.json: expected results of the conversions
from user amounts and prices to pool integers, computed by an independent Python model.

- The four liquidity-amount formulas are a transcription of the periphery's LiquidityAmounts
  (getLiquidityForAmount0/1, getAmount0/1ForLiquidity) over Python integers, with FullMath.mulDiv.
  Before anything is written the model is checked against the EVM results in the same folder:
  mulDiv against full_math.json, the two amount formulas against the round-down cases of
  getAmount0Delta/getAmount1Delta in sqrt_price_math.json, and square-root prices are taken from
  getSqrtRatioAtTick in tick_math.json.
- Ticks of prices come from Python's math.log and math.floor.
- Token amounts are converted exactly with fractions.Fraction.

Deterministic (fixed seed); run it from the repository root and commit the output.
"""
import json
import math
import os
import random
from decimal import Decimal
from fractions import Fraction

DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "fixtures", "uniswap_v3")
Q96 = 1 << 96
MAX256 = (1 << 256) - 1
LN_TICK_BASE = 9.999500033329732e-05
MIN_TICK, MAX_TICK = -887272, 887272


def load(name):
    with open(os.path.join(DIR, name), encoding="utf-8") as f:
        return json.load(f)


class Revert(Exception):
    def __init__(self, kind):
        super().__init__(kind)
        self.kind = kind


def mul_div(a, b, d):
    if d == 0:
        raise Revert("DivisionByZero")
    r = a * b // d
    if r > MAX256:
        raise Revert("Overflow")
    return r


# ---- the periphery formulas (prices already in order) ------------------------------------------

def liquidity_for_amount0(a, b, amount0):
    try:
        intermediate = mul_div(a, b, Q96)
    except Revert as e:
        return ("error", "Overflow in liquidity_for_amount0: " + text_of(e.kind))
    try:
        return ("ok", mul_div(amount0, intermediate, b - a))
    except Revert as e:
        return ("error", text_of(e.kind))


def liquidity_for_amount1(a, b, amount1):
    try:
        return ("ok", mul_div(amount1, Q96, b - a))
    except Revert as e:
        return ("error", "Overflow in liquidity_for_amount1: " + text_of(e.kind))


def amount0_for_liquidity(a, b, liquidity):
    if liquidity >= 1 << 160:
        return ("error", text_of("Overflow"))
    try:
        return ("ok", mul_div(liquidity << 96, b - a, b) // a)
    except Revert as e:
        return ("error", text_of(e.kind))


def amount1_for_liquidity(a, b, liquidity):
    try:
        return ("ok", mul_div(liquidity, b - a, Q96))
    except Revert as e:
        return ("error", text_of(e.kind))


def text_of(kind):
    return {"DivisionByZero": "division by zero", "Overflow": "ovewrflow"}[kind]


# ---- checks of the model against the EVM results ------------------------------------------------

def check_model():
    for c in load("full_math.json")["functions"]["mulDiv"]:
        a, b, d = (int(c["in"][k]) for k in ("a", "b", "denominator"))
        try:
            got = ("ok", mul_div(a, b, d))
        except Revert as e:
            got = ("revert", e.kind)
        want = ("ok", int(c["out"]["result"])) if "out" in c else ("revert", c["cause"])
        assert got == want, (c, got)
    checked = 0
    fns = load("sqrt_price_math.json")["functions"]
    for name, model, key in (("getAmount0Delta", amount0_for_liquidity, "amount0"),
                             ("getAmount1Delta", amount1_for_liquidity, "amount1")):
        for c in fns[name]:
            if c["in"]["roundUp"] or "out" not in c:
                continue
            a, b = sorted((int(c["in"]["sqrtRatioAX96"]), int(c["in"]["sqrtRatioBX96"])))
            if a == 0:
                continue
            got = model(a, b, int(c["in"]["liquidity"]))
            assert got == ("ok", int(c["out"][key])), (name, c, got)
            checked += 1
    assert checked > 500, checked


# ---- cases -------------------------------------------------------------------------------------

def sqrt_ratios():
    out = {}
    for c in load("tick_math.json")["functions"]["getSqrtRatioAtTick"]:
        if "out" in c:
            out[int(c["in"]["tick"])] = int(c["out"]["sqrtPriceX96"])
    return out


def formula_cases(rng, prices):
    ticks = sorted(prices)
    amounts = [0, 1, 10**6, 10**18, (1 << 96) - 1, (1 << 128) - 1, 1 << 160, MAX256]
    cases = []
    pairs = [(0, 64), (-64, 64), (-887272, 887272), (0, 0), (-887272, -887271), (887271, 887272)]
    pairs += [tuple(sorted(rng.sample(ticks, 2))) for _ in range(30)]
    for lo, hi in pairs:
        a, b = prices[lo], prices[hi]
        for x in amounts + [rng.getrandbits(rng.choice((32, 64, 96, 128, 200)))]:
            for name, fn in (("liquidity_for_amount0", liquidity_for_amount0),
                             ("liquidity_for_amount1", liquidity_for_amount1),
                             ("amount0_for_liquidity", amount0_for_liquidity),
                             ("amount1_for_liquidity", amount1_for_liquidity)):
                kind, value = fn(a, b, x)
                case = {"fn": name, "a": str(a), "b": str(b), "x": str(x)}
                case["out" if kind == "ok" else "error"] = str(value)
                cases.append(case)
    return cases


def price_to_tick(price, d0, d1, spacing):
    raw = price / (10.0 ** (d0 - d1))
    t = math.floor(math.log(raw) / LN_TICK_BASE) if raw > 0 and raw != math.inf else (
        MAX_TICK if raw == math.inf else MIN_TICK)
    t = max(MIN_TICK, min(MAX_TICK, t))
    return int(t / spacing) * spacing  # toward zero


def price_cases(rng):
    fixed = [(1.0, 18, 18, 1), (1.0002, 18, 18, 1), (2.0, 18, 18, 1), (0.5, 18, 18, 1), (2000.0, 6, 18, 60),
             (1e40, 18, 18, 60), (1e-300, 18, 18, 60), (1.0001 ** 15, 18, 18, 10), (1.0001 ** -15, 18, 18, 10),
             (3000.0, 18, 6, 10), (1e300, 6, 18, 200), (0.0001, 0, 18, 1), (123.456, 8, 8, 1)]
    # The worked examples of the conversion must come out of the model too.
    assert price_to_tick(2.0, 18, 18, 1) == 6931
    assert price_to_tick(0.5, 18, 18, 1) == -6932
    assert price_to_tick(2000.0, 6, 18, 60) == 352320
    cases = []
    for p, d0, d1, s in fixed + [(10 ** rng.uniform(-30, 30), rng.choice((0, 6, 8, 18)), rng.choice((0, 6, 8, 18)),
                                   rng.choice((1, 10, 60, 200))) for _ in range(200)]:
        cases.append({"price": repr(float(p)), "decimals0": d0, "decimals1": d1, "spacing": s,
                      "tick": price_to_tick(float(p), d0, d1, s)})
    return cases


def raw_amount(text, decimals):
    """decimal_to_raw_amount: truncation of value × 10^decimals, below 2^96."""
    d = Decimal(text)
    if d.is_nan():
        return ("error", "Invalid amount")
    v = Fraction(d) * 10 ** decimals
    raw = math.trunc(v)
    if (d == 0 and decimals > 28) or abs(raw) >= 1 << 96:
        return ("error", "Amount with decimal overflow")
    if d.is_signed():
        return ("error", "Negative amount")
    return ("ok", raw)


def expected_mint(d0, d1, lo, hi, current, sqrt_p, a, b, amounts):
    """The liquidity (an int) or the error text of a mint of desired amounts with minimums."""
    raws = []
    for text, d in zip(amounts, (d0, d1, d0, d1)):
        kind, value = raw_amount(text, d)
        if kind == "error":
            return value
        raws.append(value)
    raw0, raw1, min0, min1 = raws
    if current < lo:
        kind, liq = liquidity_for_amount0(a, b, raw0)
    elif current < hi:
        k0, l0 = liquidity_for_amount0(sqrt_p, b, raw0)
        if k0 == "error":
            return l0
        if sqrt_p == a:  # the price on the lower bound: token1 is not needed at all
            kind, liq = "ok", l0
        else:
            kind, l1 = liquidity_for_amount1(a, sqrt_p, raw1)
            liq = min(l0, l1) if kind == "ok" else l1
    else:
        kind, liq = liquidity_for_amount1(a, b, raw1)
    if kind == "error":
        return liq
    if liq == 0:
        return 0
    if liq >= 1 << 128:
        return "liquidity %d does not fit 128 bits" % liq
    if min0 == 0 and min1 == 0:
        return liq
    if current < lo:
        c0, c1 = amount0_for_liquidity(a, b, liq)[1], 0
    elif current < hi:
        c0, c1 = amount0_for_liquidity(sqrt_p, b, liq)[1], amount1_for_liquidity(a, sqrt_p, liq)[1]
    else:
        c0, c1 = 0, amount1_for_liquidity(a, b, liq)[1]
    return 0 if c0 < min0 or c1 < min1 else liq


def mint_cases(rng, prices):
    """mint_amount_to_liquidity for desired amounts, by where the current tick lies."""
    cases = []
    ticks = sorted(prices)
    while len(cases) < 150:
        lo, hi = sorted(rng.sample(ticks, 2))
        current = rng.choice([lo - 1, lo, (lo + hi) // 2, hi - 1, hi, rng.choice(ticks)])
        sqrt_p = prices.get(current)
        if sqrt_p is None:
            continue
        d0, d1 = rng.choice(((18, 18), (6, 18), (18, 6), (8, 18), (0, 0)))
        amount0 = str(Decimal(rng.randint(0, 10 ** rng.randint(1, 12))) / Decimal(10) ** rng.randint(0, 6))
        amount1 = str(Decimal(rng.randint(0, 10 ** rng.randint(1, 12))) / Decimal(10) ** rng.randint(0, 6))
        mins = rng.choice([("0", "0")] * 6 + [(amount0, "0"), ("0", amount1), ("1", "1"), ("-1", "0")])
        out = expected_mint(d0, d1, lo, hi, current, sqrt_p, prices[lo], prices[hi], (amount0, amount1) + mins)
        cases.append({"decimals0": d0, "decimals1": d1, "tick_lower": lo, "tick_upper": hi, "tick": current,
                      "sqrt_price_x96": str(sqrt_p), "amount0_desired": amount0, "amount1_desired": amount1,
                      "amount0_min": mins[0], "amount1_min": mins[1],
                      ("liquidity" if isinstance(out, int) else "error"): str(out)})
    return cases


def main():
    check_model()
    rng = random.Random(35)
    prices = sqrt_ratios()
    doc = {
        "source": "scripts/gen_liquidity_amount_cases.py: the periphery's LiquidityAmounts transcribed over Python "
                  "integers (checked against full_math.json and sqrt_price_math.json), Python math for ticks",
        "formulas": formula_cases(rng, prices),
        "price_to_tick": price_cases(rng),
        "mint": mint_cases(rng, prices),
    }
    with open(os.path.join(DIR, "liquidity_amounts.json"), "w", encoding="utf-8") as f:
        f.write("{\n")
        keys = list(doc)
        for i, k in enumerate(keys):
            v = doc[k]
            if isinstance(v, list):
                f.write('  "%s": [\n' % k)
                f.write(",\n".join("    " + json.dumps(c) for c in v))
                f.write("\n  ]")
            else:
                f.write("  %s: %s" % (json.dumps(k), json.dumps(v)))
            f.write(",\n" if i + 1 < len(keys) else "\n")
        f.write("}\n")


if __name__ == "__main__":
    main()
