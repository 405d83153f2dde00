"""LedraDataProvider as a class: construction and the process-wide source, the call frame
(argument parsing, argument errors, the interpreter lock while a query runs, Ctrl-C), and
BlockNumberOrTimestamp."""
import datetime
import sys

import pytest

from orv_sdk import ledra
from provider_support import ROOT, Child, graphql_service, settings

UTC = datetime.timezone.utc
B = ledra.BlockNumberOrTimestamp
POOL = "0x88e6a0c2ddd26feeb64f039a2c41296fcb3f5640"

NO_CONFIG = ("LedraDataProvider error: Error initializing LedraDataProvider: "
             "Environment variable LEDRA_CONFIG: environment variable not found")


def test_without_settings_every_construction_fails_alike(tmp_path):
    with graphql_service() as url, Child() as child:
        good = settings(tmp_path / "s.toml", url=url + "/graphql")
        assert child.error("ledra.LedraDataProvider()") == ("LedraDataProviderError", NO_CONFIG)
        # The failed first initialisation stays: a good path later changes nothing.
        assert child.error(f"ledra.LedraDataProvider({str(good)!r})") == ("LedraDataProviderError", NO_CONFIG)
        assert child.error("ledra.LedraDataProvider(config_path=None)") == ("LedraDataProviderError", NO_CONFIG)
        assert child("""
            try:
                ledra.LedraDataProvider()
            except Exception as e:
                err = e
            (type(err).__module__, type(err).__name__, type(err).__mro__[1] is Exception, err.args)
        """) == ("orv_sdk", "LedraDataProviderError", True, (NO_CONFIG,))


@pytest.mark.parametrize("content, start", [
    (None, "LedraDataProvider error: Error initializing LedraDataProvider: Ledra error: "
           "No such file or directory (os error 2)"),
    ("[proxy]\nurl = 5\n", "LedraDataProvider error: Error initializing LedraDataProvider: Ledra error: "
                           "TOML parse error at line "),
])
def test_a_settings_file_that_does_not_read(tmp_path, content, start):
    path = tmp_path / "s.toml"
    if content is not None:
        path.write_text(content)
    with Child() as child:
        kind, message = child.error(f"ledra.LedraDataProvider({str(path)!r})")
        assert kind == "LedraDataProviderError" and message.startswith(start), message


def test_the_first_settings_stay_for_the_process(tmp_path):
    with graphql_service() as url, Child() as child:
        first = settings(tmp_path / "a.toml", url=url + "/graphql")
        second = settings(tmp_path / "b.toml", url="http://127.0.0.1:9/graphql")
        child(f"p1 = ledra.LedraDataProvider({str(first)!r}); p2 = ledra.LedraDataProvider(config_path={str(second)!r})")
        # The second path is never read: both providers ask the first service.
        assert child(f"p2.uniswap_v3_pool_info({POOL!r}).token0_symbol") == "USDC"
        (tmp_path / "a.toml").unlink()
        assert child("ledra.LedraDataProvider(None).uniswap_v3_pool_info(" + repr(POOL) + ").fee_tier") == \
            __import__("decimal").Decimal("0.05")


def test_config_path_must_be_text():
    with pytest.raises(TypeError, match=r"^argument 'config_path': 'int' object cannot be converted to 'str'$"):
        ledra.LedraDataProvider(config_path=1)
    with pytest.raises(TypeError, match=r"LedraDataProvider.__new__\(\) got an unexpected keyword argument 'path'"):
        ledra.LedraDataProvider(path="x")


def test_class_facts():
    cls = ledra.LedraDataProvider
    assert (cls.__module__, cls.__doc__, cls.__text_signature__) == ("orv_sdk", "", "(config_path=None)")
    assert (B.__module__, B.__doc__) == ("ledra", None)
    signatures = {
        "uniswap_v3_pool_info": "($self, contract)",
        "uniswap_v3_pool_slot0_data": "($self, contract, date)",
        "uniswap_v3_pool_liquidity_positions": "($self, contract, timestamp)",
        "uniswap_v3_pool_calls": "($self, contract, begin, end=None, limit=None, offset=None)",
        "uniswap_v3_pool_exchange_rate": "($self, contract, begin, end=None, limit=None, offset=None)",
        "uniswap_v3_token_pair_pools": "($self, token0, token1=None)",
        "get_spot_values": "($self, pool_address, begin, end=None, limit=None)",
        "get_spot_values_at_timestamps": "($self, pool_address, timestamps)",
        "get_univ3_pool_info": "($self, token0, token1, token0_address, token1_address)",
    }
    for name, signature in signatures.items():
        method = getattr(cls, name)
        assert (method.__text_signature__, method.__doc__) == (signature, None), name
    assert ledra.__all__[:3] == ["BlockNumberOrTimestamp", "full_version", "LedraDataProvider"]
    with pytest.raises(TypeError):
        type("Sub", (cls,), {})


def test_argument_errors_come_before_any_query(tmp_path):
    # The settings point at a port where nothing listens: a query would fail with a provider
    # error, so a TypeError here shows that the call stopped at its arguments.
    config = settings(tmp_path / "s.toml", url="http://127.0.0.1:9/graphql")
    cases = [
        ("p.uniswap_v3_pool_info()",
         "LedraDataProvider.uniswap_v3_pool_info() missing 1 required positional argument: 'contract'"),
        ("p.uniswap_v3_pool_calls(contract='x')",
         "LedraDataProvider.uniswap_v3_pool_calls() missing 1 required positional argument: 'begin'"),
        ("p.uniswap_v3_pool_info('a', 'b')",
         "LedraDataProvider.uniswap_v3_pool_info() takes 1 positional arguments but 2 were given"),
        ("p.uniswap_v3_pool_info('a', contract='b')",
         "LedraDataProvider.uniswap_v3_pool_info() got multiple values for argument 'contract'"),
        ("p.uniswap_v3_token_pair_pools('a', token2='b')",
         "LedraDataProvider.uniswap_v3_token_pair_pools() got an unexpected keyword argument 'token2'"),
        ("p.uniswap_v3_pool_info(5)", "argument 'contract': 'int' object cannot be converted to 'str'"),
        ("p.uniswap_v3_token_pair_pools('WETH', 5)", "argument 'token1': 'int' object cannot be converted to 'str'"),
        ("p.uniswap_v3_pool_calls('x', 17000000)",
         "argument 'begin': 'int' object cannot be converted to 'BlockNumberOrTimestamp'"),
        ("p.uniswap_v3_pool_slot0_data('x', None)",
         "argument 'date': 'NoneType' object cannot be converted to 'BlockNumberOrTimestamp'"),
        ("p.uniswap_v3_pool_slot0_data('x', datetime.datetime(2023, 1, 1, tzinfo=UTC))",
         "argument 'date': 'datetime' object cannot be converted to 'BlockNumberOrTimestamp'"),
        ("p.uniswap_v3_pool_exchange_rate('x', B.block_number(1), end=3)",
         "argument 'end': 'int' object cannot be converted to 'BlockNumberOrTimestamp'"),
        ("p.uniswap_v3_pool_calls('x', B.block_number(1), limit='10')",
         "argument 'limit': 'str' object cannot be interpreted as an integer"),
        ("p.uniswap_v3_pool_liquidity_positions('x', B.timestamp(0))",
         "argument 'timestamp': 'BlockNumberOrTimestamp' object cannot be converted to 'PyDateTime'"),
        ("p.uniswap_v3_pool_liquidity_positions('x', datetime.datetime(2024, 1, 1))",
         "argument 'timestamp': expected a datetime with non-None tzinfo"),
        ("p.get_spot_values('x', 42)", "argument 'begin': 'int' object cannot be converted to 'str'"),
        ("p.get_spot_values_at_timestamps('x', '2024')", "argument 'timestamps': Can't extract `str` to `Vec`"),
        ("p.get_spot_values_at_timestamps('x', [datetime.datetime(2024, 1, 1)])",
         "argument 'timestamps': expected a datetime with non-None tzinfo"),
        ("p.get_univ3_pool_info('A', 'B', None, 'x')",
         "argument 'token0_address': 'NoneType' object cannot be converted to 'str'"),
        ("ledra.LedraDataProvider.uniswap_v3_pool_info(object(), 'x')", None),
    ]
    plus_two = "datetime.timezone(datetime.timedelta(hours=2))"
    other_errors = [
        ("p.uniswap_v3_pool_calls('x', B.block_number(1), limit=-1)", "OverflowError", None),
        ("p.uniswap_v3_pool_calls('x', B.block_number(1), offset=4294967296)", "OverflowError",
         "out of range integral type conversion attempted"),
        (f"p.uniswap_v3_pool_liquidity_positions('x', datetime.datetime(2024, 1, 1, tzinfo={plus_two}))",
         "ValueError", "expected datetime.timezone.utc"),
        (f"p.get_spot_values_at_timestamps('x', [datetime.datetime(2024, 1, 1, tzinfo={plus_two})])",
         "ValueError", "expected datetime.timezone.utc"),
    ]
    with Child(config=config) as child:
        for code, message in cases:
            kind, text = child.error(code)
            assert kind == "TypeError", code
            if message is not None:
                assert text == message, code
        for code, kind, message in other_errors:
            got_kind, text = child.error(code)
            assert got_kind == kind, code
            if message is not None:
                assert text == message, code


# A service inside the provider's own process: it can only answer while the provider waits with
# the interpreter lock released.
IN_PROCESS_SERVICE = f"""
import sys, threading, time, signal, os
sys.path.insert(0, {str(ROOT / 'tests' / 'servers')!r})
import graphql_server
server = graphql_server.Server(("127.0.0.1", 0), graphql_server.Handler)
threading.Thread(target=server.serve_forever, daemon=True).start()
path = {{path!r}}
open(path, "w").write('[proxy]\\nurl = "http://127.0.0.1:%d/{{endpoint}}"\\n' % server.server_address[1])
p = ledra.LedraDataProvider(path)
ticks = []
def count():
    while len(ticks) < 10**9 and not stop:
        ticks.append(1); time.sleep(0.001)
stop = False
threading.Thread(target=count, daemon=True).start()
"""


def test_a_query_waits_with_the_interpreter_lock_released(tmp_path):
    with Child() as child:
        child(IN_PROCESS_SERVICE.format(path=str(tmp_path / "s.toml"), endpoint="graphql"))
        assert child(f"p.uniswap_v3_pool_info({POOL!r}).token0_symbol") == "USDC"
        # Other Python threads ran while the call waited.
        assert child("stop = True; len(ticks) > 0")


def test_ctrl_c_ends_the_wait_for_a_query_that_never_answers(tmp_path):
    with Child() as child:
        child(IN_PROCESS_SERVICE.format(path=str(tmp_path / "s.toml"), endpoint="stall"))
        # As at a terminal (a test runner may have started us with SIGINT ignored).
        child("signal.signal(signal.SIGINT, signal.default_int_handler)")
        child("threading.Timer(0.3, lambda: os.kill(os.getpid(), signal.SIGINT)).start()")
        kind, _ = child.error(f"p.uniswap_v3_pool_info({POOL!r})")
        assert kind == "KeyboardInterrupt"
        # The provider is still usable.
        assert child("isinstance(p, ledra.LedraDataProvider)")


# ---- BlockNumberOrTimestamp ----------------------------------------------------------------------------------

@pytest.mark.parametrize("point, text, representation", [
    (B.timestamp(0), "Timestamp(1970-01-01 00:00:00 UTC)",
     "BlockNumberOrTimestamp.timestamp(datetime.datetime(1970, 1, 1, 0, 0, 0, tzinfo=datetime.timezone.utc))"),
    (B.timestamp(-1), "Timestamp(1969-12-31 23:59:59 UTC)",
     "BlockNumberOrTimestamp.timestamp(datetime.datetime(1969, 12, 31, 23, 59, 59, tzinfo=datetime.timezone.utc))"),
    (B.timestamp(8210266876799), "Timestamp(+262142-12-31 23:59:59 UTC)",
     "BlockNumberOrTimestamp.timestamp(datetime.datetime(262142, 12, 31, 23, 59, 59, tzinfo=datetime.timezone.utc))"),
    # The first second of the year -262143.
    (B.timestamp(-8334601228800), "Timestamp(-262143-01-01 00:00:00 UTC)",
     "BlockNumberOrTimestamp.timestamp(datetime.datetime(-262143, 1, 1, 0, 0, 0, tzinfo=datetime.timezone.utc))"),
    (B.timestamp(-62135596801), "Timestamp(0000-12-31 23:59:59 UTC)",
     "BlockNumberOrTimestamp.timestamp(datetime.datetime(0, 12, 31, 23, 59, 59, tzinfo=datetime.timezone.utc))"),
    (B.timestamp(-62167219201), "Timestamp(-0001-12-31 23:59:59 UTC)",
     "BlockNumberOrTimestamp.timestamp(datetime.datetime(-1, 12, 31, 23, 59, 59, tzinfo=datetime.timezone.utc))"),
    (B.timestamp(t=datetime.datetime(2023, 1, 1, 0, 0, 0, 500000, tzinfo=UTC)), "Timestamp(2023-01-01 00:00:00 UTC)",
     "BlockNumberOrTimestamp.timestamp(datetime.datetime(2023, 1, 1, 0, 0, 0, tzinfo=datetime.timezone.utc))"),
    (B.block_number(17000000), "BlockNumber(17000000)", "BlockNumberOrTimestamp.block_number(17000000)"),
    (B.block_number(n=2**64 - 1), "BlockNumber(18446744073709551615)",
     "BlockNumberOrTimestamp.block_number(18446744073709551615)"),
])
def test_point_texts(point, text, representation):
    assert (str(point), repr(point)) == (text, representation)


def test_point_equality():
    jan1 = datetime.datetime(2023, 1, 1, tzinfo=UTC)
    assert B.timestamp(1672531200) == B.timestamp(jan1)
    assert B.timestamp(datetime.datetime(2023, 1, 1, tzinfo=datetime.timezone(datetime.timedelta(0)))) == B.timestamp(jan1)
    half = B.timestamp(jan1.replace(microsecond=500000))
    assert (str(half), repr(half)) == (str(B.timestamp(jan1)), repr(B.timestamp(jan1))) and half != B.timestamp(jan1)
    assert B.block_number(5) == B.block_number(5) and B.block_number(5) != B.block_number(6)
    assert not (B.block_number(5) == 5) and B.block_number(5) != 5
    # A block and the time of that block are two different points.
    assert B.block_number(0) != B.timestamp(0)
    with pytest.raises(TypeError):
        B.block_number(5) < B.block_number(6)
    with pytest.raises(TypeError, match="unhashable"):
        hash(B.block_number(5))


@pytest.mark.parametrize("make, kind, message", [
    (lambda: B.timestamp(datetime.datetime(2024, 1, 1)), TypeError, "Expected datetime.datetime or int"),
    (lambda: B.timestamp(datetime.datetime(2024, 1, 1, tzinfo=datetime.timezone(datetime.timedelta(hours=1)))),
     TypeError, "Expected datetime.datetime or int"),
    (lambda: B.timestamp(1.5), TypeError, "Expected datetime.datetime or int"),
    (lambda: B.timestamp("0"), TypeError, "Expected datetime.datetime or int"),
    (lambda: B.timestamp(2**63), TypeError, "Expected datetime.datetime or int"),
    (lambda: B.timestamp(10**13), ValueError, "Cannot convert 10000000000000 to a datetime"),
    (lambda: B.timestamp(8210266876800), ValueError, "Cannot convert 8210266876800 to a datetime"),
    # The day before the first one of the year -262143.
    (lambda: B.timestamp(-8334601228801), ValueError, "Cannot convert -8334601228801 to a datetime"),
    (lambda: B.block_number(-1), OverflowError, None),
    (lambda: B.block_number(2**64), OverflowError, None),
    (lambda: B.block_number("5"), TypeError, "argument 'n': 'str' object cannot be interpreted as an integer"),
    (lambda: B(), TypeError, "No constructor defined for BlockNumberOrTimestamp"),
    (lambda: B.timestamp(), TypeError, None),
])
def test_point_refusals(make, kind, message):
    with pytest.raises(kind) as caught:
        make()
    if message is not None:
        assert str(caught.value) == message


def test_points_take_integer_indexes():
    class Index:
        def __index__(self):
            return 7
    assert B.block_number(Index()) == B.block_number(7)
    assert B.timestamp(Index()) == B.timestamp(7)
    assert B.timestamp(True) == B.timestamp(1)
