#!/usr/bin/env python3
r"""Time of a token_info call that fails on a hostile reply, with two API keys side by side: one a
reply cannot mimic cheaply (32 letters and digits) and one whose first 16 bytes are backslashes,
which a reply full of backslashes, escapes or the key's own first bytes can seem to begin over
and over. How long a failing call takes must not depend on which key the settings hold.

Each call runs in a fresh child process (so that one that runs past --timeout can be stopped and
reported, not waited for) against the test service's /shaped route (tests/servers/graphql_server.py),
with the call log on (LEDRA_LOG), which gets a line for the failure as the exception does. Only
the call is timed, not the child's start-up. The cap (max-reply-bytes) is set well above the
replies, so that each is read and fails for what it holds.

Replies, each of the --sizes as sent:
  GraphQL error      a GraphQL error whose message is the fill over and over
  mistyped field     the token's decimals, a string of the fill where a number belongs
  not JSON           a plain body of the fill
  not JSON, http://  the same after a leading "http://"
Fills (in a JSON string, the text the string holds; the service writes JSON's escapes):
  x                  a reference no key form begins with
  \                  backslashes
  %                  percent signs (the start of a percent-encoded byte)
  &#                 the start of an HTML character reference
  \u                 the start of a JSON \u escape
  key[0]             the key's first character
  key[:11]+!         the key's first 11 bytes, then a byte that ends any match

  .venv/bin/python bench/ledra/failing_call_time.py --module-dir build/release/python \
      [--sizes 1,16,64] [--timeout 60] [--replies error,field] [--fills '\,%']

Not part of `make bench`: before the fix some calls take minutes (use --timeout).

Measured before the fix, at --sizes 1 --timeout 60 (seconds per call; "> 60": stopped at the
timeout; ratio: the backslash key's time over the alphanumeric key's; for the backslash key,
key[0] is the backslash fill again):

  reply              fill        MiB  alphanumeric key  16 backslashes + 16    ratio
  GraphQL error      x             1             0.011                0.014      1.2
  GraphQL error      \             1             0.018                 > 60 > 3295.7
  GraphQL error      %             1             0.042                0.027      0.6
  GraphQL error      &#            1             0.022                0.021      0.9
  GraphQL error      \u            1             0.020                0.023      1.1
  GraphQL error      key[0]        1             0.046                 > 60 > 1294.5
  GraphQL error      key[:11]+!    1             0.031                0.326     10.6
  mistyped field     x             1             0.030                0.030      1.0
  mistyped field     \             1             0.073                 > 60  > 818.2
  mistyped field     %             1             0.076                0.059      0.8
  mistyped field     &#            1             0.046                0.060      1.3
  mistyped field     \u            1             0.078                0.104      1.3
  mistyped field     key[0]        1             0.090                 > 60  > 664.7
  mistyped field     key[:11]+!    1             0.077                1.268     16.5
  not JSON           x             1             0.005                0.004      0.9
  not JSON           \             1             0.004                 > 60 > 13430.7
  not JSON           %             1             0.005                0.005      1.0
  not JSON           &#            1             0.005                0.005      0.9
  not JSON           \u            1             0.005                0.005      1.0
  not JSON           key[0]        1             0.005                 > 60 > 11454.1
  not JSON           key[:11]+!    1             0.006                0.005      0.9
  not JSON, http://  x             1             0.012                0.014      1.2
  not JSON, http://  \             1             0.017                 > 60 > 3439.1
  not JSON, http://  %             1             0.023                0.027      1.2
  not JSON, http://  &#            1             0.005                0.004      0.8
  not JSON, http://  \u            1             0.017                0.029      1.7
  not JSON, http://  key[0]        1             0.023                 > 60 > 2568.1
  not JSON, http://  key[:11]+!    1             0.024                0.315     13.3

The backslash fills at 64 KiB (--sizes 0.0625 --timeout 300), where they end: the time grows
with the size (GraphQL error: 2.9 s at 16 KiB, 6.6 s at 32 KiB, 12.7 s at 64 KiB, 24.7 s at
128 KiB).

  GraphQL error      \        0.0625             0.005               11.754   2204.8
  mistyped field     \        0.0625             0.006               47.328   7428.6
  not JSON           \        0.0625             0.003               23.437   8944.8
  not JSON, http://  \        0.0625             0.004               27.197   6305.3

After the fix: (to be measured)
"""
import argparse
import contextlib
import json
import os
import pathlib
import subprocess
import sys
import tempfile
import time
import urllib.parse

ROOT = pathlib.Path(__file__).resolve().parents[2]
SERVER = ROOT / "tests" / "servers" / "graphql_server.py"
MIB = 1 << 20

KEYS = {
    "alphanumeric key": "Zq7Rk2Lm9Xw4Tb6Nc1Vd8Hf3Jp5Gs0Ya",
    "16 backslashes + 16": "\\" * 16 + "Kt4Wm8Qz2Rx6Bn1P",
}

# name: the /shaped reply and what comes before the fill
REPLIES = {
    "GraphQL error": ("message", b""),
    "mistyped field": ("decimals", b""),
    "not JSON": ("text", b""),
    "not JSON, http://": ("text", b"http://"),
}

# name: the fill, from the key of the call
FILLS = {
    "x": lambda key: b"x",
    "\\": lambda key: b"\\",
    "%": lambda key: b"%",
    "&#": lambda key: b"&#",
    "\\u": lambda key: b"\\u",
    "key[0]": lambda key: key[:1].encode(),
    "key[:11]+!": lambda key: key.encode()[:11] + b"!",
}

CHILD = r'''
import json, sys, time
sys.path.insert(0, sys.argv[1])
from orv_sdk import ledra
p = ledra.LedraDataProvider(sys.argv[2])
error = None
start = time.perf_counter()
try:
    p.token_info("Ethereum", "USDC")
except Exception as e:
    error = e
seconds = time.perf_counter() - start
text = "did not fail" if error is None else type(error).__name__ + ": " + str(error)
print(json.dumps({"seconds": seconds, "outcome": text[:200], "length": len(text)}))
'''


@contextlib.contextmanager
def service():
    server = subprocess.Popen([sys.executable, str(SERVER)], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    try:
        port = int(server.stdout.readline().split()[1])
        yield f"http://127.0.0.1:{port}"
    finally:
        server.stdin.close()
        server.wait(timeout=30)


def timed_call(module_dir, directory, url, key, size, timeout):
    """Seconds of one failing call (None past the timeout) and what it raised."""
    directory = pathlib.Path(directory)
    settings = directory / "settings.toml"
    settings.write_text(f"[proxy]\nurl = {json.dumps(url)}\napi-key = {json.dumps(key)}\n"
                        f"max-reply-bytes = {4 * size + MIB}\nstall-timeout = 60\n")
    log = directory / "calls.log"
    env = {k: v for k, v in os.environ.items() if not k.startswith("LEDRA_")}
    env["LEDRA_LOG"] = str(log)
    child = subprocess.Popen([sys.executable, "-c", CHILD, str(module_dir), str(settings)], env=env,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        out, err = child.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        child.kill()
        child.communicate()
        return None, "timeout"
    finally:
        log.unlink(missing_ok=True)
    if child.returncode != 0:
        return None, f"child failed ({child.returncode}): {err.strip()[-200:]}"
    r = json.loads(out)
    return r["seconds"], f"{r['outcome'][:80]!r} ({r['length']} chars)"


def pick(table, words):
    if not words:
        return list(table.items())
    chosen = [(k, v) for k, v in table.items() if any(w == k or w in k for w in words.split(","))]
    if not chosen:
        raise SystemExit(f"nothing matches {words!r} among {list(table)}")
    return chosen


def seconds(t, timeout):
    return f"> {timeout:g}" if t is None else f"{t:.3f}"


def ratio(times, timeout):
    (a, b) = times
    if a is None and b is None:
        return "-"
    if b is None:
        return f"> {timeout / a:.1f}"
    if a is None:
        return f"< {b / timeout:.2f}"
    return f"{b / max(a, 1e-6):.1f}"


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--module-dir", default=str(ROOT / "build" / "release" / "python"))
    parser.add_argument("--sizes", default="1,16,64", help="reply sizes in MiB, comma-separated (default 1,16,64)")
    parser.add_argument("--timeout", type=float, default=60.0, help="seconds a call may take before it is stopped")
    parser.add_argument("--replies", help="comma-separated words that pick replies by name (e.g. error,http)")
    parser.add_argument("--fills", help="comma-separated names of fills (e.g. '\\,%%,key[0]')")
    parser.add_argument("--verbose", action="store_true", help="print what each call raised")
    args = parser.parse_args()

    sizes = [float(s) for s in args.sizes.split(",")]
    replies = pick(REPLIES, args.replies)
    fills = [(k, v) for k, v in FILLS.items() if not args.fills or k in args.fills.split(",")]
    names = list(KEYS)
    print(f"module {args.module_dir}, timeout {args.timeout:g} s per call; seconds per failing call\n")
    header = f"{'reply':18} {'fill':11} {'MiB':>6} " + " ".join(f"{n:>20}" for n in names) + f" {'ratio':>8}"
    print(header)
    print("-" * len(header))
    with service() as base, tempfile.TemporaryDirectory() as directory:
        for size_mib in sizes:
            size = int(size_mib * MIB)
            for reply, (shape, start) in replies:
                for fill_name, fill in fills:
                    times, notes = [], []
                    for name in names:
                        key = KEYS[name]
                        query = urllib.parse.urlencode({"shape": shape, "size": size, "fill": fill(key),
                                                        "start": start})
                        t, note = timed_call(args.module_dir, directory, f"{base}/shaped/{query}", key, size,
                                             args.timeout)
                        times.append(t)
                        notes.append(note)
                    print(f"{reply:18} {fill_name:11} {size_mib:>6g} "
                          + " ".join(f"{seconds(t, args.timeout):>20}" for t in times)
                          + f" {ratio(times, args.timeout):>8}", flush=True)
                    if args.verbose:
                        for name, note in zip(names, notes):
                            print(f"    {name}: {note}")


if __name__ == "__main__":
    main()
