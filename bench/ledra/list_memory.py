#!/usr/bin/env python3
"""What the list queries cost a process as a user meets it: a call's time and peak, the resident
size a process keeps after many calls whose results it drops, and what the results it holds take.

The replies come from the test service's /grown route (tests/servers/graphql_server.py): the
service's own rows repeated, their block numbers and addresses made distinct, until each reply
is about --mib MiB. A child Python process imports the module, makes a LedraDataProvider on a
settings file that points there, and for one query:

  repeat   calls it --calls times, each result dropped and gc.collect() after it: the call's
           seconds (the first and the median of the others), its peak (the high-water mark of the
           resident set, started again before the call, less the resident set before it), and the
           resident set before the first call ("RSS 0"), after the first and after the last.
           "kept" is what the process holds after the last call beyond what it held after the
           first one.
  held     calls it --held times keeping every result in a list: what each result adds to the
           resident set (the median of the steps).

With --threads N[,N...], calls made at once instead, for each N: after one call, --at-once-rounds
rounds of N threads (a ThreadPoolExecutor(N), the same threads each round unless --new-threads),
each thread making --at-once-calls calls of the query in a row, each result dropped: the resident
set before the rounds ("RSS 0"), and after the first, the 10th and the last round, each read once
it has not changed for half a second (what calls made at once leave is given back shortly after
they return, off the calling threads), and the median time of a round.

Run one module against others, alternating, each case in a new child:

  .venv/bin/python bench/ledra/list_memory.py --module-dir build/release/python \\
      [--before [NAME=]/path/to/other/build/release/python ...] [--mib 8] [--queries blocks,globals] \\
      [--rounds 3] [--series] [--threads 4,8,16 [--at-once-rounds 30] [--at-once-calls 3] [--new-threads]]

Not part of `make bench`: at --mib 64 it needs a few GB of free memory, and the service takes a
minute or so to make each query's reply once.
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
sys.path.insert(0, str(ROOT / "tests" / "servers"))
import graphql_server  # noqa: E402  (the test service)

MIB = 1 << 20
POOL = "0x88e6a0c2ddd26feeb64f039a2c41296fcb3f5640"
CDAI = "0x5d3a536e4d6dbd6114cc1ead35777bab948e3643"

# name: the call as the child makes it
QUERIES = {
    "blocks": 'p.blocks_from_interval("Ethereum", B.block_number(0))',
    "globals": "p.compound_v2_globals()",
    "all-tokens": 'p.all_token_info("Ethereum")',
    "exchange-rate": f'p.uniswap_v3_pool_exchange_rate("{POOL}", B.block_number(1))',
    "positions": f'p.uniswap_v3_pool_liquidity_positions("{POOL}", datetime.datetime(2024, 1, 1, tzinfo=UTC))',
    "pair-pools": 'p.uniswap_v3_token_pair_pools("USDC", "WETH")',
    "market-list": "p.compound_v2_market_list()",
    "market-calls": f'p.compound_v2_market_calls(["{CDAI}"], B.block_number(1))',
    "pool-calls": f'p.uniswap_v3_pool_calls("{POOL}", B.block_number(1))',
}

CHILD = r'''
import datetime, gc, json, resource, sys, time
sys.path.insert(0, sys.argv[1])
from orv_sdk import ledra
B = ledra.BlockNumberOrTimestamp
UTC = datetime.timezone.utc
calls, held_calls = int(sys.argv[4]), int(sys.argv[5])

def memory(key):
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1]) * 1024

p = ledra.LedraDataProvider(sys.argv[2])
call = compile(sys.argv[3], "<call>", "eval")
out = {"seconds": [], "peak": [], "after": [], "held": [], "faults": []}
gc.collect()
out["start"] = memory("VmRSS")
for _ in range(calls):
    gc.collect()
    with open("/proc/self/clear_refs", "w") as f:
        f.write("5")
    own = memory("VmRSS")
    faults = resource.getrusage(resource.RUSAGE_SELF).ru_minflt
    start = time.perf_counter()
    result = eval(call)
    out["seconds"].append(time.perf_counter() - start)
    out["faults"].append(resource.getrusage(resource.RUSAGE_SELF).ru_minflt - faults)
    out["peak"].append(memory("VmHWM") - own)
    del result
    gc.collect()
    out["after"].append(memory("VmRSS"))
kept = []
for _ in range(held_calls):
    gc.collect()
    before = memory("VmRSS")
    kept.append(eval(call))
    gc.collect()
    out["held"].append(memory("VmRSS") - before)
print(json.dumps(out))
'''


AT_ONCE_CHILD = r'''
import concurrent.futures, datetime, gc, json, sys, time
sys.path.insert(0, sys.argv[1])
from orv_sdk import ledra
B = ledra.BlockNumberOrTimestamp
UTC = datetime.timezone.utc
threads, rounds, calls, new = int(sys.argv[4]), int(sys.argv[5]), int(sys.argv[6]), sys.argv[7] == "1"

def resident():
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) * 1024

def settled():
    gc.collect()
    last, since = resident(), time.monotonic()
    while time.monotonic() - since < 0.5:
        time.sleep(0.02)
        now = resident()
        if now != last:
            last, since = now, time.monotonic()
    return last

p = ledra.LedraDataProvider(sys.argv[2])
call = compile(sys.argv[3], "<call>", "eval")
eval(call)
out = {"start": settled(), "after": [], "seconds": []}

def in_a_row():
    for _ in range(calls):
        eval(call)

pool = None
for _ in range(rounds):
    if pool is None or new:
        pool = concurrent.futures.ThreadPoolExecutor(threads)
    start = time.perf_counter()
    for done in [pool.submit(in_a_row) for _ in range(threads)]:
        done.result()
    out["seconds"].append(time.perf_counter() - start)
    if new:
        pool.shutdown()
    out["after"].append(settled())
print(json.dumps(out))
'''


def child_env():
    return {k: v for k, v in os.environ.items() if not k.startswith("LEDRA_")}


def run_at_once(module_dir, settings, call, threads, rounds, calls, new):
    out = subprocess.run([sys.executable, "-c", AT_ONCE_CHILD, str(module_dir), str(settings), call, str(threads),
                          str(rounds), str(calls), "1" if new else "0"],
                         env=child_env(), capture_output=True, text=True, check=False)
    if out.returncode != 0:
        raise SystemExit(f"the child failed: {out.stderr[-2000:]}")
    return json.loads(out.stdout)


def run(module_dir, settings, call, calls, held):
    out = subprocess.run([sys.executable, "-c", CHILD, str(module_dir), str(settings), call, str(calls), str(held)],
                         env=child_env(), capture_output=True, text=True, check=False)
    if out.returncode != 0:
        raise SystemExit(f"the child failed: {out.stderr[-2000:]}")
    return json.loads(out.stdout)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--module-dir", default=str(ROOT / "build" / "release" / "python"))
    parser.add_argument("--before", action="append", default=[], metavar="[NAME=]DIR",
                        help="a module directory measured alternately with --module-dir (may be given again)")
    parser.add_argument("--mib", type=float, default=8.0, help="each reply's size in MiB (default 8)")
    parser.add_argument("--cap-mib", type=int, default=64, help="max-reply-bytes in MiB (default 64)")
    parser.add_argument("--queries", help="comma-separated names of QUERIES (default all)")
    parser.add_argument("--calls", type=int, default=24, help="calls of the repeat phase (default 24)")
    parser.add_argument("--held", type=int, default=6, help="results held in the held phase (default 6)")
    parser.add_argument("--rounds", type=int, default=1, help="children per module and query, alternating")
    parser.add_argument("--series", action="store_true", help="also print the resident set after each call and its time")
    parser.add_argument("--faults", action="store_true", help="also print the median page faults of a call")
    parser.add_argument("--threads", help="comma-separated thread counts: calls made at once instead (see above)")
    parser.add_argument("--at-once-rounds", type=int, default=30, help="rounds of calls made at once (default 30)")
    parser.add_argument("--at-once-calls", type=int, default=3, help="calls each thread makes a round (default 3)")
    parser.add_argument("--new-threads", action="store_true", help="threads of its own for each round")
    args = parser.parse_args()

    names = args.queries.split(",") if args.queries else list(QUERIES)
    modules = [tuple(b.split("=", 1)) if "=" in b else ("before", b) for b in args.before]
    modules.append(("after", args.module_dir))

    server = graphql_server.Server(("127.0.0.1", 0), graphql_server.Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    url = f"http://127.0.0.1:{server.server_address[1]}/grown/size={int(args.mib * MIB)}"
    with tempfile.TemporaryDirectory() as directory:
        settings = pathlib.Path(directory) / "settings.toml"
        settings.write_text(f'[proxy]\nurl = "{url}"\nmax-reply-bytes = {args.cap_mib << 20}\nstall-timeout = 600\n')
        if args.threads:
            at_once(args, names, modules, settings)
            server.shutdown()
            return
        print(f"{'query':14} {'module':8} {'MiB':>5} {'s first':>8} {'s median':>8} {'peak MiB':>9} "
              f"{'RSS 0':>7} {'RSS 1st':>8} {'RSS last':>8} {'kept':>7} {'held/res':>9}")
        for name in names:
            call = QUERIES[name]
            # The service makes the query's reply once, kept for every child of this query.
            graphql_server.GROWN_REPLIES.clear()
            run(modules[-1][1], settings, call, 1, 0)
            (size,) = {len(reply) for reply in graphql_server.GROWN_REPLIES.values()}
            for _ in range(args.rounds):
                for label, module_dir in modules:
                    r = run(module_dir, settings, call, args.calls, args.held)
                    after = r["after"]
                    print(f"{name:14} {label:8} {size / MIB:5.1f} {r['seconds'][0]:8.4f} "
                          f"{statistics.median(r['seconds'][1:] or r['seconds']):8.4f} "
                          f"{max(r['peak']) / MIB:9.1f} {r['start'] / MIB:7.1f} {after[0] / MIB:8.1f} "
                          f"{after[-1] / MIB:8.1f} {(after[-1] - after[0]) / MIB:7.1f} "
                          f"{statistics.median(r['held']) / MIB if r['held'] else 0:9.1f}", flush=True)
                    if args.faults:
                        print("    page faults a call:", statistics.median(r["faults"][1:] or r["faults"]), flush=True)
                    if args.series:
                        print("    after each call (MiB):", " ".join(f"{a / MIB:.0f}" for a in after), flush=True)
                        print("    each call (ms):", " ".join(f"{s * 1000:.0f}" for s in r["seconds"]), flush=True)
    server.shutdown()


def at_once(args, names, modules, settings):
    """The table of calls made at once: one row for each query, thread count and module."""
    rounds = args.at_once_rounds
    tenth = min(10, rounds)
    print(f"{'query':14} {'module':8} {'MiB':>5} {'threads':>7} {'s/round':>8} {'RSS 0':>7} {'after 1':>8} "
          f"{f'after {tenth}':>9} {f'after {rounds}':>9}")
    for name in names:
        call = QUERIES[name]
        graphql_server.GROWN_REPLIES.clear()
        run(modules[-1][1], settings, call, 1, 0)
        (size,) = {len(reply) for reply in graphql_server.GROWN_REPLIES.values()}
        for threads in (int(t) for t in args.threads.split(",")):
            for _ in range(args.rounds):
                for label, module_dir in modules:
                    r = run_at_once(module_dir, settings, call, threads, rounds, args.at_once_calls, args.new_threads)
                    after = r["after"]
                    print(f"{name:14} {label:8} {size / MIB:5.1f} {threads:7} {statistics.median(r['seconds']):8.2f} "
                          f"{r['start'] / MIB:7.1f} {after[0] / MIB:8.1f} {after[tenth - 1] / MIB:9.1f} "
                          f"{after[-1] / MIB:9.1f}", flush=True)
                    if args.series:
                        print("    after each round (MiB):", " ".join(f"{a / MIB:.0f}" for a in after), flush=True)


if __name__ == "__main__":
    main()
