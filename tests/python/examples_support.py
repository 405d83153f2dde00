"""What the tests of the examples and of the README share with the script that records their
market data (scripts/record-example-market-data): the example programs, the configurations, the
README's Python blocks and the variables under which all of them replay the shipped cache files."""

import os
import pathlib
import re

ROOT = pathlib.Path(__file__).resolve().parents[2]
EXAMPLES = ROOT / "examples"
README = ROOT / "README.md"
MARKET_DATA = EXAMPLES / "market_data"

# The module as `pip install .` builds it, linked beside the test build's module.
PLAIN_MODULE = pathlib.Path(os.environ.get("ORV_SDK_MODULE_DIR", ROOT / "build" / "release" / "python")).parent / "python-plain"

# The example programs, in the order `make example` runs them.
PROGRAMS = re.search(r"^EXAMPLE_PROGRAMS := (.*)$", (ROOT / "Makefile").read_text(), flags=re.M).group(1).split()

# Every simulation configuration shipped in examples/.
CONFIGURATIONS = sorted(p.name for p in EXAMPLES.iterdir() if p.suffix in (".yaml", ".json"))


def readme_blocks(language):
    """The README's blocks of that language (```python, ```yaml), as (line of the opening fence,
    text), in order."""
    text = README.read_text(encoding="utf-8")
    blocks = []
    for m in re.finditer(r"^```" + language + r"\n(.*?)^```$", text, flags=re.S | re.M):
        blocks.append((text.count("\n", 0, m.start()) + 1, m.group(1)))
    return blocks


def readme_python_blocks():
    return readme_blocks("python")


def readme_replay_variables():
    """The variables that the README's set-up line exports for its code ("export NAME=value ...")."""
    text = README.read_text(encoding="utf-8")
    line = re.search(r"^export (LEDRA_CACHE_DIR=.*)$", text, flags=re.M)
    assert line, "README.md has no line exporting LEDRA_CACHE_DIR"
    return dict(pair.split("=", 1) for pair in line.group(1).split())


def environment(module_dir, **variables):
    """The process environment for a program run on the module in `module_dir`: no market-data
    variable of the caller's reaches it, only `variables`."""
    env = {k: v for k, v in os.environ.items() if not k.startswith("LEDRA_")}
    env["PYTHONPATH"] = str(module_dir)
    env.update(variables)
    return env
