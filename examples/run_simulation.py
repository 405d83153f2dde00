"""Builds the simulation of examples/random_pool.yaml, runs it and prints its metrics.

A freshly created WETH/USDC pool under a random WETH price, with a liquidity provider and two
traders who keep the pool's price near the market's: the seller's WETH goes down while the pool
prices WETH above the market, the buyer's goes up while it prices WETH below. The market data it needs (the two tokens' metadata and the pool of the pair that the
random price stands for) is replayed from the cache files in examples/market_data/.
"""

from metrics_table import HERE, print_table, replay_shipped_market_data

replay_shipped_market_data()

import orv_sdk  # noqa: E402

# Metrics shown, and how they are labelled in the table.
SHOWN = [
    ('common.market_spot:{pair="WETH/USDC"}', "WETH price (USDC)"),
    ("weth_usdc.dex_spot", "pool price (USDC)"),
    ("weth_usdc.liquidity", "pool liquidity"),
    ("weth_usdc.total_volume_numeraire", "pool volume (USDC)"),
    ("weth_usdc.total_fees", "pool fees (USDC)"),
    ("lp.all.total_holding", "lp holding (USDC)"),
    ("lp.weth_usdc.total_fees", "lp fees (USDC)"),
    ("lp.weth_usdc.perc_impermanent_loss", "lp impermanent loss (%)"),
    ("lp.weth_usdc.loss_versus_rebalancing", "lp LVR (USDC)"),
    ('seller.all.wallet_holdings:{token="WETH"}', "seller WETH"),
    ('buyer.all.wallet_holdings:{token="WETH"}', "buyer WETH"),
]


def main():
    builder = orv_sdk.SimulatorBuilder.from_yaml((HERE / "random_pool.yaml").read_text())
    builder.add_factory(orv_sdk.implementations.uniswap_v3_native_factory())
    simulator = builder.build()
    metrics = simulator.run_to_dict()

    steps = len(next(iter(metrics.values()))["values"])
    print_table(f"orv_sdk {orv_sdk.version()}: a WETH/USDC pool under a random price, {steps} observation steps, "
                f"{len(metrics)} metrics", metrics, SHOWN)


if __name__ == "__main__":
    main()
