"""Every Python block of README.md runs as written, without a warning: each in a fresh interpreter, from the
repository's root folder, on the module as `pip install .` builds it (build/<tree>/python-plain),
with the variables of the README's own `export` line and no other market-data variable, so that
its market data can only be the cache files shipped in examples/market_data/. Its YAML blocks
read as YAML, and those that are whole configurations build."""

import subprocess
import sys

import pytest

import yaml

from examples_support import (PLAIN_MODULE, README, ROOT, environment, readme_blocks, readme_python_blocks,
                              readme_replay_variables)

BLOCKS = readme_python_blocks()


def test_the_readme_replays_the_shipped_cache_files():
    assert readme_replay_variables() == {"LEDRA_CACHE_DIR": "examples/market_data", "LEDRA_CACHE_ACTION": "Read"}
    assert len(BLOCKS) >= 5, README


@pytest.mark.parametrize("line, code", BLOCKS, ids=[f"line {line}" for line, _ in BLOCKS])
def test_each_python_block_runs(line, code, tmp_path):
    script = tmp_path / "block.py"   # a file: a process pool's spawned workers import it again
    script.write_text(code, encoding="utf-8")
    done = subprocess.run([sys.executable, str(script)], cwd=ROOT,
                          env=environment(PLAIN_MODULE, **readme_replay_variables()),
                          capture_output=True, text=True, timeout=600)
    assert done.returncode == 0, f"README.md line {line}:\n{done.stderr[-4000:]}"
    assert done.stderr == "", f"README.md line {line} warns:\n{done.stderr[-4000:]}"


# Reads and builds each configuration given as an argument.
BUILD = r"""
import sys
import orv_sdk
for text in sys.argv[1:]:
    builder = orv_sdk.SimulatorBuilder.from_yaml(text)
    builder.add_factory(orv_sdk.implementations.uniswap_v3_native_factory())
    builder.build()
"""


def test_yaml_blocks_read_and_whole_configurations_build():
    documents = []
    for line, text in readme_blocks("yaml"):
        if "version" in yaml.safe_load(text.replace("[...]", "[]")):
            documents.append(text)
    assert documents
    done = subprocess.run([sys.executable, "-c", BUILD, *documents], cwd=ROOT,
                          env=environment(PLAIN_MODULE, **readme_replay_variables()), capture_output=True, text=True,
                          timeout=600)
    assert done.returncode == 0, done.stderr[-4000:]
