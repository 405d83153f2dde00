"""Builds the backtest of examples/backtest_weth_usdc.yaml, runs it and prints its metrics.

One hundred blocks of the WETH/USDC 0.05 % pool: the pool is built from market data as it stood
at the first block (its price and its open positions), its recorded calls (mints, burns, swaps,
collects) are replayed as they happened, and the WETH price follows the pool's recorded rates. An
agent holds WETH and USDC. The market data is replayed from the cache files in
examples/market_data/.
"""

from metrics_table import HERE, print_table, replay_shipped_market_data

replay_shipped_market_data()

import orv_sdk  # noqa: E402

POOL = "univ3_usdc_weth_005"
SHOWN = [
    ('common.market_spot:{pair="WETH/USDC"}', "WETH price (USDC)"),
    (f"{POOL}.dex_spot", "pool price (USDC in WETH)"),
    (f"{POOL}.liquidity", "pool liquidity"),
    (f'{POOL}.total_volume:{{token="USDC"}}', "pool volume (USDC)"),
    (f'{POOL}.total_fees:{{token="USDC"}}', "pool fees (USDC)"),
    (f"{POOL}.total_value_locked", "pool value locked (USDC)"),
    ("holder.all.total_holding", "holder holding (USDC)"),
]


def main():
    builder = orv_sdk.SimulatorBuilder.from_yaml((HERE / "backtest_weth_usdc.yaml").read_text())
    builder.add_factory(orv_sdk.implementations.uniswap_v3_native_factory())
    simulator = builder.build()
    metrics = simulator.run_to_dict()

    blocks = metrics["holder.all.total_holding"]["block_timestamps"]
    print_table(f"orv_sdk {orv_sdk.version()}: a backtest of the WETH/USDC 0.05 % pool over {len(blocks) - 1} blocks",
                metrics, SHOWN)


if __name__ == "__main__":
    main()
