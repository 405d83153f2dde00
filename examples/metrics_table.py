"""What the examples share: the market data they replay, and their metrics printed as a table.

The examples need a little market data (token metadata, the pool a random price stands for, the
history of a pool for the backtest). It is shipped as cache files of the market-data library in
examples/market_data/ and replayed from there: LEDRA_CACHE_DIR names the folder, and
LEDRA_CACHE_ACTION=Read answers every query from its file alone, so no settings file, database
or service is needed. Variables set before an example starts take precedence: point them at your
own cache folder (or set LEDRA_CONFIG and LEDRA_CACHE_ACTION=Cache) to run on other data.
"""

import math
import os
import pathlib

HERE = pathlib.Path(__file__).resolve().parent


def replay_shipped_market_data():
    """Makes the market data come from the cache files in examples/market_data/, replayed only.

    Call it before the first simulation is built: the market-data settings are read once per
    process."""
    os.environ.setdefault("LEDRA_CACHE_DIR", str(HERE / "market_data"))
    os.environ.setdefault("LEDRA_CACHE_ACTION", "Read")


def number(v):
    if math.isnan(v):
        return "-"
    return f"{v:,.6g}" if abs(v) < 1e6 else f"{v:,.4e}"


def print_table(title, metrics, shown):
    """Prints `title`, then the first, last, smallest and largest value of each shown metric.

    `metrics` is what Simulator.run_to_dict() returns; `shown` lists (metric name, label)."""
    print(title + "\n")
    header = f"{'metric':<28}{'first':>14}{'last':>14}{'min':>14}{'max':>14}"
    print(header)
    print("-" * len(header))
    for name, label in shown:
        values = metrics[name]["values"]
        finite = [v for v in values if not math.isnan(v)] or [math.nan]
        print(f"{label:<28}{number(values[0]):>14}{number(values[-1]):>14}{number(min(finite)):>14}"
              f"{number(max(finite)):>14}")
