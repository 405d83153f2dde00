"""A process gives back what a query took once the result is dropped: calling a list query again
and again, each result dropped, leaves the process's resident size where the first call left it
(within one reply), however many calls, whichever of the provider's workers runs them; and once
calls made at once from several threads have all returned and their results are dropped, the
process gives back what they left on the workers, round after round.

Each case runs in a child process against replies from the test service's /grown route (its rows
repeated): one query 24 times on replies of about 2 MiB, comparing the resident size after each
call with the one after the first; or rounds of calls from several threads at once on replies of
about 4 MiB, comparing the resident size after each round with the one before the first.
"""
import json
import os
import subprocess
import sys

import pytest

from provider_support import MODULE_DIR, graphql_service

# AddressSanitizer's allocator holds freed blocks back for a while: under it, what the process
# holds is not what the module asks for, so the bound is checked on the release build.
pytestmark = pytest.mark.skipif("asan" in os.environ.get("LD_PRELOAD", ""),
                                reason="the sanitizers' allocator keeps what is freed")

REPLY = 2 << 20
CALLS = 24
POOL = "0x88e6a0c2ddd26feeb64f039a2c41296fcb3f5640"

# (the query: rows of numbers, of texts, of call arguments held as JSON, of decimals)
QUERIES = {
    "blocks": 'p.blocks_from_interval("Ethereum", B.block_number(0))',
    "all-tokens": 'p.all_token_info("Ethereum")',
    "pool-calls": f'p.uniswap_v3_pool_calls("{POOL}", B.block_number(1))',
    "globals-as-dict": "p.compound_v2_globals().move_as_dict()",
}

CHILD = r'''
import gc, json, sys
sys.path.insert(0, sys.argv[1])
from orv_sdk import ledra
B = ledra.BlockNumberOrTimestamp

def resident():
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) * 1024

p = ledra.LedraDataProvider(sys.argv[2])
call = compile(sys.argv[3], "<call>", "eval")
after = []
for _ in range(int(sys.argv[4])):
    result = eval(call)
    del result
    gc.collect()
    after.append(resident())
print(json.dumps(after))
'''


@pytest.fixture(scope="module")
def service():
    with graphql_service() as url:
        yield url


@pytest.mark.parametrize("query", QUERIES.values(), ids=QUERIES.keys())
def test_repeated_list_queries_keep_no_more_than_the_first(service, tmp_path, query):
    settings = tmp_path / "settings.toml"
    settings.write_text(f'[proxy]\nurl = "{service}/grown/size={REPLY}"\nmax-reply-bytes = {64 << 20}\n'
                        "stall-timeout = 300\n")
    env = {k: v for k, v in os.environ.items() if not k.startswith("LEDRA_")}
    out = subprocess.run([sys.executable, "-c", CHILD, MODULE_DIR, str(settings), query, str(CALLS)], env=env,
                         capture_output=True, text=True, timeout=600, check=False)
    assert out.returncode == 0, out.stderr[-2000:]
    after = json.loads(out.stdout)
    grown = [round((a - after[0]) / (1 << 20), 1) for a in after]
    assert max(after) - after[0] <= REPLY, f"MiB kept beyond the first call's, call by call: {grown}"


REPLY_AT_ONCE = 4 << 20
ROUNDS = 3

# (threads, calls each makes in a round, whether each round has threads of its own)
AT_ONCE = {
    "the same threads each round": (8, 2, False),
    "new threads each round": (8, 2, True),
}

# What the calls leave is given back shortly after the last returns, off the calling threads: each
# round waits for the resident size to come down to the bound (once; a process that does not give
# back is not waited for again).
AT_ONCE_CHILD = r'''
import concurrent.futures, gc, json, sys, time
sys.path.insert(0, sys.argv[1])
from orv_sdk import ledra
threads, calls, own, rounds, allowed = int(sys.argv[3]), int(sys.argv[4]), sys.argv[5] == "1", int(sys.argv[6]), int(sys.argv[7])

def resident():
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) * 1024

p = ledra.LedraDataProvider(sys.argv[2])
p.compound_v2_globals()
gc.collect()
before = resident()

def calls_in_a_row():
    for _ in range(calls):
        p.compound_v2_globals()

pool, wait, after = None, 60.0, []
for _ in range(rounds):
    if pool is None or own:
        pool = concurrent.futures.ThreadPoolExecutor(threads)
    for done in [pool.submit(calls_in_a_row) for _ in range(threads)]:
        done.result()
    if own:
        pool.shutdown()
    gc.collect()
    deadline = time.monotonic() + wait
    while resident() > before + allowed and time.monotonic() < deadline:
        time.sleep(0.05)
    if resident() > before + allowed:
        wait = 0.0
    after.append(resident())
print(json.dumps({"before": before, "after": after}))
'''


@pytest.mark.parametrize("case", AT_ONCE.values(), ids=AT_ONCE.keys())
def test_calls_made_at_once_give_back_what_they_left(service, tmp_path, case):
    threads, calls, own = case
    settings = tmp_path / "settings.toml"
    settings.write_text(f'[proxy]\nurl = "{service}/grown/size={REPLY_AT_ONCE}"\nmax-reply-bytes = {64 << 20}\n'
                        "stall-timeout = 300\n")
    env = {k: v for k, v in os.environ.items() if not k.startswith("LEDRA_")}
    out = subprocess.run([sys.executable, "-c", AT_ONCE_CHILD, MODULE_DIR, str(settings), str(threads), str(calls),
                          "1" if own else "0", str(ROUNDS), str(REPLY_AT_ONCE)],
                         env=env, capture_output=True, text=True, timeout=900, check=False)
    assert out.returncode == 0, out.stderr[-2000:]
    got = json.loads(out.stdout)
    # Each worker that ran a call kept about 1.5 times its reply before; the bound leaves room
    # for one reply's worth beside what one call in a row left, which is given back too.
    kept = [round((a - got["before"]) / (1 << 20), 1) for a in got["after"]]
    assert max(got["after"]) - got["before"] <= REPLY_AT_ONCE, f"MiB kept beyond one call's, round by round: {kept}"
