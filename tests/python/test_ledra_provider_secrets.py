"""Secrets of the settings that a hostile service quotes back never reach an exception or the
call log, in whatever form the service had them: as sent, as written in the settings, as a
JSON writer escapes them, as the Basic-auth credentials. (The errors a GraphQL reply lists
stay below the outermost message, and are checked in the C++ tests of the exchange.)"""
import base64
import json
import urllib.parse
import urllib.request

from provider_support import Child, graphql_service

# Each secret holds a core that no message may show, whole or in part.
KEY = 'k"ey\\sl/KEYCORE42'            # a quote, a backslash and a slash: JSON writers escape them
PASSWORD = "p@ss/PWCORE42"            # written percent-encoded in the URL
TOKEN = "tok\u00e9n QCORE42"          # a query value, written with "+" and %C3%A9
CORES = ["KEYCORE42", "PWCORE42", "QCORE42"]
BASIC = base64.b64encode(f"alice:{PASSWORD}".encode()).decode()

# name: the text the service quotes
ECHOES = {
    "key": KEY,
    "key, JSON-escaped": json.dumps(KEY)[1:-1],
    "key, JSON-escaped with \\/": json.dumps(KEY)[1:-1].replace("/", "\\/"),
    "password": PASSWORD,
    "password as written": urllib.parse.quote(PASSWORD, safe=""),
    "password, JSON-escaped with \\/": PASSWORD.replace("/", "\\/"),
    "Basic credentials": BASIC,
    "token": TOKEN,
    "token as written": urllib.parse.quote_plus(TOKEN),
    "token, ASCII JSON": json.dumps(TOKEN)[1:-1],
    "whole query": f"token={urllib.parse.quote_plus(TOKEN)}&v=1",
}
# What holds the echo: a plain body or header quotes the text as it is; a JSON reply quotes it
# inside a string, which the client reads and writes back in its own JSON form for the message.
PLAIN = ["status", "header", "body"]
JSON_REPLIES = ["field", "missing", "errors"]


def url_with_secrets(base):
    host = base.removeprefix("http://")
    return (f"http://alice:{urllib.parse.quote(PASSWORD, safe='')}@{host}/echo"
            f"?token={urllib.parse.quote_plus(TOKEN)}&v=1")


def write_settings(path, url, api_key=None):
    path.write_text(f"[proxy]\nurl = {json.dumps(url)}\n" + (f"api-key = {json.dumps(api_key)}\n" if api_key else ""))
    return path


def cases():
    for name, text in ECHOES.items():
        for where in PLAIN:
            if where == "header" and not text.isascii():
                continue  # a header carries ASCII
            yield where, name, text
        # A text already escaped would come back escaped twice: only the secrets themselves.
        if "JSON" not in name:
            for where in JSON_REPLIES:
                yield where, name, text


def set_echo(base, where, text):
    urllib.request.urlopen(f"{base}/echo-mode?" + urllib.parse.urlencode({"where": where, "text": text})).read()


def assert_hidden(shown, context):
    for secret in CORES + [BASIC]:
        assert secret not in shown, (context, shown)


def test_echoed_secrets_are_never_shown(tmp_path):
    log = tmp_path / "calls.log"
    with graphql_service() as base:
        config = write_settings(tmp_path / "s.toml", url_with_secrets(base), api_key=KEY)
        with Child({"LEDRA_LOG": str(log)}, config=config) as child:
            for where, name, text in cases():
                set_echo(base, where, text)
                kind, message = child.error("p.token_info('Ethereum', 'USDC')")
                assert kind == "LedraDataProviderError", (where, name, message)
                assert_hidden(message, (where, name))
                # The echo reached the message, and was taken out of it.
                if where != "errors":
                    assert "[redacted]" in message.split("Headers:")[-1], (where, name, message)
    lines = log.read_text().splitlines()
    assert len(lines) == len(list(cases()))
    assert_hidden(log.read_text(), "call log")


def test_echoed_basic_credentials_are_never_shown(tmp_path):
    # Without an API key, curl sends the URL's user and password as Basic credentials, which the
    # service quotes as it received them.
    log = tmp_path / "calls.log"
    with graphql_service() as base:
        config = write_settings(tmp_path / "s.toml", url_with_secrets(base))
        with Child({"LEDRA_LOG": str(log)}, config=config) as child:
            for where in PLAIN:
                set_echo(base, where, "you sent {authorization}")
                kind, message = child.error("p.token_info('Ethereum', 'USDC')")
                assert kind == "LedraDataProviderError" and "Basic [redacted]" in message, (where, message)
                assert_hidden(message, where)
    assert_hidden(log.read_text(), "call log")
