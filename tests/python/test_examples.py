"""The example programs and configurations, run as a user of the installed package runs them: on
the module linked without the test entry points (build/<tree>/python-plain, what `pip install .`
builds), in fresh interpreters with no market-data variable of the caller's, so that their market
data can only come from the cache files shipped in examples/market_data/. They run quietly: no
warning of the build, no failed request in the module's log.

The printed tables are pinned: a change of the simulator that moves a figure shows here, and the
tables are then taken anew from `make example`."""

import difflib
import json
import subprocess
import sys

import pytest

from examples_support import CONFIGURATIONS, EXAMPLES, MARKET_DATA, PLAIN_MODULE, PROGRAMS, environment

EXPECTED = {
    "run_simulation.py": """\
orv_sdk 0.6.8: a WETH/USDC pool under a random price, 73 observation steps, 79 metrics

metric                               first          last           min           max
------------------------------------------------------------------------------------
WETH price (USDC)                 2,001.23      1,917.55      1,917.55      2,016.39
pool price (USDC)                 1,999.84      1,946.03      1,946.03      2,003.69
pool liquidity                    24,360.7      24,360.7      24,360.7      24,360.7
pool volume (USDC)                       0      24,053.2             0      24,053.2
pool fees (USDC)                         0       72.3766             0       72.3766
lp holding (USDC)                  200,053       196,043       196,043       200,731
lp fees (USDC)                           0       5.94206             0       5.94206
lp impermanent loss (%)                  0      -0.06676      -0.06676             0
lp LVR (USDC)                            0      0.349631             0      0.349631
seller WETH                          6,000         5,990         5,990         6,000
buyer WETH                               1       3.48962             1       3.48962
""",
    "recentring_lp.py": """\
orv_sdk 0.6.8: a liquidity provider re-centring its range, one week

metric                               first          last           min           max
------------------------------------------------------------------------------------
WETH price (USDC)                 2,001.64      2,183.43      1,921.37      2,313.52
pool price (USDC)                 1,999.84      2,177.26       1,927.8      2,309.12
pool volume (USDC)                       0    3.0381e+07             0    3.0381e+07
lp holding (USDC)                 39,998.4      42,275.4      39,063.2      43,019.5
lp fees (USDC)                           0      1,807.59             0      1,807.59
holder holding (USDC)             40,016.4      41,834.3      39,213.7      43,135.2
arbitrageur holding (USDC)      1.2005e+07    1.2541e+07    1.1777e+07    1.3094e+07

The provider placed its range 3 times; the last one spans ticks -199782 to -198782.
""",
    "run_backtest.py": """\
orv_sdk 0.6.8: a backtest of the WETH/USDC 0.05 % pool over 300 blocks (synthetic market data)

metric                               first          last           min           max
------------------------------------------------------------------------------------
WETH price (USDC)                 2,062.08      2,039.12      2,038.03      2,064.39
pool price (USDC)                 2,062.08      2,039.65      2,038.56      2,064.35
pool liquidity                  1.4345e+07    1.2000e+07    1.2000e+07    2.0345e+07
pool volume (USDC)                       0    1.5035e+07             0    1.5035e+07
pool fees (USDC)                         0      7,521.34             0      7,521.34
lp holding (USDC)                  203,104       201,615       201,521       203,259
lp fees (USDC)                           0       135.687             0       135.805
lp impermanent loss (%)                  0     -0.294326     -0.319682             0
holder holding (USDC)             4,062.08      4,039.12      4,038.03      4,064.39
""",
}


def run(args, cwd, **variables):
    """Runs Python with `args`; returns what it printed. A newcomer's first runs should be quiet, so
    anything on standard error (the warning of a build that meets settings without effect or keys
    it ignores) fails the test as a crash does."""
    assert PLAIN_MODULE.is_dir(), f"{PLAIN_MODULE} is missing: build the tree with its tests (make build)"
    done = subprocess.run([sys.executable, *args], cwd=cwd, env=environment(PLAIN_MODULE, **variables),
                          capture_output=True, text=True, timeout=600)
    assert done.returncode == 0, done.stderr[-4000:]
    assert done.stderr == "", done.stderr[-4000:]
    return done.stdout


def test_the_plain_module_has_no_test_entry_points(tmp_path):
    names = run(["-c", "import orv_sdk; print(sorted(n for n in dir(orv_sdk.test_common) if not n.startswith('__')))"],
                tmp_path)
    assert names.strip() == "['assert_protocol_native']"


def test_make_example_runs_every_example_program():
    programs = sorted(p.name for p in EXAMPLES.glob("*.py") if p.name != "metrics_table.py")
    assert sorted(PROGRAMS) == programs


# The module's log at the warning level, on standard output: a request that fails (logged at the
# error level) or a warning of the build prints a line there.
LOG = {"NATIVE_LOG": "warn", "NO_COLOR": "1"}

# Runs the program named by the first argument as `python program` does, with the module's log on.
WITH_LOG = r"""
import os, runpy, sys
import orv_sdk
orv_sdk.activate_log()
sys.argv = sys.argv[1:]
sys.path.insert(0, os.path.dirname(sys.argv[0]))
runpy.run_path(sys.argv[0], run_name="__main__")
"""


@pytest.mark.parametrize("program", sorted(EXPECTED))
def test_each_example_prints_its_metrics_offline(program, tmp_path):
    # Run from elsewhere: the examples find their files and their market data by their own place.
    # A log line (a failed request) shows in the comparison as a line the table does not have.
    out = run(["-c", WITH_LOG, str(EXAMPLES / program)], tmp_path, **LOG)
    assert out == EXPECTED[program], "\n" + "".join(difflib.unified_diff(
        EXPECTED[program].splitlines(True), out.splitlines(True), "expected", "printed"))


# Builds and runs each configuration given, prints {file: metrics} as JSON on its last line, after
# the lines of the module's log.
RUN_CONFIGURATIONS = r"""
import json, sys
import orv_sdk
orv_sdk.activate_log()
out = {}
for path in sys.argv[1:]:
    text = open(path).read()
    builder = (orv_sdk.SimulatorBuilder.from_json if path.endswith(".json") else orv_sdk.SimulatorBuilder.from_yaml)(text)
    builder.add_factory(orv_sdk.implementations.uniswap_v3_native_factory())
    out[path.rsplit("/", 1)[-1]] = builder.build().run_to_dict()
print(json.dumps(out))
"""


def test_every_configuration_runs_offline_alike_in_both_formats(tmp_path):
    *log, printed = run(["-c", RUN_CONFIGURATIONS, *(str(EXAMPLES / c) for c in CONFIGURATIONS)], tmp_path,
                        LEDRA_CACHE_DIR=str(MARKET_DATA), LEDRA_CACHE_ACTION="Read", **LOG).splitlines()
    assert log == []
    results = json.loads(printed)
    assert sorted(results) == CONFIGURATIONS
    for name, metrics in results.items():
        assert metrics and all(len(m["values"]) > 1 for m in metrics.values()), name
        if name.endswith(".yaml"):
            twin = name[:-len(".yaml")] + ".json"
            assert json.dumps(metrics, sort_keys=True) == json.dumps(results[twin], sort_keys=True), name
