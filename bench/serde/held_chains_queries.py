#!/usr/bin/env python3
"""Seconds of the two queries that hold call arguments as their text (uniswap_v3_pool_calls and
compound_v2_market_calls) on a reply of one call whose arguments are {"w":[c,c,...]}, each c a
chain of small objects out of key order around 0 ({"b":0,"a":{"b":1,"a":...}}; in key order with
--in-order), for several modules side by side: the call alone ("query") and the call with its
move_as_dict() ("total").

The reply is the test service's pool-calls-chains or market-calls-chains shape
(tests/servers/graphql_server.py) with this chain as its item, served by the reply memory bench's
loopback server (bench/ledra/reply_memory.py), which streams it a MiB at a time. Each call runs in a
new child process; each round runs every module once for each case, the modules' order turning
round by round. The market calls' argument texts (their compact JSON) must be alike in every
module.

  .venv/bin/python bench/serde/held_chains_queries.py NAME=/path/to/build/release/python ... \\
      [--depths 10,30,60,118] [--queries pool-calls,market-calls] [--mib 32] [--rounds 5] [--in-order]
"""
import argparse
import json
import os
import pathlib
import statistics
import subprocess
import sys
import tempfile
import threading

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "bench" / "ledra"))
import reply_memory  # noqa: E402  (its server; it puts the test service on the path)
import graphql_server  # noqa: E402

CHILD = r'''
import hashlib, json, sys, time
sys.path.insert(0, sys.argv[1])
from orv_sdk import ledra
B = ledra.BlockNumberOrTimestamp
p = ledra.LedraDataProvider(sys.argv[2])
calls = {
    "pool-calls": lambda: p.uniswap_v3_pool_calls("0x88e6a0c2ddd26feeb64f039a2c41296fcb3f5640", B.block_number(1)),
    "market-calls": lambda: p.compound_v2_market_calls(["0x5d3a536e4d6dbd6114cc1ead35777bab948e3643"],
                                                       B.block_number(1)),
}
start = time.perf_counter()
result = calls[sys.argv[3]]()
query = time.perf_counter() - start
d = result.move_as_dict()
total = time.perf_counter() - start
data = d["data"]
digest = hashlib.sha256(data[0].encode()).hexdigest() if isinstance(data[0], str) else ""
print(json.dumps({"query": query, "total": total, "digest": digest}))
'''


def small_chain(depth, in_order):
    if in_order:
        return '{"a":' * depth + "0" + "".join(f',"b":{i}}}' for i in reversed(range(depth)))
    return "".join(f'{{"b":{i},"a":' for i in range(depth)) + "0" + "}" * depth


def call(module_dir, url, cap, query, directory):
    settings = pathlib.Path(directory) / "settings.toml"
    settings.write_text(f'[proxy]\nurl = "{url}"\nstall-timeout = 60\nmax-reply-bytes = {cap}\n')
    env = {k: v for k, v in os.environ.items() if not k.startswith("LEDRA_")}
    out = subprocess.run([sys.executable, "-c", CHILD, str(module_dir), str(settings), query], env=env,
                         capture_output=True, text=True, check=False)
    if out.returncode != 0:
        sys.exit(f"the child failed: {out.stderr[-2000:]}")
    return json.loads(out.stdout)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("modules", nargs="+", metavar="NAME=DIR", help="module directories, the first the one compared with")
    ap.add_argument("--depths", default="10,30,60,118")
    ap.add_argument("--queries", default="pool-calls,market-calls")
    ap.add_argument("--mib", type=float, default=32, help="the reply's size (default 32 MiB; the cap is four times it)")
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--in-order", action="store_true", help="chains in key order ({\"a\":...,\"b\":d})")
    args = ap.parse_args()

    # The service's chain item, for this process's server.
    graphql_server.chain_argument = lambda depth: small_chain(depth, args.in_order)
    modules = [tuple(m.split("=", 1)) for m in args.modules]
    server = reply_memory.Server(("127.0.0.1", 0), reply_memory.Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    size = int(args.mib * (1 << 20))
    seconds, digests = {}, {}
    with tempfile.TemporaryDirectory() as directory:
        for r in range(args.rounds):
            for depth in map(int, args.depths.split(",")):
                for query in args.queries.split(","):
                    url = (f"http://127.0.0.1:{server.server_address[1]}/shaped?bytes={size}&chunked=0"
                           f"&shape={query}-chains&depth={depth}")
                    for name, module_dir in modules if r % 2 == 0 else modules[::-1]:
                        out = call(module_dir, url, 4 * size, query, directory)
                        digests.setdefault((query, depth), set()).add(out["digest"])
                        for what in ("query", "total"):
                            seconds.setdefault((query, depth, what), {}).setdefault(name, []).append(out[what])
            print(f"round {r + 1}/{args.rounds} done", file=sys.stderr, flush=True)
    for (query, depth), d in digests.items():
        if len(d) != 1:
            sys.exit(f"{query} {depth} deep: the modules' argument texts differ")

    first = modules[0][0]
    print(f"{'query':13} {'deep':>4} {'timed':>5} " + " ".join(f"{n + ' s (range)':>22}" for n, _ in modules) +
          " " + " ".join(f"{n + ' / ' + first:>22}" for n, _ in modules[1:]))
    for (query, depth, what), by in seconds.items():
        cells = [f"{statistics.median(by[n]):6.2f} ({min(by[n]):.2f}..{max(by[n]):.2f})" for n, _ in modules]
        ratios = []
        for n, _ in modules[1:]:
            rs = [o / m for o, m in zip(by[n], by[first])]
            ratios.append(f"{statistics.median(rs):5.2f} ({min(rs):.2f}..{max(rs):.2f})")
        print(f"{query:13} {depth:4} {what:>5} " + " ".join(f"{c:>22}" for c in cells) + " " +
              " ".join(f"{c:>22}" for c in ratios))


if __name__ == "__main__":
    main()
