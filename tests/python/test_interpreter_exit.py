"""A script that ends while a thread of its own is inside the module exits as it would without the
module: with the script's status (sys.exit's, or 0 at the end of its main module) and nothing on
standard error.

At interpreter shutdown CPython ends every thread other than the finalising one that wants the
interpreter lock back. In each case a daemon thread of a child script is inside the module at
that moment: in a provider query, waiting with the lock released; in a build or a run waiting for
market data, with the lock held (the script's end waits for the data, which the test lets come a
moment later, and the build or run then goes on into its Python agents); in a run's Python
callback that calls back into the module; in Python code that the module runs itself while it
reads a callback's result (a property of a request that a generator returned; the objects of
that result must not be freed by the thread without the lock) or a call's argument (its
__index__). Every child keeps the interpreter finalising for a while (a module whose object's
__del__ sleeps when the modules are torn down), so that the thread asks for the lock back
meanwhile.

Speed is not tested here: the child's time limit only guards against a process that never ends.
"""

import contextlib
import json
import os
import subprocess
import sys
import textwrap
import time
import urllib.request

import pytest

from provider_support import MODULE_DIR, graphql_service

HERE = os.path.dirname(os.path.abspath(__file__))

# What every child starts with: the service's controls, a module whose teardown makes the
# interpreter's finalisation last, and a daemon thread starter.
PRELUDE = """
import json, os, sys, threading, time, types, urllib.request
import orv_sdk
from orv_sdk import ledra
base = sys.argv[1]

def service(path):
    return json.load(urllib.request.urlopen(base + path, timeout=10))

class SlowCleanup:
    # Dropped with its module when the finalising interpreter tears the modules down, after it
    # told the other threads to end; sleeping there lets them run into that end. What it calls is
    # bound beforehand: the modules' globals are cleared by then.
    def __del__(self, sleep=time.sleep):
        sleep(0.3)

sys.modules["_slow_cleanup"] = types.ModuleType("_slow_cleanup")
sys.modules["_slow_cleanup"].cleanup = SlowCleanup()
ready = threading.Event()

def in_thread(work):
    threading.Thread(target=work, daemon=True).start()
"""

# A backtest over two blocks of the test service's data, with the Python protocol and generator
# of bindings_support beside the replayed pool: a build or a run that waits for market data goes
# on into Python code once it comes.
BACKTEST = """
from bindings_support import Counter, Factory, Ticker
CONFIG = '''
version: "1.0.0"
common:
  block_number_start: 17000001
  block_number_end: 17000002
  numeraire: USDC
  block_step_metrics: 1
spot:
  spot_list:
    - name: WETH/USDC
      historical: {}
agents: []
backtest_environment:
  token_addresses:
    WETH: "0xc02aaa39b223fe8d0a0e5c4f27ead9083c756cc2"
    USDC: "0xa0b86991c6218b36c1d19d4a2e9eb0ce3606eb48"
  protocols_to_replay:
    counter_kind: {}
    uniswap_v3:
      pools:
        - pool_name: univ3_usdc_weth_005
          address: "0x88e6a0c2ddd26feeb64f039a2c41296fcb3f5640"
'''

def builder():
    b = orv_sdk.SimulatorBuilder.from_yaml(CONFIG)
    b.add_factory(orv_sdk.ProtocolFactoryAdapter(Factory([Counter()], [Ticker(every=1)])))
    b.add_factory(orv_sdk.implementations.uniswap_v3_native_factory())
    return b
"""

# A simulation of a month with the Python protocol and generator, on market data in memory.
SIMULATION = """
from bindings_support import MARKET_DATA, Counter, Factory, Ticker, build, config
orv_sdk.test_common._use_market_data(json.dumps(MARKET_DATA))
"""

# One row per situation: what the script sets up first, the thread's work (it sets `ready` once
# it is where the script is to end), the root field that the service holds (None: no service),
# and whether the test lets the held query go once the child waits for it (the lock held, the
# script's end waits for it too).
CASES = {
    "provider query waiting with the lock released": ("", """
        p = ledra.LedraDataProvider()
        in_thread(lambda: p.token_info("Ethereum", "USDC"))
        while service("/stall-on/held")["held"] < 1:
            time.sleep(0.01)
        """, "tokenInfo", False),
    "build waiting for market data": (BACKTEST, """
        def work():
            b = builder()
            ready.set()
            b.build()
        in_thread(work)
        ready.wait()
        """, "uniswapV3PoolCalls", True),
    "run waiting for market data": (BACKTEST, """
        def work():
            s = builder().build()
            ready.set()
            s.run()
        in_thread(work)
        ready.wait()
        """, "uniswapV3PoolExchangeRate", True),
    "Python callback of a run calling back into the module": (SIMULATION, """
        class Watching(Ticker):
            def next(self, clock, state, metrics):
                ready.set()
                for _ in range(20):
                    state.get_wallet(state.agent_name_to_addr("alice")).get_balance_of("WETH")
                return super().next(clock, state, metrics)
        alice = {"name": "alice", "wallet": {"WETH": 10, "USDC": 20000}}
        s = build(config({}, agents=[alice], seconds=30 * 86400), Factory([Counter()], [Watching(every=1)]))
        in_thread(s.run)
        ready.wait()
        """, None, False),
    "Python code reading a callback's result": (SIMULATION, """
        class LazyRequest:
            source, sender, order, payload = "ticker", "0x" + "11" * 20, 0, ("add", 1)
            @property
            def protocol(self):  # the thread stays here, letting others in
                ready.set()
                while True:
                    time.sleep(0.001)
        class Finalised:  # dropped with the result only by a thread that holds the lock
            def __del__(self, write=os.write):
                write(2, b"finalised by a thread without the lock")
        class Lazy(Ticker):
            def next(self, clock, state, metrics):
                return [LazyRequest(), Finalised()], clock.current_block() + 1
        s = build(config({}, seconds=30 * 86400), Factory([Counter()], [Lazy()]))
        in_thread(s.run)
        ready.wait()
        """, None, False),
    "argument's __index__ run by a call": ("", """
        class SlowIndex:
            def __index__(self):  # the thread stays here, letting others in
                ready.set()
                while True:
                    time.sleep(0.001)
        in_thread(lambda: ledra.BlockNumberOrTimestamp.block_number(SlowIndex()))
        ready.wait()
        """, None, False),
}

ENDINGS = [("sys.exit(3)", 3), ("", 0)]  # sys.exit, or the end of the main module


def run_child(setup, body, ending, url, field, release, tmp_path):
    settings = tmp_path / "settings.toml"
    settings.write_text(f'[proxy]\nurl = "{url}/stall-on"\nstall-timeout = 0\n' if url else "")
    cache = tmp_path / "cache"
    cache.mkdir()
    env = {k: v for k, v in os.environ.items() if not k.startswith("LEDRA_")}
    env.update(PYTHONPATH=os.pathsep.join([MODULE_DIR, HERE]), LEDRA_CONFIG=str(settings),
               LEDRA_CACHE_DIR=str(cache), LEDRA_CACHE_ACTION="Cache")
    if url:
        urllib.request.urlopen(f"{url}/stall-on?fields={field}", timeout=10).read()
    script = PRELUDE + setup + textwrap.dedent(body) + ending + "\n"
    child = subprocess.Popen([sys.executable, "-c", script, url or ""], stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True, env=env)
    try:
        if release:
            # The child's threads cannot answer while its thread waits holding the lock: the
            # service tells when the query came, and the script has reached its end a moment later.
            deadline = time.monotonic() + 15
            while child.poll() is None and time.monotonic() < deadline:
                if json.load(urllib.request.urlopen(f"{url}/stall-on/held", timeout=10))["held"] >= 1:
                    time.sleep(0.5)
                    break
                time.sleep(0.01)
            urllib.request.urlopen(f"{url}/stall-on?fields=", timeout=10).read()
        _, stderr = child.communicate(timeout=30)
    finally:
        child.kill()
    return child.returncode, stderr


@pytest.mark.parametrize("ending, status", ENDINGS, ids=["sys.exit(3)", "end of module"])
@pytest.mark.parametrize("case", CASES)
def test_a_script_ends_with_its_status_whatever_its_threads_do_in_the_module(tmp_path, case, ending, status):
    setup, body, field, release = CASES[case]
    with graphql_service() if field else contextlib.nullcontext() as url:
        returncode, stderr = run_child(setup, body, ending, url, field, release, tmp_path)
    assert (returncode, stderr) == (status, ""), stderr[-4000:]
