#!/usr/bin/env python3
"""A local GraphQL service for the tests of the market-data client, and a stub that fails in
every way the client must survive.

    python graphql_server.py        serves on a free loopback port, prints "PORT <n>", and stops
                                    when its standard input closes (so it never outlives the test
                                    process that started it) or on SIGTERM

    POST /graphql                   the GraphQL service (graphql-core): the reply shapes of the
                                    market-data queries, over a small fixed data set
    GET  /last-request              the headers and body of the last POST, as JSON
    POST /status/<code>             that status, a plain body and a custom header
    POST /reply/<name>              a canned 200 reply (see CANNED)
    POST /redirect                  302 to /graphql
    POST /gzip                      a gzip-compressed reply to the GraphQL request
    POST /latin1                    a JSON reply in ISO-8859-1
    POST /stall                     never answers
    POST /stall-body                sends the head and part of the body, then stalls
"""
import gzip
import json
import signal
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

from graphql import build_schema, graphql_sync

SCHEMA = build_schema(
    """
    scalar Number

    type TokenInfo {
        address: String!
        name: String
        symbol: String
        decimals: Int!
        verified: Boolean!
    }

    type BlockInfo {
        number: Number!
        timestamp: String!
    }

    type Query {
        tokenInfo(blockchain: String!, descriptor: String!): TokenInfo
        allTokenInfo(blockchain: String!): [TokenInfo!]!
        blocksFromInterval(blockchain: String!, begin: String, end: String, limit: Number, offset: Number): [BlockInfo!]!
    }
    """
)

TOKENS = [
    {"address": "0xa0b86991c6218b36c1d19d4a2e9eb0ce3606eb48", "name": "USD Coin", "symbol": "USDC", "decimals": 6,
     "verified": True},
    {"address": "0xc02aaa39b223fe8d0a0e5c4f27ead9083c756cc2", "name": "Wrapped Ether", "symbol": "WETH",
     "decimals": 18, "verified": True},
    {"address": "0x0000000000000000000000000000000000000001", "name": None, "symbol": None, "decimals": 0,
     "verified": False},
]

BLOCKS = [{"number": 17000000 + i, "timestamp": f"2023-04-08T00:0{i}:00Z"} for i in range(5)]


class Root:
    @staticmethod
    def tokenInfo(_info, blockchain, descriptor):
        for t in TOKENS:
            if descriptor in (t["address"], t["symbol"]):
                return t
        return None

    @staticmethod
    def allTokenInfo(_info, blockchain):
        return TOKENS

    @staticmethod
    def blocksFromInterval(_info, blockchain, begin=None, end=None, limit=None, offset=None):
        rows = BLOCKS[int(offset or 0):]
        return rows[: int(limit)] if limit is not None else rows


def root_value():
    return {name: getattr(Root, name) for name in ("tokenInfo", "allTokenInfo", "blocksFromInterval")}


# name: (content type, body)
CANNED = {
    "null-data": ("application/json", b'{"data":null}'),
    "empty-object": ("application/json", b"{}"),
    "data-and-errors": ("application/json", b'{"data":{"tokenInfo":null},"errors":[{"message":"boom"}]}'),
    "empty-errors": ("application/json", b'{"data":{"tokenInfo":null},"errors":[]}'),
    "null-errors": ("application/json", b'{"data":{"tokenInfo":null},"errors":null}'),
    "three-errors": ("application/json",
                     b'{"errors":[{"message":"e1","path":["tokenInfo",0],"locations":[{"line":2,"column":3}]},'
                     b'{"message":"e2"},{"message":"e3","path":[]}]}'),
    "object-in-path": ("application/json", b'{"errors":[{"message":"m","path":[{"a":1}]}]}'),
    "big-index-in-path": ("application/json", b'{"errors":[{"message":"m","path":[2147483648]}]}'),
    "error-without-message": ("application/json", b'{"errors":[{"path":["x"]}]}'),
    "wrong-decimals": ("application/json",
                       b'{"data":{"tokenInfo":{"address":"0x1","decimals":256,"verified":true}}}'),
    "malformed": ("application/json", b'{"data": {"tokenInfo": nul'),
    "control-characters": ("text/plain", b"esc\x1b cr\r tab\t lf\n end" + b"x" * 200),
}


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    last_request = {}

    def log_message(self, *args):  # quiet
        pass

    def _reply(self, status, body, content_type="application/json", extra=()):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        for k, v in extra:
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def _graphql(self, request):
        result = graphql_sync(SCHEMA, request.get("query", ""), root_value=root_value(),
                              variable_values=request.get("variables"))
        out = {"data": result.data}
        if result.errors:
            out["errors"] = [e.formatted for e in result.errors]
        return json.dumps(out).encode()

    def do_GET(self):
        if self.path == "/last-request":
            self._reply(200, json.dumps(Handler.last_request).encode())
        else:
            self._reply(404, b"no such page", "text/plain")

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        raw = self.rfile.read(length)
        Handler.last_request = {"headers": [[k, v] for k, v in self.headers.items()],
                                "body": raw.decode("utf-8", "replace")}
        path = self.path
        if path == "/graphql":
            try:
                request = json.loads(raw)
            except ValueError:
                self._reply(400, b'{"errors":[{"message":"body is not JSON"}]}')
                return
            self._reply(200, self._graphql(request))
        elif path.startswith("/status/"):
            code = int(path.rsplit("/", 1)[1])
            body = b"" if code in (204, 304) else f"status {code} body".encode()
            self._reply(code, body, "text/plain", [("X-Test", 'a "quoted" value')])
        elif path.startswith("/reply/"):
            content_type, body = CANNED[path.rsplit("/", 1)[1]]
            self._reply(200, body, content_type)
        elif path == "/redirect":
            self._reply(302, b"", "text/plain", [("Location", "/graphql")])
        elif path == "/gzip":
            body = gzip.compress(self._graphql(json.loads(raw)))
            self._reply(200, body, "application/json", [("Content-Encoding", "gzip")])
        elif path == "/latin1":
            self._reply(200, '{"data":{"tokenInfo":{"address":"0x1","name":"caf\u00e9"}}}'.encode("latin-1"),
                        "application/json; charset=ISO-8859-1")
        elif path == "/stall":
            time.sleep(3600)
        elif path == "/stall-body":
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", "1000")
            self.end_headers()
            self.wfile.write(b'{"data":')
            self.wfile.flush()
            time.sleep(3600)
        else:
            self._reply(404, b"no such page", "text/plain")


class Server(ThreadingHTTPServer):
    daemon_threads = True  # a stalled handler must not keep the process alive


def main():
    server = Server(("127.0.0.1", 0), Handler)
    print(f"PORT {server.server_address[1]}", flush=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    # Serve until the parent closes our standard input (or dies).
    try:
        sys.stdin.read()
    finally:
        server.shutdown()


if __name__ == "__main__":
    main()
