"""Builds the backtest of examples/backtest_weth_usdc.yaml, runs it and prints its metrics.

Three hundred blocks of the WETH/USDC 0.05 % pool: the pool is built from market data as it stood
at the first block (its price and its open positions), its recorded calls (mints, burns, swaps,
collects) are replayed at their blocks, and the WETH price follows the pool's recorded rates. A
liquidity provider opens a position at the first block and earns its share of the replayed
swaps' fees; a holder holds WETH and USDC. The replayed pool's price departs a little from the
recorded rates: the provider's liquidity, which the recorded history did not have, takes part of
each recorded swap, so the swaps move the price less.

The market data is synthetic: a record in the real pool's form, with made-up trades and liquidity
(scripts/gen_example_market.py), shipped as cache files in examples/market_data/ so that the
example runs offline. It answers exactly the queries of this window: another window, even one
inside it, finds no file. To run on a real window, let a market-data source answer and record:

    LEDRA_CONFIG=ledra.toml LEDRA_CACHE_DIR=my_cache LEDRA_CACHE_ACTION=Cache python examples/run_backtest.py

(the variables set before the example starts take precedence over the shipped folder); later runs
replay my_cache.
"""

from metrics_table import HERE, print_table, replay_shipped_market_data

replay_shipped_market_data()

import orv_sdk  # noqa: E402

POOL = "univ3_usdc_weth_005"
SHOWN = [
    ('common.market_spot:{pair="WETH/USDC"}', "WETH price (USDC)"),
    ("pool WETH price", "pool price (USDC)"),
    (f"{POOL}.liquidity", "pool liquidity"),
    (f"{POOL}.total_volume_numeraire", "pool volume (USDC)"),
    (f"{POOL}.total_fees", "pool fees (USDC)"),
    ("lp.all.total_holding", "lp holding (USDC)"),
    (f"lp.{POOL}.total_fees", "lp fees (USDC)"),
    (f"lp.{POOL}.perc_impermanent_loss", "lp impermanent loss (%)"),
    ("holder.all.total_holding", "holder holding (USDC)"),
]


def main():
    builder = orv_sdk.SimulatorBuilder.from_yaml((HERE / "backtest_weth_usdc.yaml").read_text())
    builder.add_factory(orv_sdk.implementations.uniswap_v3_native_factory())
    simulator = builder.build()
    metrics = simulator.run_to_dict()

    # The pool prices its token0 (USDC) in its token1 (WETH); the table shows WETH in USDC.
    spot = metrics[f"{POOL}.dex_spot"]
    metrics["pool WETH price"] = {"block_timestamps": spot["block_timestamps"], "values": [1 / v for v in spot["values"]]}

    blocks = metrics["holder.all.total_holding"]["block_timestamps"]
    print_table(f"orv_sdk {orv_sdk.version()}: a backtest of the WETH/USDC 0.05 % pool over {len(blocks) - 1} blocks"
                " (synthetic market data)", metrics, SHOWN)


if __name__ == "__main__":
    main()
