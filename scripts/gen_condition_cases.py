#!/usr/bin/env python3
"""Writes tests/fixtures/lang/condition_cases.tsv: condition texts with what the independent
grammar model (scripts/condition_model.py) makes of them.

The corpus: the grammar's own example texts, random conditions built from every construct
(operators in both spellings, calls, aggregations with every kind of bound, metric references
with "@", addresses and option blocks, numbers in every form, comments-free whitespace), and
broken texts made from them by deleting, inserting, replacing and cutting characters (carriage
returns, quotes, braces and non-ASCII letters among them, so columns count characters).

One case per line: the text's UTF-8 bytes in hex, a tab, then the tree's debug text or the
error text.
"""
import pathlib
import random
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import condition_model  # noqa: E402

ROOT = pathlib.Path(__file__).resolve().parent.parent
OUT = ROOT / "tests" / "fixtures" / "lang" / "condition_cases.tsv"

HEX40 = "0123456789abcdefABCDEF0123456789abcdef01"

SPEC_TEXTS = [
    "", "a.b > 1", "@a.b > 1", "x > 1 AND y < 2 OR z = 3", "NOT x > 1 AND y > 1", "x > 1 order = 2",
    "1 - 2 - 3 > 0", "2 ^ 3 ^ 2 > 0", "2 ** 3 ** 2 > 0", "-2 ^ 2 > 0", "f() > 0", "f( ) > 0", "f(1,) > 0",
    "mean of a.b between t=t-days(1) and t > 0", "mean of a.b between t=t-days(1) AND t > 0",
    "mean of x between t and t > 0", 'a.b:{base=ETH, "500"} > 1', "a.b:{base=ETH, 500} > 1",
    "p.0x" + HEX40 + " > 1", "p.0x" + HEX40[:39] + " > 1", "0x" + HEX40 + ".fees > 1", "x > 1\r", "x\r> 1",
    "nottrue", "notional > 1", "true = 1", "a <= b", "a >= b", "a == b", "a != b", "a <> b", "- x > 1",
    "-(1) > 1", "007 > 1", "1. > 1", "1.e5 > 1", "1e > 1", "1E-2 > 1", "+3 > 1", ".5 > 1", "1_000 > 1",
    "TRUE", "true", "false", "(true)", "((x > 1))", "NOT NOT true", "not(true)", "x > 1 AND", "x > 1 OR",
    "meanof a.b between t and t > 1", "mean of a.b between last_update and t=1.5 > 0",
    "mean of a.b between t=t-1/365 and t > 0", "mean of a.b between t=t- weeks( 2 ) and t > 0",
    "mean of a.b between t=t-5 and t > 0", "mean of a.b between t = 1 and t > 0",
    "mean of a.b:{x} between t=t-minutes(0) and t=t-hours(01) > 0", "sum of @a.b.c between t and t > 0",
    'x.y:{ a = "q r" ,\t"s" } > 1', "x.y:{} > 1", "x.y:{,} > 1", "x.y:{a=} > 1", "x.y:{a b} > 1",
    'x.y:{"a} > 1', "x.y : {a} > 1", "x. y > 1", "x .y > 1", "f (1, 2) > g(x.y, (3))", "f(1 2) > 1",
    "a\n>\n1\nAND\nb = 2", "a > 1 AND\n\n  é", "é > 1", 'x.y:{k="é€\r\n"} > 1', "x > 1 2",
    "((((((((1))))))))", "(1 > 2", "1 > 2)", "1 +", "1 + * 2 > 1", "a ^ > 1", "a ** b ** c > d",
]

IDENTS = ["x", "y", "a1", "_z", "notional", "order", "andy", "true", "false", "t", "of", "between", "NOTX",
          "mean", "sqrt"]
FUNCS = ["f", "max", "min", "sqrt", "pow", "ln", "g_2"]
AGGS = ["mean", "sum", "min", "max", "last_value", "volatility", "return"]
WORDS = ["ETH", "usdc", "_k", "a1"]
QUOTED = ["500", "a b", "é€", "x\ty", "", "line\nnext", "back\\slash", "q'uote", "\r"]


class Gen:
    def __init__(self, rng):
        self.r = rng

    def sp(self):
        r = self.r.random()
        if r < 0.75:
            return " "
        if r < 0.85:
            return ""
        return self.r.choice(["  ", "\t", "\n", " \n\t"])

    def number(self):
        r = self.r
        sign = r.choice(["", "", "", "-", "+"])
        whole = r.choice(["0", str(r.randint(1, 9)), str(r.randint(10, 99999))])
        frac = r.choice(["", "", "." + str(r.randint(0, 999)), ".", ".50"])
        exp = r.choice(["", "", "", "e" + str(r.randint(0, 4)), "E-" + str(r.randint(1, 6)), "e+2", "e"])
        return sign + whole + frac + exp

    def component(self):
        if self.r.random() < 0.1:
            return "0x" + "".join(self.r.choice("0123456789abcdefABCDEF") for _ in range(40))
        return self.r.choice(IDENTS + ["uniswap_v3", "alice", "all", "common", "spot", "fees"])

    def option(self):
        r = self.r
        value = r.choice(WORDS) if r.random() < 0.5 else '"' + r.choice(QUOTED) + '"'
        if r.random() < 0.5:
            return r.choice(["base", "token", "k"]) + r.choice(["", " "]) + "=" + r.choice(["", " "]) + value
        return value

    def metric(self):
        r = self.r
        n = r.choice([2, 2, 3])
        text = ("@" if r.random() < 0.15 else "") + ".".join(self.component() for _ in range(n))
        if r.random() < 0.3:
            opts = [self.option() for _ in range(r.randint(0, 3))]
            text += ":{" + r.choice(["", " "]) + ("," + r.choice(["", " "])).join(opts) + r.choice(["", " "]) + "}"
        return text

    def bound(self):
        r = self.r
        return r.choice([
            "last_update", "t", "t=t-1/365",
            "t=t-" + r.choice(["", " "]) + r.choice(["weeks(", "days(", "hours(", "minutes("]) + r.choice(["", " "])
            + str(r.choice([0, 1, 7, 52, 365])) + r.choice(["", " "]) + ")",
            "t=" + r.choice(["", " "]) + self.number().lstrip("+"),
        ])

    def num(self, d):
        r = self.r
        k = r.random() if d > 0 else r.random() * 0.45
        if k < 0.15:
            return self.number()
        if k < 0.3:
            return r.choice(IDENTS)
        if k < 0.45:
            return self.metric()
        if k < 0.65:
            op = r.choice(["+", "-", "*", "/", "^", "**"])
            return self.num(d - 1) + self.sp() + op + self.sp() + self.num(d - 1)
        if k < 0.75:
            return "(" + self.sp() + self.num(d - 1) + self.sp() + ")"
        if k < 0.88:
            args = [self.num(d - 1) for _ in range(r.choice([0, 1, 1, 2, 3]))]
            if not args:
                return r.choice(FUNCS) + r.choice(["", " "]) + "()"
            return r.choice(FUNCS) + r.choice(["", " "]) + "(" + ("," + self.sp()).join(args) + ")"
        return (r.choice(AGGS) + " of " + self.metric() + " between " + self.bound() + " and " + self.bound())

    def cond(self, d):
        r = self.r
        k = r.random() if d > 0 else r.random() * 0.55
        if k < 0.4:
            op = r.choice(["=", "<", "<=", ">", ">="])
            return self.num(d - 1) + self.sp() + op + self.sp() + self.num(d - 1)
        if k < 0.5:
            return r.choice(["true", "false"])
        if k < 0.55:
            return r.choice(["NOT", "not"]) + r.choice([" ", " ", ""]) + self.cond(d - 1)
        if k < 0.8:
            return self.cond(d - 1) + " " + r.choice(["AND", "and", "OR", "or"]) + " " + self.cond(d - 1)
        return "(" + self.sp() + self.cond(d - 1) + self.sp() + ")"


MUTATION_CHARS = list(" \t\n\r()=<>+-*/^.,:{}\"@0123456789aetTOR_x") + ["é", "€", "AND", "or", "NOT", "of"]


def mutate(rng, text):
    if not text:
        return rng.choice(MUTATION_CHARS)
    i = rng.randrange(len(text) + 1)
    kind = rng.randrange(4)
    if kind == 0 and i < len(text):
        return text[:i] + text[i + 1:]
    if kind == 1:
        return text[:i] + rng.choice(MUTATION_CHARS) + text[i:]
    if kind == 2 and i < len(text):
        return text[:i] + rng.choice(MUTATION_CHARS) + text[i + 1:]
    return text[:i]


def main():
    # Optional arguments for a larger exploratory run: seed, number of random conditions, output.
    seed = int(sys.argv[1]) if len(sys.argv) > 1 else 20240611
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 700
    out_path = pathlib.Path(sys.argv[3]) if len(sys.argv) > 3 else OUT
    rng = random.Random(seed)
    gen = Gen(rng)
    texts = list(SPEC_TEXTS)
    for _ in range(count):
        texts.append(gen.cond(rng.randint(1, 4)))
    valid = list(texts)
    for _ in range(count * 9 // 7):
        t = rng.choice(valid)
        for _ in range(rng.choice([1, 1, 2])):
            t = mutate(rng, t)
        texts.append(t)
    seen, rows, ok = set(), [], 0
    for t in texts:
        if t in seen:
            continue
        seen.add(t)
        try:
            out = condition_model.parse(t)
        except condition_model.Unsupported:
            continue
        if not out.startswith("error at "):
            ok += 1
        rows.append(t.encode().hex() + "\t" + out)
    out_path.parent.mkdir(parents=True, exist_ok=True)
    with out_path.open("w", encoding="utf-8") as f:
        f.write("# generated by scripts/gen_condition_cases.py; hex(text)\tdebug text of the tree or error text\n")
        for row in rows:
            f.write(row + "\n")
    print(f"wrote {len(rows)} cases ({ok} accepted) to {out_path}")


if __name__ == "__main__":
    main()
