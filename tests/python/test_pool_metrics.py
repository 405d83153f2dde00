"""The pool's metrics in a run, as a user reads them: volumes and fees against what the trader
paid, a labeled position's liquidity and price bounds, and the liquidity provider's fees."""

import pytest

from sim_support import START, agent, build, config, market_data, swap  # noqa: F401


def test_pool_metrics_follow_the_swaps():
    mint = {"action_name": "mint", "protocol_id": "pool", "name": "raw_mint",
            "args": {"tick_lower": -203340, "tick_upper": -197340, "amount": "2000000000000000", "token_id": "p"}}
    doc = config(seconds=600, step=10, agents=[agent("lp", {"WETH": 50, "USDC": 100000}, at=START, actions=[mint]),
                                               agent("trader", {"WETH": 5, "USDC": 1000}, every=7, actions=[swap()])])
    result = build(doc).run_to_dict()
    last = {name: series["values"][-1] for name, series in result.items()}

    # Every swap takes 0.1 WETH in: 0.3 % of it is the fee, the rest is volume.
    paid = 5 - last['trader.all.wallet_holdings:{token="WETH"}']
    swaps = round(paid / 0.1)
    assert swaps > 3
    assert last['pool.total_fees:{token="WETH"}'] == pytest.approx(swaps * 0.1 * 0.003, rel=1e-12)
    assert last['pool.total_volume:{token="WETH"}'] + last['pool.total_fees:{token="WETH"}'] == pytest.approx(paid, rel=1e-12)
    assert last['pool.total_fees:{token="USDC"}'] == 0.0
    # In the numeraire (USDC) at the spot of 2000.
    assert last["pool.total_fees"] == pytest.approx(last['pool.total_fees:{token="WETH"}'] * 2000, rel=1e-12)
    assert last["pool.total_volume_numeraire"] == pytest.approx(last['pool.total_volume:{token="WETH"}'] * 2000, rel=1e-12)

    # The labeled position: 2e15 of liquidity at 18 + 6 decimals, and the prices of its ticks.
    assert last['lp.pool.liquidity:{position="p"}'] == pytest.approx(2000.0, rel=1e-12)
    assert last['lp.pool.lower_bound_price:{position="p"}'] == pytest.approx(1e12 * 1.0001 ** -203340, rel=1e-12)
    assert last['lp.pool.upper_bound_price:{position="p"}'] == pytest.approx(1e12 * 1.0001 ** -197340, rel=1e-12)
    # It earns a share of the fees, owed until collected.
    assert 0 < last["lp.pool.total_fees"] <= last["pool.total_fees"]
    assert last["lp.pool.fees_collected"] == 0.0
    assert last["lp.pool.total_fees"] == pytest.approx(last["lp.pool.fees_not_collected"], rel=1e-15)
