"""A liquidity provider written in Python that re-centres its range whenever the price leaves it.

A configuration alone cannot say this: the arguments of an agent's actions are fixed numbers,
while re-centring needs the price of the moment. So the provider is a transaction generator, a
Python object the simulator asks for requests at the blocks it names. It reads the pool's current
tick and price as observed, and when the tick has left its range it burns the whole position and
collects everything (one block), swaps half of its surplus token so that its holdings are worth
about the same in both tokens (the next block), and mints a new range centred on the price with
all it holds (the block after). A protocol factory hands the generator to the simulator, for the
section "recentring_lp" of the configuration.

The pool price only moves when someone trades: an arbitrageur, configured as an agent with two
conditional swaps, brings the pool back towards the random market price whenever the two differ
by more than 0.4 %.
"""

import json
from decimal import Decimal

from metrics_table import print_table, replay_shipped_market_data

replay_shipped_market_data()

import orv_sdk  # noqa: E402
from orv_sdk import MetricName, TxRequest  # noqa: E402

CONFIGURATION = """
version: "1.0.0"
common:
  timestamp_start: 1700000000   # 2023-11-14 22:13:20 UTC
  timestamp_end: 1700604800     # one week later
  numeraire: USDC
  block_step_metrics: 300       # hourly
  mandatory_tokens: [WETH, USDC]
spot:
  spot_list:
    - name: WETH/USDC
      gbm: {s0: 2000, mu: 0, vol: 0.8}
agents:
  - name: lp                    # acts through the generator below
    wallet: {WETH: 10, USDC: 20000}
    strategy: {}
  - name: arbitrageur
    wallet: {WETH: 200, USDC: 400000}
    strategy:
      continuous_events:
        - name: arbitrage
          block_number: 21810840
          frequency: 5
          actions:
            - action_name: sell_weth
              protocol_id: weth_usdc
              name: swap
              args: {amount0_in: 1}
              condition: weth_usdc.dex_spot > common.market_spot:{pair="WETH/USDC"} * 1.004
            - action_name: buy_weth
              protocol_id: weth_usdc
              name: swap
              args: {amount1_in: 2000}
              condition: weth_usdc.dex_spot * 1.004 < common.market_spot:{pair="WETH/USDC"}
simulation_environment:
  seed: 42
  protocols_to_simulate:
    uniswap_v3:
      initial_state:
        custom_state:
          pools:
            - pool_name: weth_usdc
              symbol_token0: WETH
              symbol_token1: USDC
              fee_tier: 0.003
              initial_balance: {amount: 500, unit: token0}
    recentring_lp: {agent: lp, pool: weth_usdc, half_width: 300, every: 25}
"""


class RecentringLiquidityProvider:
    """A transaction generator (`id`, `next`) that also consumes observed metrics (`initialize`,
    `consume`). Its range is `half_width` ticks each side of the tick it was centred on; it looks at
    the pool every `every` blocks."""

    def __init__(self, agent, pool, half_width, every):
        self.agent, self.pool, self.half_width, self.every = agent, pool, half_width, every
        self.range = None     # (tick_lower, tick_upper) of the open position
        self.next_step = "mint"
        self.due = 0          # the block it asked to be asked at next
        self.moves = 0

    def id(self):
        return "recentring_lp"

    def initialize(self, sealed):
        self.tick = MetricName(sealed, f"{self.pool}.current_tick")
        self.price = MetricName(sealed, f"{self.pool}.dex_spot")

    def consume(self, sealed, clock):
        return [self.tick, self.price], None     # the metrics wanted, no aggregation

    def next(self, clock, state, metrics):
        """The requests of this block and the block to be asked at next. The simulator asks at
        every block it visits (an agent's event, an observation step), not only at the block
        asked for: a generator on a schedule keeps its own."""
        block = clock.current_block()
        if block < self.due:
            return [], self.due
        requests, self.due = self.act(block, state, metrics)
        return requests, self.due

    def act(self, block, state, metrics):
        if metrics.get(self.tick) is None:       # nothing observed yet
            return [], block + 1
        tick, price = int(metrics.get(self.tick)), float(metrics.get(self.price))
        sender = state.agent_name_to_addr(self.agent)

        def request(name, **args):
            return TxRequest(self.pool, self.agent, sender, {"name": name, "args": args})

        if self.range is not None:
            lower, upper = self.range
            if lower <= tick < upper:
                return [], block + self.every
            self.range = None
            return [request("burn", tick_lower=lower, tick_upper=upper, amount_ratio=1),
                    request("collect", tick_lower=lower, tick_upper=upper, amount_ratio_0=1, amount_ratio_1=1)], block + 1

        # The wallet's balances in whole tokens, exactly: as floats they can come out a few units
        # above what the wallet holds, and a mint that asks for more than the wallet holds fails.
        wallet = state.get_wallet(sender)
        weth, usdc = Decimal(wallet.get_balance_of("WETH")).scaleb(-18), Decimal(wallet.get_balance_of("USDC")).scaleb(-6)
        if self.next_step == "swap":
            self.next_step = "mint"
            surplus = (float(weth) * price - float(usdc)) / 2      # in USDC; positive: too much WETH
            if surplus > 0:
                return [request("swap", amount0_in=round(surplus / price, 12))], block + 1
            return [request("swap", amount1_in=round(-surplus, 6))], block + 1

        self.next_step = "swap"
        self.range = (tick - self.half_width, tick + self.half_width)
        self.moves += 1
        return [request("mint", tick_lower=self.range[0], tick_upper=self.range[1], amount0_desired=str(weth),
                        amount1_desired=str(usdc), amount0_min=0, amount1_min=0)], block + self.every


class RecentringLpFactory:
    """The protocol factory of the section "recentring_lp": no protocol, one generator."""

    def __init__(self):
        self.provider = None

    def id(self):
        return "recentring_lp"

    def simulation_schema(self):
        number = {"type": "integer", "minimum": 1}
        return json.dumps({"type": "object", "required": ["agent", "pool", "half_width", "every"],
                           "properties": {"agent": {"type": "string"}, "pool": {"type": "string"},
                                          "half_width": number, "every": number},
                           "additionalProperties": False})

    def backtest_schema(self):
        return "{}"

    def common_schema(self):
        return "{}"

    def build(self, time, builder_state, common, is_backtest, config):
        self.provider = RecentringLiquidityProvider(**config)
        return [], [self.provider]


SHOWN = [
    ('common.market_spot:{pair="WETH/USDC"}', "WETH price (USDC)"),
    ("weth_usdc.dex_spot", "pool price (USDC)"),
    ("weth_usdc.total_volume_numeraire", "pool volume (USDC)"),
    ("lp.weth_usdc.net_position", "lp position (USDC)"),
    ("lp.all.total_holding", "lp holding (USDC)"),
    ("lp.weth_usdc.total_fees", "lp fees (USDC)"),
    ("lp.weth_usdc.perc_impermanent_loss", "lp impermanent loss (%)"),
    ("arbitrageur.all.total_holding", "arbitrageur holding (USDC)"),
]


def main():
    factory = RecentringLpFactory()
    builder = orv_sdk.SimulatorBuilder.from_yaml(CONFIGURATION)
    builder.add_factory(orv_sdk.ProtocolFactoryAdapter(factory))
    builder.add_factory(orv_sdk.implementations.uniswap_v3_native_factory())
    metrics = builder.build().run_to_dict()

    print_table(f"orv_sdk {orv_sdk.version()}: a liquidity provider re-centring its range, one week", metrics, SHOWN)
    provider = factory.provider
    print(f"\nThe provider placed its range {provider.moves} times"
          + (f"; the last one spans ticks {provider.range[0]} to {provider.range[1]}." if provider.range else "."))


if __name__ == "__main__":
    main()
