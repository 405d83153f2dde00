"""Helpers of the LedraDataProvider tests.

The provider's market-data source is made once per process by the first provider (its settings
file and the cache variables then stay for the process), so the tests drive providers in child
processes: `Child(env)` is one such process, in which each `child(code)` runs a snippet and
returns the value of its last line (or raises `ChildError` with the exception's class name and
message). The snippets see `ledra`, `B` (BlockNumberOrTimestamp), `datetime`, `UTC`, `Decimal`
and a provider `p` made on first use of the name from LEDRA_CONFIG.

`Caller(folder, name, config)` is such a child with the call log (LEDRA_LOG) it writes, whose
`fail()` makes a token_info call that fails and gives its exception's class and texts and the
call log's line for it.

`graphql_service(rows)` runs the test GraphQL service over a rows file (`set_echo` sets what its
/echo route quotes); `mysql_echo_service()` runs a MySQL-protocol stand-in whose errors quote a
text the test sets; `settings(...)` writes a settings file; `mariadb()` gives the MySQL-protocol
test server's settings (skips without it).
"""
import contextlib
import fcntl
import json
import os
import pathlib
import subprocess
import sys
import textwrap
import urllib.parse
import urllib.request

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
MODULE_DIR = os.environ.get("ORV_SDK_MODULE_DIR", str(ROOT / "build" / "release" / "python"))
SERVER = ROOT / "tests" / "servers" / "graphql_server.py"
MYSQL_ECHO_SERVER = ROOT / "tests" / "servers" / "mysql_echo_server.py"
MARKET_ROWS = ROOT / "tests" / "fixtures" / "ledra" / "market_rows.json"

# A backtest over two blocks of the test service's market data (one spot and the pool it replays):
# its build asks the service for that data first.
BACKTEST_CONFIG = """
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
agents:
  - name: holder
    wallet:
      WETH: 1
      USDC: 2000
backtest_environment:
  token_addresses:
    WETH: "0xc02aaa39b223fe8d0a0e5c4f27ead9083c756cc2"
    USDC: "0xa0b86991c6218b36c1d19d4a2e9eb0ce3606eb48"
  protocols_to_replay:
    uniswap_v3:
      pools:
        - pool_name: univ3_usdc_weth_005
          address: "0x88e6a0c2ddd26feeb64f039a2c41296fcb3f5640"
"""

# The queries whose memory the reply memory test and bench take, as source text for their child
# processes (which import `ledra` and `sys` and make a provider `p`): `CALLS` by name, token_info
# and the queries of calls with their result moved into a dict, and `objects_size`, what a
# result holds.
MEMORY_QUERIES = r'''
B = ledra.BlockNumberOrTimestamp
CALLS = {
    "token": lambda: p.token_info("Ethereum", "USDC"),
    "pool-calls": lambda: p.uniswap_v3_pool_calls("0x88e6a0c2ddd26feeb64f039a2c41296fcb3f5640",
                                                  B.block_number(1)).move_as_dict(),
    "market-calls": lambda: p.compound_v2_market_calls(["0x5d3a536e4d6dbd6114cc1ead35777bab948e3643"],
                                                       B.block_number(1)).move_as_dict(),
    "all-tokens": lambda: p.all_token_info("Ethereum").move_as_dict(),
}

def objects_size(o, seen):
    """The bytes of `o` and of every object it reaches, each counted once, as the allocator
    hands them out (in steps of 16 bytes: a float takes 32)."""
    if id(o) in seen:
        return 0
    seen.add(id(o))
    n = (sys.getsizeof(o) + 15) // 16 * 16
    if isinstance(o, dict):
        n += sum(objects_size(k, seen) + objects_size(v, seen) for k, v in o.items())
    elif isinstance(o, list):
        n += sum(objects_size(x, seen) for x in o)
    return n
'''

CHILD = r'''
import ast, datetime, decimal, json, sys, traceback
sys.path.insert(0, sys.argv[1])
from orv_sdk import ledra
import orv_sdk
B = ledra.BlockNumberOrTimestamp
UTC = datetime.timezone.utc
Decimal = decimal.Decimal

class Names(dict):
    def __missing__(self, key):
        if key == "p":
            self["p"] = ledra.LedraDataProvider()
            return self["p"]
        raise KeyError(key)

names = Names(ledra=ledra, orv_sdk=orv_sdk, B=B, datetime=datetime, UTC=UTC, Decimal=Decimal, json=json)
names["__builtins__"] = __builtins__
for line in sys.stdin:
    code = json.loads(line)
    try:
        tree = ast.parse(code)
        last = tree.body.pop() if tree.body and isinstance(tree.body[-1], ast.Expr) else None
        exec(compile(tree, "<snippet>", "exec"), names)
        value = eval(compile(ast.Expression(last.value), "<snippet>", "eval"), names) if last else None
        reply = {"value": repr(value)}
    except BaseException as e:
        reply = {"error": [type(e).__name__, str(e)], "trace": traceback.format_exc()}
    print(json.dumps(reply), flush=True)
'''


class ChildError(Exception):
    def __init__(self, kind, message):
        super().__init__(f"{kind}: {message}")
        self.kind = kind
        self.message = message


class Child:
    """A Python process that runs snippets; values come back through repr()."""

    def __init__(self, env=None, config=None):
        full = {k: v for k, v in os.environ.items() if not k.startswith("LEDRA_")}
        full.update(env or {})
        if config is not None:
            full["LEDRA_CONFIG"] = str(config)
        self.process = subprocess.Popen([sys.executable, "-c", CHILD, MODULE_DIR], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, text=True, env=full)

    def __call__(self, code):
        self.process.stdin.write(json.dumps(textwrap.dedent(code)) + "\n")
        self.process.stdin.flush()
        line = self.process.stdout.readline()
        if not line:
            raise RuntimeError("the child process ended")
        reply = json.loads(line)
        if "error" in reply:
            raise ChildError(*reply["error"])
        try:
            return eval(reply["value"], {"datetime": __import__("datetime"), "Decimal": __import__("decimal").Decimal,
                                         "nan": float("nan"), "inf": float("inf")})
        except (SyntaxError, NameError):
            return reply["value"]  # an object without an evaluable repr: its repr

    def error(self, code):
        """The (class name, message) that the snippet raises."""
        with pytest.raises(ChildError) as caught:
            self(code)
        return caught.value.kind, caught.value.message

    def close(self):
        if self.process.poll() is None:
            self.process.stdin.close()
            self.process.wait(timeout=30)
        # Its output is closed here rather than when the object goes: a child held in a reference
        # cycle (by an exception a test keeps) goes at some later collection, whose warning of an
        # unclosed file would fall in another test.
        self.process.stdout.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


# The class of the exception a call raises, and every text it shows: its message, its notes and
# those of its causes.
FAILURE = """
def failure(call):
    try:
        call()
    except Exception as e:
        texts, seen = [], e
        while seen is not None:
            texts += [str(seen)] + [str(n) for n in getattr(seen, "__notes__", [])]
            seen = seen.__cause__ or seen.__context__
        return type(e).__name__, texts
failure(lambda: p.token_info('Ethereum', 'USDC'))
"""


class Caller:
    """A child process with a provider over one settings file, and the call log it writes."""

    def __init__(self, folder, name, config):
        self.log = pathlib.Path(folder) / f"{name}.log"
        self.log.touch()
        self.child = Child({"LEDRA_LOG": str(self.log)}, config=config)

    def fail(self):
        """The exception of a call that fails (its class and texts), and the line the call log
        got for it (as bytes)."""
        before = self.log.stat().st_size
        outcome = self.child(FAILURE)
        assert outcome is not None, "the call did not fail"
        with self.log.open("rb") as f:
            f.seek(before)
            line = f.read()
        return outcome[0], outcome[1], line


@contextlib.contextmanager
def graphql_service(rows=None, tmp_path=None):
    """The test GraphQL service on a free port, over `rows` (a dict of query name to rows, merged
    over the default rows) when given; yields its base URL."""
    args = [sys.executable, str(SERVER)]
    if rows is not None:
        data = json.loads(MARKET_ROWS.read_text())
        data.update(rows)
        path = pathlib.Path(tmp_path) / "rows.json"
        path.write_text(json.dumps(data))
        args.append(str(path))
    server = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    try:
        port = int(server.stdout.readline().split()[1])
        yield f"http://127.0.0.1:{port}"
    finally:
        server.stdin.close()
        server.wait(timeout=30)


def set_echo(base, where, text):
    """What the service's POST /echo answers from now on: `text` quoted where `where` says."""
    urllib.request.urlopen(f"{base}/echo-mode?" + urllib.parse.urlencode({"where": where, "text": text})).read()


class MysqlEcho:
    """The MySQL-protocol stand-in (tests/servers/mysql_echo_server.py) on a free port."""

    def __init__(self):
        self.process = subprocess.Popen([sys.executable, str(MYSQL_ECHO_SERVER)], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, text=True, encoding="utf-8")
        self.port = int(self.process.stdout.readline().split()[1])

    def set(self, where, text):
        """Connections from now on get an error quoting `text`: "greeting" or "query" (see the server)."""
        self.process.stdin.write(json.dumps({"where": where, "text": text}) + "\n")
        self.process.stdin.flush()
        assert self.process.stdout.readline().strip() == "ok"

    def close(self):
        self.process.stdin.close()
        self.process.wait(timeout=30)


@contextlib.contextmanager
def mysql_echo_service():
    server = MysqlEcho()
    try:
        yield server
    finally:
        server.close()


def settings(path, url=None, api_key=None, starrocks=None):
    """A settings file: the proxy `url`, or a `starrocks` connection (a dict of its fields)."""
    path = pathlib.Path(path)
    if url is not None:
        text = f"[proxy]\nurl = {toml_value(url)}\n" + (f"api-key = {toml_value(api_key)}\n" if api_key else "")
    else:
        fields = "".join(f"{k} = {toml_value(v)}\n" for k, v in starrocks.items())
        text = "[connection.starrocks]\n" + fields
    path.write_text(text, encoding="utf-8")
    return path


def toml_value(v):
    """A number, or a text as a TOML basic string: JSON's escapes, with the characters past ASCII
    as they are (TOML takes no \\u escape of a surrogate, which JSON writes for those past the
    Basic Multilingual Plane)."""
    return json.dumps(v, ensure_ascii=False)


# The lock file of the test servers' folder while this process holds it.
_held_databases = None


def hold_databases():
    """Holds the test database servers for this test alone, until it ends (release_databases,
    called after every test): the servers are one for the whole run, and the tests that use them
    lay out tables of their own there, so a test that uses them waits for one in another process
    (another pytest worker, or a C++ test) to end."""
    global _held_databases
    folder = os.environ.get("ORV_TEST_SERVERS_DIR")
    if _held_databases is None and folder:
        _held_databases = open(os.path.join(folder, "databases.lock"), "a")
        fcntl.flock(_held_databases, fcntl.LOCK_EX)


def release_databases():
    global _held_databases
    if _held_databases is not None:
        _held_databases.close()  # closing it lets the lock go
        _held_databases = None


def mariadb():
    """The MySQL-protocol test server as connection fields; skips the test when it is not running."""
    if "ORV_TEST_MY_PORT" not in os.environ:
        pytest.skip("the test database servers are not running (make test starts them)")
    hold_databases()
    return {"host": os.environ.get("ORV_TEST_MY_HOST", "127.0.0.1"), "port": int(os.environ["ORV_TEST_MY_PORT"]),
            "user": os.environ["ORV_TEST_MY_USER"], "password": os.environ["ORV_TEST_MY_PASSWORD"],
            "database": os.environ["ORV_TEST_MY_DATABASE"]}


def cache_files(directory):
    """{call text: (format, payload bytes)} of the cache files in a directory."""
    out = {}
    for f in pathlib.Path(directory).iterdir():
        if f.name.startswith(".") or ".mismatch_" in f.name:
            continue
        data = f.read_bytes()
        call, _size, fmt, payload = data.split(b"\n", 3)
        out[call.decode()] = (fmt.decode(), payload)
    return out


def write_cache_payload(path, payload, fmt="MessagePack"):
    """Replaces the payload of a cache file, keeping its call line."""
    path = pathlib.Path(path)
    call = path.read_bytes().split(b"\n", 1)[0]
    path.write_bytes(call + b"\n" + f"count=0, size={len(payload)}\n__DATA({fmt})__\n".encode() + payload)
