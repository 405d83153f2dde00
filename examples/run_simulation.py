"""Builds the simulation of examples/random_pool.yaml, runs it and prints its metrics.

The run is fully offline: the little market data it needs (the two tokens' metadata and the
pool of the pair that the random price stands for) comes from examples/offline_market_data.json,
held in memory.
"""

import math
import pathlib
import sys

import orv_sdk

HERE = pathlib.Path(__file__).resolve().parent

# Metrics shown, and how they are labelled in the table.
SHOWN = [
    ('common.market_spot:{pair="WETH/USDC"}', "WETH price (USDC)"),
    ("weth_usdc.dex_spot", "pool price (USDC)"),
    ("weth_usdc.liquidity", "pool liquidity"),
    ("weth_usdc.total_volume_numeraire", "pool volume (USDC)"),
    ("weth_usdc.total_fees", "pool fees (USDC)"),
    ("lp.all.total_holding", "lp holding (USDC)"),
    ("lp.weth_usdc.total_fees", "lp fees (USDC)"),
    ("lp.weth_usdc.perc_impermanent_loss", "lp impermanent loss"),
    ("seller.all.total_holding", "seller holding (USDC)"),
    ("buyer.all.total_holding", "buyer holding (USDC)"),
]


def number(v):
    if math.isnan(v):
        return "-"
    return f"{v:,.6g}" if abs(v) < 1e6 else f"{v:,.4e}"


def main():
    test_common = orv_sdk.test_common
    if not hasattr(test_common, "_use_market_data"):
        sys.exit("this build has no in-memory market data: build with the tests (make example does)")
    test_common._use_market_data((HERE / "offline_market_data.json").read_text())

    builder = orv_sdk.SimulatorBuilder.from_yaml((HERE / "random_pool.yaml").read_text())
    builder.add_factory(orv_sdk.implementations.uniswap_v3_native_factory())
    simulator = builder.build()
    metrics = simulator.run_to_dict()

    steps = len(next(iter(metrics.values()))["values"])
    print(f"orv_sdk {orv_sdk.version()}: one day of a WETH/USDC pool, {steps} observation steps, "
          f"{len(metrics)} metrics\n")
    header = f"{'metric':<24}{'first':>14}{'last':>14}{'min':>14}{'max':>14}"
    print(header)
    print("-" * len(header))
    for name, label in SHOWN:
        values = metrics[name]["values"]
        finite = [v for v in values if not math.isnan(v)] or [math.nan]
        print(f"{label:<24}{number(values[0]):>14}{number(values[-1]):>14}{number(min(finite)):>14}"
              f"{number(max(finite)):>14}")


if __name__ == "__main__":
    main()
