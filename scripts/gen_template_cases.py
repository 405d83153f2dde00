#!/usr/bin/env python3
"""Writes tests/fixtures/ledra/template_cases.json, the table on which the SQL template engine
is held to Jinja2.

Each case is a template, a context and what Jinja2 makes of them: {"text": output} or
{"error": true}. Jinja2 runs as the engine is specified: StrictUndefined, the default
delimiters, no autoescape, a global function `throw(message)` that fails the render and a
filter `wrap(value, left, right)` standing for the filters queries register.

The C++ test renders every case with our engine and compares; tests/python/
test_ledra_access_templates.py renders every case with Jinja2 again, so the table cannot drift
from the oracle.
"""
import json
import pathlib

ROOT = pathlib.Path(__file__).resolve().parent.parent
OUT = ROOT / "tests" / "fixtures" / "ledra" / "template_cases.json"

BLOCKS = (
    "SELECT number, timestamp\n"
    "FROM ethereum.blocks\n"
    "WHERE 1=1\n"
    "    {% if begin_block_number is defined %} AND number >= {{ begin_block_number }} {% endif %}\n"
    "    {% if end_block_number is defined %} AND number <= {{ end_block_number }} {% endif %}\n"
    "    {% if begin_timestamp is defined %} AND timestamp >= '{{ begin_timestamp }}' {% endif %}\n"
    "    {% if end_timestamp is defined %} AND timestamp <= '{{ end_timestamp }}' {% endif %}\n"
    "ORDER BY number\n"
    "{% if limit is defined %} LIMIT {{ limit }}{% endif %}\n"
    "{% if offset is defined %} OFFSET {{ offset }} {% endif %}"
)

TRACES = (
    "{% if db_version.provider == \"celerdata\" %}"
    "{% set traces_with_version = \"iceberg_catalog_glue.ethereum.traces_v4_1\" %}"
    "{% elif db_version.provider == \"community\" %}"
    "{% set traces_with_version = \"ethereum.traces_v4_1\" %}"
    "{% else %}{{ throw(message=\"db_version with provider not supported\") }}{% endif %}\n"
    "SELECT * FROM {{ traces_with_version }}\n"
    "WHERE traces.`to` IN ({% for m in markets %}LOWER('{{ m }}'){% if not loop.last %}, {% endif %}{% endfor %})\n"
    "  AND LEFT(traces.input, 8) IN ({% for val in function_selection %}'{{ val }}'"
    "{% if not loop.last %}, {% endif %}{% endfor %})\n"
    "{% if begin_block_number is defined %}  AND traces.block_number >= '{{ begin_block_number }}'\n{% endif %}"
    "{# paging applies to the ordered result #}\n"
    "{% if limit is defined %} LIMIT {{ limit }}{% endif %}\n"
)

PAIRS = (
    "where (\n"
    "        {%- if token0_address is defined %}(t0 = lower('0x{{ token0_address }}')){% endif -%}\n"
    "        {%- if token0_symbol is defined %}(t0_symbol = '{{ token0_symbol }}'){% endif -%}\n"
    "        {%- if token1_address is defined %} AND (t1 = lower('0x{{ token1_address }}')){% endif -%}\n"
    "        {%- if token1_symbol is defined %} AND (t1_symbol = '{{ token1_symbol }}'){% endif -%}\n"
    "    )\n"
)

CASES = [
    # text, line ends, the final line feed
    ("plain", "SELECT 1\n", {}),
    ("two final line feeds", "a\n\n", {}),
    ("crlf", "a\r\nb\rc\r\n", {}),
    ("unicode text", "Grüße ✓ {{ s }}", {"s": "Ωmega"}),
    ("value holding tags", "[{{ s }}]", {"s": "{{ x }}{% if %}"}),
    # output of each kind of value
    ("kinds", "{{ s }}|{{ i }}|{{ b }}|{{ f }}|{{ n }}|{{ neg }}", {"s": "x", "i": 7, "b": True, "f": False, "n": None, "neg": -3}),
    ("floats", "{{ a }} {{ b }} {{ c }} {{ d }} {{ e }} {{ g }} {{ h }}",
     {"a": 1.5, "b": 1e16, "c": 1e-05, "d": 0.1, "e": 100.0, "g": 123456789.125, "h": 1e15}),
    ("literals", "{{ 'a' }}{{ \"b\" }}{{ 'c' \"d\" }}{{ 12 }}{{ 1_000 }}{{ 2.5 }}{{ true }}{{ False }}{{ none }}", {}),
    ("escapes in literals", "{{ 'it\\'s' }}|{{ \"say \\\"hi\\\"\" }}|{{ 'a\\\\b' }}|{{ 'tab\\there' }}", {}),
    ("parentheses", "{{ (x) }}{{ ((1)) }}", {"x": "p"}),
    # undefined values
    ("undefined printed", "a{{ missing }}b", {}),
    ("undefined in a condition", "{% if missing %}x{% endif %}", {}),
    ("undefined compared", "{% if missing == 'a' %}x{% endif %}", {}),
    ("undefined member", "{{ missing.attr }}", {}),
    ("undefined negated", "{% if not missing %}x{% endif %}", {}),
    ("undefined looped over", "{% for x in missing %}{{ x }}{% endfor %}", {}),
    ("member of an object", "{{ db_version.provider }}/{{ db_version.id }}", {"db_version": {"provider": "community", "id": "3.2"}}),
    ("missing member printed", "{{ db_version.nope }}", {"db_version": {"provider": "p"}}),
    ("missing member tested", "{% if db_version.nope is defined %}y{% else %}n{% endif %}", {"db_version": {"provider": "p"}}),
    ("member of a text", "{{ s.nope }}", {"s": "text"}),
    # tests and operators
    ("is defined", "{% if x is defined %}[{{ x }}]{% endif %}", {"x": "v"}),
    ("is defined, absent", "{% if x is defined %}[{{ x }}]{% endif %}", {}),
    ("is not defined", "{% if x is not defined %}no{% endif %}{% if not x is defined %}!{% endif %}", {}),
    ("is undefined", "{% if x is undefined %}u{% endif %}{% if y is undefined %}v{% endif %}", {"y": None}),
    ("none is defined", "{% if x is defined %}d{% endif %}", {"x": None}),
    ("and short-circuits", "{% if x is defined and x == 'a' %}A{% else %}-{% endif %}", {}),
    ("or short-circuits", "{% if x is not defined or x == 'a' %}A{% endif %}", {}),
    ("and, or values", "{{ a or b }}|{{ e or b }}|{{ a and b }}|{{ e and b }}|{{ z or b }}",
     {"a": "A", "b": "B", "e": "", "z": 0}),
    ("precedence", "{% if a == 'x' or b == 'y' and c == 'z' %}1{% else %}0{% endif %}", {"a": "q", "b": "y", "c": "q"}),
    ("not binds loosely", "{% if not a == 'x' %}1{% else %}0{% endif %}", {"a": "x"}),
    ("equality across kinds", "{{ 1 == 1.0 }} {{ '1' == 1 }} {{ true == 1 }} {{ none == none }} {{ 'a' != 'b' }} {{ l == m }}",
     {"l": [1, "a"], "m": [1, "a"]}),
    ("truth of values", "{% if e %}1{% endif %}{% if z %}2{% endif %}{% if l %}3{% endif %}{% if o %}4{% endif %}{% if s %}5{% endif %}",
     {"e": "", "z": 0, "l": [], "o": {}, "s": " "}),
    ("elif chain", "{% if p == 'a' %}A{% elif p == 'b' %}B{% elif p == 'c' %}C{% else %}?{% endif %}", {"p": "c"}),
    ("else taken", "{% if p == 'a' %}A{% elif p == 'b' %}B{% else %}?{% endif %}", {"p": "z"}),
    # set, for
    ("set in a branch", "{% if true %}{% set t = 'tab' %}{% endif %}FROM {{ t }}", {}),
    ("set from the context", "{% set a = x %}{{ a }}{% set x = 'shadow' %}{{ x }}", {"x": "ctx"}),
    ("set inside a loop stays there", "{% set s = 'out' %}{% for i in l %}{% set s = i %}{{ s }}{% endfor %}{{ s }}", {"l": ["a", "b"]}),
    ("loop variables", "{% for x in l %}{{ loop.index }}{{ loop.index0 }}{{ loop.first }}{{ loop.last }}{{ loop.length }};{% endfor %}",
     {"l": ["a", "b", "c"]}),
    ("separators by loop.last", "({% for m in l %}'{{ m }}'{% if not loop.last %}, {% endif %}{% endfor %})", {"l": ["x", "y"]}),
    ("empty loop", "[{% for m in l %}{{ m }}{% endfor %}]", {"l": []}),
    ("nested loops and ifs", "{% for a in l %}{% for b in l %}{% if a == b %}={% else %}{{ a }}{{ b }}{% endif %}{% endfor %}|{% endfor %}",
     {"l": ["p", "q"]}),
    ("loop variable gone after the loop", "{% for x in l %}{% endfor %}{{ x }}", {"l": ["a"]}),
    # whitespace control and comments
    ("comment", "a{# note {{ x }} #}b", {}),
    ("stripping comment", "a   {#- note -#}   b", {}),
    ("stripping blocks", "a\n  {%- if true -%}\n  b\n  {%- endif -%}\n  c", {}),
    ("stripping outputs", "(  {{- x -}}  )", {"x": "v"}),
    ("no stripping without the dash", "(  {{ x }}  )\n{% if true %}\n  y\n{% endif %}\n", {"x": "v"}),
    # throw and filters
    ("throw reached", "{% if p == 'x' %}ok{% else %}{{ throw(message='db_version with provider not supported') }}{% endif %}", {"p": "y"}),
    ("throw not reached", "{% if p == 'x' %}ok{% else %}{{ throw(message='nope') }}{% endif %}", {"p": "x"}),
    ("filter with arguments", "{{ x | wrap(left='[', right=']') }}{{ 'k' | wrap(left='<', right='>') | wrap(left='(', right=')') }}", {"x": "v"}),
    ("filter on undefined", "{{ missing | wrap(left='[', right=']') }}", {}),
    ("unknown filter", "{{ x | nosuchfilter }}", {"x": "v"}),
    # the query templates
    ("blocks, nothing set", BLOCKS, {}),
    ("blocks, all set", BLOCKS, {"begin_block_number": 17000000, "end_block_number": 17000100,
                                 "begin_timestamp": "2024-03-01 12:00:00 UTC", "end_timestamp": "2024-03-02 00:00:00 UTC",
                                 "limit": 10, "offset": 20}),
    ("traces, community", TRACES, {"db_version": {"provider": "community", "id": "3.3"}, "markets": ["0xA", "0xb"],
                                   "function_selection": ["3c8a7d8d", "a34123a7"], "begin_block_number": 5, "limit": 2}),
    ("traces, celerdata", TRACES, {"db_version": {"provider": "celerdata", "id": ""}, "markets": ["0xA"],
                                   "function_selection": []}),
    ("traces, unknown provider", TRACES, {"db_version": {"provider": "", "id": ""}, "markets": [], "function_selection": []}),
    ("pairs, symbols", PAIRS, {"token0_symbol": "WETH", "token1_symbol": "USDC"}),
    ("pairs, addresses", PAIRS, {"token0_address": "c02a", "token1_address": "a0b8"}),
    # syntax faults
    ("unclosed if", "{% if x %}a", {"x": 1}),
    ("unclosed for", "{% for x in l %}a", {"l": []}),
    ("stray endif", "a{% endif %}", {}),
    ("else after else", "{% if x %}{% else %}{% else %}{% endif %}", {"x": 1}),
    ("unknown tag", "{% frobnicate %}", {}),
    ("empty output", "{{ }}", {}),
    ("unclosed output", "{{ x", {"x": 1}),
    ("unclosed block", "{% if x", {"x": 1}),
    ("unclosed comment", "{# x", {}),
    ("unterminated string", "{{ 'abc }}", {}),
    ("two expressions", "{{ x y }}", {"x": 1, "y": 2}),
    ("if without a condition", "{% if %}a{% endif %}", {}),
    ("for without in", "{% for x %}{% endfor %}", {}),
    ("set without a value", "{% set x = %}", {}),
    ("unknown test", "{% if x is frobbed %}{% endif %}", {"x": 1}),
    ("dangling operator", "{% if x == %}{% endif %}", {"x": 1}),
    ("endfor closing an if", "{% if x %}{% endfor %}", {"x": 1}),
    ("stray character", "{{ x ? 1 }}", {"x": 1}),
]


def outcome(env, template, context):
    from jinja2 import TemplateError
    try:
        return {"text": env.from_string(template).render(**context)}
    except TemplateError:
        return {"error": True}
    except Thrown:
        return {"error": True}


class Thrown(Exception):
    pass


def environment():
    from jinja2 import Environment, StrictUndefined

    def throw(message):
        raise Thrown(message)

    env = Environment(undefined=StrictUndefined, autoescape=False)
    env.globals["throw"] = throw
    env.filters["wrap"] = lambda value, left="", right="": f"{left}{value}{right}"
    return env


def build():
    env = environment()
    return [{"name": name, "template": template, "context": context, "expect": outcome(env, template, context)}
            for name, template, context in CASES]


def main():
    OUT.parent.mkdir(parents=True, exist_ok=True)
    OUT.write_text(json.dumps(build(), indent=1, ensure_ascii=False) + "\n", encoding="utf-8")
    print(f"wrote {OUT}")


if __name__ == "__main__":
    main()
