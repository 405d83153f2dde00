#!/usr/bin/env python3
"""Writes tests/fixtures/ledra/compound_v2_markets.json: a small Compound v2 data set that the
GraphQL test service serves (tests/servers/graphql_server.py <file>) and that the query tests load
into the database servers, so that both paths of a query can be held to the same answer.

Keys (rows in the library's cached JSON form):
  "compound_v2_market_list"          the markets, ordered by address
  "compound_v2_market_abis"          {"cErc20" | "cEther": JSON ABI of the market contract}
  "compound_v2_market_kinds"         {market address: "cErc20" | "cEther"}
  "compound_v2_market_snapshot"      the market events: [{"market", "index", "row"}], in no order
  "compound_v2_market_borrow_index"  the AccrueInterest events: [{"market", "index", "row"}]
  "compound_v2_market_calls"         the calls in chain order; their arguments ("data") are what
                                     eth-abi decodes from the calldata, in the call record's
                                     written form (amounts "0x" + lower-case hexadecimal digits,
                                     addresses "0x" + 40 lower-case digits)
  "compound_v2_call_inputs"          the calldata of each call, encoded by eth-abi ("0x" + hex)

Deterministic (fixed seed); `make test` only reads the checked-in file. Run:
    .venv/bin/python scripts/gen_compound_market_rows.py
"""
import json
import random
from datetime import datetime, timedelta, timezone
from decimal import Decimal
from pathlib import Path

import eth_abi
from eth_hash.auto import keccak

ROOT = Path(__file__).resolve().parent.parent
OUT = ROOT / "tests" / "fixtures" / "ledra" / "compound_v2_markets.json"

CUSDC = "0x39aa39c021dfbae8fac545936693ac917d5e7563"
CETH = "0x4ddc2d193948926d02f9b1fe9e1daa0718270ed5"
CDAI = "0x5d3a536e4d6dbd6114cc1ead35777bab948e3643"

MARKETS = [  # (market, symbol, underlying symbol, underlying address, kind)
    (CUSDC, "cUSDC", "USDC", "0xa0b86991c6218b36c1d19d4a2e9eb0ce3606eb48", "cErc20"),
    (CETH, None, None, "0x0000000000000000000000000000000000000000", "cEther"),
    (CDAI, "cDAI", "DAI", "0x6b175474e89094c44da98b954eedeac495271d0f", "cErc20"),
]

# The cToken functions: (kind of market, ABI name, inputs, payable, record variant).
FUNCTIONS = [
    ("cErc20", "mint", [("uint256", "mintAmount")], False, "MintCerc20"),
    ("cErc20", "redeem", [("uint256", "redeemTokens")], False, "RedeemCerc20"),
    ("cErc20", "redeemUnderlying", [("uint256", "redeemAmount")], False, "RedeemUnderlyingCerc20"),
    ("cErc20", "borrow", [("uint256", "borrowAmount")], False, "BorrowCerc20"),
    ("cErc20", "repayBorrow", [("uint256", "repayAmount")], False, "RepayBorrowCerc20"),
    ("cErc20", "repayBorrowBehalf", [("address", "borrower"), ("uint256", "repayAmount")], False,
     "RepayBorrowBehalfCerc20"),
    ("cErc20", "liquidateBorrow", [("address", "borrower"), ("uint256", "repayAmount"), ("address", "cTokenCollateral")],
     False, "LiquidateBorrowCerc20"),
    ("cEther", "mint", [], True, "MintCeth"),
    ("cEther", "redeem", [("uint256", "redeemTokens")], False, "RedeemCerc20"),
    ("cEther", "redeemUnderlying", [("uint256", "redeemAmount")], False, "RedeemUnderlyingCerc20"),
    ("cEther", "borrow", [("uint256", "borrowAmount")], False, "BorrowCerc20"),
    ("cEther", "repayBorrow", [], True, None),  # not one of the ten calls
    ("cEther", "liquidateBorrow", [("address", "borrower"), ("address", "cTokenCollateral")], True,
     "LiquidateBorrowCeth"),
    ("cEther", "repayBorrowBehalf", [("address", "borrower")], True, "RepayBorrowBehalfCeth"),
]

# The scale of each decimal column of the market events (the database's column types).
SCALES = {
    "underlying_price_eth": 18, "underlying_price_usd": 18, "cash": 18, "exchange_rate": 28,
    "collateral_factor": 4, "reserve_factor": 4, "reserves": 18, "total_supply": 8, "borrow_rate": 18,
    "total_borrow": 18, "supply_rate": 18, "utilization": 18, "multiplier": 18, "base_rate": 18,
    "multiplier_per_block": 18, "jump_multiplier_per_block": 18, "blocks_per_year": 0, "kink": 18,
    "base_rate_per_block": 18,
}
OPTIONAL = ["multiplier", "base_rate", "multiplier_per_block", "jump_multiplier_per_block", "blocks_per_year", "kink",
            "base_rate_per_block"]

START = datetime(2021, 6, 1, 10, 0, 0, tzinfo=timezone.utc)


def rfc3339(t):
    text = t.strftime("%Y-%m-%dT%H:%M:%S")
    if t.microsecond:
        text += ("." + "%06d" % t.microsecond).rstrip("0")
    return text + "Z"


def decimal_text(rng, key):
    scale = SCALES[key]
    whole = rng.randrange(0, 10 ** rng.randrange(1, 12))
    fraction = rng.randrange(0, 10 ** scale) if scale else 0
    return str(Decimal(whole) + Decimal(fraction).scaleb(-scale)) if scale else str(whole)


def fixed_scale(text, key):
    return format(Decimal(text), "." + str(SCALES[key]) + "f")


def snapshot_row(rng, block, index, time, nulls=()):
    row = {"timestamp": rfc3339(time), "event_block_number": block, "event_index": index,
           "underlying_decimals": rng.choice([6, 8, 18])}
    for key in SCALES:
        row[key] = None if key in nulls else fixed_scale(decimal_text(rng, key), key)
    return row


def big_int(v):
    sign = (v > 0) - (v < 0)
    words, m = [], abs(v)
    while m:
        words.append(m & 0xFFFFFFFF)
        m >>= 32
    return [sign, words]


def abi_item(name, inputs, payable):
    return {"type": "function", "name": name, "stateMutability": "payable" if payable else "nonpayable",
            "inputs": [{"internalType": t, "name": n, "type": t} for t, n in inputs],
            "outputs": [] if payable else [{"internalType": "uint256", "name": "", "type": "uint256"}]}


def written(inputs, values):
    """The arguments as the call record writes them."""
    out = {}
    for (t, n), v in zip(inputs, values):
        out[n] = v.lower() if t == "address" else hex(v)
    return out


def calls(rng):
    extremes = {"uint256": [0, 2 ** 256 - 1], "address": ["0x" + "00" * 20, "0x" + "ff" * 20]}
    rows, inputs = [], []
    block, time = 12550000, START
    markets_of = {"cErc20": [CDAI, CUSDC], "cEther": [CETH]}
    tx = 0
    for round_ in range(2):
        for kind, name, params, payable, variant in FUNCTIONS:
            if variant is None:
                continue
            types = [t for t, _ in params]
            values = []
            for i, t in enumerate(types):
                if round_ == 1:
                    values.append(extremes[t][i % 2])
                elif t == "uint256":
                    values.append(rng.randrange(0, 2 ** rng.choice([64, 96, 128, 200, 256])))
                else:
                    values.append("0x" + "%040x" % rng.randrange(0, 2 ** 160))
            selector = keccak(("%s(%s)" % (name, ",".join(types))).encode())[:4]
            calldata = selector + eth_abi.encode(types, values)
            # eth-abi reads back what it wrote; the record's data comes from its decoding.
            decoded = eth_abi.decode(types, calldata[4:]) if types else ()
            market = markets_of[kind][len(rows) % len(markets_of[kind])]
            # Two calls of one transaction now and then: same block and transaction index.
            if rng.random() < 0.7:
                block += rng.randrange(1, 4)
                time += timedelta(seconds=12 * rng.randrange(1, 4))
                tx = rng.randrange(0, 200)
            if payable:
                value = rng.choice([rng.randrange(1, 2 ** 63), 2 ** 63 - 1 if round_ else 10 ** 18])
            else:
                value = rng.choice([0, None])
            rows.append({
                "call_name": variant,
                "timestamp": rfc3339(time),
                "block_number": block,
                "trace_index": tx,
                "from": "0x%040x" % rng.randrange(0, 2 ** 160),
                "market_address": market,
                "data": written(params, decoded),
                "value": None if value is None else hex(value),
            })
            inputs.append("0x" + calldata.hex())
    return rows, inputs


def build():
    rng = random.Random(31)
    abis = {}
    for kind in ("cErc20", "cEther"):
        abis[kind] = [abi_item(name, params, payable) for k, name, params, payable, _ in FUNCTIONS if k == kind]
    t = START
    events = [
        # cDAI: two events in one block (the later index is the newer), one later with a fraction
        # of a second, one earlier; listed out of order.
        (CDAI, 12550005, 3, t + timedelta(seconds=65, milliseconds=250), ()),
        (CDAI, 12550000, 137, t, ()),
        (CDAI, 12549000, 1, t - timedelta(hours=3, minutes=46, seconds=40), ()),
        (CDAI, 12550000, 10, t, ()),
        # cUSDC: without the interest-rate model's parameters, then with some of them.
        (CUSDC, 12549990, 5, t - timedelta(seconds=135), OPTIONAL),
        (CUSDC, 12550002, 44, t + timedelta(seconds=24), ("base_rate", "kink")),
    ]
    snapshots = [{"market": m, "index": i, "row": snapshot_row(rng, b, i, when, nulls)} for m, b, i, when, nulls in events]
    accrue = [
        (CDAI, 12549999, 20, t - timedelta(seconds=12), 1_050_000_000_000_000_000),
        (CDAI, 12550000, 140, t, 1_050_000_001_234_567_890),
        (CDAI, 12550000, 136, t, 1_050_000_000_987_654_321),
        (CDAI, 12550005, 2, t + timedelta(seconds=65, milliseconds=250), 1_050_000_002_000_000_000),
        # An index beyond 64 bits, the most digits the statement's cast keeps.
        (CETH, 12550001, 7, t + timedelta(seconds=12), 12345678901234567890123456789012345678),
    ]
    borrow = [{"market": m, "index": i, "row": {"timestamp": rfc3339(when), "block_number": b, "borrow_index": big_int(v)}}
              for m, b, i, when, v in accrue]
    call_rows, call_inputs = calls(rng)
    return {
        "compound_v2_market_list": [{"symbol": s, "underlying_symbol": u, "market_address": m, "underlying_address": a}
                                    for m, s, u, a, _ in MARKETS],
        "compound_v2_market_abis": abis,
        "compound_v2_market_kinds": {m: k for m, _, _, _, k in MARKETS},
        "compound_v2_market_snapshot": snapshots,
        "compound_v2_market_borrow_index": borrow,
        "compound_v2_market_calls": call_rows,
        "compound_v2_call_inputs": call_inputs,
    }


def main():
    OUT.parent.mkdir(parents=True, exist_ok=True)
    with open(OUT, "w") as f:
        json.dump(build(), f, indent=1)
        f.write("\n")
    print("wrote", OUT.relative_to(ROOT))


if __name__ == "__main__":
    main()
