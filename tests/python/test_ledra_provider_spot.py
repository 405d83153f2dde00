"""The derived methods of LedraDataProvider: spot values of an interval, spot values at given
instants, and the pool of a token pair with the largest value locked."""
import datetime
import math

import pytest

from provider_support import Child, cache_files, graphql_service, settings

UTC = datetime.timezone.utc
P1 = "0x88e6a0c2ddd26feeb64f039a2c41296fcb3f5640"
USDC = "0xa0b86991c6218b36c1d19d4a2e9eb0ce3606eb48"
WETH = "0xc02aaa39b223fe8d0a0e5c4f27ead9083c756cc2"
ASSET = f"Asset {{ address: {P1} }}"


def rate(time, block, value):
    return {"timestamp": time, "block_number": block, "exchange_rate": value}


@pytest.fixture
def provider(tmp_path):
    """A provider over the test service serving `rows`, logging its calls and keeping cache files."""
    opened = []

    def make(rows=None):
        service = graphql_service(rows, tmp_path)
        url = service.__enter__()
        opened.append(service)
        (tmp_path / "cache").mkdir(exist_ok=True)
        env = {"LEDRA_LOG": str(tmp_path / "calls.log"), "LEDRA_CACHE_DIR": str(tmp_path / "cache"),
               "LEDRA_CACHE_ACTION": "Write", "LEDRA_CACHE_FORMAT": "JSON"}
        child = Child(env, config=settings(tmp_path / "s.toml", url=url + "/graphql"))
        opened.append(child)
        return child

    yield make
    for thing in reversed(opened):
        thing.__exit__(None, None, None)


def calls(tmp_path, name):
    return sorted(c for c in cache_files(tmp_path / "cache") if c.startswith(name + "("))


def test_spot_values_of_an_interval(provider, tmp_path):
    child = provider()
    times, values = child(f"p.get_spot_values({P1!r}, '17000000')")
    # Times are aware datetimes in UTC (microseconds kept: the last row is one microsecond past).
    assert times == [datetime.datetime(2021, 5, 6, 0, 0, 13, tzinfo=UTC), datetime.datetime(2021, 5, 6, 0, 0, 25, tzinfo=UTC),
                     datetime.datetime(2021, 5, 6, 0, 0, 37, 1, tzinfo=UTC)]
    assert values[0] == 3402.17 and math.isnan(values[1]) and values[2] == 3401.5
    assert child(f"type(p.get_spot_values({P1!r}, '+42', end='43', limit=5))") == "<class 'tuple'>"
    assert calls(tmp_path, "uniswap_v3_pool_exchange_rate") == [
        f"uniswap_v3_pool_exchange_rate(contract = {ASSET}, begin = BlockNumber(17000000), end = None, limit = None, offset = None)",
        f"uniswap_v3_pool_exchange_rate(contract = {ASSET}, begin = BlockNumber(42), end = Some(BlockNumber(43)), "
        "limit = Some(5), offset = None)"]


@pytest.mark.parametrize("pool, begin, end, message", [
    ("abc", "1", None, "Invalid asset address abc: input string has an invalid prefix"),
    ("abc", "x", None, "Invalid asset address abc: input string has an invalid prefix"),
    (P1.upper().replace("0X", "0x"), "-1", None, "Invalid block number: invalid digit found in string"),
    (P1, " 1", None, "Invalid block number: invalid digit found in string"),
    (P1, "1 ", None, "Invalid block number: invalid digit found in string"),
    (P1, "+", None, "Invalid block number: invalid digit found in string"),
    (P1, "1_000", None, "Invalid block number: invalid digit found in string"),
    (P1, "", None, "Invalid block number: cannot parse integer from empty string"),
    (P1, "18446744073709551616", None, "Invalid block number: number too large to fit in target type"),
    (P1, "1", "", "Invalid block number: cannot parse integer from empty string"),
    (P1, "1", "0x10", "Invalid block number: invalid digit found in string"),
])
def test_spot_value_arguments(provider, tmp_path, pool, begin, end, message):
    child = provider()
    assert child.error(f"p.get_spot_values({pool!r}, {begin!r}, {end!r})") == (
        "LedraDataProviderError", "LedraDataProvider error: Error in get_spot_values: " + message)
    assert not (tmp_path / "calls.log").exists()


# Rows at 10:00:00, 10:00:12 and 10:00:24, delivered out of order; two rows share 10:00:12.
RATES = [rate("2024-01-01T10:00:24Z", 3, 24.0), rate("2024-01-01T10:00:00Z", 1, 0.0),
         rate("2024-01-01T10:00:12Z", 2, 12.0), rate("2024-01-01T10:00:12Z", 2, 12.5)]


def at(h, m, s):
    return f"datetime.datetime(2024, 1, 1, {h}, {m}, {s}, tzinfo=UTC)"


def test_spot_values_at_instants(provider, tmp_path):
    child = provider({"uniswap_v3_pool_exchange_rate": RATES})
    # Requested instants in any order, with a repeat, each answered in request order.
    instants = [at(10, 5, 0), at(9, 59, 0), at(10, 0, 20), at(10, 0, 0), at(10, 0, 20), at(10, 0, 24)]
    values = child(f"p.get_spot_values_at_timestamps({P1!r}, [{', '.join(instants)}])")
    assert values == [24.0, 0.0, 12.5, 0.0, 12.5, 24.0]
    # An instant equal to a shared time gets one of that time's rates.
    assert child(f"p.get_spot_values_at_timestamps({P1!r}, ({at(10, 0, 12)},))")[0] in (12.0, 12.5)
    # One query from the earliest instant to the latest plus 100 seconds.
    assert calls(tmp_path, "uniswap_v3_pool_exchange_rate") == sorted([
        f"uniswap_v3_pool_exchange_rate(contract = {ASSET}, begin = Timestamp(2024-01-01T09:59:00Z), "
        "end = Some(Timestamp(2024-01-01T10:06:40Z)), limit = None, offset = None)",
        f"uniswap_v3_pool_exchange_rate(contract = {ASSET}, begin = Timestamp(2024-01-01T10:00:12Z), "
        "end = Some(Timestamp(2024-01-01T10:01:52Z)), limit = None, offset = None)"])


def test_spot_values_without_rows_or_instants(provider, tmp_path):
    child = provider({"uniswap_v3_pool_exchange_rate": []})
    assert child(f"p.get_spot_values({P1!r}, '1')") == ([], [])
    values = child(f"p.get_spot_values_at_timestamps({P1!r}, [{at(12, 0, 0)}, {at(12, 30, 0)}])")
    assert len(values) == 2 and all(math.isnan(v) for v in values)
    log = (tmp_path / "calls.log").read_text()
    # No instants, no query; a bad address still fails first.
    assert child(f"p.get_spot_values_at_timestamps({P1!r}, [])") == []
    assert (tmp_path / "calls.log").read_text() == log
    assert child.error("p.get_spot_values_at_timestamps('0x12', [])") == (
        "LedraDataProviderError", "LedraDataProvider error: Error in get_spot_values_at_timestamps: "
                                  "Invalid asset address 0x12: input string has an invalid number of bytes")
    assert "end = Some(Timestamp(2024-01-01T12:31:40Z))" in "".join(calls(tmp_path, "uniswap_v3_pool_exchange_rate"))


def test_no_series_at_all_is_an_error(provider, tmp_path):
    """A pool the market data does not know has no series (not an empty one): replayed from a
    cache file that holds that answer."""
    child = provider()
    child(f"p.get_spot_values({P1!r}, '1')")
    child(f"p.get_spot_values_at_timestamps({P1!r}, [{at(12, 0, 0)}])")
    child(f"p.uniswap_v3_pool_exchange_rate({P1!r}, B.block_number(1))")
    child.close()
    for f in (tmp_path / "cache").iterdir():
        call = f.read_bytes().split(b"\n", 1)[0]
        f.write_bytes(call + b"\ncount=0, size=4\n__DATA(JSON)__\nnull")
    with Child({"LEDRA_CACHE_DIR": str(tmp_path / "cache"), "LEDRA_CACHE_ACTION": "Read"},
               config=settings(tmp_path / "offline.toml", url="http://127.0.0.1:9/graphql")) as offline:
        no_data = "Generic error: No data available for the given pool address"
        assert offline.error(f"p.get_spot_values({P1!r}, '1')")[1] == (
            "LedraDataProvider error: Error in get_spot_values: " + no_data)
        assert offline.error(f"p.get_spot_values_at_timestamps({P1!r}, [{at(12, 0, 0)}])")[1] == (
            "LedraDataProvider error: Error in get_spot_values_at_timestamps: " + no_data)
        assert offline.error(f"p.uniswap_v3_pool_exchange_rate({P1!r}, B.block_number(1))")[1] == (
            "LedraDataProvider error: Error in uniswap_v3_pool_exchange_rate()")


# ---- the pool of a token pair ----------------------------------------------------------------------------------

def pair_pool(address, tvl, token0=("USDC", USDC), token1=("WETH", WETH)):
    return {"pool_address": address, "created_at": "2021-05-05T21:42:11Z", "token0_address": token0[1],
            "token0_symbol": token0[0], "token0_decimals": 6, "token1_address": token1[1], "token1_symbol": token1[0],
            "token1_decimals": 18, "fee_tier": 0.05, "evaluated_at": "2024-01-01T00:00:00Z",
            "total_value_locked_usd": tvl, "volume_usd": 0.0, "fees_usd": 0.0}


def description(fee_tier):
    """The service's description of every pool it lists, with that fee tier."""
    return {"token0": USDC, "token1": WETH, "token0_symbol": "USDC", "token1_symbol": "WETH", "token0_decimals": 6,
            "token1_decimals": 18, "created_at_timestamp": "2021-05-05T21:42:11Z", "created_at_block": 1,
            "fee_tier": fee_tier, "tick_spacing": 10}


A, B_, C = "0x" + "a1" * 20, "0x" + "b2" * 20, "0x" + "c3" * 20
CHOOSE = f"p.get_univ3_pool_info('USDC', 'WETH', {USDC!r}, {WETH!r})"


@pytest.mark.parametrize("pools, chosen, tvl", [
    # The largest value locked wins; of equal ones the last; a NaN one never.
    ([pair_pool(A, 5.0), pair_pool(B_, None), pair_pool(C, 5.0)], C, 5.0),
    ([pair_pool(A, 7.0), pair_pool(B_, 5.0)], A, 7.0),
    # A pool listed with the tokens the other way round matches too.
    ([pair_pool(A, 1.0), pair_pool(B_, 2.0, token0=("WETH", WETH), token1=("USDC", USDC))], B_, 2.0),
    # Symbols compare exactly; a pool without a symbol never matches.
    ([pair_pool(A, 9.0, token0=("usdc", USDC)), pair_pool(B_, 9.0, token1=(None, WETH)), pair_pool(C, 1.0)], C, 1.0),
])
def test_the_pool_with_the_largest_value_locked(provider, pools, chosen, tvl):
    child = provider({"uniswap_v3_token_pair_pools": pools})
    assert child(CHOOSE) == {"spot": ["USDC", "WETH"], "pool_address": chosen, "fee_tier": 0.05 * 0.01, "TVL": tvl,
                             "protocol_name": "amm_uniswap_v3", "calibration_param": "max_tvl"}


def test_the_spot_keeps_the_callers_order_and_the_fee_tier_is_scaled(provider):
    child = provider({"uniswap_v3_token_pair_pools": [pair_pool(A, 3.0)],
                      "uniswap_v3_pool_info": description("500")})
    result = child(f"p.get_univ3_pool_info('WETH', 'USDC', {WETH!r}, {USDC!r})")
    assert (result["spot"], result["fee_tier"], result["pool_address"]) == (["WETH", "USDC"], 5.0, A)
    assert {type(v).__name__ for k, v in result.items() if k in ("fee_tier", "TVL")} == {"float"}


@pytest.mark.parametrize("pools, code, reason", [
    ([], CHOOSE, "No pools found for the given token pair"),
    ([pair_pool(A, None), pair_pool(B_, None)], CHOOSE, "No valid pools found for the given token pair"),
    ([pair_pool(A, 1.0)], "p.get_univ3_pool_info('USDC', 'Weth', %r, %r)" % (USDC, WETH),
     "No valid pools found for the given token pair"),
    ([pair_pool(A, 1.0)], "p.get_univ3_pool_info('USDC', 'WETH', '0x12', 'nope')", "Invalid token0 address: 0x12"),
    ([pair_pool(A, 1.0)], f"p.get_univ3_pool_info('USDC', 'WETH', {USDC!r}, 'nope')", "Invalid token1 address: nope"),
])
def test_pool_choice_failures(provider, pools, code, reason):
    child = provider({"uniswap_v3_token_pair_pools": pools})
    kind, message = child.error(code)
    assert (kind, message) == ("LedraDataProviderError",
                               "LedraDataProvider error: Error in get_pool_info: Generic error: " + reason)


def replay_with(tmp_path, query, change):
    """Replays the recorded cache files offline after `change` edited the rows of `query`'s file
    (MessagePack, where a float may be infinite)."""
    import msgpack
    for f in (tmp_path / "cache").iterdir():
        data = f.read_bytes()
        call, _size, fmt, payload = data.split(b"\n", 3)
        if call.startswith(query.encode() + b"(") and fmt == b"__DATA(MessagePack)__":
            rows = msgpack.unpackb(payload, raw=False, strict_map_key=False)
            change(rows)
            payload = msgpack.packb(rows, use_bin_type=True)
            f.write_bytes(call + b"\n" + f"count=0, size={len(payload)}\n".encode() + fmt + b"\n" + payload)
    return Child({"LEDRA_CACHE_DIR": str(tmp_path / "cache"), "LEDRA_CACHE_ACTION": "Read"},
                 config=settings(tmp_path / "offline.toml", url="http://127.0.0.1:9/graphql"))


def record(tmp_path, rows, codes):
    with graphql_service(rows, tmp_path) as url:
        (tmp_path / "cache").mkdir(exist_ok=True)
        env = {"LEDRA_CACHE_DIR": str(tmp_path / "cache"), "LEDRA_CACHE_ACTION": "Write",
               "LEDRA_CACHE_FORMAT": "MessagePack"}
        with Child(env, config=settings(tmp_path / "s.toml", url=url + "/graphql")) as child:
            return [child(code) for code in codes]


# Column of total_value_locked_usd and of fee_tier in the positional row form.
TVL, FEE_TIER = 10, 8


def test_an_infinite_fee_tier(tmp_path):
    code = "p.uniswap_v3_token_pair_pools('WETH')"
    record(tmp_path, {"uniswap_v3_token_pair_pools": [pair_pool(A, 1.0)]}, [code])

    def infinite(rows):
        rows[0][FEE_TIER] = float("-inf")
    with replay_with(tmp_path, "uniswap_v3_token_pair_pools", infinite) as child:
        assert child.error(code) == ("LedraDataProviderError", "LedraDataProvider error: Error in "
                                     f"uniswap_v3_token_pair_pools: fee_tier of pool {A} is not a finite number: -inf")
def test_an_infinite_value_locked_never_wins(tmp_path):
    # Both descriptions recorded: the replay may ask for either.
    before = record(tmp_path, {"uniswap_v3_token_pair_pools": [pair_pool(A, 1.0), pair_pool(B_, 2.0)]},
                    [CHOOSE, f"p.uniswap_v3_pool_info({A!r}).tick_spacing"])
    assert before[0]["pool_address"] == B_

    def infinite(rows):
        rows[1][TVL] = float("inf")
    with replay_with(tmp_path, "uniswap_v3_token_pair_pools", infinite) as child:
        result = child(CHOOSE)
        assert (result["pool_address"], result["TVL"]) == (A, 1.0)
        # The column store passes the value on as it is.
        columns = child(f"p.uniswap_v3_token_pair_pools({USDC!r}, {WETH!r}).move_as_dict()")
        assert columns["total_value_locked_usd"] == [1.0, float("inf")]


def test_a_fee_tier_beyond_the_float_range_is_an_error(provider):
    child = provider({"uniswap_v3_token_pair_pools": [pair_pool(A, 3.0)],
                      "uniswap_v3_pool_info": description("1e400")})
    assert child.error(CHOOSE) == ("LedraDataProviderError", "LedraDataProvider error: Error in get_pool_info: "
                                   "Generic error: Failed to cast fee_tier as a f64: None")
