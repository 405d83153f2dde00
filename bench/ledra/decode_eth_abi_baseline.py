#!/usr/bin/env python3
"""Decoded swap calls and Swap logs per second with eth-abi, beside the C++ decoders.

Builds the same kinds of input as bench/ledra/decode_bench.cpp (a swap calldata with 64 bytes of
callback data, a Swap log with two topics and five data words), decodes them with eth-abi into
the same text objects, and, given the bench_ledra binary, runs its two decode benchmarks and
prints the ratio.

Run: .venv/bin/python bench/ledra/decode_eth_abi_baseline.py [build/bench/bench_ledra]
"""
import json
import subprocess
import sys
import time

import eth_abi
from eth_hash.auto import keccak

SWAP_SIG = "swap(address,bool,int256,uint160,bytes)"
SWAP_EVENT = "Swap(address,address,int256,int256,uint160,uint128,int24)"
SELECTORS = {keccak(SWAP_SIG.encode())[:4]: ("swap", ["address", "bool", "int256", "uint160", "bytes"],
                                             ["recipient", "zeroForOne", "amountSpecified", "sqrtPriceLimitX96"])}
TOPICS = {keccak(SWAP_EVENT.encode()): "Swap"}


def text(v):
    if isinstance(v, bool):
        return v
    if isinstance(v, int):
        return str(v)
    return v.lower()


def decode_call(data):
    name, types, keys = SELECTORS[data[:4]]
    values = eth_abi.decode(types, data[4:])
    return name, {k: text(v) for k, v in zip(keys, values)}


def decode_log(topics, data):
    name = TOPICS[topics[0]]
    sender, recipient = (eth_abi.decode(["address"], t)[0] for t in topics[1:3])
    a0, a1, price, liquidity, tick = eth_abi.decode(["int256", "int256", "uint160", "uint128", "int24"], data)
    return name, {"sender": sender.lower(), "recipient": recipient.lower(), "amount0": str(a0), "amount1": str(a1),
                  "sqrtPriceX96": str(price), "liquidity": str(liquidity), "tick": str(tick)}


def rate(fn, n=20000):
    best = float("inf")
    for _ in range(5):
        t = time.perf_counter()
        for _ in range(n):
            fn()
        best = min(best, time.perf_counter() - t)
    return n / best


def main():
    calldata = keccak(SWAP_SIG.encode())[:4] + eth_abi.encode(
        ["address", "bool", "int256", "uint160", "bytes"],
        ["0x" + "5a" * 20, True, -1234567890123456789, 1461446703485210103287273052203988822378723970341, b"\x01" * 64])
    topics = [keccak(SWAP_EVENT.encode()), eth_abi.encode(["address"], ["0x" + "11" * 20]),
              eth_abi.encode(["address"], ["0x" + "22" * 20])]
    data = eth_abi.encode(["int256", "int256", "uint160", "uint128", "int24"],
                          [-98765432109876543, 250000000000, 1771580069046490802230235074, 22402462192838616173, -201390])
    py = {"BM_DecodeSwapCall": rate(lambda: decode_call(calldata)),
          "BM_DecodeSwapEvent": rate(lambda: decode_log(topics, data))}
    for k, v in py.items():
        print("eth-abi %s: %.0f /s" % (k, v))
    if len(sys.argv) > 1:
        out = subprocess.run([sys.argv[1], "--benchmark_filter=BM_DecodeSwap", "--benchmark_format=json"],
                             check=True, capture_output=True, text=True).stdout
        for b in json.loads(out)["benchmarks"]:
            ours = b["items_per_second"]
            print("ours    %s: %.0f /s  (%.0fx eth-abi)" % (b["name"], ours, ours / py[b["name"]]))


if __name__ == "__main__":
    main()
