"""The secrets of the market-data settings that the redaction tests use, and the forms in which
a service may quote them back: each form is what a common writer (a JSON library, a URL or HTML
encoder, Python's repr, a log that shortens) makes of the text.

Every secret begins with 12 plain bytes (letters, digits, "_" and "-", which no form changes),
then holds the characters that the forms do change: `& < > ' " + `` / \\`, a blank, a letter past
ASCII and a character past the Basic Multilingual Plane. A service that echoes a secret is made
to quote `ECHO(<form>)END`, so that a test can tell where the echo stood in a message and that
"[redacted]" took its place whole.

scripts/gen_secret_echoes.py writes the same cases for the C++ tests.
"""
import base64
import html
import json
import urllib.parse

USER = "alice"
API_KEY = "Sk_live_7fQ2 &<>'\"+`/\\\u00e9\U0001f600Zx9"
PASSWORD = "Pw-4vR8tJ2mQ &<>'\"+`/\\\u00e9\U0001f600:@Yk?7"  # the password of the URL's user info
QUERY_VALUE = "Qv-8nT3wK5pZ &<>'\"+`/\\\u00e9\U0001f600=#Hd2"  # a query value of the URL
DB_PASSWORD = "Db-6hW1cR9xV &<>'\"+`/\\\u00e9\U0001f600;Lm4"

# The password as the URL writes it: sub-delimiters stay as they are, the rest percent-encoded.
PASSWORD_WRITTEN = urllib.parse.quote(PASSWORD, safe="!$&'()*+,;=")
# A query value as a form encoder writes it ("+" for a blank), "/" and "'" left as they are.
QUERY_WRITTEN = urllib.parse.quote_plus(QUERY_VALUE, safe="/'")
# What curl sends for the URL's user info when no API key replaces the Authorization header.
BASIC = base64.b64encode(f"{USER}:{PASSWORD}".encode()).decode()


def url_with_secrets(base, path="/echo"):
    """The service's URL with a user and password and a secret query value beside a short one."""
    host = base.removeprefix("http://")
    return f"http://{USER}:{PASSWORD_WRITTEN}@{host}{path}?token={QUERY_WRITTEN}&v=1"


# ---- the writers --------------------------------------------------------------------------------

def utf16_units(ch):
    data = ch.encode("utf-16-be")
    return [int.from_bytes(data[i:i + 2], "big") for i in range(0, len(data), 2)]


def json_python(s):
    """Python's json.dumps: \\" and \\\\, everything past ASCII as lower-case \\u escapes."""
    return json.dumps(s)[1:-1]


def json_php(s):
    """PHP's json_encode: as Python's, with "/" written "\\/"."""
    return json_python(s).replace("/", "\\/")


def json_go(s):
    """Go's encoding/json: \\" and \\\\, "&", "<", ">" as \\u0026 \\u003c \\u003e, the rest as it is."""
    special = {'"': '\\"', "\\": "\\\\", "&": "\\u0026", "<": "\\u003c", ">": "\\u003e"}
    return "".join(special.get(c, c) for c in s)


def json_dotnet(s):
    """The writers of .NET (System.Text.Json) and of Jackson with non-ASCII escaped: upper-case
    hexadecimal, and the characters that HTML gives a meaning (`" & ' + < > ``) as \\u escapes."""
    out = []
    for c in s:
        if c == "\\":
            out.append("\\\\")
        elif c in "\"&'+<>`" or ord(c) > 0x7E:
            out.extend(f"\\u{u:04X}" for u in utf16_units(c))
        else:
            out.append(c)
    return "".join(out)


def json_twice(s):
    """A JSON string holding JSON: Python's escapes, escaped once more."""
    return json_python(json_python(s))


def percent(s):
    """Percent-encoded, upper-case hexadecimal, a blank as %20."""
    return urllib.parse.quote(s, safe="")


def percent_lower(s):
    """Percent-encoded with lower-case hexadecimal."""
    return "".join(p.lower() if p.startswith("%") else p for p in _percent_pieces(percent(s)))


def _percent_pieces(text):
    i = 0
    while i < len(text):
        if text[i] == "%":
            yield text[i:i + 3]
            i += 3
        else:
            yield text[i]
            i += 1


def percent_plus(s):
    """A form encoder's text: a blank as "+"."""
    return urllib.parse.quote_plus(s, safe="")


def html_escape(s):
    """Python's html.escape: &amp; &lt; &gt; &quot; &#x27;."""
    return html.escape(s)


def html_named(s):
    """The named references, &apos; among them."""
    names = {"&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;", "'": "&apos;"}
    return "".join(names.get(c, c) for c in s)


def html_decimal(s):
    """Decimal references for the characters HTML gives a meaning."""
    return "".join(f"&#{ord(c)};" if c in "&<>\"'" else c for c in s)


def html_hex(s):
    """Hexadecimal references written with a capital X."""
    return "".join(f"&#X{ord(c):X};" if c in "&<>\"'" else c for c in s)


def html_ascii(s):
    """html.escape with every character past ASCII as a decimal reference (xmlcharrefreplace)."""
    return html.escape(s).encode("ascii", "xmlcharrefreplace").decode()


def python_repr(s):
    """Python's repr() within its quotes: \\' and \\\\ (the text holds both kinds of quote)."""
    return repr(s)[1:-1]


def head_bytes(s, n=20):
    """The first n bytes of a text (a character that does not fit whole is left out)."""
    return s.encode()[:n].decode(errors="ignore")


def shortened(writer):
    """A service that shows the first 20 bytes and "..."."""
    return lambda s: writer(head_bytes(s)) + "..."


# name: writer. Every secret is echoed in each of these forms.
FORMS = {
    "as is": lambda s: s,
    "JSON (Python)": json_python,
    "JSON (PHP, \\/)": json_php,
    "JSON (Go)": json_go,
    "JSON (.NET, upper-case hex)": json_dotnet,
    "JSON escaped twice": json_twice,
    "percent-encoded": percent,
    "percent-encoded, lower-case hex": percent_lower,
    "percent-encoded, + for a blank": percent_plus,
    "HTML (html.escape)": html_escape,
    "HTML, named": html_named,
    "HTML, decimal": html_decimal,
    "HTML, hex &#X": html_hex,
    "HTML, ASCII": html_ascii,
    "Python repr": python_repr,
    "shortened": shortened(lambda s: s),
    "shortened, JSON (.NET)": shortened(json_dotnet),
}


class Kind:
    """A secret of the settings: its plain text, the settings that hold it, and the forms a
    service quotes it in (the common ones and those this kind has of its own)."""

    def __init__(self, name, secret, settings, own_forms=()):
        self.name = name
        self.secret = secret
        self.settings = settings
        forms = {name: writer(secret) for name, writer in FORMS.items()}
        forms.update(own_forms)
        # A form that gives the same text as one before it adds nothing.
        seen = set()
        self.forms = {}
        for form, text in forms.items():
            if text not in seen:
                seen.add(text)
                self.forms[form] = text

    def head(self):
        """The secret's first 12 bytes, which no message may show."""
        return self.secret.encode()[:12].decode()

    def shown(self, form):
        """What a message must show where the echo stood: the marker, "[redacted]" for the
        secret's whole run, and what a shortening service put after it."""
        return "ECHO([redacted]" + ("..." if self.forms[form].endswith("...") else "") + ")END"


# The settings that hold the GraphQL secrets: "with key" sends the API key (which takes the
# Authorization header), "without key" lets curl send the URL's user and password as Basic
# credentials.
GRAPHQL_KINDS = [
    Kind("API key", API_KEY, "with key"),
    Kind("URL password", PASSWORD, "with key", {"as written in the URL": PASSWORD_WRITTEN}),
    Kind("Basic credentials", BASIC, "without key"),
    Kind("query value", QUERY_VALUE, "with key",
         {"as written in the URL": QUERY_WRITTEN, "as written, %20 for +": QUERY_WRITTEN.replace("+", "%20")}),
]
DB_KIND = Kind("database password", DB_PASSWORD, "starrocks")
# A long API key that repeats one character before the characters the forms change: a reply that
# echoes it begins it again at every place of the run.
LONG_KIND = Kind("long API key", "x" * 1024 + "Tok3nValue98" + API_KEY[12:], "with long key")


def echo(text):
    """The text a service quotes: the form between the markers."""
    return f"ECHO({text})END"


def fixture():
    """The cases of the C++ tests: the settings (with "{port}" for the service's port) and each
    kind's forms."""
    return {
        "user": USER,
        "api_key": API_KEY,
        "url": url_with_secrets("http://127.0.0.1:{port}"),
        "kinds": [{"name": k.name, "with_key": k.settings == "with key", "head": k.head(),
                   "forms": [{"name": f, "text": echo(t), "shown": k.shown(f)} for f, t in k.forms.items()]}
                  for k in GRAPHQL_KINDS],
    }
