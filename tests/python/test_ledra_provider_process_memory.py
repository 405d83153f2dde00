"""A process gives back what a query took once the result is dropped: calling a list query again
and again, each result dropped, leaves the process's resident size where the first call left it
(within one reply), however many calls, whichever of the provider's workers runs them.

Each case runs one query 24 times in a child process against replies of about 2 MiB from the
test service's /grown route (its rows repeated), and compares the resident size after each call
with the one after the first.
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
