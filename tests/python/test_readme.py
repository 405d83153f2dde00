"""Every Python block of README.md runs as written, without a warning: each in a fresh interpreter, from the
repository's root folder, on the module as `pip install .` builds it (build/<tree>/python-plain),
with the variables of the README's own `export` line and no other market-data variable, so that
its market data can only be the cache files shipped in examples/market_data/. Its YAML blocks
read as YAML, and those that are whole configurations build. The errors it quotes (a replay of
another window, a stalled reply) are the texts a user meets."""

import json
import re
import subprocess
import sys
import urllib.parse

import pytest

import yaml

from examples_support import (PLAIN_MODULE, README, ROOT, environment, readme_blocks, readme_python_blocks,
                              readme_replay_variables)
from provider_support import graphql_service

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


# ---- the errors the README quotes are those a user meets ----------------------------------------

# Builds the configuration given as JSON; prints the exception it raises as Python shows it.
BUILD_ERROR = r"""
import sys
import orv_sdk
builder = orv_sdk.SimulatorBuilder.from_json(sys.argv[1])
builder.add_factory(orv_sdk.implementations.uniswap_v3_native_factory())
try:
    builder.build()
except Exception as error:
    print(f"{type(error).__module__}.{type(error).__name__}: {error}")
"""


def test_a_replay_of_another_window_fails_as_the_readme_shows():
    # The README quotes the error of the shipped backtest replayed to another block than the one
    # recorded: the same run gives the same text, word for word.
    quoted = re.findall(r"^```text\n(orv_sdk\.SimulatorBuilderError: .*?)\n```$", README.read_text(encoding="utf-8"),
                        flags=re.S | re.M)
    assert len(quoted) == 1
    document = json.loads((ROOT / "examples" / "backtest_weth_usdc.json").read_text())
    end = int(re.search(r"block_number_end (\d+)", quoted[0]).group(1))
    assert end < document["common"]["block_number_end"]   # a window inside the recorded one
    document["common"]["block_number_end"] = end
    done = subprocess.run([sys.executable, "-c", BUILD_ERROR, json.dumps(document)], cwd=ROOT,
                          env=environment(PLAIN_MODULE, **readme_replay_variables()), capture_output=True, text=True,
                          timeout=600)
    assert done.returncode == 0, done.stderr[-4000:]
    assert done.stdout.strip() == quoted[0]


# Asks the service of the settings file for a pool's description with the module's log on at the
# trace level; prints the exception's text last.
POOL_QUERY = r"""
import sys
import orv_sdk
from orv_sdk import ledra
orv_sdk.activate_log()
try:
    ledra.LedraDataProvider(sys.argv[1]).uniswap_v3_pool_info("0x88e6a0c2ddd26feeb64f039a2c41296fcb3f5640")
except Exception as error:
    print(error)
"""


GRAPHQL_ERRORS = urllib.parse.quote('{"data":null,"errors":[{"message":"boom: no such pool","path":["pool"]}]}')


# (the service's path, the exception and the call log's line the README quotes, what shows nowhere)
OUTERMOST_ONLY = [
    # A service that sends the head of its reply and then stalls: the stall's reason.
    ("/stall-body", "Failed to get response body", "too slow"),
    # A reply that lists GraphQL errors: the errors' own messages.
    (f"/raw/{GRAPHQL_ERRORS}", "GraphQL errors returned", "no such pool"),
]


@pytest.mark.parametrize("path, message, hidden", OUTERMOST_ONLY, ids=["stalled", "GraphQL errors"])
def test_a_failure_shows_its_outermost_message_as_the_readme_says(tmp_path, path, message, hidden):
    # The exception and the call log give the outermost message, as the README says, and what lies
    # below it shows nowhere, not even in the module's log at the trace level.
    shown = f"LedraDataProvider error: Error in uniswap_v3_pool_info: {message}"
    logged = f"-> Failure({message})"
    text = " ".join(README.read_text(encoding="utf-8").replace("`", "").split())
    assert shown in text and logged in text
    with graphql_service() as url:
        settings = tmp_path / "ledra.toml"
        settings.write_text(f'[proxy]\nurl = "{url}{path}"\nstall-timeout = 1\n')
        log = tmp_path / "calls.log"
        done = subprocess.run([sys.executable, "-c", POOL_QUERY, str(settings)], capture_output=True, text=True,
                              env=environment(PLAIN_MODULE, LEDRA_LOG=str(log), NATIVE_LOG="trace", NO_COLOR="1"),
                              timeout=120)
    assert done.returncode == 0, done.stderr[-4000:]
    assert done.stdout.splitlines()[-1] == shown
    assert logged in log.read_text(encoding="utf-8")
    assert hidden not in done.stdout + done.stderr + log.read_text(encoding="utf-8")
