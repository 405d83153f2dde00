#!/usr/bin/env python3
"""Peak memory of a GraphQL query whose reply is large, against the reply cap.

A loopback HTTP server in this process streams each reply a MiB at a time (it never holds one
whole); a child Python process imports the module, makes a LedraDataProvider on a settings file
that points at the server, runs `token_info` once and reports its peak resident set
(ru_maxrss). Its resident set just before the query (the interpreter, the module, the provider's
runtime) is taken off: what remains is the query's own peak, compared with the cap and with a
valid reply of the same size as the non-JSON one.

Cases (sizes for --scale 1):
  chunked past the cap   a reply of unannounced length (chunked) running past the 1 GiB cap
  non-JSON, 1000 MiB     a reply with its length in the head that is not JSON
  valid, 1000 MiB        the reference: a valid reply ({"data":{"tokenInfo":null}} and blanks)
  0xFF, 1000 MiB         bytes 0xFF with the length in the head: not UTF-8, each byte is U+FFFD,
                         three bytes of text
  0xFF chunked, 1000 MiB the same without its length
  Latin-1 200, 1000 MiB  bytes 0xFF, `Content-Type: application/json; charset=iso-8859-1`: each
                         byte is two bytes of text
  Latin-1 500, 1000 MiB  the same with the status 500 (refused whatever it holds)
  UTF-16LE BOM, 1000 MiB a UTF-16LE byte-order mark, then bytes 0xFF: three bytes of text for two
  cap off, 2 GiB junk    max-reply-bytes = 0, a 2 GiB reply that is not JSON, length in the head
  cap off, 2 GiB chunked the same without its length
  cap off, 2 GiB valid   the reference for the two above

Run one module against another (each case runs alone; the big ones need about 6 GB free while
the module before the fix is measured):

  .venv/bin/python bench/ledra/reply_memory.py --module-dir build/release/python \\
      [--before /path/to/main/build/release/python] [--scale 0.0625] [--cases valid,non-JSON]

Not part of `make bench`: it moves up to about 14 GiB through the loopback per module (a minute
or two each) and needs several GB of free memory.

Measured (query peak in GB; x cap: against the cap, or the reply's size where the cap is off;
x valid: against the valid reply of the same size, the 1000 MiB one for the replies under the
cap), before and after the body was decoded while it arrives, its text counted against the cap
and only the head of a reply refused for its status kept. At --scale 1 (a 1 GiB cap):

  case                      before GB  x cap x valid   after GB  x cap x valid
  chunked past the cap           1.08   1.00    1.02       1.08   1.00    1.02
  non-JSON, 1000 MiB             1.05   0.98    1.00       1.05   0.98    1.00
  valid, 1000 MiB                1.05   0.98    1.00       1.05   0.98    1.00
  0xFF, 1000 MiB                 5.14   4.79    4.89       1.08   1.00    1.02
  0xFF chunked, 1000 MiB         5.14   4.79    4.89       1.08   1.00    1.02
  Latin-1 200, 1000 MiB          3.15   2.93    2.99       1.08   1.00    1.02
  Latin-1 500, 1000 MiB          3.15   2.93    2.99       0.00   0.00    0.00
  UTF-16LE BOM, 1000 MiB         3.15   2.93    2.99       1.08   1.00    1.02
  cap off, 2 GiB junk            2.15   1.00    1.00       2.15   1.00    1.00
  cap off, 2 GiB chunked         2.22   1.03    1.03       2.15   1.00    1.00
  cap off, 2 GiB valid           2.15   1.00    1.00       2.15   1.00    1.00

At --scale 0.0625 (a 64 MiB cap, 62.5 MiB replies; the first query's own start-up, about 4 MiB
whatever the reply, is 0.06 of the cap here):

  case                      before GB  x cap x valid   after GB  x cap x valid
  chunked past the cap           0.07   1.05    1.02       0.07   1.05    1.02
  non-JSON, 1000 MiB             0.07   1.03    1.00       0.07   1.03    1.00
  valid, 1000 MiB                0.07   1.03    1.00       0.07   1.03    1.00
  0xFF, 1000 MiB                 0.35   5.25    5.09       0.07   1.06    1.02
  0xFF chunked, 1000 MiB         0.38   5.72    5.54       0.07   1.05    1.02
  Latin-1 200, 1000 MiB          0.20   2.99    2.90       0.07   1.05    1.02
  Latin-1 500, 1000 MiB          0.20   2.98    2.89       0.00   0.06    0.06
  UTF-16LE BOM, 1000 MiB         0.20   2.98    2.89       0.07   1.05    1.02
  cap off, 2 GiB junk            0.14   1.03    1.00       0.14   1.03    1.00
  cap off, 2 GiB chunked         0.20   1.53    1.49       0.14   1.03    1.00
  cap off, 2 GiB valid           0.14   1.03    1.00       0.14   1.03    1.00
"""
import argparse
import collections
import json
import os
import pathlib
import subprocess
import sys
import tempfile
import threading
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

ROOT = pathlib.Path(__file__).resolve().parents[2]
MIB = 1 << 20
GIB = 1 << 30

NULL_TOKEN = b'{"data":{"tokenInfo":null}}'
PIECE = 1 * MIB


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_POST(self):
        self.rfile.read(int(self.headers.get("Content-Length", "0")))
        route, _, query = self.path.partition("?")
        q = {k: v[0] for k, v in urllib.parse.parse_qs(query, encoding="latin-1").items()}
        size, chunked = int(q["bytes"]), q.get("chunked") == "1"
        if route == "/valid":
            head, filler = NULL_TOKEN, b" " * PIECE
        elif route == "/fill":  # `start` (a byte-order mark), then the byte `fill` over and over
            filler = bytes([int(q["fill"], 16)]) * PIECE
            head = q.get("start", "").encode("latin-1") or filler
        else:
            head, filler = b"junk", (b"junk " * (PIECE // 5 + 1))[:PIECE]
        self.send_response(int(q.get("status", "200")))
        self.send_header("Content-Type", "application/json" + (f"; charset={q['charset']}" if "charset" in q else ""))
        if chunked:
            self.send_header("Transfer-Encoding", "chunked")
        else:
            self.send_header("Content-Length", str(size))
        self.end_headers()
        try:
            sent = 0
            while sent < size:
                piece = (head if sent == 0 else filler)[:size - sent]
                if chunked:
                    self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece))
                else:
                    self.wfile.write(piece)
                sent += len(piece)
            if chunked:
                self.wfile.write(b"0\r\n\r\n")
        except (BrokenPipeError, ConnectionResetError):
            pass  # the client stopped reading: a reply past the cap


class Server(ThreadingHTTPServer):
    daemon_threads = True


CHILD = r'''
import json, resource, sys
sys.path.insert(0, sys.argv[1])
from orv_sdk import ledra
p = ledra.LedraDataProvider(sys.argv[2])
own = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
try:
    outcome = "ok: " + repr(p.token_info("Ethereum", "USDC"))
except Exception as e:
    outcome = type(e).__name__ + ": " + str(e)
peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
print(json.dumps({"own": own * 1024, "peak": peak * 1024, "outcome": outcome}))
'''


Case = collections.namedtuple("Case", "name route size chunked cap bound valid")


def cases(scale):
    s = lambda n: int(n * scale)
    cap = s(GIB)
    # cap None: the default; bound: what the peak is compared with (the cap, or the reply's size
    # where there is none); valid: the valid reply the peak is compared with.
    return [
        Case("chunked past the cap", "/junk", s(GIB + GIB // 4), True, None, cap, "valid, 1000 MiB"),
        Case("non-JSON, 1000 MiB", "/junk", s(1000 * MIB), False, None, cap, "valid, 1000 MiB"),
        Case("valid, 1000 MiB", "/valid", s(1000 * MIB), False, None, cap, "valid, 1000 MiB"),
        Case("0xFF, 1000 MiB", "/fill?fill=ff", s(1000 * MIB), False, None, cap, "valid, 1000 MiB"),
        Case("0xFF chunked, 1000 MiB", "/fill?fill=ff", s(1000 * MIB), True, None, cap, "valid, 1000 MiB"),
        Case("Latin-1 200, 1000 MiB", "/fill?fill=ff&charset=iso-8859-1", s(1000 * MIB), False, None, cap,
             "valid, 1000 MiB"),
        Case("Latin-1 500, 1000 MiB", "/fill?fill=ff&charset=iso-8859-1&status=500", s(1000 * MIB), False, None,
             cap, "valid, 1000 MiB"),
        Case("UTF-16LE BOM, 1000 MiB", "/fill?fill=ff&start=%FF%FE", s(1000 * MIB), False, None, cap,
             "valid, 1000 MiB"),
        Case("cap off, 2 GiB junk", "/junk", s(2 * GIB), False, 0, s(2 * GIB), "cap off, 2 GiB valid"),
        Case("cap off, 2 GiB chunked", "/junk", s(2 * GIB), True, 0, s(2 * GIB), "cap off, 2 GiB valid"),
        Case("cap off, 2 GiB valid", "/valid", s(2 * GIB), False, 0, s(2 * GIB), "cap off, 2 GiB valid"),
    ]


def run_case(module_dir, base, directory, route, size, chunked, cap, default_cap):
    settings = pathlib.Path(directory) / "settings.toml"
    path, _, extra = route.partition("?")
    text = f'[proxy]\nurl = "{base}{path}?bytes={size}&chunked={int(chunked)}&{extra}"\nstall-timeout = 60\n'
    max_reply = default_cap if cap is None else cap
    text += f"max-reply-bytes = {max_reply}\n"
    settings.write_text(text)
    env = {k: v for k, v in os.environ.items() if not k.startswith("LEDRA_")}
    out = subprocess.run([sys.executable, "-c", CHILD, str(module_dir), str(settings)], env=env,
                         capture_output=True, text=True, check=False)
    if out.returncode != 0:
        return {"own": 0, "peak": 0, "outcome": "child failed: " + out.stderr.strip()[-300:]}
    return json.loads(out.stdout)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--module-dir", default=str(ROOT / "build" / "release" / "python"))
    parser.add_argument("--before", help="a module directory to measure first, for the comparison")
    parser.add_argument("--scale", type=float, default=1.0, help="all sizes and the cap times this")
    parser.add_argument("--cases", help="comma-separated words that pick cases by name (e.g. valid,chunked)")
    args = parser.parse_args()

    server = Server(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    base = f"http://127.0.0.1:{server.server_address[1]}"
    modules = ([("before", args.before)] if args.before else []) + [("after", args.module_dir)]
    chosen = cases(args.scale)
    if args.cases:
        words = args.cases.split(",")
        chosen = [c for c in chosen if any(w in c.name for w in words)]
    default_cap = int(GIB * args.scale)
    results = {}
    with tempfile.TemporaryDirectory() as directory:
        for c in chosen:
            for label, module_dir in modules:
                r = run_case(module_dir, base, directory, c.route, c.size, c.chunked, c.cap, default_cap)
                results[(c.name, label)] = r
                print(f"{c.name:24} {label:6} query peak {(r['peak'] - r['own']) / 1e9:6.2f} GB "
                      f"(process {r['peak'] / 1e9:5.2f} GB, own {r['own'] / 1e9:4.2f} GB) "
                      f"/ {c.bound / 1e9:5.2f} GB = {(r['peak'] - r['own']) / c.bound:4.2f}x  -- {r['outcome'][:90]!r}",
                      flush=True)
    server.shutdown()

    # The query's peak against the cap (the reply's size where the cap is off) and against the
    # valid reply.
    print()
    print(f"{'case':24} " + " ".join(f"{label + ' GB':>10} {'x cap':>6} {'x valid':>7}" for label, _ in modules))
    for c in chosen:
        cells = []
        for label, _ in modules:
            r = results[(c.name, label)]
            q = r["peak"] - r["own"]
            valid = results.get((c.valid, label))
            vq = valid["peak"] - valid["own"] if valid else None
            cells.append(f"{q / 1e9:10.2f} {q / c.bound:6.2f} " + (f"{q / vq:7.2f}" if vq else f"{'-':>7}"))
        print(f"{c.name:24} " + " ".join(cells))


if __name__ == "__main__":
    main()
