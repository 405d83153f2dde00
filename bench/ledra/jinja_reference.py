#!/usr/bin/env python3
"""Jinja2's time for the template of BM_TemplatePrepareAndRender and BM_TemplateRenderOnly
(bench/ledra/access_bench.cpp), as the reference for the ratio: compile and render, and render
only, in microseconds."""
import timeit

from jinja2 import Environment, StrictUndefined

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
CONTEXT = {
    "db_version": {"provider": "community", "id": "3.3"},
    "markets": ["0x39aa39c021dfbae8fac545936693ac917d5e7563", "0x4ddc2d193948926d02f9b1fe9e1daa0718270ed5"],
    "function_selection": ["3c8a7d8d", "a34123a7", "128acb08", "4f1eb3d8"],
    "begin_block_number": 17000000,
    "limit": 1000,
}


def env():
    e = Environment(undefined=StrictUndefined, cache_size=0)
    e.globals["throw"] = lambda message: (_ for _ in ()).throw(RuntimeError(message))
    return e


def main():
    e = env()
    n = 200
    both = timeit.timeit(lambda: e.from_string(TRACES).render(**CONTEXT), number=n) / n
    t = e.from_string(TRACES)
    m = 5000
    render = timeit.timeit(lambda: t.render(**CONTEXT), number=m) / m
    print(f"jinja2 compile+render: {both * 1e6:.1f} us")
    print(f"jinja2 render only:    {render * 1e6:.1f} us")


if __name__ == "__main__":
    main()
