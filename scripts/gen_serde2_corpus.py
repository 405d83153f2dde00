#!/usr/bin/env python3
"""Writes the sample corpus that ties our MessagePack and YAML sources to Python's own libraries.

  tests/fixtures/serde2/msgpack_corpus.json  records as JSON text with the bytes Python's
                                              `msgpack` packs for them (positional and named)
  tests/fixtures/serde2/yaml_corpus.json     YAML documents with the value PyYAML loads, as JSON
  tests/fixtures/serde2/yaml_errors.json     malformed YAML with libyaml's problem and context
                                              texts and marks, as PyYAML's C loader reports them

The C++ tests read these files, so they run without Python. Run with the project venv:
    .venv/bin/python scripts/gen_serde2_corpus.py
"""
import json
import pathlib

import msgpack
import yaml

OUT = pathlib.Path(__file__).resolve().parent.parent / "tests" / "fixtures" / "serde2"

# The record the C++ test reads (members in declaration order):
#   Sample { id: u64, delta: i64, ratio: f64, name: string, tag: optional string,
#            flags: list of bool, values: list of i64, inner: Inner { x: u8, y: string } }
FIELDS = ["id", "delta", "ratio", "name", "tag", "flags", "values", "inner"]

UNSIGNED = [0, 1, 127, 128, 255, 256, 65535, 65536, 2**32 - 1, 2**32, 2**64 - 1]
SIGNED = [0, 5, -1, -32, -33, -128, -129, -32768, -32769, -(2**31), -(2**31) - 1, -(2**63), 2**63 - 1]
FLOATS = [0.0, 0.5, -1.25, 1e300, -2.5e-308, 123456.789, 1.0]
TEXTS = ["", "a", "x" * 31, "y" * 32, "z" * 255, "w" * 256, "é✓ unicode", "q" * 1000, 'quote " back \\ nl \n']


def sample(i):
    return {
        "id": UNSIGNED[i % len(UNSIGNED)],
        "delta": SIGNED[i % len(SIGNED)],
        "ratio": FLOATS[i % len(FLOATS)],
        "name": TEXTS[i % len(TEXTS)],
        "tag": None if i % 3 == 0 else TEXTS[(i + 1) % len(TEXTS)][:40],
        "flags": [bool((i >> k) & 1) for k in range(i % 4)],
        "values": SIGNED[: (i * 3) % 17],
        "inner": {"x": (i * 37) % 256, "y": TEXTS[(i + 2) % len(TEXTS)][:300]},
    }


def positional(rec):
    return [rec[f] if f != "inner" else [rec["inner"]["x"], rec["inner"]["y"]] for f in FIELDS]


def msgpack_corpus():
    out = []
    for i in range(24):
        rec = sample(i)
        out.append(
            {
                "json": json.dumps(rec, ensure_ascii=False),
                "positional": msgpack.packb(positional(rec)).hex(),
                "named": msgpack.packb(rec).hex(),
            }
        )
        # What Python reads back from its own bytes is the record we started from.
        assert msgpack.unpackb(bytes.fromhex(out[-1]["named"])) == rec
    return out


# YAML documents whose values read the same under PyYAML's YAML 1.1 rules and ours (so no
# yes/no words, no octal with a bare leading zero, no exponent without a dot).
YAML_DOCS = [
    "a: 1\nb: -2\nc: 1.5\nd: true\ne: false\nf: ~\ng: null\nh: text\n",
    "- 0\n- 18446744073709551615\n- -9223372036854775808\n- 0x1f\n- +7\n",
    "list: [1, 2, [3, 4], {k: v}]\nmap: {x: 1, y: [a, b]}\n",
    "quoted: '1'\ndouble: \"true\"\nescaped: \"tab\\tnl\\n\"\nplain: 'it''s'\n",
    "literal: |\n  line one\n  line two\nfolded: >\n  folded\n  text\n",
    "base: &b {x: 1, y: 2}\ncopy: *b\nlist: &l [1, 2]\nagain: *l\n",
    "nested:\n  deeper:\n    deepest:\n      - {a: 1}\n      - {b: [true, false, ~]}\n",
    "floats: [0.5, -1.25, 1.0e+3, 6.02e+23, -0.0]\n",
    "empty_map: {}\nempty_list: []\nempty_value:\n",
    "unicode: \"é✓\"\nkey with spaces: v\n'quoted key': 2\n",
    "agents:\n  - name: a\n    wallet: {USDC: 100, WETH: 1.5}\n  - name: b\n    wallet: {}\n",
    "n: NULL\nt: TRUE\nf: False\n",
]


def yaml_corpus():
    out = []
    for doc in YAML_DOCS:
        value = yaml.load(doc, Loader=yaml.CSafeLoader)
        assert value == yaml.safe_load(doc)  # the C loader and the Python loader agree

        out.append({"yaml": doc, "json": json.dumps(value, ensure_ascii=False)})
    return out


YAML_BAD = [
    "a: [1, 2",
    "a: {x: 1",
    "a: \"open",
    "a: 'open",
    "a: b\n  c: d\n",
    "- a\nb: c\n",
    "a:\n  - b\n  c: d\n",
    "a: !tag<x> 1\n",
    "[1, 2]]\n",
    "a: @b\n",
    "key: value\n\tbad: tab\n",
    "{a: 1, b\n",
    "%YAML 1.1\n%YAML 1.1\n---\na\n",
    "a: |\n  x\n y\n",
]


def yaml_errors():
    out = []
    for doc in YAML_BAD:
        try:
            list(yaml.load_all(doc, Loader=yaml.CSafeLoader))
        except yaml.YAMLError as e:
            pm, cm = e.problem_mark, e.context_mark
            out.append(
                {
                    "yaml": doc,
                    "problem": e.problem,
                    "problem_line": pm.line if pm else 0,
                    "problem_column": pm.column if pm else 0,
                    "context": e.context,
                    "context_line": cm.line if cm else 0,
                    "context_column": cm.column if cm else 0,
                }
            )
            continue
        raise SystemExit(f"expected a syntax error for {doc!r}")
    return out


def main():
    OUT.mkdir(parents=True, exist_ok=True)
    for name, data in [
        ("msgpack_corpus.json", msgpack_corpus()),
        ("yaml_corpus.json", yaml_corpus()),
        ("yaml_errors.json", yaml_errors()),
    ]:
        (OUT / name).write_text(json.dumps(data, indent=1, ensure_ascii=False) + "\n", encoding="utf-8")
        print("wrote", OUT / name, len(data), "entries")


if __name__ == "__main__":
    main()
