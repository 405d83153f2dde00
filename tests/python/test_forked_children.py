"""A child forked by multiprocessing works as a new process would.

`fork` is multiprocessing's default start method on Linux up to Python 3.13: a user who spreads
queries or backtests over a `multiprocessing.Pool()` forks a process that has made providers,
built simulators, and may be inside a call on another thread. The forked children must run their
queries, builds and runs and get what the parent gets, never wait for threads of the parent that
they do not have.

Each test runs a script in a process of its own (the market-data settings are read once per
process), which forks its children through multiprocessing's "fork" context. Every wait for a
child is bounded, so that a child that hangs fails the test rather than the run; speed is not
tested. Python 3.12 and later warn (DeprecationWarning) on a fork while threads run, as they
do here on purpose: the scripts silence that warning alone.
"""

import json
import os
import subprocess
import sys
import textwrap

import pytest

from examples_support import ROOT, readme_replay_variables
from provider_sql_fixture import create_univ3_tables
from provider_support import MODULE_DIR, graphql_service, mariadb, settings
from test_simulator_interrupt import CONFIG as HISTORICAL_BACKTEST

# What every script starts with: the module, the fork context, the service's controls (BASE is the
# test service's address, when the test runs one) and a build of a configuration.
PRELUDE = r'''
import json, multiprocessing, sys, threading, time, urllib.request, warnings
sys.path.insert(0, sys.argv[1])
import orv_sdk
from orv_sdk import ledra
B = ledra.BlockNumberOrTimestamp
BASE = sys.argv[2]
POOL = "0x88e6a0c2ddd26feeb64f039a2c41296fcb3f5640"
LIMIT = 60  # seconds a child's task may take before it counts as hung
warnings.filterwarnings("ignore", message=r".*use of fork\(\) may lead to deadlocks", category=DeprecationWarning)
FORK = multiprocessing.get_context("fork")

def service(path):
    return json.load(urllib.request.urlopen(BASE + path, timeout=10))

def stall(fields):
    service("/stall-on?fields=" + fields)

def held(n):
    """Waits until the service holds n requests (at most 15 s)."""
    deadline = time.monotonic() + 15
    while service("/stall-on/held")["held"] < n and time.monotonic() < deadline:
        time.sleep(0.01)

def build(text):
    builder = orv_sdk.SimulatorBuilder.from_yaml(text)
    builder.add_factory(orv_sdk.implementations.uniswap_v3_native_factory())
    return builder.build()

def metrics(simulator):
    return json.dumps(simulator.run_to_dict(), sort_keys=True)  # NaN as text: equal when both are
'''


def run_script(body, env, base=""):
    """Runs PRELUDE and `body` in a new process (in the repository's root, with the LEDRA_
    variables of `env` alone) and gives the JSON its last line prints."""
    full = {k: v for k, v in os.environ.items() if not k.startswith("LEDRA_")}
    full.update(env)
    script = PRELUDE + textwrap.dedent(body)
    done = subprocess.run([sys.executable, "-c", script, MODULE_DIR, base], cwd=ROOT, env=full,
                          capture_output=True, text=True, timeout=240)
    assert done.returncode == 0, done.stderr[-4000:]
    return json.loads(done.stdout.splitlines()[-1])


def example(name):
    return (ROOT / "examples" / name).read_text()


# What a parent does before it forks four children, each of which then does the same task twice.
# The parent makes a provider (or builds a simulator) and runs the task first, unless the row says
# it makes the provider alone: its threads or its runtime are then there already at the fork.
FORKED_TASKS = {
    "a pool-calls query": ("live", "p = ledra.LedraDataProvider()",
                           "repr(p.uniswap_v3_pool_calls(POOL, B.block_number(1)).move_as_dict())", True),
    "a query of a provider that made no call": ("live", "p = ledra.LedraDataProvider()",
                                                "repr(p.uniswap_v3_pool_info(POOL))", False),
    "a query answered from the cache": (
        "replay", "p = ledra.LedraDataProvider()",
        "repr(p.uniswap_v3_pool_calls(POOL, B.block_number(17000000), B.block_number(17000300)).move_as_dict())",
        True),
    "the random-pool simulation": ("replay", "", "metrics(build(open('examples/random_pool.yaml').read()))", True),
    "the backtest example": ("replay", "", "metrics(build(open('examples/backtest_weth_usdc.yaml').read()))", True),
}


@pytest.mark.parametrize("name", FORKED_TASKS)
def test_forked_children_get_what_their_parent_gets(tmp_path, name):
    source, setup, task, parent_first = FORKED_TASKS[name]
    body = f"""
        {setup}
        def task(_):
            return {task}
        before = task(0) if {parent_first} else None
        with FORK.Pool(4) as pool:
            children = pool.map_async(task, range(8)).get(timeout=LIMIT)
        print(json.dumps({{"parent": before if before is not None else task(0), "children": children}}))
    """
    if source == "replay":
        out = run_script(body, readme_replay_variables())
    else:
        with graphql_service() as url:
            out = run_script(body, {"LEDRA_CONFIG": str(settings(tmp_path / "settings.toml", url=url + "/graphql"))})
    assert out["children"] == [out["parent"]] * 8


def test_a_child_forked_while_another_thread_is_inside_a_query_runs_its_own(tmp_path):
    # The service holds every token query: a thread of the parent waits inside one when the pool
    # forks. A child then queries another method, then the held one, which is held beside the
    # parent's until both are let through.
    body = """
        p = ledra.LedraDataProvider()
        def other(_):
            return repr(p.uniswap_v3_pool_info(POOL))
        def same(_):
            return repr(p.token_info("Ethereum", "USDC"))
        # Two queries at once first: the provider's pool then has two workers, one of which is
        # idle while the held query below runs (a child's first query was handed to it).
        stall("tokenInfo")
        earlier = [threading.Thread(target=same, args=(0,)) for _ in range(2)]
        for t in earlier:
            t.start()
        held(2)
        stall("")
        for t in earlier:
            t.join(LIMIT)
        stall("tokenInfo")
        inside = {}
        thread = threading.Thread(target=lambda: inside.update(value=same(0)))
        thread.start()
        held(1)
        with FORK.Pool(1) as pool:
            child_other = pool.apply_async(other, (0,)).get(timeout=LIMIT)
            child_same = pool.apply_async(same, (0,))
            held(2)
            stall("")
            child_same = child_same.get(timeout=LIMIT)
        thread.join(LIMIT)
        print(json.dumps({"other": [child_other, other(0)], "same": [child_same, inside.get("value")]}))
    """
    with graphql_service() as url:
        config = settings(tmp_path / "settings.toml", url=url + "/stall-on")
        out = run_script(body, {"LEDRA_CONFIG": str(config)}, url)
    assert out["other"][0] == out["other"][1]
    assert out["same"][0] == out["same"][1] and "USDC" in out["same"][0]


def test_a_child_runs_a_simulator_whose_market_data_the_parent_was_fetching(tmp_path):
    # A backtest's build starts fetching the spot rates in the background; the service holds that
    # fetch while the parent forks. The child runs the parent's simulator: the fetch it inherited
    # was the parent's worker's, so it fetches the rates itself.
    body = f"""
        CONFIG = {HISTORICAL_BACKTEST!r}
        stall("uniswapV3PoolExchangeRate")
        simulator = build(CONFIG)
        def run_inherited(_):
            return metrics(simulator)
        held(1)
        with FORK.Pool(1) as pool:
            child = pool.apply_async(run_inherited, (0,))
            held(2)
            stall("")
            child = child.get(timeout=LIMIT)
        print(json.dumps({{"child": child, "parent": metrics(simulator), "fresh": metrics(build(CONFIG))}}))
    """
    with graphql_service() as url:
        config = settings(tmp_path / "settings.toml", url=url + "/stall-on")
        out = run_script(body, {"LEDRA_CONFIG": str(config)}, url)
    assert out["child"] == out["parent"] == out["fresh"]
    assert '"common.market_spot:{pair=\\"WETH/USDC\\"}"' in out["fresh"]


def test_a_child_forked_while_another_thread_waits_on_the_database_uses_a_connection_of_its_own(tmp_path):
    # The database holds the pools' table locked: a thread of the parent waits inside a query on
    # a connection of its own when the pool forks. The child's query must neither speak on that
    # connection nor end it (the parent's query goes on, and its session with it): it opens its
    # own, which waits beside the parent's until the table is let go.
    fields = mariadb()
    create_univ3_tables(fields)
    body = """
        import os, pymysql
        fields = json.loads(os.environ["ORV_TEST_FIELDS"])
        def connect():
            return pymysql.connect(host=fields["host"], port=fields["port"], user=fields["user"],
                                   password=fields["password"], database=fields["database"], autocommit=True)
        lock, watch = connect(), connect()
        def waiting(n):
            # Waits until n queries wait for the locked table (at most 15 s).
            deadline = time.monotonic() + 15
            while time.monotonic() < deadline:
                with watch.cursor() as c:
                    c.execute("SELECT COUNT(*) FROM information_schema.processlist "
                              "WHERE state LIKE 'Waiting for table%' AND info LIKE '%ethereum_uniswapv3_1.pools%'")
                    if c.fetchone()[0] >= n:
                        return
                time.sleep(0.01)
        p = ledra.LedraDataProvider()
        def info(_):
            return repr(p.uniswap_v3_pool_info(POOL))
        def hold_table():
            with lock.cursor() as c:
                c.execute("LOCK TABLES ethereum_uniswapv3_1.pools WRITE")
        def let_go():
            with lock.cursor() as c:
                c.execute("UNLOCK TABLES")
        # Two queries at once first: the provider's pool then has two workers, one of which is
        # idle while the held query below runs (a child's first query was handed to it).
        hold_table()
        earlier = [threading.Thread(target=info, args=(0,)) for _ in range(2)]
        for t in earlier:
            t.start()
        waiting(2)
        let_go()
        for t in earlier:
            t.join(LIMIT)
        hold_table()
        inside = {}
        thread = threading.Thread(target=lambda: inside.update(value=info(0)))
        thread.start()
        waiting(1)
        with FORK.Pool(1) as pool:
            child = pool.apply_async(info, (0,))
            waiting(2)
            let_go()
            child = child.get(timeout=LIMIT)
        thread.join(LIMIT)
        print(json.dumps({"child": child, "parent": inside.get("value"), "again": info(0)}))
    """
    config = settings(tmp_path / "sql.toml", starrocks=fields)
    out = run_script(body, {"LEDRA_CONFIG": str(config), "ORV_TEST_FIELDS": json.dumps(fields)})
    assert out["child"] == out["parent"] == out["again"]
    assert "UniswapV3PoolInfo(" in out["parent"]
