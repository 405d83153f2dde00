"""The example programs and configurations, run as a user of the installed package runs them: on
the module linked without the test entry points (build/<tree>/python-plain, what `pip install .`
builds), in fresh interpreters with no market-data variable of the caller's, so that their market
data can only come from the cache files shipped in examples/market_data/.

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
WETH price (USDC)                 2,001.19      1,993.48      1,979.07      2,054.44
pool price (USDC)                 1,999.84      1,952.53      1,952.53      1,999.84
pool liquidity                    24,360.7      24,360.7      24,360.7      24,360.7
pool volume (USDC)                       0      44,023.6             0      44,023.6
pool fees (USDC)                         0       132.468             0       132.468
lp holding (USDC)                  200,051       199,408       199,023       202,205
lp fees (USDC)                           0       10.8755             0       10.8755
lp impermanent loss (%)                  0    -0.0514247    -0.0514247             0
seller holding (USDC)             41,023.8      40,529.3      40,529.3      41,458.5
buyer holding (USDC)              32,001.2      32,086.9      31,946.4      32,350.9
""",
    "recentring_lp.py": """\
orv_sdk 0.6.8: a liquidity provider re-centring its range, one week

metric                               first          last           min           max
------------------------------------------------------------------------------------
WETH price (USDC)                 2,001.58      1,677.58      1,668.38      2,077.83
pool price (USDC)                 1,999.84      1,683.68      1,669.08      2,074.86
pool volume (USDC)                       0    2.1598e+06             0    2.1612e+06
lp position (USDC)                39,996.8             0             0      40,297.9
lp holding (USDC)                 39,998.4      27,996.1      27,919.5      40,735.1
lp fees (USDC)                           0      2,633.84             0      2,662.61
lp impermanent loss (%)                  0             0      -1.24504             0
arbitrageur holding (USDC)         800,317       747,502       746,101       815,648

The provider placed its range 28 times; the last one spans ticks -202431 to -201831.
""",
    "run_backtest.py": """\
orv_sdk 0.6.8: a backtest of the WETH/USDC 0.05 % pool over 100 blocks

metric                               first          last           min           max
------------------------------------------------------------------------------------
WETH price (USDC)                 2,062.08      2,065.18      2,060.02      2,065.18
pool price (USDC in WETH)      0.000484947   0.000484943   0.000484943   0.000484947
pool liquidity                  5.0000e+06    5.0010e+06    5.0000e+06    5.0010e+06
pool volume (USDC)                       0         999.5             0         999.5
pool fees (USDC)                         0           0.5             0           0.5
pool value locked (USDC)        2.2146e+07    2.2165e+07    2.2137e+07    2.2165e+07
holder holding (USDC)             4,062.08      4,065.18      4,060.02      4,065.18
""",
}


def run(args, cwd, **variables):
    assert PLAIN_MODULE.is_dir(), f"{PLAIN_MODULE} is missing: build the tree with its tests (make build)"
    done = subprocess.run([sys.executable, *args], cwd=cwd, env=environment(PLAIN_MODULE, **variables),
                          capture_output=True, text=True, timeout=600)
    assert done.returncode == 0, done.stderr[-4000:]
    return done.stdout


def test_the_plain_module_has_no_test_entry_points(tmp_path):
    names = run(["-c", "import orv_sdk; print(sorted(n for n in dir(orv_sdk.test_common) if not n.startswith('__')))"],
                tmp_path)
    assert names.strip() == "['assert_protocol_native']"


def test_make_example_runs_every_example_program():
    programs = sorted(p.name for p in EXAMPLES.glob("*.py") if p.name != "metrics_table.py")
    assert sorted(PROGRAMS) == programs


@pytest.mark.parametrize("program", sorted(EXPECTED))
def test_each_example_prints_its_metrics_offline(program, tmp_path):
    # Run from elsewhere: the examples find their files and their market data by their own place.
    out = run([str(EXAMPLES / program)], tmp_path)
    assert out == EXPECTED[program], "\n" + "".join(difflib.unified_diff(
        EXPECTED[program].splitlines(True), out.splitlines(True), "expected", "printed"))


# Builds and runs each configuration given, prints {file: metrics} as JSON.
RUN_CONFIGURATIONS = r"""
import json, sys
import orv_sdk
out = {}
for path in sys.argv[1:]:
    text = open(path).read()
    builder = (orv_sdk.SimulatorBuilder.from_json if path.endswith(".json") else orv_sdk.SimulatorBuilder.from_yaml)(text)
    builder.add_factory(orv_sdk.implementations.uniswap_v3_native_factory())
    out[path.rsplit("/", 1)[-1]] = builder.build().run_to_dict()
print(json.dumps(out))
"""


def test_every_configuration_runs_offline_alike_in_both_formats(tmp_path):
    results = json.loads(run(["-c", RUN_CONFIGURATIONS, *(str(EXAMPLES / c) for c in CONFIGURATIONS)], tmp_path,
                             LEDRA_CACHE_DIR=str(MARKET_DATA), LEDRA_CACHE_ACTION="Read").splitlines()[-1])
    assert sorted(results) == CONFIGURATIONS
    for name, metrics in results.items():
        assert metrics and all(len(m["values"]) > 1 for m in metrics.values()), name
        if name.endswith(".yaml"):
            twin = name[:-len(".yaml")] + ".json"
            assert json.dumps(metrics, sort_keys=True) == json.dumps(results[twin], sort_keys=True), name
