"""The memory of a GraphQL reply stays within the reply cap (max-reply-bytes) whatever the
reply's bytes, charset, status and framing.

Each case makes one query in a child process, against a reply of the test service that is a
little smaller than the cap as sent but whose text may be up to three times as long (a byte
0xFF is the three bytes of U+FFFD; a Latin-1 byte past ASCII two; a UTF-16 unit up to three),
and compares the query's peak resident memory with the cap. A reply refused for its status
keeps only the head its message shows, so it takes next to nothing.

The second table holds replies under a smaller cap whose JSON is costly to hold as a tree or to
quote: a long run of small items (numbers, objects, nested lists) or one long string where the
reply is read, or quoted when it fails. Each may take at most three times the cap besides what
its result holds, and a failing one quotes only the head of its long value. A reply to a query
of calls whose one row's arguments hold a long list, objects nested out of key order around a
long string, one object of many members out of key order, or a list of chains of small objects
each out of key order, the call including move_as_dict(), may take at most twice the cap besides
what its result holds; so may such a call that fails once its arguments are read (the arguments
then being all it held), but for one large object out of key order, whose sort sets aside at most
half of it: two and a half times; or three, where that object mostly holds small containers (its
sort also takes an index of an eighth of it at most); or two and a third, where it holds large
members alone (a third of it set aside, an index of a few bytes a member).
"""
import json
import os
import subprocess
import sys
import urllib.parse
import urllib.request

import pytest

from provider_support import MEMORY_QUERIES, MODULE_DIR, graphql_service

CAP = 64 << 20
SIZE = CAP - (CAP >> 4)  # as sent, under the cap: only the text can pass it
TOO_LARGE = f"reply larger than {CAP} bytes"
VALID_START = urllib.parse.quote('{"data":{"tokenInfo":{"address":"0xa0b86991c6218b36c1d19d4a2e9eb0ce3606eb48",'
                                 '"name":"USD Coin","symbol":"USDC","decimals":6,"verified":true}}}')

# (case, the /bulk query, the most the query may take in caps, what the outcome holds)
CASES = [
    ("bad UTF-8", f"size={SIZE}&fill=ff", 1.25, [TOO_LARGE]),
    ("bad UTF-8, chunked", f"size={SIZE}&fill=ff&chunked=1", 1.25, [TOO_LARGE]),
    ("Latin-1", f"size={SIZE}&fill=e9&charset=iso-8859-1", 1.25, [TOO_LARGE]),
    ("Latin-1, status 500", f"size={SIZE}&fill=e9&charset=iso-8859-1&status=500", 1.25, [TOO_LARGE]),
    ("UTF-16LE by its mark", f"size={SIZE}&fill=ff&start=%FF%FE", 1.25, [TOO_LARGE]),
    ("valid", f"size={SIZE}&fill=20&start={VALID_START}", 1.25, ["ok: ", "USD Coin"]),
    # Refused for its status with a text under the cap: the message gives the text's length.
    ("Latin-1, status 500, text under the cap", f"size={SIZE // 2}&fill=e9&charset=iso-8859-1&status=500", 0.25,
     ["Request failed with status: 500 Internal Server Error", f"(truncated; was {SIZE} bytes long)"]),
]

SMALL_CAP = 16 << 20
SHAPED_SIZE = SMALL_CAP - (SMALL_CAP >> 4)
SMALL_TOO_LARGE = f"reply larger than {SMALL_CAP} bytes"
# A first query's own start-up, whatever the reply: about 4 MiB, twice that under the sanitizers.
# At the small cap it is no longer lost in the margin.
START_UP = 10 << 20
VALID = [["ok: ", "name='USD Coin'"]]
GRAPHQL_ERRORS = [["GraphQL errors returned"], [SMALL_TOO_LARGE]]

# (the /shaped reply, the outcomes it may have: one list of texts that the outcome holds each, with
# {N} the length in bytes of the reply's long value). All of them are read under the cap or
# refused for it.
SHAPES = [
    ("numbers", VALID),  # [0,0,...] in a field the token does not have
    ("objects", VALID),
    ("keyed-objects", VALID),
    ("nested", VALID),  # lists nested as deep as the reader takes, one after another
    ("string", VALID),
    ("name", [["ok: ", "name='xxxxxxxxxxxxxxxx"]]),  # valid: the result holds the whole name
    ("decimals", [['Failed to deserialize response. Error: invalid type: string "xxxxxxxxxxxxxxxx',
                   '"\u2026 (truncated; was {N} bytes long)'], [SMALL_TOO_LARGE]]),
    ("message", GRAPHQL_ERRORS),
    ("errors", GRAPHQL_ERRORS),
    ("path-key", GRAPHQL_ERRORS),
]

# The query's peak is the high-water mark of the resident set, started again from what the
# process holds just before the query (/proc/self/clear_refs), less that: a child's ru_maxrss
# would count its parent's peak as well, which it inherits when it starts. It is read as soon as
# the call returns, before the outcome's text is made (a repr of a long result is a copy of it).
# `held` is what the result's texts hold.
CHILD = r'''
import json, sys
sys.path.insert(0, sys.argv[1])
from orv_sdk import ledra
''' + MEMORY_QUERIES + r'''
def memory(key):
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1]) * 1024

p = ledra.LedraDataProvider(sys.argv[2])
with open("/proc/self/clear_refs", "w") as f:
    f.write("5")
own = memory("VmRSS")
result = error = None
try:
    result = CALLS[sys.argv[3]]()
except Exception as e:
    error = e
peak = memory("VmHWM") - own
data = None
if error is not None:
    outcome, held = type(error).__name__ + ": " + str(error), 0
elif isinstance(result, dict):
    held = objects_size(result, set())
    data = result.pop("data")
    outcome = "ok: " + repr(result)
else:
    outcome = "ok: " + repr(result)
    held = sum(sys.getsizeof(getattr(result, f)) for f in ("address", "name", "symbol"))
print(json.dumps({"peak": peak, "held": held, "outcome": outcome[:1000], "length": len(outcome), "data": data}))
'''


@pytest.fixture(scope="module")
def service():
    with graphql_service() as url:
        yield url


def query(url, cap, tmp_path, call="token"):
    """The peak, the result's own size and the outcome of a call (token_info by default) in a
    child process, against the reply at `url` under that cap."""
    settings = tmp_path / "settings.toml"
    settings.write_text(f'[proxy]\nurl = "{url}"\nmax-reply-bytes = {cap}\nstall-timeout = 60\n')
    env = {k: v for k, v in os.environ.items() if not k.startswith("LEDRA_")}
    out = subprocess.run([sys.executable, "-c", CHILD, MODULE_DIR, str(settings), call], env=env, capture_output=True,
                         text=True, timeout=300, check=False)
    ended = f"was killed by signal {-out.returncode}" if out.returncode < 0 else f"ended with {out.returncode}"
    assert out.returncode == 0, f"the child process {ended}: {out.stderr[-2000:]}"
    return json.loads(out.stdout)


@pytest.mark.parametrize("case, query_string, most, outcome", CASES, ids=[c[0] for c in CASES])
def test_a_reply_takes_no_more_memory_than_its_cap(service, tmp_path, case, query_string, most, outcome):
    result = query(f"{service}/bulk?{query_string}", CAP, tmp_path)
    assert result["peak"] <= most * CAP, f"{case}: the query took {result['peak'] / CAP:.2f} times the cap"
    for text in outcome:
        assert text in result["outcome"], result["outcome"][:300]


def value_bytes(url):
    """The length of the long value of a /shaped reply, as the service gives it."""
    request = urllib.request.Request(url, data=b"{}", method="POST")
    with urllib.request.urlopen(request) as reply:
        return int(reply.headers["X-Value-Bytes"])


@pytest.mark.parametrize("shape, outcomes", SHAPES, ids=[s[0] for s in SHAPES])
def test_a_costly_reply_takes_at_most_three_caps(service, tmp_path, shape, outcomes):
    url = f"{service}/shaped/shape={shape}&size={SHAPED_SIZE}"
    result = query(url, SMALL_CAP, tmp_path)
    beyond = result["peak"] - result["held"]
    assert beyond <= 3 * SMALL_CAP + START_UP, \
        f"{shape}: the query took {beyond / SMALL_CAP:.2f} times the cap besides its result: {result['outcome'][:200]}"
    n = value_bytes(url)
    expected = [[text.replace("{N}", str(n)) for text in texts] for texts in outcomes]
    assert any(all(text in result["outcome"] for text in texts) for texts in expected), \
        f"{shape}: {result['outcome'][:300]} ({result['length']} characters)"


# A member that comes twice: the last one counts, whether the reply's text is short or fills the
# cap with a member no record reads between the two (too large then to be held as a tree), and
# whether or not the first one reads.
@pytest.mark.parametrize("size", [1 << 10, SHAPED_SIZE], ids=["short", "near the cap"])
@pytest.mark.parametrize("shape", ["repeated-data", "repeated-name", "repeated-bad"])
def test_the_last_of_a_repeated_member_counts_at_any_size(service, tmp_path, shape, size):
    result = query(f"{service}/shaped/shape={shape}&size={size}", SMALL_CAP, tmp_path)
    assert "name='Second Coin'" in result["outcome"], result["outcome"][:300]
    assert result["peak"] - result["held"] <= 3 * SMALL_CAP + START_UP


# (the /shaped reply: one call whose arguments are {"amounts":[0,0,...]} or [1e15,...], the
# query, and the arguments as the result gives them for n items: a dict, or the Compound column's
# compact JSON text, where 1e15 is 1000000000000000.0)
CALL_SHAPES = [
    ("pool-calls", "pool-calls", lambda n: [{"amounts": [0] * n}]),
    ("market-calls", "market-calls", lambda n: ['{"amounts":[' + ",".join(["0"] * n) + "]}"]),
    ("pool-calls-floats", "pool-calls", lambda n: [{"amounts": [1e15] * n}]),
    ("market-calls-floats", "market-calls",
     lambda n: ['{"amounts":[' + ",".join(["1000000000000000.0"] * n) + "]}"]),
]


# AddressSanitizer's allocator pads every block and holds freed ones back for a while: under it,
# what the process holds is not what the module asks for, least of all beside a result of millions
# of small objects, so the bound of these queries is checked on the release build.
SANITIZED = "asan" in os.environ.get("LD_PRELOAD", "")
# The replies of the calls whose arguments are put in order: near the cap, where the bounds are
# checked; under the sanitizers, which check no bound, 2 MiB, still past the length from which
# a held text grows in a mapping of its own, so that every path runs there too.
ORDERED_SIZE = 2 << 20 if SANITIZED else SHAPED_SIZE


def valid_call_within_two_caps(url, tmp_path, call, what):
    """The query of calls on `url`, which succeeds and takes at most two caps besides its result."""
    result = query(url, SMALL_CAP, tmp_path, call)
    beyond = result["peak"] - result["held"]
    assert SANITIZED or beyond <= 2 * SMALL_CAP + START_UP, \
        f"{what}: the query took {beyond / SMALL_CAP:.2f} times the cap besides its result: {result['outcome'][:200]}"
    assert result["outcome"].startswith("ok: "), result["outcome"][:300]
    return result


@pytest.mark.parametrize("shape, call, data", CALL_SHAPES, ids=[s[0] for s in CALL_SHAPES])
def test_arguments_of_calls_take_at_most_two_caps(service, tmp_path, shape, call, data):
    url = f"{service}/shaped/shape={shape}&size={SHAPED_SIZE}"
    result = valid_call_within_two_caps(url, tmp_path, call, shape)
    item = len("1e15") if shape.endswith("floats") else 1
    assert result["data"] == data((value_bytes(url) - 1) // (item + 1))


# A call whose arguments are objects nested 120 deep around a long string, each of 24 members in
# descending key order, near the cap: the arguments read as the same objects with their keys in
# order (the Compound column's compact JSON text has them sorted), within the same bound.
@pytest.mark.parametrize("call", ["pool-calls", "market-calls"])
def test_arguments_nested_out_of_order_read_in_order(service, tmp_path, call):
    url = f"{service}/shaped/shape={call}-nested&size={ORDERED_SIZE}&depth=120&width=24"
    result = valid_call_within_two_caps(url, tmp_path, call, call)
    data = "x" * value_bytes(url)
    for _ in range(121):
        data = {"z": data, **{chr(ord("y") - i): 0 for i in range(23)}}
    expected = data if call == "pool-calls" else json.dumps(data, sort_keys=True, separators=(",", ":"))
    assert result["data"] == [expected]


# A call whose arguments are one object of small members in descending key order
# ({"k99999999":0,"k99999998":0,...}) near the cap: they read in order (the Compound column's
# compact JSON text has them sorted) within the same bound.
@pytest.mark.parametrize("call", ["pool-calls", "market-calls"])
def test_arguments_of_many_members_out_of_order_read_in_order(service, tmp_path, call):
    url = f"{service}/shaped/shape={call}-descending&size={ORDERED_SIZE}"
    result = valid_call_within_two_caps(url, tmp_path, call, call)
    members = (value_bytes(url) - 1) // len('"k00000000":0,')  # the object's length, its braces less a comma
    keys = [f"k{k:08d}" for k in range(10**8 - members, 10**8)]
    if call == "pool-calls":
        assert list(result["data"][0]) == keys
        assert set(result["data"][0].values()) == {0}
    else:
        assert result["data"] == ["{" + ",".join(f'"{k}":0' for k in keys) + "}"]


# A call whose arguments are {"w":[c,c,...]} near the cap, each c 118 objects {"b":...,"":0} nested
# around {"b":[0,0,...],"":0} (250 zeros), every one out of key order: each is left as it stands,
# and the arguments read with their keys in order (the Compound column's compact JSON text has
# them sorted) within the same bound.
@pytest.mark.parametrize("call", ["pool-calls", "market-calls"])
def test_arguments_of_chains_out_of_order_read_in_order(service, tmp_path, call):
    url = f"{service}/shaped/shape={call}-chains&size={ORDERED_SIZE}"
    result = valid_call_within_two_caps(url, tmp_path, call, call)
    chain = {"": 0, "b": [0] * 250}
    for _ in range(118):
        chain = {"": 0, "b": chain}
    written = len(json.dumps(chain, separators=(",", ":")))
    data = {"w": [chain] * ((value_bytes(url) - 1) // (written + 1))}
    expected = data if call == "pool-calls" else json.dumps(data, sort_keys=True, separators=(",", ":"))
    assert result["data"] == [expected]


BAD_FROM = "Error in {call}: input string has an invalid prefix"
BAD_BLOCK = 'Error in {call}: Failed to deserialize response. Error: invalid type: string "12377000", expected i64'

# Calls that fail once their arguments, near the cap, are read: a "from" after them that is not an
# address (the reply reads, its rows do not) or a "blockNumber" after them that is a text (the
# reply does not read). The arguments hold [0,0,...], objects nested out of key order around a
# long string, chains of small objects out of key order, or one object of small members out of key
# order, which sorting sets aside up to half of, or whose values are short lists. (the /shaped
# reply, the query, the most it may take in caps, what the outcome holds)
FAILING_CALLS = [
    ("pool-calls-bad-from", "pool-calls", 2, BAD_FROM),
    ("market-calls-bad-from", "market-calls", 2, BAD_FROM),
    ("pool-calls-bad-block", "pool-calls", 2, BAD_BLOCK),
    ("market-calls-bad-block", "market-calls", 2, BAD_BLOCK),
    ("pool-calls-nested-bad-from&depth=120", "pool-calls", 2, BAD_FROM),
    ("pool-calls-chains-bad-from", "pool-calls", 2, BAD_FROM),
    ("market-calls-chains-bad-block", "market-calls", 2, BAD_BLOCK),
    ("market-calls-descending-bad-block", "market-calls", 2.5, BAD_BLOCK),
    # an object that mostly holds lists is sorted through an index besides what is set aside
    ("market-calls-descending-lists-bad-block", "market-calls", 3, BAD_BLOCK),
    # an object of large members alone (lists of 601 bytes) is sorted through an index of a few
    # bytes for each, a third of it set aside (it was written out once more in order, a second text)
    ("market-calls-descending-large-bad-block", "market-calls", 2 + 1 / 3, BAD_BLOCK),
]


@pytest.mark.parametrize("shape, call, most, outcome", FAILING_CALLS, ids=[c[0] for c in FAILING_CALLS])
def test_a_call_failing_after_its_arguments_stays_within_its_bound(service, tmp_path, shape, call, most, outcome):
    result = query(f"{service}/shaped/shape={shape}&size={ORDERED_SIZE}", SMALL_CAP, tmp_path, call)
    assert SANITIZED or result["peak"] <= most * SMALL_CAP + START_UP, \
        f"{shape}: the query took {result['peak'] / SMALL_CAP:.2f} times the cap: {result['outcome'][:200]}"
    name = {"pool-calls": "uniswap_v3_pool_calls", "market-calls": "compound_v2_market_calls"}[call]
    assert outcome.format(call=name) in result["outcome"], result["outcome"][:300]
