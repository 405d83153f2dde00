"""A failing reply with one huge value gives a short exception and a short call-log line: each
quotes at most the head of the value (100 bytes at most, cut between characters) and then
"… (truncated; was N bytes long)" with the value's whole length, so that what a call leaves
behind does not grow with what a service sends.

The value is "€" over and over (three bytes a character), so a head cut inside a character
would show as a broken byte sequence or a U+FFFD.
"""
import re
import urllib.error
import urllib.parse
import urllib.request

import pytest

from provider_support import Caller, graphql_service, settings

MIB = 1 << 20
FILL = "\u20ac"
SIZE = MIB - MIB % 3  # past a start, a body that is all fill ends on a whole character
SHORT = 2048  # bytes that an exception's texts, or a call-log line, may take
HEAD = 100  # bytes of a value that a text may quote

# (case, the /shaped parameters, whether the texts must quote the value's head: the errors of a
# reply stay below the outermost message, which need not quote them)
CASES = [
    ("string where decimals belongs", {"shape": "decimals"}, True),
    ("GraphQL error message", {"shape": "message"}, False),
    ("GraphQL error path key", {"shape": "path-key"}, False),
    ("body not JSON", {"shape": "text"}, True),
    ("body not JSON, http://", {"shape": "text", "start": "http://"}, True),
    ("status 500 body", {"shape": "text", "status": 500}, True),
    ("reply without data", {"shape": "extensions"}, True),
]

# A run of the fill, the quote that may close it, and the note that must follow.
QUOTE = re.compile(f"({FILL}+)(\"?)(\u2026 \\(truncated; was (\\d+) bytes long\\))?")


@pytest.fixture(scope="module")
def service(tmp_path_factory):
    with graphql_service() as base:
        yield base, tmp_path_factory.mktemp("quotes")


def value_bytes(url):
    """The length of the long value of a /shaped reply, as the service gives it."""
    try:
        with urllib.request.urlopen(urllib.request.Request(url, data=b"{}", method="POST")) as reply:
            return int(reply.headers["X-Value-Bytes"])
    except urllib.error.HTTPError as e:  # a reply with a failing status
        with e:
            return int(e.headers["X-Value-Bytes"])


def assert_quoted_briefly(shown, where, n):
    """`shown` is short and each head of the value in it is followed by the note of a length: the
    value's own, or that of a text that holds it (a reply's head quoted as a whole)."""
    size = len(shown.encode())
    assert size <= SHORT, f"{where}: {size} bytes: {shown[:300]}"
    assert "\ufffd" not in shown, f"{where}: a character cut in two: {shown}"
    for m in QUOTE.finditer(shown):
        head, closing, note, length = m.groups()
        assert len(head.encode()) <= HEAD, f"{where}: a head of {len(head.encode())} bytes: {shown}"
        assert note, f"{where}: a head without the note of its length: {shown}"
        assert int(length) >= n, f"{where}: the note names {length} bytes, the value has {n}: {shown}"


@pytest.mark.parametrize("case, parameters, quoted", CASES, ids=[c[0] for c in CASES])
def test_a_huge_value_is_quoted_by_its_head(service, case, parameters, quoted):
    base, folder = service
    size = SIZE + len(parameters.get("start", ""))
    url = f"{base}/shaped/" + urllib.parse.urlencode({**parameters, "size": size, "fill": FILL})
    name = re.sub(r"\W+", "-", case)
    caller = Caller(folder, name, settings(folder / f"{name}.toml", url=url))
    with caller.child:
        error_class, texts, line = caller.fail()
    assert error_class == "LedraDataProviderError", texts
    n = value_bytes(url)
    shown = "\n".join(texts)
    try:
        logged = line.decode("utf-8")
    except UnicodeDecodeError as e:
        pytest.fail(f"the call log's line is not UTF-8 ({e}): {line[:300]!r}")
    assert logged.count("\n") == 1 and "-> Failure(" in logged, logged[:300]
    for where, text in (("exception", shown), ("call log", logged)):
        assert_quoted_briefly(text, where, n)
        if quoted:
            assert QUOTE.search(text), f"{where}: the value's head is not quoted: {text}"
    if parameters["shape"] == "decimals":
        for where, text in (("exception", shown), ("call log", logged)):
            assert re.search(f'string "{FILL}+"\u2026 \\(truncated; was {n} bytes long\\), expected u8', text), \
                f"{where}: {text}"
