"""Ctrl-C while the simulator waits on market data that never comes.

The test GraphQL service holds every request that names a chosen root field without answering
(/stall-on), and the settings turn the client's stall limit off, so a held query would be waited
for forever. A child process (the market-data settings are read once per process) builds or runs
a simulator; once the service holds the request, the test sends the child SIGINT (from outside:
a build or a run keeps the interpreter lock while it waits, so no thread of the child would run). The wait must end
with KeyboardInterrupt alone, the held exchange must be given up (the service sees its client go,
so no worker of the runtime stays behind the silent service), the cache folder must hold only
whole entries and none for the interrupted query, and the same process must build again once the
service answers.

Speed is not tested here: the child's time limit only guards against a wait that never ends.
"""

import json
import os
import signal
import subprocess
import sys
import textwrap
import time
import urllib.request

import pytest

from provider_support import BACKTEST_CONFIG as CONFIG, MODULE_DIR, graphql_service


# What every child starts with: the service's controls, the interrupt, a builder of CONFIG.
PRELUDE = """
import json, os, signal, sys, time, urllib.request
import orv_sdk
from orv_sdk import ledra
base, config = sys.argv[1], sys.argv[2]

def service(path):
    return json.load(urllib.request.urlopen(base + path, timeout=10))

def stall(field):
    service("/stall-on?fields=" + field)

def calling():
    # Tells the test that the call that is to be interrupted begins now.
    open(os.environ["ORV_TEST_CALLING"], "w").close()

def dropped():
    # The held exchange given up by its client (a query asked to stop ends within a second or so).
    deadline = time.monotonic() + 10
    while service("/stall-on/held")["dropped"] < 1 and time.monotonic() < deadline:
        time.sleep(0.02)
    return service("/stall-on/held")["dropped"]

def outcome(call):
    try:
        call()
        return {"raised": None}
    except BaseException as e:
        return {"raised": type(e).__name__, "message": str(e), "context": repr(e.__context__),
                "cause": repr(e.__cause__)}

def builder():
    b = orv_sdk.SimulatorBuilder.from_yaml(config)
    b.add_factory(orv_sdk.implementations.uniswap_v3_native_factory())
    return b

# As at a terminal (a test runner may have started us with SIGINT ignored).
signal.signal(signal.SIGINT, signal.default_int_handler)
out = {}
"""


def interrupt_when_waiting(child, url, marker):
    """SIGINT to the child as soon as the service holds a request and, when `marker` is given, the
    child has said that the call to interrupt began (a request held before that call, a fetch the
    build started and the run waits for, waits for it)."""
    deadline = time.monotonic() + 15
    while time.monotonic() < deadline and child.poll() is None:
        held = json.load(urllib.request.urlopen(url + "/stall-on/held", timeout=10))["held"]
        if held >= 1 and (marker is None or marker.exists()):
            if marker is not None:
                time.sleep(0.2)
            child.send_signal(signal.SIGINT)
            return
        time.sleep(0.01)


def run_child(body, url, tmp_path, interrupt=True, marked=False):
    settings = tmp_path / "settings.toml"
    settings.write_text(f'[proxy]\nurl = "{url}/stall-on"\nstall-timeout = 0\n')
    cache = tmp_path / "cache"
    cache.mkdir()
    marker = tmp_path / "calling"
    env = {k: v for k, v in os.environ.items() if not k.startswith("LEDRA_")}
    env.update(PYTHONPATH=MODULE_DIR, LEDRA_CONFIG=str(settings), LEDRA_CACHE_DIR=str(cache),
               LEDRA_CACHE_ACTION="Cache", LEDRA_CACHE_FORMAT="JSON", ORV_TEST_CALLING=str(marker))
    script = PRELUDE + textwrap.dedent(body) + "\nprint(json.dumps(out))\n"
    child = subprocess.Popen([sys.executable, "-c", script, url, CONFIG], stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True, env=env)
    try:
        if interrupt:
            interrupt_when_waiting(child, url, marker if marked else None)
        stdout, stderr = child.communicate(timeout=20)
    finally:
        child.kill()
    assert child.returncode == 0, stderr[-4000:]
    return json.loads(stdout.splitlines()[-1])


def cache_entries(folder):
    """The query name of every entry in the cache folder, each checked whole: its header's size is
    the size of its payload, which reads as JSON. Temporary files of a write are refused."""
    names = []
    for path in sorted(folder.iterdir()):
        assert not path.name.startswith("."), f"a write left {path.name}"
        call, sizes, data, payload = path.read_bytes().split(b"\n", 3)
        assert data == b"__DATA(JSON)__" and sizes.startswith(b"count=0, size="), path.name
        assert int(sizes.split(b"size=")[1]) == len(payload), path.name
        json.loads(payload)
        names.append(call.split(b"(")[0].decode())
    return names


def interrupted_alone(outcome):
    """Nothing but KeyboardInterrupt: no library error raised before it (its context) or around it."""
    return (outcome["raised"], outcome["context"], outcome["cause"]) == ("KeyboardInterrupt", "None", "None")


# The waits of a build, one per row: the root field the service holds, and the query it serves.
@pytest.mark.parametrize("field, query", [
    ("blocksFromInterval", "blocks_from_interval"),                           # the clock's block list
    ("uniswapV3TokenPairPools", "uniswap_v3_token_pair_pools"),               # the historical spot's pool
    ("uniswapV3PoolSlot0Data", "uniswap_v3_pool_slot0_data"),                 # pool set-up, with the block's time
    ("uniswapV3PoolLiquidityPositions", "uniswap_v3_pool_liquidity_positions"),  # pool set-up
    ("uniswapV3PoolCalls", "uniswap_v3_pool_calls"),                          # the history's first chunk
    ("tokenInfo", "token_info"),                                              # the agent's token metadata
])
def test_ctrl_c_ends_each_wait_of_a_build(tmp_path, field, query):
    with graphql_service() as url:
        out = run_child(f"""
            stall({field!r})
            b = builder()
            out["first"] = outcome(b.build)
            out["dropped"] = dropped()
            out["cache_after_interrupt"] = sorted(os.listdir(os.environ["LEDRA_CACHE_DIR"]))
            stall("")
            out["second"] = sorted(b.build().run_to_dict())
        """, url, tmp_path)
    assert interrupted_alone(out["first"]), out["first"]
    assert out["dropped"] == 1
    assert not any(name.startswith(query + "-") for name in out["cache_after_interrupt"])
    # The second build ran through, and every query it made left its entry beside the others.
    assert "common.market_spot:{pair=\"WETH/USDC\"}" in out["second"]
    entries = cache_entries(tmp_path / "cache")
    assert query in entries and "uniswap_v3_pool_calls" in entries


def test_ctrl_c_ends_a_run_waiting_for_spot_rates_and_the_run_goes_on_afterwards(tmp_path):
    # The rates are fetched in the background from the build on; the run's first block waits for
    # them. An interrupted run keeps that fetch and takes it up when asked again.
    with graphql_service() as url:
        out = run_child("""
            stall("uniswapV3PoolExchangeRate")
            s = builder().build()
            calling()
            out["first"] = outcome(lambda: next(s))
            stall("")
            out["resumed"] = s.run_to_dict()
            out["fresh"] = builder().build().run_to_dict()
        """, url, tmp_path, marked=True)
    assert interrupted_alone(out["first"]), out["first"]
    assert out["resumed"] == out["fresh"]
    assert out["fresh"]["common.market_spot:{pair=\"WETH/USDC\"}"]["values"]
    cache_entries(tmp_path / "cache")


def test_ctrl_c_gives_up_the_exchange_of_a_provider_call(tmp_path):
    with graphql_service() as url:
        out = run_child("""
            p = ledra.LedraDataProvider()
            stall("uniswapV3PoolInfo")
            out["first"] = outcome(lambda: p.uniswap_v3_pool_info("0x88e6a0c2ddd26feeb64f039a2c41296fcb3f5640"))
            out["dropped"] = dropped()
            stall("")
            out["second"] = p.uniswap_v3_pool_info("0x88e6a0c2ddd26feeb64f039a2c41296fcb3f5640").token0_symbol
        """, url, tmp_path)
    assert interrupted_alone(out["first"]), out["first"]
    assert (out["dropped"], out["second"]) == (1, "USDC")
    assert cache_entries(tmp_path / "cache") == ["uniswap_v3_pool_info"]
