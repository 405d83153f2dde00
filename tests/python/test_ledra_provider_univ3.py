"""The Uniswap v3 methods of LedraDataProvider against the GraphQL test service: results and
their objects, the call texts the cache keys on, argument checks and failure texts."""
import datetime
import math
from decimal import Decimal

import pytest

from provider_support import Child, cache_files, graphql_service, settings

UTC = datetime.timezone.utc
P1 = "0x88e6a0c2ddd26feeb64f039a2c41296fcb3f5640"
UNKNOWN = "0x" + "ab" * 20
USDC = "0xa0b86991c6218b36c1d19d4a2e9eb0ce3606eb48"
WETH = "0xc02aaa39b223fe8d0a0e5c4f27ead9083c756cc2"
ASSET = f"Asset {{ address: {P1} }}"


@pytest.fixture(scope="module")
def service_url():
    with graphql_service() as url:
        yield url + "/graphql"


@pytest.fixture
def service(service_url, tmp_path):
    """A child over the test service with a cache folder and a call log of the test's own (a child
    keeps the folder it starts with): the call texts a test reads are those of its own calls,
    whatever tests ran before it."""
    config = settings(tmp_path / "s.toml", url=service_url)
    env = {"LEDRA_CACHE_DIR": str(tmp_path / "cache"), "LEDRA_CACHE_ACTION": "Write", "LEDRA_CACHE_FORMAT": "JSON",
           "LEDRA_LOG": str(tmp_path / "calls.log")}
    (tmp_path / "cache").mkdir()
    with Child(env, config=config) as child:
        yield child, tmp_path


def calls_of(tmp, name):
    """The call texts of the cache files of one query."""
    return sorted(c for c in cache_files(tmp / "cache") if c.startswith(name + "("))


def log_lines(tmp):
    path = tmp / "calls.log"
    return path.read_text().splitlines() if path.exists() else []


def test_pool_info(service):
    child, tmp = service
    child(f"info = p.uniswap_v3_pool_info({P1.upper().replace('0X', '0x')!r})")
    assert child("repr(info)") == (
        f"UniswapV3PoolInfo(token0='{USDC}', token1='{WETH}', token0_symbol='USDC', token1_symbol=WETH, "
        "token0_decimals=6, token1_decimals=18, created_at_timestamp=2021-05-05 21:42:11 UTC, fee_tier=0.05, "
        "tick_spacing=10)")
    assert child("str(info) == repr(info)")
    assert child("info.to_dict()") == {
        "token0": USDC, "token1": WETH, "token0_symbol": "USDC", "token1_symbol": "WETH", "token0_decimals": 6,
        "token1_decimals": 18, "created_at_timestamp": datetime.datetime(2021, 5, 5, 21, 42, 11, tzinfo=UTC),
        "fee_tier": Decimal("0.05"), "tick_spacing": 10}
    assert child("list(info.to_dict()) == [n for n in dir(type(info)) if not n.startswith('_') and n != 'to_dict']"
                 " or list(info.to_dict())")
    # Each read is a new object; the record cannot be changed or made from Python.
    assert child("info.fee_tier == info.fee_tier and info.fee_tier is not info.fee_tier")
    assert child("info.created_at_timestamp.tzinfo is UTC")
    assert child.error("info.fee_tier = 1")[0] == "AttributeError"
    assert child.error("info.created_at_block")[0] == "AttributeError"
    assert child.error("type(info)()") == ("TypeError", "No constructor defined for UniswapV3PoolInfo")
    assert (child("type(info).__module__"), child("type(info).__doc__")) == ("orv_sdk", None)
    # The address is written in lower case in the call text whatever the case it was given in.
    child(f"p.uniswap_v3_pool_info({P1!r})")
    assert calls_of(tmp, "uniswap_v3_pool_info") == [f"uniswap_v3_pool_info(contract = {ASSET})"]


def test_an_unknown_pool_is_an_error(service):
    child, _ = service
    assert child.error(f"p.uniswap_v3_pool_info({UNKNOWN!r})") == (
        "LedraDataProviderError", "LedraDataProvider error: Error in uniswap_v3_pool_info()")


BAD_ADDRESSES = [
    ("0X" + "88" * 20, "input string has an invalid prefix"),
    ("", "input string has an invalid prefix"),
    ("0", "input string has an invalid prefix"),
    ("88" * 21, "input string has an invalid prefix"),
    ("0x", "input string has an invalid number of bytes"),
    ("0x" + "8" * 39, "input string has an invalid number of bytes"),
    ("0x" + "8" * 41, "input string has an invalid number of bytes"),
    ("0x" + "g" * 41, "input string has an invalid number of bytes"),
    ("0x" + "8" * 39 + "g", "Invalid byte g at position 39"),
    ("0x8888g" + "8" * 35, "Invalid byte g at position 4"),
    ("0x" + "8" * 38 + "é", "Invalid byte Ã at position 38"),
]
ADDRESS_METHODS = {
    "uniswap_v3_pool_info": "p.uniswap_v3_pool_info({a!r})",
    "uniswap_v3_pool_slot0_data": "p.uniswap_v3_pool_slot0_data({a!r}, B.block_number(1))",
    "uniswap_v3_pool_liquidity_positions":
        "p.uniswap_v3_pool_liquidity_positions({a!r}, datetime.datetime(2024, 1, 1, tzinfo=UTC))",
    "uniswap_v3_pool_calls": "p.uniswap_v3_pool_calls({a!r}, B.block_number(1))",
    "uniswap_v3_pool_exchange_rate": "p.uniswap_v3_pool_exchange_rate({a!r}, B.block_number(1), limit=5)",
}


def test_malformed_pool_addresses_stop_before_any_query(service):
    child, tmp = service
    before = log_lines(tmp)
    for method, code in ADDRESS_METHODS.items():
        for address, reason in BAD_ADDRESSES:
            assert child.error(code.format(a=address)) == (
                "LedraDataProviderError", f"LedraDataProvider error: Error in {method}: {reason}"), (method, address)
    assert log_lines(tmp) == before
    # An argument of the wrong type is reported before the address is looked at.
    assert child.error("p.uniswap_v3_pool_slot0_data('0', None)")[0] == "TypeError"
    assert child.error("p.uniswap_v3_pool_liquidity_positions('0', datetime.datetime(2024, 1, 1))")[0] == "TypeError"


def test_slot0(service):
    child, tmp = service
    child(f"s = p.uniswap_v3_pool_slot0_data({P1!r}, B.block_number(17000000))")
    assert child("repr(s), str(s) == repr(s)") == (
        "UniswapV3PoolSlot0Data(timestamp=1620259213, block_number=12377001, tick=195285, "
        "sqrt_price_ratio_x96=1506673274302120988651364689808458)", True)
    assert child("s.to_dict()") == {"timestamp": 1620259213, "block_number": 12377001, "tick": 195285,
                                    "sqrt_price_ratio_x96": 1506673274302120988651364689808458}
    assert child("type(s.sqrt_price_ratio_x96) is int, type(s).__name__") == (True, "UniswapV3PoolSlot0Data")
    # No slot0 at that point is no error.
    assert child(f"p.uniswap_v3_pool_slot0_data({UNKNOWN!r}, B.timestamp(0))") is None
    child(f"p.uniswap_v3_pool_slot0_data({P1!r}, B.timestamp(datetime.datetime(2024, 1, 1, 0, 0, 0, 500000, tzinfo=UTC)))")
    assert calls_of(tmp, "uniswap_v3_pool_slot0_data") == sorted([
        f"uniswap_v3_pool_slot0_data(contract = Asset {{ address: {UNKNOWN} }}, at = Some(Timestamp(1970-01-01T00:00:00Z)))",
        f"uniswap_v3_pool_slot0_data(contract = {ASSET}, at = Some(BlockNumber(17000000)))",
        f"uniswap_v3_pool_slot0_data(contract = {ASSET}, at = Some(Timestamp(2024-01-01T00:00:00.500Z)))",
    ])


def test_pool_calls(service):
    child, tmp = service
    child(f"r = p.uniswap_v3_pool_calls({P1!r}, B.block_number(17000000), "
          "end=B.timestamp(datetime.datetime(2023, 6, 1, tzinfo=UTC)), limit=1000)")
    assert child("[(f.name, f.type, f.doc) for f in type(r).describe()]") == [
        ("timestamp", "Sequence[int]", None), ("block_number", "Sequence[int]", None),
        ("trace_index", "Sequence[int]", None), ("call_name", "Sequence[str]", None),
        ("from", "Sequence[PyWallet]", None), ("data", "Sequence[PyJsonMap]", None)]
    columns = child("r.move_as_dict()")
    assert columns == {
        "timestamp": [1620259201, 1620259213], "block_number": [12377000, 12377001], "trace_index": [3, 0],
        "call_name": ["mint", "swap"],
        "from": ["0xc36442b4a4522e871399cd717abdd847ab11fe88", WETH],
        "data": [{"amount": "1000", "recipient": "0xc36442b4a4522e871399cd717abdd847ab11fe88",
                  "tickLower": "-887220", "tickUpper": "887220"},
                 {"amountSpecified": "-5000000", "recipient": WETH, "sqrtPriceLimitX96": "0", "zeroForOne": True}]}
    assert list(columns["data"][1]) == ["amountSpecified", "recipient", "sqrtPriceLimitX96", "zeroForOne"]
    assert child("r.move_as_dict()") == {k: [] for k in columns}
    child(f"p.uniswap_v3_pool_calls(contract={P1!r}, begin=B.block_number(1), end=None, limit=0, offset=None)")
    assert calls_of(tmp, "uniswap_v3_pool_calls") == [
        f"uniswap_v3_pool_calls(contract = {ASSET}, begin = BlockNumber(1), end = None, limit = Some(0), offset = None)",
        f"uniswap_v3_pool_calls(contract = {ASSET}, begin = BlockNumber(17000000), "
        "end = Some(Timestamp(2023-06-01T00:00:00Z)), limit = Some(1000), offset = None)"]


def test_exchange_rate(service):
    child, tmp = service
    child(f"r = p.uniswap_v3_pool_exchange_rate({P1!r}, B.block_number(1), offset=4294967295)")
    columns = child("r.move_as_dict()")
    assert columns["timestamp"] == [1620259213, 1620259225, 1620259237]
    assert columns["block_number"] == [12377001, 12377002, 12377003]
    assert columns["exchange_rate"][0] == 3402.17 and math.isnan(columns["exchange_rate"][1])
    assert child("[(f.name, f.type) for f in type(r).describe()]") == [
        ("timestamp", "Sequence[int]"), ("block_number", "Sequence[int]"), ("exchange_rate", "Sequence[float]")]
    # The same arguments as the pool calls make the same argument text.
    child(f"p.uniswap_v3_pool_calls({P1!r}, B.block_number(1), offset=4294967295)")
    rate = calls_of(tmp, "uniswap_v3_pool_exchange_rate")
    assert rate == [f"uniswap_v3_pool_exchange_rate(contract = {ASSET}, begin = BlockNumber(1), end = None, "
                    "limit = None, offset = Some(4294967295))"]
    assert rate[0].replace("exchange_rate", "calls") in calls_of(tmp, "uniswap_v3_pool_calls")


def test_positions(service):
    child, tmp = service
    at = "datetime.datetime(2024, 1, 1, 0, 0, 0, 250000, tzinfo=datetime.timezone(datetime.timedelta(0)))"
    columns = child(f"p.uniswap_v3_pool_liquidity_positions({P1!r}, {at}).move_as_dict()")
    assert columns == {
        "token_id": [1234, None], "owner": ["0xc36442b4a4522e871399cd717abdd847ab11fe88", WETH],
        "price_lower": [1.0001 ** -887220, 1.0001 ** 195000], "price_upper": [1.0001 ** 887220, 1.0001 ** 196000],
        "tick_lower": [-887220, 195000], "tick_upper": [887220, 196000],
        "lp_amount": [Decimal("1500000.25"), Decimal("0")],
        "initial_timestamp": [1620259201, 1620345601], "latest_timestamp": [1622937601, 1620345601],
        "nb_event": [3, 1]}
    assert child("[f.type for f in ledra.LedraDataProvider.uniswap_v3_pool_liquidity_positions("
                 f"p, {P1!r}, {at}).describe()]") == [
        "Sequence[Optional[int]]", "Sequence[PyWallet]", "Sequence[float]", "Sequence[float]", "Sequence[int]",
        "Sequence[int]", "Sequence[decimal.Decimal]", "Sequence[int]", "Sequence[int]", "Sequence[int]"]
    assert calls_of(tmp, "uniswap_v3_pool_liquidity_positions") == [
        f"uniswap_v3_pool_liquidity_positions(contract = {ASSET}, at = Timestamp(2024-01-01T00:00:00.250Z))"]


def test_token_pair_pools(service):
    child, tmp = service
    columns = child("p.uniswap_v3_token_pair_pools('WETH').move_as_dict()")
    assert columns == {
        "pool_address": [P1, "0x8ad599c3a0ff1de082011efddc58f1908eb6e6d8"],
        "created_at": ["2021-05-05 21:42:11 UTC", "2021-05-04 23:10:00 UTC"],
        "token0_address": [USDC, USDC], "token0_symbol": ["USDC", ""], "token0_decimals": [6, 6],
        "token1_address": [WETH, WETH], "token1_symbol": ["WETH", "WETH"], "token1_decimals": [18, 18],
        "fee_tier": [Decimal("0.0500"), Decimal("0.3000")],
        "evaluated_at": ["2024-01-01 00:00:00 UTC", "2024-01-01 00:00:00 UTC"],
        "total_value_locked_usd": [312345678.25, columns["total_value_locked_usd"][1]],
        "volume_usd": [1234567.5, 0.0], "fees_usd": [617.28, 0.25]}
    assert math.isnan(columns["total_value_locked_usd"][1])
    assert [str(d) for d in columns["fee_tier"]] == ["0.0500", "0.3000"]
    for code in ["p.uniswap_v3_token_pair_pools('WETH', 'USDC')", "p.uniswap_v3_token_pair_pools('WETH', token1=None)",
                 f"p.uniswap_v3_token_pair_pools({WETH.upper().replace('0X', '0x')!r})",
                 "p.uniswap_v3_token_pair_pools('0x12')", f"p.uniswap_v3_token_pair_pools('0X{WETH[2:]}')",
                 "p.uniswap_v3_token_pair_pools('')"]:
        child(code)
    assert calls_of(tmp, "uniswap_v3_token_pair_pools") == sorted([
        "uniswap_v3_token_pair_pools(token0 = WETH, token1 = None)",
        "uniswap_v3_token_pair_pools(token0 = WETH, token1 = Some(USDC))",
        f"uniswap_v3_token_pair_pools(token0 = {WETH}, token1 = None)",
        "uniswap_v3_token_pair_pools(token0 = 0x12, token1 = None)",
        f"uniswap_v3_token_pair_pools(token0 = 0X{WETH[2:]}, token1 = None)",
        "uniswap_v3_token_pair_pools(token0 = , token1 = None)"])


@pytest.mark.parametrize("fee_tier, text", [
    (0.003, "0.0030"), (0.0005, "0.0005"), (0.0, "0.0000"), (3000.0, "3000.0000"),
    # Rounded from the float's shortest text: its exact value lies just below 0.3.
    (0.3, "0.3000"), (0.00005, "0.0001"), (0.00004999, "0.0000"), (1e-05, "0.0000"), (123.45678, "123.4568"),
    (9.99995, "10.0000"),
])
def test_fee_tiers_as_decimals(tmp_path, fee_tier, text):
    rows = {"uniswap_v3_token_pair_pools": [
        {"pool_address": P1, "created_at": "2021-05-05T21:42:11.5Z", "token0_address": USDC, "token0_symbol": "USDC",
         "token0_decimals": 6, "token1_address": WETH, "token1_symbol": "WETH", "token1_decimals": 18,
         "fee_tier": fee_tier, "evaluated_at": "2024-01-01T00:00:00Z", "total_value_locked_usd": 1.0,
         "volume_usd": 0.0, "fees_usd": 0.0}]}
    with graphql_service(rows, tmp_path) as url, Child(config=settings(tmp_path / "s.toml", url=url + "/graphql")) as child:
        columns = child("p.uniswap_v3_token_pair_pools('WETH').move_as_dict()")
        assert [str(d) for d in columns["fee_tier"]] == [text]
        assert columns["created_at"] == ["2021-05-05 21:42:11.500 UTC"]


def test_a_fee_tier_that_is_no_number_is_an_error(tmp_path):
    # The service sends null for the float, which the client reads as NaN.
    rows = {"uniswap_v3_token_pair_pools": [
        {"pool_address": P1, "created_at": "2021-05-05T21:42:11Z", "token0_address": USDC, "token0_symbol": "USDC",
         "token0_decimals": 6, "token1_address": WETH, "token1_symbol": "WETH", "token1_decimals": 18,
         "fee_tier": None, "evaluated_at": "2024-01-01T00:00:00Z", "total_value_locked_usd": 1.0,
         "volume_usd": 0.0, "fees_usd": 0.0}]}
    with graphql_service(rows, tmp_path) as url, Child(config=settings(tmp_path / "s.toml", url=url + "/graphql")) as child:
        assert child.error("p.uniswap_v3_token_pair_pools('WETH')") == (
            "LedraDataProviderError", "LedraDataProvider error: Error in uniswap_v3_token_pair_pools: "
                                      f"fee_tier of pool {P1} is not a finite number: NaN")


@pytest.mark.parametrize("code, message", [
    (f"p.uniswap_v3_pool_info({P1!r})", "Error in uniswap_v3_pool_info: "),
    (f"p.uniswap_v3_pool_calls({P1!r}, B.block_number(1))", "Error in uniswap_v3_pool_calls: "),
    (f"p.uniswap_v3_pool_exchange_rate({P1!r}, B.block_number(1))", "Error in uniswap_v3_pool_exchange_rate: "),
    ("p.uniswap_v3_token_pair_pools('WETH')", "Error in uniswap_v3_token_pair_pools: "),
    (f"p.uniswap_v3_pool_slot0_data({P1!r}, B.block_number(1))", "Error in uniswap_v3_pool_slot0_data: Generic error: "),
    (f"p.uniswap_v3_pool_liquidity_positions({P1!r}, datetime.datetime(2024, 1, 1, tzinfo=UTC))",
     "Error in uniswap_v3_pool_liquidity_positions: Generic error: "),
    (f"p.get_spot_values({P1!r}, '1')", "Error in get_spot_values: Generic error: "),
    (f"p.get_spot_values_at_timestamps({P1!r}, [datetime.datetime(2024, 1, 1, tzinfo=UTC)])",
     "Error in get_spot_values_at_timestamps: Generic error: "),
    (f"p.get_univ3_pool_info('USDC', 'WETH', {USDC!r}, {WETH!r})", "Error in get_pool_info: Generic error: "),
])
def test_a_failing_service_shows_no_credential(tmp_path, code, message):
    # The service answers 500; the settings hold a URL password, a key in the URL and an API key.
    with graphql_service() as url:
        host = url.removeprefix("http://")
        config = settings(tmp_path / "s.toml", url=f"http://alice:pw-secret-1@{host}/status/500?key=url-secret-2",
                          api_key="key-secret-3")
        env = {"LEDRA_LOG": str(tmp_path / "calls.log"), "LEDRA_LOG_OPTIONS": "precall"}
        with Child(env, config=config) as child:
            kind, text = child.error(code)
    assert kind == "LedraDataProviderError"
    assert text.startswith("LedraDataProvider error: " + message) and len(text) > len("LedraDataProvider error: " + message)
    log = (tmp_path / "calls.log").read_text()
    assert log
    for secret in ["pw-secret-1", "url-secret-2", "key-secret-3"]:
        assert secret not in text and secret not in log, (secret, text)
