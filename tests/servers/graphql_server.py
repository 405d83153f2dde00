#!/usr/bin/env python3
"""A local GraphQL service for the tests of the market-data client, and a stub that fails in
every way the client must survive.

    python graphql_server.py [rows.json]
                                    serves on a free loopback port, prints "PORT <n>", and stops
                                    when its standard input closes (so it never outlives the test
                                    process that started it) or on SIGTERM

    POST /graphql                   the GraphQL service (graphql-core): the reply shapes of the
                                    fourteen market-data queries, over a small fixed data set
    GET  /last-request              the headers and body of the last POST, as JSON
    POST /status/<code>             that status, a plain body and a custom header
    POST /reply/<name>              a canned 200 reply (see CANNED)
    POST /raw/<bytes>?type=<type>   a 200 reply whose body is <bytes> percent-decoded, with that
                                    Content-Type (application/json when none is given)
    POST /redirect                  302 to /graphql
    POST /gzip                      a gzip-compressed reply to the GraphQL request
    POST /latin1                    a JSON reply in ISO-8859-1
    POST /stall                     never answers
    POST /stall-on                  the GraphQL service, except that a request that names one of
                                    the root fields set by GET /stall-on?fields=<a,b,...> is held
                                    without an answer, until those fields are set otherwise (it
                                    is then answered) or its client goes away
    GET  /stall-on?fields=<a,b,...> sets those fields (none: empty) and zeroes the counts below
    GET  /stall-on/held             {"held": requests held now, "dropped": held requests whose
                                    client closed the connection}
    POST /stall-body                sends the head and part of the body, then stalls
    POST /trickle?pieces=<n>&size=<bytes>&every=<seconds>
                                    a 200 reply {"data":{"tokenInfo":null}} padded with blanks to
                                    n pieces of that size, one piece every so many seconds
    POST /large?bytes=<n>[&chunked=1]
                                    the same reply padded to n bytes at once, with its length in
                                    the head or sent in chunks without one
    POST /bulk?size=<n>&fill=<hex byte>[&start=<bytes>][&charset=<name>][&status=<code>][&chunked=1]
                                    a body of n bytes: <start> (percent-encoded bytes, such as a
                                    byte-order mark) and then the byte <fill> over and over, with
                                    that status (200 when none) and Content-Type application/json
                                    naming that charset; its length in the head or sent in chunks
                                    without one; made a MiB at a time, never whole
    POST /echo-key?before=<n>[&status=<code>][&json=1]
                                    a body that quotes the request's X-API-Key after n bytes of
                                    text: plain text with that status (500 when none is given),
                                    or with json, a 200 reply {"data":null,"extensions":{"echo":…}}
    GET  /echo-mode?where=<where>&text=<text>
                                    sets what POST /echo answers from then on: <text> (with
                                    "{authorization}" and "{x-api-key}" replaced by those headers
                                    of the request) quoted where <where> says: "status" (a 401 plain
                                    body), "status-json" (a 401 whose JSON body quotes it, escaped
                                    as Python's json writes it), "header" (a 401 whose X-Echo header
                                    holds it), "body" (a 200 reply that is not JSON), "errors" (the
                                    messages of two GraphQL errors), "error-path" (the path of a
                                    GraphQL error), "field" (a token's decimals, a text where a
                                    number belongs) or "missing" (the extensions of a reply without
                                    data)
                                    In <text>, "{password}" stands for the password of the
                                    request's Basic credentials as the raw bytes the client sent
                                    (not UTF-8 when they are not): it is put into the body (or the
                                    header) as it goes out, after any JSON escaping, unescaped
    POST /echo                      the echo set last
    POST /shaped/shape=<shape>&size=<n>[&fill=<text>][&start=<text>][&depth=<n>][&width=<n>][&status=<code>]
                [&chunked=1]
                                    (its parameters in the path: the client takes the values of a
                                    URL's query for secrets and hides them wherever they show)
                                    a reply of n bytes to token_info, made a MiB at a time, never
                                    whole (as /bulk), whose one long value is <fill> (percent-encoded
                                    bytes, "x" when none) over and over, or a run of small items,
                                    as far as n allows; blanks pad it to n bytes after its JSON.
                                    Its X-Value-Bytes header gives the long value's length in bytes:
                                    a string's as it reads (after its JSON escapes are undone), a
                                    list's as it is written. With that status (200 when none), its
                                    length in the head or sent in chunks without one. The shapes:
                                      numbers       the token with an extra field [0,0,...]
                                      objects       the token with an extra field [{},{},...]
                                      keyed-objects the token with an extra field [{"a":0},...]
                                      nested        the token with an extra field of lists nested
                                                    <depth> deep ([[[...]]],[[[...]]],...), by
                                                    default as deep as the reader takes there
                                      string        the token with an extra field "<fill>..."
                                      name          the token whose name is "<fill>..." (valid)
                                      decimals      the token whose decimals is "<fill>..." where a
                                                    number belongs
                                      message       a GraphQL error whose message is "<fill>..."
                                      messages      20 GraphQL errors, each message "<fill>..."
                                                    (the header gives one message's length)
                                      errors        a GraphQL errors list of many small errors
                                      path-key      a GraphQL error whose path holds the key
                                                    "<fill>..."
                                      extensions    a reply without data whose extensions hold
                                                    "<fill>..."
                                      repeated-data the token as "data" twice, with an extra member
                                                    [0,0,...] between them: the second names the
                                                    token "Second Coin" (the last one counts)
                                      repeated-name the token with "name" twice, [0,0,...] between
                                                    them: "USD Coin", then "Second Coin"
                                      repeated-bad  as repeated-data, but the first token's
                                                    decimals is a text where a number belongs
                                      pool-calls    a reply to uniswap_v3_pool_calls of one call
                                                    whose arguments (data) hold [0,0,...]
                                      market-calls  the same to compound_v2_market_calls
                                      pool-calls-floats, market-calls-floats
                                                    the same holding [1e15,1e15,...], floats whose
                                                    compact JSON layout is 4.5 times as long
                                      pool-calls-nested, market-calls-nested
                                                    the same whose arguments are objects nested
                                                    <depth> deep (120 when none) around the string
                                                    "<fill>...", each of <width> members (24 when
                                                    none) whose keys come in descending order:
                                                    {"z":{"z":"<fill>...","y":0,...},"y":0,...}
                                      pool-calls-descending, market-calls-descending
                                                    the same whose arguments are one object of
                                                    small members whose keys come in descending
                                                    order: {"k99999999":0,"k99999998":0,...} (the
                                                    header gives the object's length as written);
                                                    -descending-lists: each value a list of 13
                                                    zeros, so that the object mostly holds lists;
                                                    -descending-large: a list of 300 zeros (601
                                                    bytes), so that every member is a large one
                                      pool-calls-chains, market-calls-chains
                                                    the same whose arguments are {"w":[c,c,...]},
                                                    each c <depth> objects (118 when none) nested
                                                    around {"b":[0,0,...],"":0} (250 zeros):
                                                    {"b":{"b":...,"":0},"":0}, every one out of key
                                                    order and 11 bytes of text besides the one it
                                                    holds (the header gives the list's length)
                                      <call shape>-bad-from
                                                    any of the call shapes above with its "from"
                                                    column after the arguments, holding a text that
                                                    is not an address: the reply reads, its rows
                                                    do not (pool-calls-bad-from,
                                                    market-calls-descending-bad-from, ...)
                                      <call shape>-bad-block
                                                    the same with the "blockNumber" column after
                                                    the arguments, holding a text where a number
                                                    belongs: the reply does not read
                                      token-names   a reply to all_token_info whose name column is
                                                    ["","",...] (the other columns hold one token,
                                                    so it fails once its records are read)
                                      token-names-null
                                                    the same with [null,null,...]
                                      text          a body that is not JSON: <start> (nothing when
                                                    none, "http://" say), then <fill> over and
                                                    over, the last one cut where n ends; the
                                                    whole body is the value
                                    In a JSON string <fill> is the text the string holds: the
                                    service writes it with JSON's escapes (a backslash as two).
                                    The failing ones (decimals, message, text) filled with a
                                    pattern are the hostile replies of the failing-call timing
                                    bench (bench/ledra/failing_call_time.py)
    POST /grown/size=<n>            the GraphQL service, but for the list queries, whose rows are
                                    the data's repeated (block numbers, token ids and addresses
                                    made distinct) until the reply is about n bytes long; a reply
                                    is made once for each request body and size, then served as
                                    it stands (as large a reply takes graphql-core seconds)
    POST /gzip-bomb?mib=<n>[&hang=1]
                                    the same reply padded to n MiB, gzip-compressed (a thousandth
                                    of that on the wire); with hang, the head announces more than
                                    is sent and the server then says nothing more
"""
import base64
import functools
import gzip
import json
import re
import os
import select
import signal
import socket
import sys
import threading
import time
import urllib.parse
import zlib
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

from graphql import build_schema, graphql_sync

# The answers: the rows of tests/fixtures/ledra/market_rows.json (one sample result per query, in
# the library's own row form), served in the service's shapes: camel-case keys, a column record
# (one list per field) for a list result, addresses and big numbers as texts.
# Another file of the same shape may be named as the first argument of the server (read in
# main(), so that tests importing this module see the default data); there the single-record
# Compound v2 market queries may instead list their events, answered by the bound (latest_event).
ROWS = json.load(open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures", "ledra",
                                   "market_rows.json")))

# The default rows stay at hand for the field names of a query that a data file gives no rows.
DEFAULT_ROWS = ROWS

SCHEMA = build_schema(open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "market_schema.graphql"),
                           encoding="utf-8").read())


def camel(key):
    head, *rest = key.split("_")
    return head + "".join(w[:1].upper() + w[1:] for w in rest)


def digits_to_int(digits):
    return sum(d << (32 * i) for i, d in enumerate(digits))


def twin_value(key, value):
    """A row value as the service sends it."""
    if value is None:
        return None
    if key == "sqrt_price_ratio_x96":
        return str(digits_to_int(value))
    if key == "borrow_index":
        sign, digits = value
        return str(sign * digits_to_int(digits))
    if key == "value":  # a 256-bit value: decimal digits in the reply
        return str(int(value, 16))
    return value


def single(row):
    return None if row is None else {camel(k): twin_value(k, v) for k, v in row.items()}


def columns(query, rows):
    """A column record of some rows of a query; with no rows, every column empty."""
    sample = list_rows(query)[0] if list_rows(query) else (rows[0] if rows else DEFAULT_ROWS[query][0])
    return {camel(k): [twin_value(k, r[k]) for r in rows] for k in sample}


INSTANT = re.compile(r"([+-]?\d{4,})-(\d\d)-(\d\d)[T ](\d\d):(\d\d):(\d\d)(?:\.(\d{1,9}))?(?:Z| UTC)")


def instant(text):
    """A time as a comparable tuple, from a row's RFC 3339 text ("2023-04-08T20:56:59.250Z") or a
    bound's UTC text ("2023-04-08 20:56:59.250 UTC", "+10000-01-01 00:00:00 UTC")."""
    m = INSTANT.fullmatch(text)
    if not m:
        raise ValueError(f"not a time: {text}")
    *whole, fraction = m.groups()
    return tuple(int(x) for x in whole) + (int((fraction or "").ljust(9, "0")),)


def bound_key(bound, block):
    """What a bound text is compared with: the block number for digits, else the block's time."""
    if bound.isdigit():
        return int(bound), block["number"]
    return instant(bound), instant(block["timestamp"])


def in_interval(block, begin, end):
    if begin is not None:
        low, value = bound_key(begin, block)
        if value < low:
            return False
    if end is not None:
        high, value = bound_key(end, block)
        if value > high:
            return False
    return True


def latest_event(query, market, at, inclusive):
    """The row of a market's latest event (by block, then by position in the block) at or, not
    inclusive, strictly before a bound, from a data file that lists a query's events as
    {"market", "index", "row"}; None when none matches."""
    best = None
    for event in ROWS[query]:
        row = event["row"]
        if event["market"] != market:
            continue
        if at is not None:
            number = row.get("event_block_number", row.get("block_number"))
            bound, value = (int(at), number) if at.isdigit() else (instant(at), instant(row["timestamp"]))
            if value > bound or (value == bound and not inclusive):
                continue
        key = (row.get("event_block_number", row.get("block_number")), event["index"])
        if best is None or key > best[0]:
            best = (key, row)
    return None if best is None else best[1]


# The rows a list query answers from in this thread: grown ones while /grown makes its reply.
GROWN = threading.local()


def list_rows(query):
    return getattr(GROWN, "rows", ROWS)[query]


def listed(query):
    return columns(query, list_rows(query))


# The list queries, answered from their rows as column records.
LIST_QUERIES = ("all_token_info", "blocks_from_interval", "compound_v2_globals", "compound_v2_market_list",
                "compound_v2_market_calls", "uniswap_v3_pool_calls", "uniswap_v3_token_pair_pools",
                "uniswap_v3_pool_exchange_rate", "uniswap_v3_pool_liquidity_positions")


def distinct(value, i):
    """A row value made distinct for the i-th copy: block numbers and token ids moved by i,
    addresses' last eight digits."""
    if isinstance(value, bool) or value is None:
        return value
    if isinstance(value, int) and value >= 1000:
        return value + i
    if isinstance(value, str) and len(value) == 42 and value.startswith("0x"):
        return value[:-8] + format((int(value[-8:], 16) + i) % (1 << 32), "08x")
    return value


def grown_rows(n):
    """The data with n rows for each list query, its own rows repeated."""
    out = dict(ROWS)
    for query in LIST_QUERIES:
        rows = ROWS[query]
        out[query] = [{k: distinct(v, i) for k, v in rows[i % len(rows)].items()} for i in range(n)] if rows else []
    return out


def answered_grown(request, n):
    GROWN.rows = grown_rows(n)
    try:
        return graphql_reply(request)
    finally:
        del GROWN.rows


GROWN_REPLIES = {}
GROWN_LOCK = threading.Lock()


def grown_reply(raw, size):
    """The reply to the request `raw` whose list rows are grown until it is about `size` bytes."""
    with GROWN_LOCK:
        key = (raw, size)
        if key not in GROWN_REPLIES:
            request = json.loads(raw)
            sample = 1000
            per_row = (len(answered_grown(request, sample)) - len(answered_grown(request, 0))) / sample
            GROWN_REPLIES[key] = answered_grown(request, max(1, int(size / per_row)) if per_row > 0 else 1)
        return GROWN_REPLIES[key]


class Root:
    @staticmethod
    def tokenInfo(_info, blockchain, descriptor):
        for t in ROWS["all_token_info"]:
            if descriptor in (t["address"], t["symbol"]):
                return single(t)
        return None

    @staticmethod
    def allTokenInfo(_info, blockchain):
        return listed("all_token_info")

    @staticmethod
    def blocksFromInterval(_info, blockchain, begin=None, end=None, limit=None, offset=None):
        rows = [r for r in list_rows("blocks_from_interval") if in_interval(r, begin, end)][int(offset or 0):]
        return columns("blocks_from_interval", rows[: int(limit)] if limit is not None else rows)

    @staticmethod
    def compoundV2Globals(_info, begin=None, end=None):
        return listed("compound_v2_globals")

    @staticmethod
    def compoundV2MarketList(_info):
        return listed("compound_v2_market_list")

    @staticmethod
    def compoundV2MarketCalls(_info, markets, begin, end=None, limit=None, offset=None):
        return listed("compound_v2_market_calls")

    @staticmethod
    def compoundV2MarketSnapshot(_info, market, exclusiveUpperBound, at=None):
        if isinstance(ROWS["compound_v2_market_snapshot"], list):
            return single(latest_event("compound_v2_market_snapshot", market, at, not exclusiveUpperBound))
        known = [m["market_address"] for m in ROWS["compound_v2_market_list"]]
        return single(ROWS["compound_v2_market_snapshot"]) if market in known else None

    @staticmethod
    def compoundV2MarketBorrowIndex(_info, market, eventType, at=None):
        if isinstance(ROWS["compound_v2_market_borrow_index"], list):
            return single(latest_event("compound_v2_market_borrow_index", market, at, False))
        known = [m["market_address"] for m in ROWS["compound_v2_market_list"]]
        return single(ROWS["compound_v2_market_borrow_index"]) if market in known else None

    @staticmethod
    def uniswapV3PoolInfo(_info, contractAddress):
        known = [p["pool_address"] for p in ROWS["uniswap_v3_token_pair_pools"]]
        return single(ROWS["uniswap_v3_pool_info"]) if contractAddress in known else None

    @staticmethod
    def uniswapV3PoolCalls(_info, contractAddress, begin, end=None, limit=None, offset=None):
        return listed("uniswap_v3_pool_calls")

    @staticmethod
    def uniswapV3PoolSlot0Data(_info, contractAddress, at=None):
        known = [p["pool_address"] for p in ROWS["uniswap_v3_token_pair_pools"]]
        return single(ROWS["uniswap_v3_pool_slot0_data"]) if contractAddress in known else None

    @staticmethod
    def uniswapV3TokenPairPools(_info, token0, token1=None):
        return listed("uniswap_v3_token_pair_pools")

    @staticmethod
    def uniswapV3PoolExchangeRate(_info, contractAddress, begin, end=None, limit=None, offset=None):
        return listed("uniswap_v3_pool_exchange_rate")

    @staticmethod
    def uniswapV3PoolLiquidityPositions(_info, contractAddress, at):
        return listed("uniswap_v3_pool_liquidity_positions")


def root_value():
    return {name: getattr(Root, name) for name in dir(Root) if not name.startswith("_")}


def graphql_reply(request):
    """The service's reply to a GraphQL request (a dict with its query and variables)."""
    result = graphql_sync(SCHEMA, request.get("query", ""), root_value=root_value(),
                          variable_values=request.get("variables"))
    out = {"data": result.data}
    if result.errors:
        out["errors"] = [e.formatted for e in result.errors]
    return json.dumps(out).encode()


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


NULL_TOKEN = b'{"data":{"tokenInfo":null}}'


def padded(size):
    """The null-token reply, padded with blanks (white space between JSON tokens) to `size` bytes."""
    return NULL_TOKEN + b" " * max(0, size - len(NULL_TOKEN))


@functools.lru_cache(maxsize=4)
def gzip_bomb(mib):
    """padded(mib MiB) gzip-compressed, made a MiB at a time so it never sits whole in memory."""
    z = zlib.compressobj(9, zlib.DEFLATED, 31)
    out = [z.compress(NULL_TOKEN)]
    blanks = b" " * (1 << 20)
    out += [z.compress(blanks) for _ in range(mib)]
    out.append(z.flush())
    return b"".join(out)


TOKEN_FIELDS = ('"address":"0xa0b86991c6218b36c1d19d4a2e9eb0ce3606eb48","name":"USD Coin","symbol":"USDC",'
                '"decimals":6,"verified":true')

# The most lists the reply reader takes nested in an extra field of the token: the reader allows
# 128 levels, of which the reply object, its data, the token and the extra field's list take four.
NESTED_DEPTH = 124

# One call's row of uniswap_v3_pool_calls and of compound_v2_market_calls, around its arguments
# (data): the reply's text before them and after them.
CALL_ROWS = {
    "pool-calls": ('{"data":{"uniswapV3PoolCalls":{"timestamp":["2021-05-06T00:00:01Z"],"blockNumber":[12377000],'
                   '"traceIndex":[3],"callName":["mint"],"from":["0xc36442b4a4522e871399cd717abdd847ab11fe88"],'
                   '"data":[', ']}}}'),
    "market-calls": ('{"data":{"compoundV2MarketCalls":{"callName":["mint"],"timestamp":["2021-01-01T00:00:13Z"],'
                     '"blockNumber":[11565019],"traceIndex":[42],"from":["0xc02aaa39b223fe8d0a0e5c4f27ead9083c756cc2"],'
                     '"marketAddress":["0x5d3a536e4d6dbd6114cc1ead35777bab948e3643"],"data":[',
                     '],"value":[null]}}}'),
}

# The columns that the -bad-from and -bad-block call shapes move after the arguments, with what
# they then hold: a text that is not an address, a block number written as a text.
CALL_BAD_COLUMNS = {
    "bad-from": ("from", '["not an address"]'),
    "bad-block": ("blockNumber", '["12377000"]'),
}


def split_bad(shape):
    """A shape without its -bad-from or -bad-block suffix, and that suffix's column and value
    (None when it has none)."""
    for suffix, column in CALL_BAD_COLUMNS.items():
        if shape.endswith("-" + suffix):
            return shape.removesuffix("-" + suffix), column
    return shape, None


def call_row(query, bad):
    """The row of a call query (pool-calls or market-calls) around its arguments: the reply's
    text before them and after them, with the column `bad` (its key and value) moved after them
    when given."""
    head, tail = CALL_ROWS[query]
    if bad is None:
        return head, tail
    key, value = bad
    head, removed = re.subn(f'"{key}":\\[[^]]*\\],', "", head)
    assert removed == 1, (query, key)
    return head, tail[:1] + f',"{key}":{value}' + tail[1:]


# The arguments of the -chains call shapes: {"w":[c,c,...]}, each c <depth> objects {"b":...,"":0}
# nested around one more whose "b" is a list of 250 zeros. Each object comes out of key order and
# holds one of 512 bytes or more, but adds only 11 bytes of its own: many small objects left as
# they stand, a chain at a time. 118 deep by default: the reply reader's 128 levels less the six of
# the reply, its data, the query's object, the data column, the arguments' object and their list,
# and the innermost object's two.
CALL_CHAIN_DEPTH = 118
CALL_CHAIN_ZEROS = 250


def chain_argument(depth):
    """One item of the list of a -chains call shape."""
    inner = '{"b":[' + ",".join(["0"] * CALL_CHAIN_ZEROS) + '],"":0}'
    return '{"b":' * depth + inner + ',"":0}' * depth


# The arguments of the -nested call shapes: objects <depth> deep around the long string, each of
# <width> members whose keys come in descending order ("z", the nested one, first). The reply
# reader allows 128 levels, of which the reply object, its data, the query's object and the data
# column take four; the arguments' own object one more.
CALL_NESTED_DEPTH = 120
CALL_NESTED_WIDTH = 24


def nested_arguments(depth, width):
    """The arguments of a -nested call shape: their text before the long string's and after it."""
    others = "".join(f',"{chr(ord("y") - i)}":0' for i in range(width - 1))
    return '{"z":' * (depth + 1) + '"', '"' + (others + "}") * (depth + 1)


def json_text(text):
    """`text` as it stands between the quotes of a JSON string."""
    return json.dumps(text, ensure_ascii=False)[1:-1]


def shaped_parts(shape, fill, start, depth=None, width=None):
    """The parts of a /shaped reply: (head, unit, tail, the value's length besides its units, the
    value's length per unit). The body is the head, the unit over and over, then the tail; the
    tail of a list closes it with one more item. `fill` and `start` are bytes."""
    text = json_text(fill.decode("utf-8")).encode()
    token = TOKEN_FIELDS.encode()
    strings = {
        "string": (b'{"data":{"tokenInfo":{' + token + b',"extra":"', b'"}}}'),
        "name": (b'{"data":{"tokenInfo":{"address":"0xa0b86991c6218b36c1d19d4a2e9eb0ce3606eb48","name":"',
                 b'","symbol":"USDC","decimals":6,"verified":true}}}'),
        "decimals": (b'{"data":{"tokenInfo":{"address":"0xa0b86991c6218b36c1d19d4a2e9eb0ce3606eb48",'
                     b'"name":"USD Coin","symbol":"USDC","verified":true,"decimals":"', b'"}}}'),
        "message": (b'{"data":null,"errors":[{"message":"', b'"}]}'),
        "path-key": (b'{"data":null,"errors":[{"message":"no such field","path":["tokenInfo","', b'"]}]}'),
        "extensions": (b'{"data":null,"extensions":{"note":"', b'"}}'),
    }
    if shape in strings:
        head, tail = strings[shape]
        return head, text, tail, 0, len(fill)
    if shape == "text":
        return start, fill, b"", len(start), len(fill)
    lists = NESTED_DEPTH if depth is None else depth
    items = {
        "numbers": b"0",
        "objects": b"{}",
        "keyed-objects": b'{"a":0}',
        "nested": b"[" * lists + b"]" * lists,
    }
    second = TOKEN_FIELDS.replace('"USD Coin"', '"Second Coin"').encode()
    name_head, _, name_tail = TOKEN_FIELDS.partition('"name":"USD Coin",')
    repeats = {
        "repeated-data": (b'{"data":{"tokenInfo":{' + token + b'}},"pad":[',
                          b'],"data":{"tokenInfo":{' + second + b"}}}"),
        "repeated-name": (b'{"data":{"tokenInfo":{' + name_head.encode() + b'"name":"USD Coin","pad":[',
                          b'],"name":"Second Coin",' + name_tail.encode() + b"}}}"),
        "repeated-bad": (b'{"data":{"tokenInfo":{' + token.replace(b'"decimals":6', b'"decimals":"6"') + b'}},"pad":[',
                         b'],"data":{"tokenInfo":{' + second + b"}}}"),
    }
    if shape in repeats:
        head, tail = repeats[shape]
        return head, b"0,", b"0" + tail, 3, 2
    if shape in items:
        item = items[shape]
        return (b'{"data":{"tokenInfo":{' + token + b',"extra":[', item + b",", item + b"]}}}",
                len(item) + 2, len(item) + 1)
    if shape in ("token-names", "token-names-null"):
        item = b"null" if shape.endswith("-null") else b'""'
        return (b'{"data":{"allTokenInfo":{"address":["0xa0b86991c6218b36c1d19d4a2e9eb0ce3606eb48"],"name":[',
                item + b",", item + b'],"symbol":["USDC"],"decimals":[6],"verified":[true]}}}', len(item) + 2,
                len(item) + 1)
    shape, bad = split_bad(shape)
    if shape.endswith("-nested") and shape.removesuffix("-nested") in CALL_ROWS:
        head, tail = call_row(shape.removesuffix("-nested"), bad)
        before, after = nested_arguments(CALL_NESTED_DEPTH if depth is None else depth,
                                         CALL_NESTED_WIDTH if width is None else width)
        return (head + before).encode(), text, (after + tail).encode(), 0, len(fill)
    if shape.endswith("-chains") and shape.removesuffix("-chains") in CALL_ROWS:
        head, tail = (text.encode() for text in call_row(shape.removesuffix("-chains"), bad))
        item = chain_argument(CALL_CHAIN_DEPTH if depth is None else depth).encode()
        return head + b'{"w":[', item + b",", item + b"]}" + tail, len(item) + 2, len(item) + 1
    if shape.removesuffix("-floats") in CALL_ROWS:
        head, tail = (text.encode() for text in call_row(shape.removesuffix("-floats"), bad))
        item = b"1e15" if shape.endswith("-floats") else b"0"
        return head + b'{"amounts":[', item + b",", item + b"]}" + tail, len(item) + 2, len(item) + 1
    if shape == "errors":
        item = b'{"message":"e"}'
        return b'{"data":null,"errors":[', item + b",", item + b"]}", len(item) + 2, len(item) + 1
    raise KeyError(shape)


MESSAGES = 20  # the GraphQL errors of the "messages" shape


def shaped_messages(size, fill):
    """The "messages" shape: 20 GraphQL errors whose messages share `size` bytes."""
    text = json_text(fill.decode("utf-8")).encode()
    head, between, tail = b'{"data":null,"errors":[{"message":"', b'"},{"message":"', b'"}]}'
    room = max(0, size - len(head) - len(tail) - (MESSAGES - 1) * len(between))
    units = room // MESSAGES // len(text)

    def pieces():
        yield head
        for k in range(MESSAGES):
            yield (between if k else b"") + text * units
        yield tail
        blanks = max(0, size - len(head) - len(tail) - (MESSAGES - 1) * len(between) - MESSAGES * units * len(text))
        for at in range(0, blanks, 1 << 20):
            yield b" " * min(1 << 20, blanks - at)

    return units * len(fill), max(size, len(head) + len(tail)), pieces()


# The keys of the -descending call shapes count down from this one ("k99999999"), and their
# members' values: 0, or (-descending-lists) a list of 13 zeros, so that the object mostly holds
# lists, or (-descending-large) a list of 300 zeros, 601 bytes, so that every member is a large one.
DESCENDING_TOP = 10**8 - 1
DESCENDING_VALUES = {
    "-descending": b"0",
    "-descending-lists": b"[" + b",".join([b"0"] * 13) + b"]",
    "-descending-large": b"[" + b",".join([b"0"] * 300) + b"]",
}


def shaped_descending(shape, bad, size):
    """A -descending call shape: one object whose members' keys come in descending order, made a
    MiB or so at a time; the value's length is the object's as written."""
    kind = next(k for k in DESCENDING_VALUES if shape.endswith(k))
    head, tail = call_row(shape.removesuffix(kind), bad)
    head, tail = head.encode() + b"{", b"}" + tail.encode()
    member = b'"k%08d":' + DESCENDING_VALUES[kind].replace(b"%", b"%%")
    length = len(member % 0) + 1
    # The last member takes no comma.
    members = min(DESCENDING_TOP + 1, max(0, size - len(head) - len(tail) + 1) // length)
    written = members * length - 1 if members else 0
    block = (1 << 20) // length

    def pieces():
        yield head
        for first in range(0, members, block):
            keys = range(DESCENDING_TOP - first, DESCENDING_TOP - min(members, first + block), -1)
            yield (b"," if first else b"") + b",".join(member % k for k in keys)
        yield tail
        blanks = max(0, size - len(head) - written - len(tail))
        for at in range(0, blanks, 1 << 20):
            yield b" " * min(1 << 20, blanks - at)

    return written + 2, max(size, len(head) + written + len(tail)), pieces()


def shaped(shape, size, fill=b"x", start=b"", depth=None, width=None):
    """A /shaped reply of `size` bytes (more only when its head and tail alone are longer):
    (the long value's length in bytes, its pieces, none longer than a MiB or so)."""
    if shape == "messages":
        return shaped_messages(size, fill)
    call, bad = split_bad(shape)
    if any(call.endswith(k) and call.removesuffix(k) in CALL_ROWS for k in DESCENDING_VALUES):
        return shaped_descending(call, bad, size)
    head, unit, tail, fixed, per_unit = shaped_parts(shape, fill, start, depth, width)
    room = max(0, size - len(head) - len(tail))
    units = room // len(unit)
    # Text that is not JSON takes no blanks: its last unit is cut where the size ends.
    cut = room % len(unit) if shape == "text" else 0
    value = fixed + units * per_unit + cut
    block = max(1, (1 << 20) // len(unit))

    def pieces():
        yield head
        left = units
        while left:
            n = min(left, block)
            yield unit * n
            left -= n
        yield unit[:cut] + tail
        blanks = max(0, size - len(head) - units * len(unit) - cut - len(tail))
        for at in range(0, blanks, 1 << 20):
            yield b" " * min(1 << 20, blanks - at)

    return value, max(size, len(head) + len(tail)), pieces()


class Stalls:
    """The root fields that /stall-on holds, and what became of the requests it held."""
    lock = threading.Lock()
    fields = frozenset()
    held = 0
    dropped = 0

    @classmethod
    def set(cls, fields):
        with cls.lock:
            cls.fields = frozenset(fields)
            cls.held = cls.dropped = 0

    @classmethod
    def counts(cls):
        with cls.lock:
            return {"held": cls.held, "dropped": cls.dropped}

    @classmethod
    def holds(cls, query):
        with cls.lock:
            return any(re.search(r"\b%s\b" % re.escape(f), query) for f in cls.fields)

    @classmethod
    def count(cls, name, step):
        with cls.lock:
            setattr(cls, name, getattr(cls, name) + step)


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    last_request = {}
    echo_mode = ("status", "")

    def _client_gone(self):
        readable, _, _ = select.select([self.connection], [], [], 0.05)
        if not readable:
            return False
        try:
            return self.connection.recv(1, socket.MSG_PEEK) == b""
        except OSError:
            return True

    def _stall_on(self, request):
        """Holds a request that names a stalled field until it is released (True) or its client
        goes away (False)."""
        query = request.get("query", "")
        if not Stalls.holds(query):
            return True
        Stalls.count("held", 1)
        try:
            while Stalls.holds(query):
                if self._client_gone():
                    Stalls.count("dropped", 1)
                    return False
            return True
        finally:
            Stalls.count("held", -1)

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
        return graphql_reply(request)

    def do_GET(self):
        if self.path == "/last-request":
            self._reply(200, json.dumps(Handler.last_request).encode())
        elif self.path == "/stall-on/held":
            self._reply(200, json.dumps(Stalls.counts()).encode())
        elif self.path.startswith("/stall-on?"):
            fields = urllib.parse.parse_qs(self.path.partition("?")[2]).get("fields", [""])[0]
            Stalls.set(f for f in fields.split(",") if f)
            self._reply(200, b"{}")
        elif self.path.startswith("/echo-mode?"):
            q = {k: v[0] for k, v in urllib.parse.parse_qs(self.path.partition("?")[2], keep_blank_values=True).items()}
            Handler.echo_mode = (q["where"], q["text"])
            self._reply(200, b"ok", "text/plain")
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
        elif path.startswith("/raw/"):
            raw_path, _, query = path[len("/raw/"):].partition("?")
            content_type = urllib.parse.parse_qs(query).get("type", ["application/json"])[0]
            self._reply(200, urllib.parse.unquote_to_bytes(raw_path), content_type)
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
        elif path.startswith("/echo-key?"):
            q = {k: v[0] for k, v in urllib.parse.parse_qs(path.partition("?")[2]).items()}
            echo = "x" * int(q["before"]) + self.headers.get("X-API-Key", "") + " and more text after the key"
            if q.get("json"):
                self._reply(200, json.dumps({"data": None, "extensions": {"echo": echo}}).encode())
            else:
                self._reply(int(q.get("status", "500")), echo.encode(), "text/plain")
        elif path.partition("?")[0] == "/echo":
            self._echo()
        elif path.startswith(("/trickle?", "/large?", "/gzip-bomb?")):
            try:
                self._slow_or_large(path)
            except (BrokenPipeError, ConnectionResetError):
                pass  # the client gave up, as these replies are meant to make it do
        elif path.startswith("/bulk?"):
            q = {k: v[0] for k, v in urllib.parse.parse_qs(path.partition("?")[2], encoding="latin-1").items()}
            size, start = int(q["size"]), q.get("start", "").encode("latin-1")
            self.send_response(int(q.get("status", "200")))
            self.send_header("Content-Type", "application/json" + (f"; charset={q['charset']}" if "charset" in q else ""))
            fill = bytes([int(q["fill"], 16)]) * (1 << 20)
            pieces = (((start if at == 0 else b"") + fill)[:min(len(fill), size - at)] for at in range(0, size, len(fill)))
            try:
                self._send_body(pieces, size, bool(q.get("chunked")))
            except (BrokenPipeError, ConnectionResetError):
                pass  # the client stopped reading: a reply past the cap
        elif path.startswith("/shaped/"):
            # A URL's own query (after "?") is the client's, not the reply's.
            shape_path = path[len("/shaped/"):].partition("?")[0]
            q = {k: v[0] for k, v in urllib.parse.parse_qs(shape_path, encoding="latin-1").items()}
            depth, width = (int(q[k]) if k in q else None for k in ("depth", "width"))
            value, size, pieces = shaped(q["shape"], int(q["size"]), q.get("fill", "x").encode("latin-1"),
                                         q.get("start", "").encode("latin-1"), depth, width)
            self.send_response(int(q.get("status", "200")))
            self.send_header("Content-Type", "application/json")
            self.send_header("X-Value-Bytes", str(value))
            try:
                self._send_body(pieces, size, bool(q.get("chunked")))
            except (BrokenPipeError, ConnectionResetError):
                pass  # the client stopped reading: a reply past the cap, or a bench's timeout
        elif path.startswith("/grown/"):
            q = {k: v[0] for k, v in urllib.parse.parse_qs(path[len("/grown/"):].partition("?")[0]).items()}
            self._reply(200, grown_reply(raw, int(q["size"])))
        elif path == "/stall":
            time.sleep(3600)
        elif path == "/stall-on":
            request = json.loads(raw)
            if self._stall_on(request):
                self._reply(200, self._graphql(request))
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


    def _basic_password(self):
        """The password of the request's Basic credentials, as the bytes the client sent (b""
        without any)."""
        scheme, _, token = self.headers.get("authorization", "").partition(" ")
        if scheme.lower() != "basic":
            return b""
        try:
            return base64.b64decode(token.strip(), validate=True).partition(b":")[2]
        except ValueError:
            return b""

    def _echo(self):
        where, text = Handler.echo_mode
        for name in ("authorization", "x-api-key"):
            text = text.replace("{" + name + "}", self.headers.get(name, ""))
        extra = []
        if where == "status":
            status, body, content_type = 401, f"wrong credentials: {text}".encode(), "text/plain"
        elif where == "status-json":
            status, body, content_type = 401, json.dumps({"error": f"wrong credentials: {text}"}).encode(), None
        elif where == "header":
            status, body, content_type = 401, b"wrong credentials", "text/plain"
            extra = [("X-Echo", text)]
        elif where == "body":
            status, body, content_type = 200, f"not JSON: {text}".encode(), "text/plain"
        elif where == "errors":
            errors = [{"message": f"first {text}"}, {"message": f"then {text}"}]
            status, body, content_type = 200, json.dumps({"errors": errors}).encode(), None
        elif where == "error-path":
            errors = [{"message": "no such field", "path": ["tokenInfo", text]}]
            status, body, content_type = 200, json.dumps({"errors": errors}).encode(), None
        elif where == "field":
            reply = {"data": {"tokenInfo": {"address": "0x1", "decimals": text, "verified": True}}}
            status, body, content_type = 200, json.dumps(reply, ensure_ascii=False).encode(), None
        else:
            reply = {"data": None, "extensions": {"echo": text}}
            status, body, content_type = 200, json.dumps(reply, ensure_ascii=False).encode(), None
        # The password goes out as the bytes it came in, which need not be UTF-8 (nor text at all):
        # put in after the writing above, which could only have spoiled them. A header takes
        # bytes through Latin-1, one character a byte.
        password = self._basic_password()
        body = body.replace(b"{password}", password)
        extra = [(k, v.replace("{password}", password.decode("latin-1"))) for k, v in extra]
        self._reply(status, body, content_type or "application/json", extra)

    def _send_body(self, pieces, size, chunked):
        """Ends the head and sends a body of `size` bytes in `pieces`, with its length in the head
        or, when `chunked`, in chunks without one."""
        self.send_header(*(("Transfer-Encoding", "chunked") if chunked else ("Content-Length", str(size))))
        self.end_headers()
        for piece in pieces:
            self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece) if chunked else piece)
        if chunked:
            self.wfile.write(b"0\r\n\r\n")

    def _slow_or_large(self, path):
        route, _, query = path.partition("?")
        q = {k: v[0] for k, v in urllib.parse.parse_qs(query).items()}
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        if route == "/trickle":
            pieces, size, every = int(q["pieces"]), int(q["size"]), float(q["every"])
            body = padded(pieces * size)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            for i in range(pieces):
                self.wfile.write(body[i * size:(i + 1) * size])
                self.wfile.flush()
                if i + 1 < pieces:
                    time.sleep(every)
        elif route == "/large":
            body = padded(int(q["bytes"]))
            step = 1 << 16
            self._send_body((body[i:i + step] for i in range(0, len(body), step)), len(body), bool(q.get("chunked")))
        else:
            body = gzip_bomb(int(q["mib"]))
            hang = bool(q.get("hang"))
            self.send_header("Content-Encoding", "gzip")
            self.send_header("Content-Length", str(len(body) + (1000 if hang else 0)))
            self.end_headers()
            self.wfile.write(body)
            self.wfile.flush()
            if hang:
                time.sleep(3600)


class Server(ThreadingHTTPServer):
    daemon_threads = True  # a stalled handler must not keep the process alive
    # The tests open many connections at once (a worker pool's threads, several clients). With the
    # default listen queue of 5, the kernel drops the handshakes it has no room for, and their
    # clients try again only a second later, then after 3, 7 and 15 s: as long as the system lets
    # the queue be, so that a burst is taken at once.
    request_queue_size = socket.SOMAXCONN


def main():
    global ROWS
    if len(sys.argv) > 1:
        ROWS = json.load(open(sys.argv[1]))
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
