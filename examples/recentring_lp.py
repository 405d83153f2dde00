"""A liquidity provider written in Python that re-centres its range whenever the price leaves it.

A configuration alone cannot say this: the arguments of an agent's actions are fixed numbers,
while re-centring needs the price of the moment. So the provider is a transaction generator, a
Python object the simulator asks for requests at the blocks it names. Every 25 blocks (five
minutes) it reads the pool's current tick and price as observed, and when the tick has left its
range it burns the whole position and collects everything (one block), swaps half of its surplus
token so that its holdings are worth about the same in both tokens (the next block), and mints a
new range of 500 ticks each side of the price (about ±5 %) with all it holds (the block after). A
protocol factory hands the generator to the simulator, for the section "recentring_lp" of the
configuration.

The sizes are those of a small provider in a large pool: 10 WETH and 20,000 USDC (about 40,000
USDC) in a WETH/USDC pool of 0.3 % holding about 80 million USDC. Its range makes it about 2 % of
the liquidity at the price. The pool's price only moves when someone trades: an arbitrageur,
configured as an agent with two conditional swaps, brings the pool towards the random market price
(volatility 80 % a year) whenever the two differ by more than 0.4 %, every second block, by 5 WETH
or 10,000 USDC at a time (each moves the pool's price by about 0.05 %). Its trades are nearly all of
the pool's volume. A holder keeps the provider's starting tokens: what the provider is measured
against.

What the table shows, on the price path of seed 42: WETH rises from 2,002 to 2,183 USDC (2,314 at
the highest); the provider places its range three times (twice re-centred) and ends with 42,275
USDC against 41,834 for the holder. Its fees, 1,808 USDC, about 2 % of the pool's, make up for what
the re-centring cost: while the price crosses a range, the position sells the token that rises
(here WETH) below the price it ends at, so it leaves the range all in the other token and worth
less than the tokens held (without its fees the provider would end about 1,400 USDC behind the
holder); the burn makes that loss final. The swap back to half and half costs little beside it:
the 0.3 % fee on about 20,000 USDC, and a price impact of a few hundredths of a percent in a pool
this size. Another seed (simulation_environment.seed) draws another week: over seeds 1 to 10 the
provider ends between 5.5 % behind and 1.3 % ahead of the holder, and further behind the more
often the price leaves its range (seven placements: about 5 % behind).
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
  - name: holder                # the same tokens, only held: what the provider is measured against
    wallet: {WETH: 10, USDC: 20000}
    strategy: {}
  - name: arbitrageur
    wallet: {WETH: 3000, USDC: 6000000}
    strategy:
      continuous_events:
        - name: arbitrage
          block_number: 21810840
          frequency: 2
          actions:
            - action_name: sell_weth
              protocol_id: weth_usdc
              name: swap
              args: {amount0_in: 5}
              condition: weth_usdc.dex_spot > common.market_spot:{pair="WETH/USDC"} * 1.004
            - action_name: buy_weth
              protocol_id: weth_usdc
              name: swap
              args: {amount1_in: 10000}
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
              initial_balance: {amount: 20000, unit: token0}   # about 80 million USDC
    recentring_lp: {agent: lp, pool: weth_usdc, half_width: 500, every: 25}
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
    ("lp.all.total_holding", "lp holding (USDC)"),
    ("lp.weth_usdc.total_fees", "lp fees (USDC)"),
    ("holder.all.total_holding", "holder holding (USDC)"),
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
