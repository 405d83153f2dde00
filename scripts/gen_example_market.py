#!/usr/bin/env python3
"""Writes tests/fixtures/ledra/source/example_market.json: the market data of the examples, a
synthetic record in the form of the real WETH/USDC 0.05 % Uniswap v3 pool (the pool's and the
tokens' real addresses and decimals, made-up traders and liquidity providers, made-up prices).

    make build
    scripts/test-servers run -- .venv/bin/python scripts/gen_example_market.py

scripts/record-example-market-data runs it first, so its cache files always come from this data.

The data set, drawn from a fixed seed (the same file at every run):
- blocks 16,999,990 to 17,000,300, 12 seconds apart; the pool as it stood before block 17,000,000
  (its price from a swap, four open positions of four owners);
- the pool's calls from block 17,000,000 to 17,000,300, in the form of recorded call traces: an
  arbitrageur who brings the pool's price to a hidden market price (a geometric Brownian motion)
  whenever the two differ by more than the fee, swaps of other traders in both directions, some
  exact-output, of sizes spread like retail flow, and the mints, burns and collects of three
  liquidity providers (two that call the pool themselves, one through the position manager);
- the pool's exchange rates at each block with a swap: the price the pool's own engine reaches
  when it replays those calls. So the spot price of a backtest on this data follows the replayed
  pool's price.

The trades are sized on a floating-point model of the pool (enough to aim a swap at a price); the
prices written are the exact ones: the calls are replayed once by the module of the build tree
($ORV_SDK_MODULE_DIR, else build/release/python) on the MySQL-protocol test server, and the
generation fails if any replayed call fails.
"""

import bisect
import copy
import datetime
import json
import math
import os
import pathlib
import random
import subprocess
import sys
import tempfile

ROOT = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests" / "python"))

from example_market import FIXTURE, load_fixture, servers, settings_file  # noqa: E402

MODULE_DIR = pathlib.Path(os.environ.get("ORV_SDK_MODULE_DIR", ROOT / "build" / "release" / "python"))

SEED = 54
POOL = "0x88e6a0c2ddd26feeb64f039a2c41296fcb3f5640"
FIRST_BLOCK, START, END = 16999990, 17000000, 17000300
T0, BLOCK_SECONDS = 1680955200, 12          # the time of FIRST_BLOCK: 2023-04-08 12:00:00 UTC
FEE, TICK_SPACING = 0.0005, 10
DECIMALS0, DECIMALS1 = 6, 18                # USDC, WETH: the pool's price is WETH per USDC
Q96 = 2 ** 96
MIN_SQRT_RATIO, MAX_SQRT_RATIO = 4295128739, 1461446703485210103287273052203988822378723970342

# The pool's state before the window: its price as left by a swap at block 16,999,995 (WETH at
# 2,062.08 USDC), and the liquidity of four owners.
SWAP_BEFORE = {"block": 16999995, "index": 3, "tick": 200005, "sqrt_price_x96": "1744723839293083790952849358623740"}
POSITIONS_BEFORE = [
    ("0x7777777777777777777777777777777777777777", 199000, 201000, 5_000_000_000_000_000_000),
    ("0x8888888888888888888888888888888888888888", 199500, 200500, 3_000_000_000_000_000_000),
    ("0x9999999999999999999999999999999999999999", 199900, 200100, 4_000_000_000_000_000_000),
    ("0xaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", 196000, 204000, 2_000_000_000_000_000_000),
]

# Who calls the pool in the window (made-up addresses, except the position manager's).
POSITION_MANAGER = "0xc36442b4a4522e871399cd717abdd847ab11fe88"
VAULT_A = "0xa11ce00000000000000000000000000000000001"
VAULT_B = "0xb0b0000000000000000000000000000000000002"
ARBITRAGEUR = "0xab17000000000000000000000000000000000003"
ROUTERS = ["0x2222222222222222222222222222222222222222", "0x3333333333333333333333333333333333333333"]

MARKET_VOL = 0.6                           # the hidden market price's volatility, a year
RETAIL_SWAPS_PER_BLOCK = 0.8
RETAIL_MEDIAN_USDC, RETAIL_SIGMA, RETAIL_MAX_USDC = 3000.0, 1.2, 300_000.0

# The tables and the rest of the pool's metadata, as in the analytical database.
STATIC = {
    "pool": POOL,
    "tokens": [
        {"address": "0xa0b86991c6218b36c1d19d4a2e9eb0ce3606eb48", "name": "USD Coin", "symbol": "USDC", "decimals": 6},
        {"address": "0xc02aaa39b223fe8d0a0e5c4f27ead9083c756cc2", "name": "Wrapped Ether", "symbol": "WETH",
         "decimals": 18},
        {"address": "0x2260fac5e5542a773aa44fbcfedf7c193bc2c599", "name": "Wrapped BTC", "symbol": "WBTC", "decimals": 8},
        {"address": "0x6b175474e89094c44da98b954eedeac495271d0f", "name": "Dai Stablecoin", "symbol": "DAI",
         "decimals": 18},
    ],
    "blocks": [FIRST_BLOCK, END, T0, BLOCK_SECONDS],
    "pool_row": {
        "token0": "0xa0b86991c6218b36c1d19d4a2e9eb0ce3606eb48", "token0_symbol": "USDC", "token0_decimals": 6,
        "token1": "0xc02aaa39b223fe8d0a0e5c4f27ead9083c756cc2", "token1_symbol": "WETH", "token1_decimals": 18,
        "created_at": "2021-05-05 21:42:11", "created_at_block": 12376729, "fee_tier": 500, "fee_percent": "0.05",
        "tick_spacing": TICK_SPACING, "tvl_usd": "312345678.25"},
    "other_pools": [
        {"address": "0x99ac8ca7087fa4a2a1fb6357269965a2014abc35",
         "token0": "0x2260fac5e5542a773aa44fbcfedf7c193bc2c599", "token0_symbol": "WBTC", "token0_decimals": 8,
         "token1": "0xa0b86991c6218b36c1d19d4a2e9eb0ce3606eb48", "token1_symbol": "USDC", "token1_decimals": 6,
         "created_at": "2021-05-05 18:41:19", "created_at_block": 12375738, "fee_tier": 3000, "fee_percent": "0.3",
         "tick_spacing": 60, "tvl_usd": "98765432.10"},
        {"address": "0x5777d92f208679db4b9778590fa3cab3ac9e2168",
         "token0": "0x6b175474e89094c44da98b954eedeac495271d0f", "token0_symbol": "DAI", "token0_decimals": 18,
         "token1": "0xa0b86991c6218b36c1d19d4a2e9eb0ce3606eb48", "token1_symbol": "USDC", "token1_decimals": 6,
         "created_at": "2021-11-07 03:49:23", "created_at_block": 13572286, "fee_tier": 100, "fee_percent": "0.01",
         "tick_spacing": 1, "tvl_usd": "54321098.76"},
    ],
    "swap_topic": "0xc42079f94a6350d7e6235f29174924f928cc2ac818eb64fed8004e115fbcca67",
}


def block_time(block):
    return T0 + BLOCK_SECONDS * (block - FIRST_BLOCK)


def rfc3339(block):
    return datetime.datetime.fromtimestamp(block_time(block), datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")


def usdc_per_weth(sqrt_price):
    """WETH's price in USDC at the pool's square-root price (raw units, not X96)."""
    return 10 ** (DECIMALS1 - DECIMALS0) / sqrt_price ** 2


def sqrt_at_usdc_per_weth(price):
    return math.sqrt(10 ** (DECIMALS1 - DECIMALS0) / price)


def sqrt_at_tick(tick):
    return 1.0001 ** (tick / 2)


class PoolModel:
    """The pool's square-root price and its liquidity by tick range, in floating point: enough to
    aim the synthetic trades. A swap moves the price within one range of constant liquidity at a
    time, as the pool does."""

    def __init__(self, sqrt_price):
        self.sqrt = sqrt_price
        self.net = {}          # tick -> liquidity that starts there (negative: ends there)

    def add_liquidity(self, lower, upper, liquidity):
        self.net[lower] = self.net.get(lower, 0) + liquidity
        self.net[upper] = self.net.get(upper, 0) - liquidity

    def liquidity(self):
        tick = math.log(self.sqrt ** 2, 1.0001)
        return sum(v for t, v in self.net.items() if t <= tick)

    def _next_bound(self, up):
        bounds = sorted(sqrt_at_tick(t) for t in self.net)
        i = bisect.bisect_right(bounds, self.sqrt) if up else bisect.bisect_left(bounds, self.sqrt) - 1
        if 0 <= i < len(bounds):
            return bounds[i]
        return MAX_SQRT_RATIO / Q96 if up else MIN_SQRT_RATIO / Q96

    def swap(self, zero_for_one, amount, exact_input):
        """Moves the price by a swap of `amount` raw units (of the token in when `exact_input`,
        else of the token out)."""
        while amount > 0:
            liquidity = self.liquidity()
            bound = self._next_bound(not zero_for_one)
            # What reaching the bound takes, in the swap's own token (the fee on input included).
            if zero_for_one:
                reach = liquidity * (1 / bound - 1 / self.sqrt) / (1 - FEE) if exact_input else \
                    liquidity * (self.sqrt - bound)
            else:
                reach = liquidity * (bound - self.sqrt) / (1 - FEE) if exact_input else \
                    liquidity * (1 / self.sqrt - 1 / bound)
            if liquidity <= 0 or reach >= amount:
                if liquidity <= 0:
                    raise ValueError("a synthetic swap leaves the pool's liquidity")
                net = amount * (1 - FEE) if exact_input else amount
                if zero_for_one:
                    self.sqrt = 1 / (1 / self.sqrt + net / liquidity) if exact_input else self.sqrt - net / liquidity
                else:
                    self.sqrt = self.sqrt + net / liquidity if exact_input else 1 / (1 / self.sqrt - net / liquidity)
                return
            amount -= reach
            # Just past the bound, on the side the swap goes to.
            self.sqrt = bound * (1 - 1e-12) if zero_for_one else bound * (1 + 1e-12)

    def input_to_reach(self, target):
        """The input (raw units, fee included) that moves the price to `target`, and its side."""
        zero_for_one = target < self.sqrt
        saved, total = self.sqrt, 0.0
        while (self.sqrt > target) if zero_for_one else (self.sqrt < target):
            liquidity = self.liquidity()
            bound = self._next_bound(not zero_for_one)
            if zero_for_one:
                stop = max(bound, target)
                total += liquidity * (1 / stop - 1 / self.sqrt) / (1 - FEE)
            else:
                stop = min(bound, target)
                total += liquidity * (stop - self.sqrt) / (1 - FEE)
            if stop == target:
                break
            self.sqrt = bound * (1 - 1e-12) if zero_for_one else bound * (1 + 1e-12)
        self.sqrt = saved
        return zero_for_one, total


class Calls:
    """The recorded calls in the form the pool-calls query gives them, numbered within each block
    in the order they run."""

    def __init__(self):
        self.rows = []
        self.position_events = []      # the in-window mints and burns as the events table holds them
        self.index = {}

    def _add(self, block, name, sender, data):
        index = self.index.get(block, 0)
        self.index[block] = index + 1
        self.rows.append({"timestamp": rfc3339(block), "block_number": block, "trace_index": index,
                          "call_name": name, "from": sender, "data": data})

    def swap(self, block, sender, zero_for_one, amount_specified):
        # Routers and bots alike leave the price unlimited: the furthest price the pool takes.
        limit = MIN_SQRT_RATIO + 1 if zero_for_one else MAX_SQRT_RATIO - 1
        self._add(block, "Swap", sender, {"amountSpecified": str(amount_specified), "recipient": sender,
                                          "sqrtPriceLimitX96": str(limit), "zeroForOne": zero_for_one})

    def mint(self, block, sender, owner, lower, upper, liquidity):
        self._add(block, "Mint", sender, {"amount": str(liquidity), "recipient": sender, "tickLower": str(lower),
                                          "tickUpper": str(upper)})
        self.position_events.append({"name": "Mint", "block": block, "owner": owner, "tick_lower": lower,
                                     "tick_upper": upper, "liquidity": str(liquidity)})

    def burn_and_collect(self, block, sender, owner, lower, upper, liquidity):
        # A burn names no recipient; the collect that follows pays the provider.
        self._add(block, "Burn", sender, {"amount": str(liquidity), "tickLower": str(lower), "tickUpper": str(upper)})
        self._add(block, "Collect", sender, {"amount0Requested": str(2 ** 128 - 1), "amount1Requested": str(2 ** 128 - 1),
                                             "recipient": sender, "tickLower": str(lower), "tickUpper": str(upper)})
        self.position_events.append({"name": "Burn", "block": block, "owner": owner, "tick_lower": lower,
                                     "tick_upper": upper, "liquidity": str(liquidity)})


def centred_range(model, half_width):
    tick = math.floor(math.log(model.sqrt ** 2, 1.0001))
    centre = tick - tick % TICK_SPACING
    return centre - half_width, centre + half_width


def draw_calls(rng):
    """The window's calls, block by block, on the model of the pool."""
    model = PoolModel(int(SWAP_BEFORE["sqrt_price_x96"]) / Q96)
    for _, lower, upper, liquidity in POSITIONS_BEFORE:
        model.add_liquidity(lower, upper, liquidity)
    calls = Calls()
    market = usdc_per_weth(model.sqrt)
    block_sigma = MARKET_VOL * math.sqrt(BLOCK_SECONDS / (365 * 86400))

    # The providers' plans: block -> what they do. Vault A keeps a narrow range and moves it when
    # the price nears its edge; vault B opens a wide range and later takes half of it out; through
    # the position manager, one position is opened for a while and half of an older one is burned.
    vault_a = {"range": None, "liquidity": 2_000_000_000_000_000_000}
    vault_b_open, vault_b_half = START + rng.randrange(40, 80), START + rng.randrange(200, 260)
    manager_open, manager_close = START + rng.randrange(20, 60), START + rng.randrange(150, 230)
    manager_partial = START + rng.randrange(90, 140)
    manager_range, vault_b_range = None, None

    for block in range(START, END + 1):
        # Top of the block: the arbitrageur, when the pool's price is off the market by more
        # than the fee, trades it to the market's price (as far as the fee lets it pay).
        market *= math.exp(block_sigma * rng.gauss(0, 1) - block_sigma ** 2 / 2)
        pool_price = usdc_per_weth(model.sqrt)
        if abs(pool_price / market - 1) > FEE + 0.0002 and rng.random() < 0.8:
            target = market * (1 + FEE) if pool_price > market else market * (1 - FEE)
            zero_for_one, amount = model.input_to_reach(sqrt_at_usdc_per_weth(target))
            amount = int(amount)
            if amount > 0:
                calls.swap(block, ARBITRAGEUR, zero_for_one, amount)
                model.swap(zero_for_one, amount, True)

        # Then the other traders, in either direction.
        for _ in range(poisson(rng, RETAIL_SWAPS_PER_BLOCK)):
            usdc = min(RETAIL_MEDIAN_USDC * math.exp(RETAIL_SIGMA * rng.gauss(0, 1)), RETAIL_MAX_USDC)
            buys_weth = rng.random() < 0.5              # USDC in (token0 in: zero for one)
            exact_input = rng.random() < 0.85
            weth = usdc / usdc_per_weth(model.sqrt)
            if buys_weth:
                amount = round(usdc, 2) * 10 ** DECIMALS0 if exact_input else round(weth, 4) * 10 ** DECIMALS1
            else:
                amount = round(weth, 4) * 10 ** DECIMALS1 if exact_input else round(usdc, 2) * 10 ** DECIMALS0
            amount = int(round(amount))
            if amount <= 0:
                continue
            calls.swap(block, rng.choice(ROUTERS), buys_weth, amount if exact_input else -amount)
            model.swap(buys_weth, amount, exact_input)

        # The liquidity providers, after the block's trades.
        lower_a, upper_a = vault_a["range"] or (None, None)
        tick = math.log(model.sqrt ** 2, 1.0001)
        if vault_a["range"] is None and block >= START + 10:
            vault_a["range"] = centred_range(model, 60)
            calls.mint(block, VAULT_A, VAULT_A, *vault_a["range"], vault_a["liquidity"])
            model.add_liquidity(*vault_a["range"], vault_a["liquidity"])
        elif vault_a["range"] is not None and not lower_a + 20 <= tick < upper_a - 20:
            calls.burn_and_collect(block, VAULT_A, VAULT_A, lower_a, upper_a, vault_a["liquidity"])
            model.add_liquidity(lower_a, upper_a, -vault_a["liquidity"])
            vault_a["range"] = centred_range(model, 60)
            calls.mint(block, VAULT_A, VAULT_A, *vault_a["range"], vault_a["liquidity"])
            model.add_liquidity(*vault_a["range"], vault_a["liquidity"])
        if block == vault_b_open:
            vault_b_range = centred_range(model, 1000)
            calls.mint(block, VAULT_B, VAULT_B, *vault_b_range, 3_000_000_000_000_000_000)
            model.add_liquidity(*vault_b_range, 3_000_000_000_000_000_000)
        if block == vault_b_half:
            calls.burn_and_collect(block, VAULT_B, VAULT_B, *vault_b_range, 1_500_000_000_000_000_000)
            model.add_liquidity(*vault_b_range, -1_500_000_000_000_000_000)
        if block == manager_open:
            manager_range = centred_range(model, 300)
            calls.mint(block, POSITION_MANAGER, POSITION_MANAGER, *manager_range, 1_000_000_000_000_000_000)
            model.add_liquidity(*manager_range, 1_000_000_000_000_000_000)
        if block == manager_close:
            calls.burn_and_collect(block, POSITION_MANAGER, POSITION_MANAGER, *manager_range,
                                   1_000_000_000_000_000_000)
            model.add_liquidity(*manager_range, -1_000_000_000_000_000_000)
        if block == manager_partial:
            # Half of an older position of the manager's (its liquidity sits at its two ticks).
            owner, lower, upper, liquidity = POSITIONS_BEFORE[1]
            calls.burn_and_collect(block, POSITION_MANAGER, owner, lower, upper, liquidity // 2)
            model.add_liquidity(lower, upper, -(liquidity // 2))
    return calls


def poisson(rng, mean):
    count, p, limit = 0, rng.random(), math.exp(-mean)
    while p > limit:
        count += 1
        p *= rng.random()
    return count


# The pool's calls replayed alone, from the cache folder they were put in: the pool's price and
# tick at the end of every block, and the module's log lines at the warning level (a replayed call
# that fails logs one).
REPLAY = r"""
import json, sys
import orv_sdk
seed, configuration = json.loads(sys.argv[1]), sys.argv[2]
out, error, ran = orv_sdk.test_common._ledra_cached_call("uniswap_v3_pool_calls", seed["args"], json.dumps(seed["rows"]))
assert error is None, error
orv_sdk.activate_log()
builder = orv_sdk.SimulatorBuilder.from_json(configuration)
builder.add_factory(orv_sdk.implementations.uniswap_v3_native_factory())
metrics = builder.build().run_to_dict()
print(json.dumps({name.split(".")[1]: metrics[name] for name in ("pool.dex_spot", "pool.current_tick")}))
"""


def replay_configuration():
    return json.dumps({
        "version": "1.0.0",
        "common": {"block_number_start": START, "block_number_end": END, "numeraire": "USDC", "block_step_metrics": 1},
        "spot": {"spot_list": [{"name": "WETH/USDC", "historical": {}}]},
        "agents": [],
        "backtest_environment": {
            "token_addresses": {t["symbol"]: t["address"] for t in STATIC["tokens"] if t["symbol"] in ("WETH", "USDC")},
            "protocols_to_replay": {"uniswap_v3": {"pools": [{"pool_name": "pool", "address": POOL}]}}}})


def replayed_prices(database, data):
    """{block: (tick, sqrtPriceX96)} at the end of every block, as the module replays the calls."""
    load_fixture(database, data)
    with tempfile.TemporaryDirectory() as tmp:
        settings = settings_file(pathlib.Path(tmp) / "ledra.toml", database)
        env = {k: v for k, v in os.environ.items() if not k.startswith("LEDRA_")}
        env.update(PYTHONPATH=str(MODULE_DIR), LEDRA_CONFIG=str(settings), LEDRA_CACHE_DIR=tmp,
                   LEDRA_CACHE_ACTION="Cache", NATIVE_LOG="warn", NO_COLOR="1")
        done = subprocess.run([sys.executable, "-c", REPLAY, json.dumps(data["recorded_calls"]), replay_configuration()],
                              env=env, capture_output=True, text=True, timeout=600)
    if done.returncode != 0:
        sys.exit(f"gen_example_market: the replay failed:\n{done.stderr[-4000:]}")
    *log, printed = done.stdout.splitlines()
    if log:
        sys.exit("gen_example_market: the replay logged (a recorded call failed?):\n" + "\n".join(log[:20]))
    series = json.loads(printed)
    blocks = [START + round((t - block_time(START)) / BLOCK_SECONDS) for t in series["dex_spot"]["block_timestamps"]]
    # The engine's price is exact; the metric gives it as a float, which is as close as a rate
    # needs to be.
    return {b: (int(tick), int(math.sqrt(spot * 10 ** (DECIMALS1 - DECIMALS0)) * Q96))
            for b, spot, tick in zip(blocks, series["dex_spot"]["values"], series["current_tick"]["values"])}


def generate(database):
    rng = random.Random(SEED)
    calls = draw_calls(rng)
    data = copy.deepcopy(STATIC)
    data["swaps"] = [SWAP_BEFORE]
    data["pool_positions"] = [{"name": "Mint", "block": FIRST_BLOCK + 1, "owner": owner, "tick_lower": lower,
                               "tick_upper": upper, "liquidity": str(liquidity)}
                              for owner, lower, upper, liquidity in POSITIONS_BEFORE]
    data["recorded_calls"] = {
        "args": f"contract = Asset {{ address: {POOL} }}, begin = BlockNumber({START}), "
                f"end = Some(BlockNumber({END})), limit = None, offset = None",
        "rows": calls.rows}
    prices = replayed_prices(database, data)

    # A swap event at the last swap of each block that has one: the exchange rate of a block is
    # the price its last swap left.
    last_swap = {}
    for row in calls.rows:
        if row["call_name"] == "Swap":
            last_swap[row["block_number"]] = row["trace_index"]
    for block in sorted(last_swap):
        tick, sqrt_price = prices[block]
        data["swaps"].append({"block": block, "index": last_swap[block], "tick": tick, "sqrt_price_x96": str(sqrt_price)})
    data["pool_positions"] += calls.position_events
    return data


def write(data):
    """The data set as JSON, one entry of each list a line, so that a change shows as a few lines."""
    lines = ["{"]
    keys = list(data)
    for i, key in enumerate(keys):
        value = data[key]
        end = "," if i < len(keys) - 1 else ""
        if isinstance(value, list) and value and isinstance(value[0], dict):
            lines.append(f"  {json.dumps(key)}: [")
            lines += [f"    {json.dumps(v)}" + ("," if j < len(value) - 1 else "") for j, v in enumerate(value)]
            lines.append("  ]" + end)
        elif key == "recorded_calls":
            lines.append(f'  "recorded_calls": {{"args": {json.dumps(value["args"])}, "rows": [')
            rows = value["rows"]
            lines += [f"    {json.dumps(r)}" + ("," if j < len(rows) - 1 else "") for j, r in enumerate(rows)]
            lines.append("  ]}" + end)
        else:
            lines.append(f"  {json.dumps(key)}: {json.dumps(value)}{end}")
    lines.append("}")
    FIXTURE.write_text("\n".join(lines) + "\n", encoding="utf-8")


def main():
    database = servers()
    if database is None:
        sys.exit("gen_example_market: no test database (run it through scripts/test-servers run -- ...)")
    data = generate(database)
    write(data)
    swaps = sum(r["call_name"] == "Swap" for r in data["recorded_calls"]["rows"])
    print(f"wrote {FIXTURE.relative_to(ROOT)}: {len(data['recorded_calls']['rows'])} calls ({swaps} swaps), "
          f"{len(data['swaps']) - 1} exchange rates")


if __name__ == "__main__":
    main()
