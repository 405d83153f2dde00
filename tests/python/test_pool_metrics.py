"""The pool's metrics in a run, as a user reads them: volumes and fees against what the trader
paid, a labeled position's liquidity and price bounds, and the liquidity provider's fees."""

import pytest

from sim_support import START, START_BLOCK, agent, build, config, market_data, steps, swap  # noqa: F401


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


RANGE = {"tick_lower": -203340, "tick_upper": -197340}
U128_MAX = str(2**128 - 1)


def provider(mint_at, burn_at, collect_at):
    """An agent that opens a position, burns all of it and later collects what the pool owes it."""
    actions = [("open", mint_at, "mint", {"amount": "2000000000000000"}),
               ("close", burn_at, "burn", {"amount": "2000000000000000"}),
               ("take", collect_at, "collect", {"amount_0_requested": U128_MAX, "amount_1_requested": U128_MAX})]
    events = [{"name": name, "timestamp": START + 12 * block, "actions": [
        {"action_name": kind, "protocol_id": "pool", "name": "raw_" + kind, "args": {**RANGE, **args}}]}
        for name, block, kind, args in actions]
    return {"name": "lp", "wallet": {"WETH": 50, "USDC": 100000}, "strategy": {"timed_events": events}}


# What a position owes its owner after a burn (the burned tokens, the fees credited to it) stays
# part of the owner's holding until collected, valued as the wallet values tokens (each at its
# spot): the holding does not drop at the burn nor jump at the collect. Without trades the burn
# gives back the holding from before the mint (the position itself is valued at the pool's price,
# a little off the spot here); with trades, the fees earned are part of it, and while the tokens
# wait in the pool other agents' trades do not change their value.
@pytest.mark.parametrize("trading", [False, True])
def test_holding_keeps_what_the_pool_owes(trading):
    agents = [provider(mint_at=1, burn_at=10, collect_at=20)]
    if trading:
        agents.append(agent("trader", {"WETH": 5, "USDC": 1000}, every=7, actions=[swap()]))
    observed = steps(build(config(seconds=360, step=1, agents=agents)))
    at = {block - START_BLOCK: {name: float(v) for name, v in obs.items()} for block, obs in observed}
    holding = {block: obs["lp.all.total_holding"] for block, obs in at.items()}

    for block in range(11, 20):
        assert holding[block] == pytest.approx(holding[10], rel=1e-12), block
    assert holding[20] == pytest.approx(holding[19], rel=1e-12)
    assert at[20]["lp.pool.net_position"] == 0.0
    if not trading:
        assert holding[10] == pytest.approx(holding[0], rel=1e-9)
        return
    # Between the burn and the collect the pool's price moves.
    assert at[14]["pool.dex_spot"] != at[13]["pool.dex_spot"]
    fees = at[19]["lp.pool.total_fees"]
    assert fees > 0
    assert at[20]["lp.pool.fees_collected"] == pytest.approx(fees, rel=1e-12)
    # At the burn the position turns into tokens valued at the spot rather than at the pool's
    # price: the holding moves by about that difference on the position's WETH, not by its value.
    assert abs(holding[10] - holding[9]) < 0.005 * at[9]["lp.pool.net_position"]
