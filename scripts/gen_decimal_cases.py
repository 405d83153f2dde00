#!/usr/bin/env python3
"""Writes tests/fixtures/base/decimal_cases.tsv and decimal_pow_cases.tsv, the oracle cases of
the Decimal tests.

One case per line, tab-separated: op, a, b, expected.
  parse  text  -  display text of the parsed number
  add/sub/mul/div  a  b  display text of the result ("NaN" when it does not fit)
  f64    text  -  repr of the nearest 64-bit float
  sqrt/ln/exp/log10  a  -  display text of the result (normalized)
  pow    a  b  display text (fractional exponents only)

decimal_pow_cases.tsv: integer powers, one case per line, tab-separated: x, n, the value of x^n
computed exactly (or to 200 digits) and brought to the type's limits once ("NaN" when x^|n| or
the result is out of range).

Expected values come from Python's decimal module, computed with a wide context and then
brought to the type's limits (96-bit mantissa, scale 0..28, round half to even), so the C++
arithmetic is checked against an independent implementation.
"""
import decimal
import pathlib
import random
from decimal import Decimal, localcontext

ROOT = pathlib.Path(__file__).resolve().parent.parent
OUT = ROOT / "tests" / "fixtures" / "base" / "decimal_cases.tsv"
POW_OUT = ROOT / "tests" / "fixtures" / "base" / "decimal_pow_cases.tsv"
LIMIT = 1 << 96
MAX_SCALE = 28


def scale_of(d):
    return max(0, -d.as_tuple().exponent)


def fit(d, exact):
    """Nearest value of the type: largest scale <= 28 whose mantissa fits 96 bits."""
    with localcontext() as ctx:
        ctx.prec = 200
        ctx.rounding = decimal.ROUND_HALF_EVEN
        exp = d.as_tuple().exponent
        if exact:
            if exp > 0:
                d = d.quantize(Decimal(1))
            scale = min(scale_of(d), MAX_SCALE)
        else:
            scale = MAX_SCALE
        while True:
            q = d.quantize(Decimal(1).scaleb(-scale))
            mant = abs(int(q.scaleb(scale)))
            if mant < LIMIT:
                if q == 0:
                    q = abs(q)
                return format(q, "f")
            if scale == 0:
                return "NaN"
            scale -= 1


def normalized(text):
    if text == "NaN":
        return text
    with localcontext() as ctx:
        ctx.prec = 200
        d = Decimal(text)
        if d == d.to_integral_value():
            return format(d.quantize(Decimal(1)), "f")
        return format(d.normalize(), "f")


def arith(op, a, b):
    with localcontext() as ctx:
        ctx.prec = 120
        ctx.rounding = decimal.ROUND_HALF_EVEN
        ctx.traps[decimal.Inexact] = False
        ctx.clear_flags()
        x, y = Decimal(a), Decimal(b)
        if op == "div" and y == 0:
            return "NaN"
        r = {"add": lambda: x + y, "sub": lambda: x - y, "mul": lambda: x * y,
             "div": lambda: x / y}[op]()
        exact = not ctx.flags[decimal.Inexact]
    return fit(r, exact)


def func(op, a, b=None):
    with localcontext() as ctx:
        ctx.prec = 70
        x = Decimal(a)
        r = {"sqrt": lambda: x.sqrt(), "ln": lambda: x.ln(), "exp": lambda: x.exp(),
             "log10": lambda: x.log10(), "pow": lambda: x ** Decimal(b)}[op]()
    return normalized(fit(r, False))


def plain_text(mant, scale):
    """Plain text of mant / 10^scale with every digit of the scale written."""
    s = str(mant).rjust(scale + 1, "0")
    return s if scale == 0 else s[:-scale] + "." + s[-scale:]


def rand_decimal(rng):
    kind = rng.random()
    if kind < 0.3:
        digits = rng.randint(1, 29)
    else:
        digits = rng.randint(1, 12)
    mant = rng.randrange(10 ** (digits - 1), 10 ** digits)
    if mant >= LIMIT:
        mant = rng.randrange(1, LIMIT)
    scale = rng.randint(0, min(MAX_SCALE, len(str(mant)) + 3))
    sign = "-" if rng.random() < 0.4 else ""
    return sign + plain_text(mant, scale)


def big_decimal(rng):
    """Mantissas near the 96-bit limit at any scale: exercises rounding and overflow."""
    mant = rng.randrange(1, LIMIT)
    if rng.random() < 0.3:
        mant = LIMIT - rng.randrange(1, 1000)
    scale = rng.randint(0, MAX_SCALE)
    return ("-" if rng.random() < 0.5 else "") + plain_text(mant, scale)


def main():
    rng = random.Random(20240613)
    lines = []
    # Parsing of plain and scientific texts that the model reads exactly.
    parse_texts = ["0", "1", "-1", "1.50", "0.0000001", "79228162514264337593543950335",
                   "-79228162514264337593543950335", "7.9228162514264337593543950335",
                   "0.0000000000000000000000000001", "1e3", "1.5E-2", "1.2e10", "1.20e1",
                   "2.500", "123.456e-5", "5e-28", "+42", ".5", "1.",
                   # fraction digits past the 28th place that the exponent brings back
                   "0.000000000000000000000000000123e2", "-0.0000000000000000000000000000001234e10",
                   "0.00000000000000000000000000000012e31"]
    for _ in range(60):
        parse_texts.append(rand_decimal(rng))
    for t in parse_texts:
        d = Decimal(t)
        lines.append(("parse", t, "-", fit(d, True) if "e" not in t.lower() else format_sci(t)))
    for _ in range(400):
        op = rng.choice(["add", "sub", "mul", "div"])
        a, b = rand_decimal(rng), rand_decimal(rng)
        lines.append((op, a, b, arith(op, a, b)))
    for _ in range(200):
        op = rng.choice(["add", "sub", "mul", "mul", "div"])
        a = big_decimal(rng)
        b = big_decimal(rng) if rng.random() < 0.7 else rand_decimal(rng)
        lines.append((op, a, b, arith(op, a, b)))
    # Carries and limits.
    mx = "79228162514264337593543950335"
    for op, a, b in [("add", mx, "1"), ("add", mx, "0.4"), ("add", mx, "0.5"), ("sub", "-" + mx, "1"),
                     ("mul", mx, "2"), ("mul", "0.0000000000000000000000000001", "0.1"),
                     ("mul", "1.0000000000000000000000000001", "1.0000000000000000000000000001"),
                     ("div", "1", "3"), ("div", "2", "3"), ("div", "100", "3"), ("div", "1", "4"),
                     ("div", "1.00", "0.5"), ("div", "100", "0.5"), ("div", mx, "0.1"),
                     ("div", "1", "0"), ("div", "0.0000000000000000000000000001", "3")]:
        lines.append((op, a, b, arith(op, a, b)))
    for _ in range(120):
        t = rand_decimal(rng)
        lines.append(("f64", t, "-", repr(float(Decimal(t)))))
    for t in ["0.1", "0.3", "1.5", "2.5", "7.9228162514264337593543950335", mx, "1e-28"]:
        lines.append(("f64", t, "-", repr(float(Decimal(t)))))
    for _ in range(40):
        t = rand_decimal(rng).lstrip("-")
        if Decimal(t) == 0:
            continue
        lines.append(("sqrt", t, "-", func("sqrt", t)))
        lines.append(("ln", t, "-", func("ln", t)))
        lines.append(("log10", t, "-", func("log10", t)))
    for t in ["1", "2", "0.5", "10", "-1", "-10.5", "66", "-66", "0.0001", "3.14159"]:
        lines.append(("exp", t, "-", func("exp", t)))
    for a, b in [("2", "0.5"), ("10", "0.25"), ("1.0001", "12.5"), ("0.5", "2.5"), ("3", "-1.5")]:
        lines.append(("pow", a, b, func("pow", a, b)))
    OUT.parent.mkdir(parents=True, exist_ok=True)
    with OUT.open("w") as f:
        f.write("# generated by scripts/gen_decimal_cases.py; op\ta\tb\texpected\n")
        for row in lines:
            f.write("\t".join(row) + "\n")
    print(f"wrote {len(lines)} cases to {OUT.relative_to(ROOT)}")
    write_pow_cases()


def integer_power(x, n):
    """x^n for an integer n != 0 at high precision, rounded once to the type's limits. A positive
    power beyond the range is NaN, one below its smallest step 0, and an exact one keeps its scale.
    A negative power is NaN when the positive power of a base above one leaves the range or when
    the result does; its exact results carry no trailing zeros."""
    with localcontext() as ctx:
        ctx.prec = 200
        ctx.rounding = decimal.ROUND_HALF_EVEN
        ctx.traps[decimal.Inexact] = False
        ctx.Emax = decimal.MAX_EMAX
        ctx.Emin = decimal.MIN_EMIN
        d = Decimal(x)
        # log10 of the power, enough to tell one far beyond the range without computing it
        size = float(abs(d).log10()) * n if abs(d) != 1 else 0.0
        if n > 0 and abs(d) > 1 and size > 31:
            return "NaN"
        if n > 0 and abs(d) < 1 and size < -31:
            return fit(Decimal(0).scaleb(-MAX_SCALE), True)
        if n < 0 and abs(d) > 1 and (-size > 31 or fit(abs(d) ** -n, False) == "NaN"):
            return "NaN"
        if n < 0 and abs(d) < 1 and size > 31:
            return "NaN"
        ctx.clear_flags()
        r = d ** n
        exact = not ctx.flags[decimal.Inexact]
    return fit(r, exact) if n > 0 else normalized(fit(r, exact))


def write_pow_cases():
    rng = random.Random(20250115)
    cases = [
        ("0.041494", -20), ("0.5", -60), ("0.5", -95), ("0.5", -96), ("2", -3), ("2", -2),
        ("-2", -3), ("-0.3", -7), ("-0.3", -8), ("3", -59), ("3", -61), ("10", -28), ("10", -29),
        ("0.1", -28), ("0.1", -29), ("0.0000000000000000000000000001", -1),
        ("0.0000000000000000000000000001", -2), ("79228162514264337593543950335", -1),
        ("7.9228162514264337593543950335", -2), ("1.0001", -50000), ("1.0001", -887272),
        ("0.9999", -100000), ("0.9999", -1000000), ("1.0000000000000000000000000001", -4294967295),
        ("0.9999999999999999999999999999", -4294967295), ("1.5", -4294967295),
        ("0.99", -4294967295), ("-1", -4294967295), ("-1", -4294967294), ("1.00", -7),
        ("1.0001000000000000000000000000", -3), ("123.456", -5), ("0.000123456", -5),
    ]
    for _ in range(60):
        x = rand_decimal(rng)
        if Decimal(x) == 0 or abs(Decimal(x)) == 1:
            continue
        # mostly exponents whose result stays in range, a few beyond it
        reach = int(28 / abs(float(abs(Decimal(x)).log10())))
        cases.append((x, -rng.randint(1, max(1, min(40, reach)) + (2 if rng.random() < 0.2 else 0))))
    for _ in range(20):
        x = "1." + "".join(rng.choice("0123456789") for _ in range(rng.randint(3, 28)))
        if rng.random() < 0.5:
            x = "0.9" + x[2:]
        cases.append((x, -rng.randint(1000, 4294967295)))
    # Positive powers: each product rounded to 28 places drifts in the last digits of long powers
    # (1.0001^665000, 1.0000000001^1000); the exact power rounded once does not.
    cases += [
        ("1.0001", 665000), ("1.0001", 887272), ("1.0001", 100), ("0.9999", 665000), ("1.0000000001", 1000),
        ("1.10", 2), ("1.5", 60), ("2", 95), ("2", 96), ("-2", 95), ("-0.3", 7), ("10", 28), ("10", 29),
        ("0.1", 28), ("0.1", 29), ("0.1", 30), ("0.01", 15), ("0.9999999999999999999999999999", 4294967295),
        ("1.0000000000000000000000000001", 4294967295), ("1.0", 4294967295), ("-1.0", 4294967295),
        ("7.9228162514264337593543950335", 2), ("79228162514264337593543950335", 1),
    ]
    for _ in range(40):
        x = rand_decimal(rng)
        if Decimal(x) == 0 or abs(Decimal(x)) == 1:
            continue
        reach = int(28 / abs(float(abs(Decimal(x)).log10())))
        cases.append((x, rng.randint(1, max(1, min(40, reach)) + (2 if rng.random() < 0.2 else 0))))
    for _ in range(10):
        # bases within 10^-5 of one, whose long powers stay in range
        x = "1.00000" + "".join(rng.choice("0123456789") for _ in range(rng.randint(3, 12)))
        if rng.random() < 0.5:
            x = "0.99999" + x[7:]
        cases.append((x, rng.randint(1000, 2000000)))
    with POW_OUT.open("w") as f:
        f.write("# generated by scripts/gen_decimal_cases.py; x\tn\tx^n\n")
        for x, n in cases:
            f.write(f"{x}\t{n}\t{integer_power(x, n)}\n")
    print(f"wrote {len(cases)} cases to {POW_OUT.relative_to(ROOT)}")


def format_sci(text):
    """Scientific text: the exponent moves the point; a growing mantissa ends at scale 0."""
    base, _, exp = text.lower().partition("e")
    b = Decimal(base)
    e = int(exp)
    s = scale_of(b)
    if e <= s:
        return fit(Decimal(text).quantize(Decimal(1).scaleb(-(s - e))), True)
    return fit(Decimal(text).quantize(Decimal(1)), True)


if __name__ == "__main__":
    main()
