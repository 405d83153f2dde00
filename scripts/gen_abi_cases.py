#!/usr/bin/env python3
"""Writes tests/fixtures/ledra/abi_cases.json: Uniswap v3 pool calldata and event logs encoded by
eth-abi, with the argument objects the decoders must build from them, and the Keccak-256
identifiers (eth-hash) of every function and event of the embedded pool ABI and of the ten
Compound v2 cToken calls.

The pool ABI is read from src/ledra/decode/pool_abi_text.cpp, so the identifiers are computed
from the same text the library carries.

Sections:
  "functions" / "events" / "compound": [{"name", "signature", "selector" | "topic"}]
  "calls":  [{"calldata": hex, "function": name, "data": {key: value} | null, "error": text | null}]
  "logs":   [{"topics": [hex], "data": hex, "event": name, "object": {key: text} | null,
              "error": text | null}]
Values are what the decoders write: addresses "0x" + 40 lower-case digits, integers as decimal
text, booleans as JSON booleans.

Run: .venv/bin/python scripts/gen_abi_cases.py [--seed N] [--per-kind N]
"""
import argparse
import json
import random
import re
from pathlib import Path

import eth_abi
from eth_hash.auto import keccak

ROOT = Path(__file__).resolve().parent.parent
ABI_SOURCE = ROOT / "src" / "ledra" / "decode" / "pool_abi_text.cpp"
OUT = ROOT / "tests" / "fixtures" / "ledra" / "abi_cases.json"

# The decoded parameters of the four supported calls, in word order.
CALL_PARAMS = {
    "burn": [("int24", "tickLower"), ("int24", "tickUpper"), ("uint128", "amount")],
    "mint": [("address", "recipient"), ("int24", "tickLower"), ("int24", "tickUpper"), ("uint128", "amount")],
    "swap": [("address", "recipient"), ("bool", "zeroForOne"), ("int256", "amountSpecified"),
             ("uint160", "sqrtPriceLimitX96")],
    "collect": [("address", "recipient"), ("int24", "tickLower"), ("int24", "tickUpper"),
                ("uint128", "amount0Requested"), ("uint128", "amount1Requested")],
}
SUPPORTED_EVENTS = {"Initialize", "Swap", "Mint", "Burn", "Collect"}

COMPOUND = [
    ("MintCerc20", "mint(uint256)"),
    ("RedeemCerc20", "redeem(uint256)"),
    ("RedeemUnderlyingCerc20", "redeemUnderlying(uint256)"),
    ("BorrowCerc20", "borrow(uint256)"),
    ("RepayBorrowCerc20", "repayBorrow(uint256)"),
    ("RepayBorrowBehalfCerc20", "repayBorrowBehalf(address,uint256)"),
    ("LiquidateBorrowCerc20", "liquidateBorrow(address,uint256,address)"),
    ("MintCeth", "mint()"),
    ("LiquidateBorrowCeth", "liquidateBorrow(address,address)"),
    ("RepayBorrowBehalfCeth", "repayBorrowBehalf(address)"),
]


def load_abi():
    text = ABI_SOURCE.read_text()
    m = re.search(r'R"abi\((.*)\)abi"', text, re.S)
    return json.loads(m.group(1))


def canonical(param):
    t = param["type"]
    if t.startswith("tuple"):
        return "(" + ",".join(canonical(c) for c in param["components"]) + ")" + t[len("tuple"):]
    return t


def signature(item):
    return item["name"] + "(" + ",".join(canonical(p) for p in item["inputs"]) + ")"


def int_range(t):
    m = re.fullmatch(r"(u?)int(\d+)", t)
    bits = int(m.group(2))
    if m.group(1):
        return 0, (1 << bits) - 1
    return -(1 << (bits - 1)), (1 << (bits - 1)) - 1


def value(rng, t, extreme):
    """A random value of ABI type t; `extreme` picks from the type's edges more often."""
    if t.endswith("[]"):
        n = rng.choice([0, 1, 2, 5]) if not extreme else rng.choice([0, 7])
        return [value(rng, t[:-2], extreme) for _ in range(n)]
    if t == "address":
        pick = rng.random()
        if extreme and pick < 0.5:
            return "0x" + rng.choice(["00" * 20, "ff" * 20, "abcd" + "00" * 18])
        return "0x" + rng.randbytes(20).hex()
    if t == "bool":
        return rng.random() < 0.5
    if t == "bytes":
        return rng.randbytes(rng.choice([0, 0, 1, 31, 32, 33, 100]))
    if t.startswith("bytes"):
        return rng.randbytes(int(t[5:]))
    lo, hi = int_range(t)
    if extreme:
        return rng.choice([lo, hi, 0, -1 if lo < 0 else 1, lo + 1, hi - 1])
    bits = hi.bit_length()
    width = rng.randint(1, bits)
    v = rng.getrandbits(width)
    if lo < 0 and rng.random() < 0.5:
        v = -v - 1
    return max(lo, min(hi, v))


def text(t, v):
    if t == "address":
        return v.lower()
    if t == "bool":
        return v
    return str(v)


def encode_call(fn, args):
    types = [canonical(p) for p in fn["inputs"]]
    return keccak(signature(fn).encode())[:4] + eth_abi.encode(types, args)


def call_cases(rng, abi, per_kind):
    functions = [item for item in abi if item["type"] == "function"]
    cases = []
    for fn in functions:
        params = CALL_PARAMS.get(fn["name"])
        count = per_kind if params else 3
        for k in range(count):
            extreme = k % 2 == 1
            args = [value(rng, canonical(p), extreme) for p in fn["inputs"]]
            calldata = encode_call(fn, args)
            case = {"calldata": calldata.hex(), "function": fn["name"]}
            if params:
                case["data"] = {key: text(t, a) for (t, key), a in zip(params, args)}
                case["error"] = None
            else:
                case["data"] = None
                case["error"] = "Function %s not supported" % fn["name"]
            cases.append(case)
    known = {keccak(signature(fn).encode())[:4] for fn in functions}
    for _ in range(4):
        sel = rng.randbytes(4)
        if sel in known:
            continue
        cases.append({"calldata": (sel + rng.randbytes(64)).hex(), "function": None, "data": None,
                      "error": "Cannot match function selector 0x" + sel.hex()})
    return cases


def log_cases(rng, abi, per_kind):
    cases = []
    for ev in (item for item in abi if item["type"] == "event"):
        supported = ev["name"] in SUPPORTED_EVENTS
        count = per_kind if supported else 3
        topic0 = keccak(signature(ev).encode())
        for k in range(count):
            extreme = k % 2 == 1
            args = [value(rng, canonical(p), extreme) for p in ev["inputs"]]
            topics = [topic0]
            data_types, data_args = [], []
            for p, a in zip(ev["inputs"], args):
                if p["indexed"]:
                    topics.append(eth_abi.encode([canonical(p)], [a]))
                else:
                    data_types.append(canonical(p))
                    data_args.append(a)
            case = {"topics": [t.hex() for t in topics], "data": eth_abi.encode(data_types, data_args).hex(),
                    "event": ev["name"]}
            if supported:
                case["object"] = {p["name"]: text(canonical(p), a) for p, a in zip(ev["inputs"], args)}
                case["error"] = None
            else:
                case["object"] = None
                case["error"] = "Event %s not supported" % ev["name"]
            cases.append(case)
    return cases


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--seed", type=int, default=20240517)
    ap.add_argument("--per-kind", type=int, default=40)
    args = ap.parse_args()
    rng = random.Random(args.seed)
    abi = load_abi()
    out = {
        "functions": [{"name": f["name"], "signature": signature(f), "selector": keccak(signature(f).encode())[:4].hex()}
                      for f in abi if f["type"] == "function"],
        "events": [{"name": e["name"], "signature": signature(e), "topic": keccak(signature(e).encode()).hex()}
                   for e in abi if e["type"] == "event"],
        "compound": [{"name": n, "signature": s, "selector": keccak(s.encode())[:4].hex()} for n, s in COMPOUND],
        "calls": call_cases(rng, abi, args.per_kind),
        "logs": log_cases(rng, abi, args.per_kind),
    }
    OUT.parent.mkdir(parents=True, exist_ok=True)
    with open(OUT, "w") as f:
        json.dump(out, f, indent=1)
        f.write("\n")
    print("wrote %s: %d calls, %d logs" % (OUT.relative_to(ROOT), len(out["calls"]), len(out["logs"])))


if __name__ == "__main__":
    main()
