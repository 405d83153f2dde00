#!/usr/bin/env python3
"""Oracle tables for the metric language's built-in functions.

tests/fixtures/lang/scalar_function_cases.tsv: name, arguments (";"-separated decimal texts, "NaN"
for the absent value), expected value. Python's decimal gives ln, log10, exp, sqrt, pow and log;
mpmath gives erf and the normal distribution function. Every step the C++ code rounds (the
division of two logarithms, each step of the distribution function) is rounded here the same way,
to the type's limits (96-bit mantissa, scale 0..28, half to even); an integer power is computed
exactly and rounded once.

tests/fixtures/lang/series_function_cases.tsv: a recorded history ("block:value" pairs), the
current block, the aggregation function, the window in years after the start block's time
(begin, end), and the expected float. numpy gives the reductions, np.interp the daily resampling
and std(ddof=1) the volatility. The start block is 0 on the synthetic clock (12 s a block).
"""
import decimal
import math
import pathlib
import random
import sys
from decimal import Decimal, localcontext

import mpmath
import numpy as np

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from gen_decimal_cases import arith, fit, integer_power  # noqa: E402

ROOT = pathlib.Path(__file__).resolve().parent.parent
SCALAR_OUT = ROOT / "tests" / "fixtures" / "lang" / "scalar_function_cases.tsv"
SERIES_OUT = ROOT / "tests" / "fixtures" / "lang" / "series_function_cases.tsv"
NAN = "NaN"
MAX = "79228162514264337593543950335"


def is_nan(t):
    return t == NAN


def ctx70():
    c = decimal.Context(prec=80, rounding=decimal.ROUND_HALF_EVEN, Emax=decimal.MAX_EMAX, Emin=decimal.MIN_EMIN)
    c.traps[decimal.Inexact] = False
    return c


def wide(op, x):
    with localcontext(ctx70()):
        d = Decimal(x)
        return {"ln": d.ln, "log10": d.log10, "sqrt": d.sqrt, "exp": d.exp}[op]()


def ln(x):
    if is_nan(x) or Decimal(x) <= 0:
        return NAN
    return fit(wide("ln", x), False)


def log10(x):
    if is_nan(x) or Decimal(x) <= 0:
        return NAN
    return fit(wide("log10", x), False)


def sqrt(x):
    if is_nan(x) or Decimal(x) < 0:
        return NAN
    if Decimal(x) == 0:
        return "0"
    with localcontext(ctx70()) as c:
        c.clear_flags()
        r = Decimal(x).sqrt()
        exact = not c.flags[decimal.Inexact]
    return fit(r, exact)


def exp_of(p):
    """e^p with the type's rules: 1 for 0, NaN when e^|p| leaves the range, 1/e^|p| below 0."""
    if p == 0:
        return "1"
    if abs(p) > 67:
        return NAN
    with localcontext(ctx70()):
        e = abs(p).exp()
        if fit(e, False) == NAN:
            return NAN
        return fit(e if p > 0 else 1 / e, False)


def exp(x):
    if is_nan(x):
        return NAN
    with localcontext(ctx70()):
        return exp_of(Decimal(x))


def pow_(x, y):
    if NAN in (x, y):
        return NAN
    dx, dy = Decimal(x), Decimal(y)
    if dy == 0:
        return "1"
    if dx == 0:
        return "0"
    if dx == 1:
        return "1"
    if dy == 1:
        return x
    if dy != dy.to_integral_value():
        with localcontext(ctx70()):
            p = dy * abs(dx).ln()
            r = exp_of(p)
        if r == NAN or dx > 0:
            return r
        return format(Decimal(r).copy_negate(), "f")
    n = int(dy)
    if abs(n) > 0xFFFFFFFF:
        return NAN
    return integer_power(x, n)


def log(x, y):
    a, b = ln(x), ln(y)
    if NAN in (a, b) or Decimal(b) == 0:
        return NAN
    return arith("div", a, b)


def erf(x):
    if is_nan(x):
        return NAN
    mpmath.mp.dps = 80
    r = mpmath.erf(mpmath.mpf(x))
    return fit(Decimal(mpmath.nstr(r, 75, strip_zeros=False, min_fixed=-math.inf, max_fixed=math.inf)), False)


def normal_cdf(x):
    if is_nan(x):
        return NAN
    q = arith("div", x, "1.4142135623730951")
    e = erf(q)
    if e == NAN:
        return NAN
    return arith("div", arith("add", "1", e), "2")


def minmax(x, y, smaller):
    if NAN in (x, y):
        return NAN
    if smaller:
        return y if Decimal(y) < Decimal(x) else x
    return y if Decimal(y) > Decimal(x) else x


def abs_(x):
    return NAN if is_nan(x) else format(Decimal(x).copy_abs(), "f")


SCALAR = {
    "ln": (1, ln), "log10": (1, log10), "sqrt": (1, sqrt), "exp": (1, exp), "erf": (1, erf),
    "normal_cdf": (1, normal_cdf), "abs": (1, abs_),
    "@uniswap_v3_tick_to_spot": (1, lambda x: pow_("1.0001", x)),
    "pow": (2, pow_), "log": (2, log),
    "min": (2, lambda x, y: minmax(x, y, True)), "max": (2, lambda x, y: minmax(x, y, False)),
}


def scalar_cases():
    rng = random.Random(20261213)
    edge = [NAN, "0", "1", "-1", "0.5", "-0.5", "2", "10", "1E-28", "0.0000000000000000000000000001", MAX, "-" + MAX,
            "66.5", "67", "-67", "-100000", "3", "9.99", "10.01", "-4", "1.0001", "0.25"]
    rand = []
    for _ in range(25):
        digits = rng.randint(1, 12)
        frac = rng.randint(0, 8)
        m = rng.randint(1, 10 ** digits)
        t = format(Decimal(m).scaleb(-frac), "f")
        rand.append(t if rng.random() < 0.7 else "-" + t)
    unary = [t for t in edge if t != "1E-28"] + rand
    cases = []
    for name, (arity, f) in SCALAR.items():
        if arity == 1:
            args = unary
            if name == "@uniswap_v3_tick_to_spot":
                args = [NAN, "0", "1", "-1", "100", "-100", "887272", "-887272", "6931", "-6931", "0.5", "12.25",
                        "-3.75", "4294967296", "665000", "-665000"]
            if name == "exp":
                args = args + ["-60", "-64.5", "40.123"]
            for x in args:
                cases.append((name, [x], f(x)))
        else:
            pairs = [(NAN, "1"), ("1", NAN), ("2", "10"), ("2", "-2"), ("0", "5"), ("5", "0"), ("-8", "0.5"),
                     ("-8", "3"), ("8", "2"), ("8", "1"), ("8", "0"), ("-8", "2"), ("0.5", "-60"), ("10", "29"),
                     ("2", "4294967296"), ("1.5", "3.00"), ("2.5", "0.5"), ("1.0001", "-887272.5"),
                     ("0.041494", "-20"), ("3", "1.5"), (MAX, "2"), ("7", "7"), ("-0.5", "0.5"),
                     ("1.0000000001", "1000"), ("1.10", "2")]
            for _ in range(12):
                a, b = rng.choice(rand), rng.choice(rand[:10] + ["2", "0.5", "3"])
                pairs.append((a, b))
            for x, y in pairs:
                cases.append((name, [x, y], f(x, y)))
    return cases


# ---- series ----------------------------------------------------------------------------------

YEAR_MS = 3.1536e10
BLOCK_S = 12
DAY_S = 86400


def window_ms(years):
    return math.trunc(years * YEAR_MS)


def simple(func, v):
    n = len(v)
    if func == "min":
        w = v[~np.isnan(v)]
        return float(np.min(w)) if len(w) else math.nan
    if func == "max":
        w = v[~np.isnan(v)]
        return float(np.max(w)) if len(w) else math.nan
    if func == "sum":
        return float(math.fsum(v)) if not np.isnan(v).any() else math.nan
    if func == "mean":
        return float(math.fsum(v) / n) if n and not np.isnan(v).any() else math.nan
    if func == "last_value":
        return float(v[-1]) if n else math.nan
    if func == "return":
        return float((v[-1] - v[0]) / v[0]) if n >= 2 else math.nan
    if func == "abs_return":
        return float(abs(v[-1] - v[0])) if n >= 2 else math.nan
    raise ValueError(func)


def daily(t_s, v):
    """The daily grid from the first time to the last, interpolated in whole seconds."""
    if len(t_s) == 0:
        return np.array([]), np.array([])
    grid = np.arange(t_s[0], t_s[-1] + 1, DAY_S)
    return grid, np.interp(grid, t_s, v)


def risk(func, v):
    n = len(v)
    if func == "volatility":
        if n < 2:
            return math.nan
        r = v[1:] / v[:-1] - 1
        return float(np.std(r, ddof=1) / math.sqrt(DAY_S / 3.1536e7)) if len(r) >= 2 else math.nan
    if func == "max_drawdown":
        if n == 0:
            return math.nan
        peak = np.maximum.accumulate(v)
        return float(np.min((v - peak) / peak))
    raise ValueError(func)


def series_cases():
    rng = random.Random(7)
    cases = []
    for k in range(40):
        n = rng.randint(0, 60) if k % 4 else rng.randint(200, 400)
        spacing = rng.choice([1, 25, 600, 7200, 14400])
        blocks, b = [], rng.randint(0, 50)
        for _ in range(n):
            blocks.append(b)
            b += rng.randint(1, 2 * spacing)
        values = [round(rng.uniform(50, 150), rng.randint(0, 6)) for _ in blocks]
        if n and rng.random() < 0.2:
            values[rng.randrange(n)] = None  # an absent value
        current = (blocks[-1] + 1) if blocks else 10
        span_years = (current * BLOCK_S) / 3.1536e7
        for func in ["min", "max", "sum", "mean", "last_value", "return", "abs_return", "volatility", "max_drawdown"]:
            begin = round(rng.uniform(-0.1, 0.6) * span_years, 6)
            end = round(rng.uniform(0.4, 1.2) * span_years, 6)
            if rng.random() < 0.1:
                begin, end = end, begin
            t_s = np.array([bb * BLOCK_S for bb in blocks], dtype=np.int64)
            v = np.array([math.nan if x is None else float(x) for x in values])
            lo, hi = window_ms(begin), window_ms(end)
            if func in ("volatility", "max_drawdown"):
                if np.isnan(v).any():
                    continue
                t_s, v = daily(t_s, v)
            keep = [(lo <= t * 1000 <= hi) for t in t_s]
            w = v[np.array(keep, dtype=bool)] if len(v) else v
            want = simple(func, w) if func not in ("volatility", "max_drawdown") else risk(func, w)
            hist = ";".join(f"{bb}:{'NaN' if x is None else x}" for bb, x in zip(blocks, values))
            cases.append((hist or "-", current, func, begin, end, repr(want)))
    return cases


def main():
    rows = scalar_cases()
    with SCALAR_OUT.open("w") as f:
        f.write("# generated by scripts/gen_function_cases.py; name\targs\texpected\n")
        for name, args, want in rows:
            f.write(f"{name}\t{';'.join(args)}\t{want}\n")
    print(f"wrote {len(rows)} cases to {SCALAR_OUT.relative_to(ROOT)}")
    rows = series_cases()
    with SERIES_OUT.open("w") as f:
        f.write("# generated by scripts/gen_function_cases.py; history\tcurrent\tfunction\tbegin\tend\texpected\n")
        for r in rows:
            f.write("\t".join(str(x) for x in r) + "\n")
    print(f"wrote {len(rows)} cases to {SERIES_OUT.relative_to(ROOT)}")


if __name__ == "__main__":
    main()
