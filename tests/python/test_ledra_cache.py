"""The query-result cache from Python: cache file names equal CPython's own hash of the argument
text (SipHash-1-3 with zero keys under PYTHONHASHSEED=0), file bodies equal what Python's json and
msgpack write for the same rows, record then replay without the data source, verification with
its mismatch files, and the call log and the cache's events as a user sees them."""

import json
import os
import re
import subprocess
import sys

import msgpack
import pytest

from orv_sdk import test_common
from test_ledra_rows import ROWS, positional
from test_module import run_python

VARIABLES = ("LEDRA_LOG", "LEDRA_LOG_OPTIONS", "LEDRA_CACHE_DIR", "LEDRA_CACHE_FORMAT", "LEDRA_CACHE_ACTION",
             "LEDRA_CORRELATION_ID")


@pytest.fixture
def env(monkeypatch, tmp_path):
    """The cache variables, cleared, with a cache directory; returns a setter."""
    for name in VARIABLES:
        monkeypatch.delenv(name, raising=False)
    cache = tmp_path / "cache"
    cache.mkdir()
    monkeypatch.setenv("LEDRA_CACHE_DIR", str(cache))

    def set_env(**values):
        for name, value in values.items():
            monkeypatch.setenv("LEDRA_" + name.upper(), value)
        return cache
    return set_env


def python_hashes(texts):
    """CPython's hash() of each text's UTF-8 bytes and 0xFF, as unsigned 64-bit numbers."""
    code = "import json, sys\nfor t in json.load(sys.stdin): print(hash(t.encode() + b'\\xff') & (2**64 - 1))"
    out = subprocess.run([sys.executable, "-c", code], input=json.dumps(texts), capture_output=True, text=True,
                         env={**os.environ, "PYTHONHASHSEED": "0"}, check=True)
    return [int(line) for line in out.stdout.split()]


OFFLINE = object()


def cached(query, args, rows=OFFLINE, error="Failed to send request"):
    """(result or None, error or None, whether the query ran); without rows the query fails."""
    reply = None if rows is OFFLINE else json.dumps(rows)
    result, failure, ran = test_common._ledra_cached_call(query, args, reply, error)
    return (None if result is None else json.loads(result)), failure, ran


ARGUMENTS = [
    "",
    "blockchain = Ethereum",
    "blockchain = Ethereum, descriptor = 0xa0b86991c6218b36c1d19d4a2e9eb0ce3606eb48",
    "contract = Asset { address: 0x88e6a0c2ddd26feeb64f039a2c41296fcb3f5640 }, begin = BlockNumber(1), end = None",
    "a\nb\r\nc",
    "descriptor = Ünïcödé €",
    "x" * 7, "x" * 8, "x" * 9, "x" * 1000,
]


def test_file_names_are_cpython_hashes_of_the_arguments(env):
    cache = env()
    assert python_hashes(["blockchain = Ethereum", ""]) == [0x27A5F8116E9CD878, 0x30406EA523C53DEF]
    for args, h in zip(ARGUMENTS, python_hashes(ARGUMENTS)):
        before = set(os.listdir(cache))
        assert cached("all_token_info", args, [])[2]
        assert set(os.listdir(cache)) - before == {"all_token_info-%016X" % h}, args


@pytest.mark.parametrize("query", sorted(ROWS))
def test_file_bodies_are_what_python_writes(env, query):
    args = "blockchain = Ethereum"
    for fmt in ("JSON", "MessagePack"):
        cache = env(cache_format=fmt, cache_action="Write")
        result, failure, ran = cached(query, args, ROWS[query])
        assert failure is None and ran
        (name,) = os.listdir(cache)
        body = (cache / name).read_bytes()
        os.remove(cache / name)
        if fmt == "JSON":
            payload = json.dumps(result, indent=2, ensure_ascii=False).encode()
        else:
            payload = msgpack.packb(positional(result), use_bin_type=True)
        head = "%s(%s)\ncount=0, size=%d\n__DATA(%s)__\n" % (query, args, len(payload), fmt)
        assert body == head.encode() + payload


def test_absent_and_empty_results_are_cached_failures_are_not(env):
    cache = env(cache_format="JSON")
    assert cached("token_info", "descriptor = NOPE", error="no such token") == (None, "no such token", True)
    assert os.listdir(cache) == []
    for query, rows, payload in (("token_info", None, "null"), ("uniswap_v3_pool_exchange_rate", None, "null"),
                                 ("uniswap_v3_pool_exchange_rate", [], "[]")):
        assert cached(query, "a = %s" % payload, rows) == (rows, None, True)
        assert cached(query, "a = %s" % payload) == (rows, None, False)
        assert (cache / ("%s-%016X" % (query, python_hashes(["a = " + payload])[0]))).read_text().endswith(
            "size=%d\n__DATA(JSON)__\n%s" % (len(payload), payload))


@pytest.mark.parametrize("query", sorted(ROWS))
def test_record_then_replay_without_the_source(env, query):
    for fmt in ("JSON", "MessagePack"):
        env(cache_format=fmt, cache_action="Cache")
        recorded, failure, ran = cached(query, "n = " + fmt, ROWS[query])
        assert failure is None and ran
        # The source is gone: every reading action answers from the file, the query never runs.
        for action in ("Cache", "Read", "TryRead"):
            env(cache_action=action)
            assert cached(query, "n = " + fmt) == (recorded, None, False)


def test_verify_catches_a_changed_reply(env, tmp_path):
    log = tmp_path / "calls.log"
    cache = env(cache_format="MessagePack", log=str(log))
    rows = ROWS["blocks_from_interval"]
    args = "blockchain = Ethereum, begin = None"
    cached("blocks_from_interval", args, rows)
    env(cache_action="Verify")
    assert cached("blocks_from_interval", args, rows)[2]
    changed = [dict(rows[0], number=rows[0]["number"] + 1)] + rows[1:]
    result, failure, ran = cached("blocks_from_interval", args, changed)
    assert failure is None and ran
    assert result[0]["number"] == changed[0]["number"], "the fresh result is returned"

    name = "blocks_from_interval-%016X" % python_hashes([args])[0]
    lines = log.read_text().splitlines()
    assert [line.rsplit(" [", 1)[1].split(" ")[0] for line in lines][:2] == ["Write", "Read"]
    mismatch = re.search(r" \[Mismatch\(([0-9A-F]{8})\) (.*)\]$", lines[2])
    assert mismatch and mismatch.group(2) == str(cache / name)
    base = "%s.mismatch_%s" % (name, mismatch.group(1))
    assert sorted(os.listdir(cache)) == [name, base + ".call.json", base + ".ref.json"]
    call = "blocks_from_interval(%s)" % args
    recorded = json.loads(test_common._ledra_forms("blocks_from_interval", json.dumps(rows))[0])
    for suffix, value in ((".ref.json", recorded), (".call.json", result)):
        text = json.dumps(value, indent=2)
        assert (cache / (base + suffix)).read_text() == "%s\ncount=0, size=%d\n__DATA(JSON)__\n%s" % (
            call, len(text), text)


def test_call_log_lines(env, tmp_path):
    log = tmp_path / "calls.log"
    cache = env(log=str(log), log_options="precall", correlation_id="  run-7 ")
    cached("compound_v2_market_list", "", ROWS["compound_v2_market_list"])
    cached("compound_v2_market_list", "")
    env(cache_action="Read")
    cached("token_info", "descriptor = X")
    stamp = r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z"
    path = str(cache / ("compound_v2_market_list-%016X" % python_hashes([""])[0]))
    token_path = str(cache / ("token_info-%016X" % python_hashes(["descriptor = X"])[0]))
    expected = [
        r"\[run-7\] (%s): WILL CALL compound_v2_market_list\(\)" % stamp,
        r"\[run-7\] (%s): CALL compound_v2_market_list\(\) -> Success in \d+_ms \[Write %s\]" % (stamp, re.escape(path)),
        r"\[run-7\] %s: CALL compound_v2_market_list\(\) -> Success in \d+_ms \[Read %s\]" % (stamp, re.escape(path)),
        r"\[run-7\] %s: CALL token_info\(descriptor = X\) -> Failure\(Error reading cache file '%s': "
        r"No such file or directory \(os error 2\) token_info\(descriptor = X\)\) in \d+_ms \[Read %s\]"
        % (stamp, re.escape(token_path), re.escape(token_path)),
    ]
    lines = log.read_text().split("\n")
    assert lines[-1] == ""
    assert len(lines) == 5
    matches = [re.fullmatch(e, line) for e, line in zip(expected, lines)]
    assert all(matches), lines
    assert matches[0].group(1) == matches[1].group(1), "both lines of a call carry its start time"


CALL_WITH_EVENTS = """
import orv_sdk
from orv_sdk import test_common
orv_sdk.activate_log()
print(test_common._ledra_cached_call("all_token_info", "blockchain = Ethereum", "[]"))
"""


def test_events_through_the_log_subscriber(tmp_path):
    missing = tmp_path / "missing"
    result = run_python(CALL_WITH_EVENTS, NATIVE_LOG="vuruvid::cache_logger=debug", NO_COLOR="1",
                        LEDRA_CACHE_DIR=str(missing), LEDRA_CACHE_FORMAT="msgpack", LEDRA_LOG="",
                        LEDRA_CORRELATION_ID="c")
    assert result.returncode == 0, result.stderr
    path = str(missing / "all_token_info-27A5F8116E9CD878")
    # (level, target: message) of each line; the log line of an info event ends in its own line
    # feed, so an empty line follows it.
    events = [tuple(line.split(" ", 1)[1].lstrip().split(" ", 1)) for line in result.stdout.splitlines()[:-1] if line]
    assert events[0] == ("WARN", "vuruvid::cache_logger::settings: Invalid LEDRA cache format 'msgpack': "
                                 "Matching variant not found; fallback to MessagePack")
    assert events[1] == ("DEBUG", "vuruvid::cache_logger: CALL all_token_info(blockchain = Ethereum) -> " + path)
    assert events[2] == ("ERROR", "vuruvid::cache_logger: Error opening file for all_token_info(blockchain = Ethereum) "
                                  "in '%s': entity not found" % path)
    assert events[3][0] == "INFO"
    assert re.fullmatch(r"vuruvid::cache_logger: \[c\] \S+: CALL all_token_info\(blockchain = Ethereum\) -> Success "
                        r"in \d+_ms \[None %s\]" % re.escape(path), events[3][1])
    assert len(events) == 4
    assert result.stdout.splitlines()[-1] == "('[]', None, True)"
    assert not missing.exists()
