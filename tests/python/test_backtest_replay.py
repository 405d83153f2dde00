"""A backtest through the module: the pool named in `protocols_to_replay` is built from market data
(description, slot0 and open positions) and replays its recorded calls block by block; calls the
history makes impossible fail alone and the run goes on."""

import copy

import orv_sdk
from sim_support import MARKET_DATA, USDC, WETH, build, config, expect, market_data, use_market_data  # noqa: F401

REPLAYED = "0x" + "9" * 40
PRICE_1 = "79228162514264337593543950336"  # 2^96: tick 0
LIMIT = "78975050245229982702767995060"  # the square-root price of tick -64

check = orv_sdk.test_common.assert_protocol_native


def market(calls, positions=(("-60", "60", "1"),)):
    data = copy.deepcopy(MARKET_DATA)
    data["uniswap_v3_pools"] = {REPLAYED: {
        "token_symbols": ["WETH", "USDC"], "token_decimals": [18, 6], "fee_tier": "0.05", "tick_spacing": 10,
        "slot0": [0, 0, PRICE_1],
        # One human unit of liquidity is 10^12 for tokens of 18 and 6 decimals.
        "positions": [[int(lo), int(hi), lp] for lo, hi, lp in positions],
        "calls": calls}}
    return data


def backtest(seconds=120):
    doc = config(seconds=seconds, step=1)
    del doc["simulation_environment"]
    doc["backtest_environment"] = {
        "token_addresses": {"WETH": WETH, "USDC": USDC},
        "protocols_to_replay": {"uniswap_v3": {"pools": [{"pool_name": "pool", "address": REPLAYED}]}}}
    return doc


def state(**values):
    return {"sqrt_price_x96": values["sqrt"], "tick": values["tick"], "liquidity": values["liquidity"]}


def test_a_replayed_pool_follows_its_recorded_calls():
    # The run starts at block 1000: the pool is taken at block 999, its calls from 1000 on.
    calls = [
        [1001, 0, "mint", {"recipient": "0x" + "1" * 40, "amount": "1000000000000000", "tickLower": "-120",
                           "tickUpper": "120"}],
        [1003, 0, "swap", {"recipient": "0x" + "2" * 40, "amountSpecified": "1000000000000000000000000",
                           "zeroForOne": True, "sqrtPriceLimitX96": LIMIT}],
        # A burn from the unknown sender of liquidity nobody holds: refused by the pool alone.
        [1003, 1, "burn", {"amount": "5", "tickLower": "-600", "tickUpper": "600"}],
        [1100, 0, "mint", {"amount": "7", "tickLower": "-10", "tickUpper": "10"}],  # after the stop block
    ]
    use_market_data(market(calls))
    s = build(backtest())
    assert check(s, state(sqrt=PRICE_1, tick="0", liquidity="1000000000000")) is None
    s.run()
    # The swap ran to its limit, where only the minted range holds the price.
    assert check(s, state(sqrt=LIMIT, tick="-64", liquidity="1000000000000000")) is None


def test_a_replay_without_its_pool_fails_to_build():
    data = market([])
    del data["uniswap_v3_pools"][REPLAYED]
    use_market_data(data)
    expect(lambda: build(backtest()), "orv_sdk.SimulatorBuildError",
           "Error when building simulator: Pool not found: Asset { address: " + REPLAYED + " }")
