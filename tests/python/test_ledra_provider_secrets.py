"""Secrets of the settings that a hostile service quotes back never reach an exception or the
call log, in whatever form the service had them: as sent, as the settings write them, as a JSON,
URL or HTML writer escapes them, as Python's repr shows them, escaped twice, or shortened.

One table: each secret (secret_forms.py) in each of its forms, at each place of a reply where a
service may quote it. The service quotes `ECHO(<form>)END`, and the message and the call log's
line must show `ECHO([redacted])END` there: the echo reached them and "[redacted]" took its
place whole, with no piece of the secret left beside it. (The GraphQL errors a reply lists stay
below the outermost message, which is all that a provider's exception and the call log show:
their forms are checked in the C++ tests of the exchange, in every message of the error's chain.)

Beside the table: a long API key that repeats one character, in each of its forms where a value's
head, a body's head and a status body quote it; the API key escaped four and five times in a JSON string that a message
quotes in its own escapes once more (where a message quotes only the head of a long value, the
echo may end at the cut, after "[redacted]"), and a URL password whose bytes are not UTF-8,
quoted as the very bytes the client sent.
"""
import base64
import contextlib
import json
import os
import re
import subprocess
import sys

import pytest

from provider_support import BACKTEST_CONFIG as BACKTEST, MODULE_DIR, Caller, Child, graphql_service, mysql_echo_service, set_echo, settings
from secret_forms import API_KEY, BASIC, DB_KIND, GRAPHQL_KINDS, LONG_KIND, USER, echo, json_python, url_with_secrets

# name: the service's echo mode, and whether the place takes only ASCII (a header).
GRAPHQL_PLACES = {
    "401 plain body": ("status", False),
    "401 JSON body": ("status-json", False),
    "401 header": ("header", True),
    "200 body not JSON": ("body", False),
    "mistyped field": ("field", False),
    "reply without data": ("missing", False),
}
# name: the stand-in's mode
DB_PLACES = {
    "error for the greeting": "greeting",
    "error for the first statement": "query",
}

GRAPHQL_CASES = [pytest.param(kind, form, place, id=f"{kind.name}|{form}|{place}")
                 for kind in GRAPHQL_KINDS for form, text in kind.forms.items()
                 for place, (_, ascii_only) in GRAPHQL_PLACES.items() if text.isascii() or not ascii_only]
DB_CASES = [pytest.param(DB_KIND, form, place, id=f"{DB_KIND.name}|{form}|{place}")
            for form in DB_KIND.forms for place in DB_PLACES]
# The places where a long key's forms are quoted: a value's head, a body's head, a status body.
LONG_CASES = [pytest.param(LONG_KIND, form, place, id=f"{LONG_KIND.name}|{form}|{place}")
              for form in LONG_KIND.forms for place in ("mistyped field", "200 body not JSON", "401 JSON body")]


@pytest.fixture(scope="module")
def graphql_callers(tmp_path_factory):
    folder = tmp_path_factory.mktemp("graphql-secrets")
    with graphql_service() as base, contextlib.ExitStack() as stack:
        url = url_with_secrets(base)
        callers = {
            "with key": Caller(folder, "with-key", settings(folder / "with-key.toml", url=url, api_key=API_KEY)),
            "without key": Caller(folder, "without-key", settings(folder / "without-key.toml", url=url)),
        }
        for caller in callers.values():
            stack.enter_context(caller.child)
        yield base, callers


@pytest.fixture(scope="module")
def long_key_caller(tmp_path_factory):
    folder = tmp_path_factory.mktemp("long-key")
    with graphql_service() as base:
        caller = Caller(folder, "long-key", settings(folder / "long-key.toml", url=url_with_secrets(base),
                                                     api_key=LONG_KIND.secret))
        with caller.child:
            yield base, caller


@pytest.fixture(scope="module")
def db_caller(tmp_path_factory):
    folder = tmp_path_factory.mktemp("db-secrets")
    with mysql_echo_service() as server:
        config = settings(folder / "db.toml", starrocks={
            "host": "127.0.0.1", "port": server.port, "user": USER, "password": DB_KIND.secret,
            "database": "market", "acquire-timeout": 10})
        caller = Caller(folder, "db", config)
        with caller.child:
            yield server, caller


def assert_redacted(kind, form, shown, where):
    """`shown` holds the echo, and wherever it stood, "[redacted]" in place of the whole secret."""
    assert "ECHO(" in shown, f"the echo did not reach the {where}: {shown}"
    assert shown.count("ECHO(") == shown.count(kind.shown(form)), f"{where}: {shown}"
    # Nothing of the secret elsewhere either: its leading bytes, or a form left whole.
    assert kind.head() not in shown, f"{where}: {shown}"
    for text in kind.forms.values():
        assert text not in shown, f"{where}: {shown}"


def assert_failure_hidden(kind, form, failure):
    error_class, texts, line = failure
    assert error_class == "LedraDataProviderError", texts
    assert_redacted(kind, form, "\n".join(texts), "exception")
    try:
        text = line.decode("utf-8")
    except UnicodeDecodeError as e:
        pytest.fail(f"the call log's line is not UTF-8 ({e}): {line!r}")
    assert text.count("\n") == 1 and "-> Failure(" in text, text
    assert_redacted(kind, form, text, "call log")


@pytest.mark.parametrize("kind, form, place", GRAPHQL_CASES)
def test_an_echoed_graphql_secret_is_redacted_where_it_stood(graphql_callers, kind, form, place):
    base, callers = graphql_callers
    set_echo(base, GRAPHQL_PLACES[place][0], echo(kind.forms[form]))
    assert_failure_hidden(kind, form, callers[kind.settings].fail())


@pytest.mark.parametrize("kind, form, place", LONG_CASES)
def test_an_echoed_long_repeating_key_is_redacted_where_it_stood(long_key_caller, kind, form, place):
    base, caller = long_key_caller
    set_echo(base, GRAPHQL_PLACES[place][0], echo(kind.forms[form]))
    assert_failure_hidden(kind, form, caller.fail())


@pytest.mark.parametrize("kind, form, place", DB_CASES)
def test_an_echoed_database_password_is_redacted_where_it_stood(db_caller, kind, form, place):
    server, caller = db_caller
    server.set(DB_PLACES[place], echo(kind.forms[form]))
    assert_failure_hidden(kind, form, caller.fail())


def test_a_short_query_value_is_no_secret(graphql_callers):
    # A version parameter quoted on its own stays readable; the URL of a failed status shows its
    # query hidden as a whole, as the query string may carry a credential of any shape.
    base, callers = graphql_callers
    set_echo(base, "status", "unknown version v=1")
    error_class, texts, line = callers["with key"].fail()
    assert error_class == "LedraDataProviderError", texts
    for shown in (texts[0], line.decode("utf-8")):
        assert "/echo?[redacted]" in shown and "unknown version v=1" in shown, shown


def test_echoed_basic_credentials_are_never_shown(tmp_path):
    # Without an API key, curl sends the URL's user and password as Basic credentials, which the
    # service quotes as it received them: what curl sent, not what the test expects it to send.
    log = tmp_path / "calls.log"
    with graphql_service() as base:
        config = settings(tmp_path / "s.toml", url=url_with_secrets(base))
        with Child({"LEDRA_LOG": str(log)}, config=config) as child:
            for where in ("status", "header", "body"):
                set_echo(base, where, "you sent {authorization}")
                kind, message = child.error("p.token_info('Ethereum', 'USDC')")
                assert kind == "LedraDataProviderError" and "Basic [redacted]" in message, (where, message)
                assert BASIC not in message, (where, message)
                assert base64.b64encode(USER.encode()).decode()[:6] not in message, (where, message)
    assert "Basic [redacted]" in log.read_text()


@pytest.mark.parametrize("where", ["status", "body", "missing"])
def test_a_password_that_is_not_utf8_leaves_the_text_whole(tmp_path, where):
    # The URL's password decodes to the byte E6, which begins the character 泠 (E6 B3 A0) that the
    # reply holds: a secret is matched on whole characters of the text, so the message stays text
    # and the provider raises its own error.
    log = tmp_path / "calls.log"
    with graphql_service() as base:
        url = f"http://{USER}:%E6@{base.removeprefix('http://')}/echo"
        with Child({"LEDRA_LOG": str(log)}, config=settings(tmp_path / "s.toml", url=url)) as child:
            set_echo(base, where, "\u6ce0 is not JSON")
            kind, message = child.error("p.token_info('Ethereum', 'USDC')")
    assert kind == "LedraDataProviderError", (kind, message)
    assert "\u6ce0 is not JSON" in message and "%E6" not in message, message
    line = log.read_bytes().decode("utf-8")
    assert "\u6ce0 is not JSON" in line, line


def assert_echo_hidden(failure, ends, pieces):
    """Each echo in the exception and the call log's line is followed by one of `ends` (the
    redaction and what may stand beside it), and no piece of the secret shows anywhere."""
    error_class, texts, line = failure
    assert error_class == "LedraDataProviderError", texts
    try:
        logged = line.decode("utf-8")
    except UnicodeDecodeError as e:
        pytest.fail(f"the call log's line is not UTF-8 ({e}): {line!r}")
    assert logged.count("\n") == 1 and "-> Failure(" in logged, logged
    for where, shown in (("exception", "\n".join(texts)), ("call log", logged)):
        assert "ECHO(" in shown, f"the echo did not reach the {where}: {shown}"
        for at in re.finditer(re.escape("ECHO("), shown):
            assert shown.startswith(ends, at.end()), f"{where}: {shown[at.start():at.start() + 300]}"
        for piece in pieces:
            assert piece not in shown, f"{where}: {shown}"


def json_escaped(text, times):
    for _ in range(times):
        text = json_python(text)
    return text


@pytest.mark.parametrize("times", [4, 5])
def test_an_api_key_escaped_many_times_in_a_field_is_redacted(graphql_callers, times):
    # The reply's JSON holds the key escaped `times` times as the token's decimals, and the
    # message quotes that string once more in its own escapes. A value quoted whole or cut to
    # its head: either way, the redaction is all that shows of the key.
    base, callers = graphql_callers
    set_echo(base, "field", echo(json_escaped(API_KEY, times)))
    ends = ("[redacted])END", '[redacted]"\u2026', "[redacted]\u2026")
    pieces = [API_KEY.encode()[:12].decode(), API_KEY[-3:]] + [json_escaped(API_KEY, n) for n in range(times + 1)]
    assert_echo_hidden(callers["with key"].fail(), ends, pieces)


# A URL password whose bytes are not UTF-8 (E6 FF, then letters): the service quotes the bytes
# curl sent in the Basic credentials, which the reply's text reads as two U+FFFD and the letters.
RAW_PASSWORD = "%E6%FFabcdefghijklmn"
RAW_PASSWORD_LETTERS = "abcdefghijklmn"


@pytest.fixture(scope="module")
def raw_password_caller(tmp_path_factory):
    folder = tmp_path_factory.mktemp("raw-password")
    with graphql_service() as base:
        url = f"http://user:{RAW_PASSWORD}@{base.removeprefix('http://')}/echo"
        caller = Caller(folder, "raw-password", settings(folder / "raw-password.toml", url=url))
        with caller.child:
            yield base, caller


@pytest.mark.parametrize("place", GRAPHQL_PLACES)
def test_a_password_of_bytes_that_are_not_utf8_is_redacted(raw_password_caller, place):
    base, caller = raw_password_caller
    set_echo(base, GRAPHQL_PLACES[place][0], echo("{password}"))
    # What stood for the two bytes that are no text tells nothing of them; the letters must go.
    ends = ("[redacted])END", "\ufffd\ufffd[redacted])END")
    pieces = [RAW_PASSWORD_LETTERS[:4], RAW_PASSWORD_LETTERS[-4:]]
    assert_echo_hidden(caller.fail(), ends, pieces)


# A provider's call and a simulator's build that fail on the reply of a service quoting the
# secrets, with the module's log on at its most detailed level (trace: every event of every
# level) and the call log on. Whatever a failure keeps below its message (the GraphQL errors a
# reply lists) is shown by none of these, so a secret it quotes must not reach them redacted or
# not; what they do show quotes the secrets only as "[redacted]".
LOGGED_FAILURES = r"""
import json, sys
import orv_sdk
from orv_sdk import ledra
orv_sdk.activate_log()

def texts(call):
    try:
        call()
    except Exception as e:
        out, seen = [], e
        while seen is not None:
            out += [type(seen).__name__ + ": " + str(seen)] + [str(n) for n in getattr(seen, "__notes__", [])]
            seen = seen.__cause__ or seen.__context__
        return out
    return None

def build():
    b = orv_sdk.SimulatorBuilder.from_yaml(sys.argv[1])
    b.add_factory(orv_sdk.implementations.uniswap_v3_native_factory())
    b.build().run_to_dict()

provider = texts(lambda: ledra.LedraDataProvider().token_info("Ethereum", "USDC"))
simulator = texts(build)
print("FAILURES " + json.dumps({"provider": provider, "simulator": simulator}))
"""


# The places of a reply that quote the secrets, and whether a failure's message shows them.
LOGGED_PLACES = {"errors": False, "error-path": False, "body": True, "field": True, "missing": True,
                 "status-json": True}
WITH_KEY_KINDS = [kind for kind in GRAPHQL_KINDS if kind.settings == "with key"]


@pytest.mark.parametrize("where", LOGGED_PLACES)
def test_no_log_level_shows_a_secret_of_a_failure(tmp_path, where):
    calls = tmp_path / "calls.log"
    with graphql_service() as base:
        config = settings(tmp_path / "s.toml", url=url_with_secrets(base), api_key=API_KEY)
        set_echo(base, where, " ".join(echo(kind.forms["as is"]) for kind in WITH_KEY_KINDS))
        env = {k: v for k, v in os.environ.items() if not k.startswith("LEDRA_")}
        env.update(PYTHONPATH=MODULE_DIR, LEDRA_CONFIG=str(config), LEDRA_LOG=str(calls), NATIVE_LOG="trace",
                   NO_COLOR="1")
        done = subprocess.run([sys.executable, "-c", LOGGED_FAILURES, BACKTEST], capture_output=True, env=env,
                              timeout=120)
    assert done.returncode == 0, done.stderr.decode(errors="replace")[-4000:]
    out, err = done.stdout.decode("utf-8"), done.stderr.decode("utf-8")
    failures = json.loads(out.splitlines()[-1].removeprefix("FAILURES "))
    assert failures["provider"] and failures["simulator"], failures
    shown = {"exception": "\n".join(failures["provider"]), "build's exception": "\n".join(failures["simulator"]),
             "module log": out.rsplit("FAILURES ", 1)[0], "standard error": err,
             "call log": calls.read_bytes().decode("utf-8")}
    assert "-> Failure(" in shown["call log"] and "token_info" in shown["module log"], shown
    for place, text in shown.items():
        for kind in WITH_KEY_KINDS:
            assert kind.head() not in text, f"{kind.name} in the {place}: {text}"
        for at in re.finditer(re.escape("ECHO("), text):
            # "[redacted])END", or as much of it as shows before a message's cut
            follows = text[at.end():at.end() + len("[redacted])END")].split("\u2026")[0]
            assert "[redacted])END".startswith(follows) and len(follows) >= 4, f"{place}: {text}"
    assert ("ECHO(" in shown["exception"]) == LOGGED_PLACES[where], shown["exception"]
    if not LOGGED_PLACES[where]:
        for place, text in shown.items():
            assert "ECHO(" not in text, f"the errors a reply lists reached the {place}: {text}"
