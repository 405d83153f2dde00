#!/usr/bin/env python3
"""Writes tests/fixtures/sim/wallet_forms.json: wallet-side records encoded by Python's msgpack
and json modules, so the C++ tests can check that our writers produce the same bytes and our
readers take them back. Run with the project's venv:
    .venv/bin/python scripts/gen_wallet_forms.py
"""
import json
import pathlib

import msgpack

ROOT = pathlib.Path(__file__).resolve().parent.parent
OUT = ROOT / "tests" / "fixtures" / "sim" / "wallet_forms.json"


def digits(n):
    """Base-2^32 digits, least significant first, zero as []."""
    out = []
    while n:
        out.append(n & 0xFFFFFFFF)
        n >>= 32
    return out


LP = {
    "token_id": "7",
    "tick_lower": -200,
    "tick_upper": 100,
    "liquidity": digits(2**64),
    "pool_name": "weth_usdc",
    "fee_growth_inside_0_last_x128": 1.5,
    "fee_growth_inside_1_last_x128": 0.0,
    "tokens_owed_0": digits(0),
    "tokens_owed_1": digits(5),
}

META = {"name": "Wrapped Ether", "symbol": "WETH", "decimals": 18}

EMPTY_WALLET = {
    "holdings": {},
    "tokens_metadata": {},
    "erc721_tokens": [],
    "agent_name": "alice",
    "mapping_token_ids": {},
    "user_metadata_store": {},
}

WALLET = {
    "holdings": {"WETH": {"type": "Unscaled", "value": "1500"}},
    "tokens_metadata": {"WETH": META},
    "erc721_tokens": [LP],
    "agent_name": "alice",
    "mapping_token_ids": {},
    "user_metadata_store": {"k": [1, 200]},
}

TX_REQUEST = {
    "protocol": "uni",
    "source": "alice.rebalance.swap",
    "sender": "0x" + "00" * 19 + "01",
    "order": 1.0,
    "payload": {"GenericPayload": {"name": "swap", "args": {"b": 1, "a": "x"}}},
}


def positional(rec, nested=()):
    out = []
    for k, v in rec.items():
        if k in nested:
            v = nested[k](v)
        out.append(v)
    return out


def wallet_positional(w):
    return positional(
        w,
        {
            "holdings": lambda h: {k: [v["type"], v["value"]] for k, v in h.items()},
            "tokens_metadata": lambda m: {k: positional(v) for k, v in m.items()},
            "erc721_tokens": lambda ts: [positional(t) for t in ts],
        },
    )


def wallet_with_token_ids_named():
    # The pair keys of mapping_token_ids exist only in MessagePack: a key is an array of two texts.
    w = dict(EMPTY_WALLET)
    packer = msgpack.Packer()
    body = b"\x86"
    for k, v in w.items():
        body += packer.pack(k)
        if k == "mapping_token_ids":
            body += b"\x81" + packer.pack(["7", "weth_usdc"]) + packer.pack(["7", "8"])
        else:
            body += packer.pack(v)
    return body


def hexs(obj):
    return msgpack.packb(obj).hex()


def compact(obj):
    return json.dumps(obj, separators=(",", ":"), ensure_ascii=False)


samples = {
    "lp_token_named": {"msgpack": hexs(LP), "json": compact(LP)},
    "lp_token_positional": {"msgpack": hexs(positional(LP))},
    "token_metadata_named": {"msgpack": hexs(META), "json": compact(META)},
    "token_metadata_positional": {"msgpack": hexs(positional(META))},
    "empty_wallet_named": {"msgpack": hexs(EMPTY_WALLET), "json": compact(EMPTY_WALLET)},
    "empty_wallet_positional": {"msgpack": hexs(positional(EMPTY_WALLET))},
    "wallet_named": {"msgpack": hexs(WALLET), "json": compact(WALLET)},
    "wallet_positional": {"msgpack": hexs(wallet_positional(WALLET))},
    "wallet_token_ids_named": {"msgpack": wallet_with_token_ids_named().hex()},
    "tx_request": {"json": compact(TX_REQUEST)},
}

OUT.parent.mkdir(parents=True, exist_ok=True)
OUT.write_text(json.dumps(samples, indent=2, sort_keys=True) + "\n")
print(f"wrote {OUT}")
