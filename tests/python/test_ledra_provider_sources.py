"""The provider's results agree whichever way the market data comes: the analytical database
(MariaDB standing in for it), the GraphQL service serving the same rows, and the cache files of
the first run replayed offline."""
import datetime
import json

import pytest

from provider_sql_fixture import P1, USDC, WETH, create_univ3_tables
from provider_support import Child, cache_files, graphql_service, mariadb, settings

CALLS = {
    "info": f"p.uniswap_v3_pool_info({P1!r}).to_dict()",
    "info text": f"repr(p.uniswap_v3_pool_info({P1!r}))",
    "slot0": f"p.uniswap_v3_pool_slot0_data({P1!r}, B.block_number(12377001)).to_dict()",
    "positions": f"p.uniswap_v3_pool_liquidity_positions({P1!r}, datetime.datetime(2021, 6, 30, tzinfo=UTC)).move_as_dict()",
    "rates": f"p.uniswap_v3_pool_exchange_rate({P1!r}, B.block_number(12377000), B.block_number(12377003)).move_as_dict()",
    # The same call as the rates: one cache file serves both.
    "spot": f"p.get_spot_values({P1!r}, '12377000', '12377003')",
    "pairs": f"p.uniswap_v3_token_pair_pools({USDC!r}, {WETH!r}).move_as_dict()",
    "choice": f"p.get_univ3_pool_info('USDC', 'WETH', {USDC!r}, {WETH!r})",
}


def run_all(child):
    return {name: child(code) for name, code in CALLS.items()}


def stamp(text):
    return datetime.datetime.strptime(text, "%Y-%m-%d %H:%M:%S %Z")


def assert_agree(got, expected):
    """The same results, but for the time the database stamps token-pair pools with when they are
    asked for (now()): the two calls that ask run a moment apart, and the recorded file holds the
    later one's rows, so the stamps may differ by a second or so."""
    def unstamped(results):
        pairs = {k: v for k, v in results["pairs"].items() if k != "evaluated_at"}
        return {**results, "pairs": pairs}
    assert unstamped(got) == unstamped(expected)
    for a, b in zip(got["pairs"]["evaluated_at"], expected["pairs"]["evaluated_at"], strict=True):
        assert abs((stamp(a) - stamp(b)).total_seconds()) <= 5, (a, b)


def test_database_service_and_replay_agree(tmp_path):
    fields = mariadb()
    create_univ3_tables(fields)
    recorded = tmp_path / "recorded"
    recorded.mkdir()
    env = {"LEDRA_CACHE_DIR": str(recorded), "LEDRA_CACHE_ACTION": "Write", "LEDRA_CACHE_FORMAT": "JSON"}
    with Child(env, config=settings(tmp_path / "sql.toml", starrocks=fields)) as child:
        from_sql = run_all(child)
    # What the database gave, as the service's data.
    assert from_sql["info"]["fee_tier"] == __import__("decimal").Decimal("0.05")
    assert from_sql["slot0"]["sqrt_price_ratio_x96"] == 1507999999999999999999999999999999
    assert from_sql["positions"]["token_id"] == [None, 1234]
    assert from_sql["choice"]["pool_address"] == P1
    rows = {}
    for call, (fmt, payload) in cache_files(recorded).items():
        assert fmt == "__DATA(JSON)__"
        rows[call.split("(", 1)[0]] = json.loads(payload)
    assert sorted(rows) == ["uniswap_v3_pool_exchange_rate", "uniswap_v3_pool_info", "uniswap_v3_pool_liquidity_positions",
                            "uniswap_v3_pool_slot0_data", "uniswap_v3_token_pair_pools"]

    with graphql_service(rows, tmp_path) as url, Child(config=settings(tmp_path / "gql.toml", url=url + "/graphql")) as child:
        served = run_all(child)
    assert_agree(served, from_sql)

    # Offline: every answer from the files, none from a service (there is none at that port).
    offline = {"LEDRA_CACHE_DIR": str(recorded), "LEDRA_CACHE_ACTION": "Read", "LEDRA_LOG": str(tmp_path / "calls.log")}
    with Child(offline, config=settings(tmp_path / "none.toml", url="http://127.0.0.1:9/graphql")) as child:
        assert run_all(child) == served
        # A call that was never recorded is the cache's read error, behind the method's prefix.
        kind, message = child.error(f"p.uniswap_v3_pool_info({WETH!r})")
        assert kind == "LedraDataProviderError"
        assert message.startswith("LedraDataProvider error: Error in uniswap_v3_pool_info: Error reading cache file '")
    assert all(" Read " in line or "Read" in line for line in (tmp_path / "calls.log").read_text().splitlines())


def test_an_unknown_pool_over_sql(tmp_path):
    fields = mariadb()
    create_univ3_tables(fields)
    unknown = "0x" + "12" * 20
    with Child(config=settings(tmp_path / "sql.toml", starrocks=fields)) as child:
        assert child.error(f"p.uniswap_v3_pool_info({unknown!r})")[1] == (
            "LedraDataProvider error: Error in uniswap_v3_pool_info()")
        # No pool, no series: not an empty one.
        assert child.error(f"p.uniswap_v3_pool_exchange_rate({unknown!r}, B.block_number(1))")[1] == (
            "LedraDataProvider error: Error in uniswap_v3_pool_exchange_rate()")
        assert child.error(f"p.get_spot_values({unknown!r}, '1')")[1] == (
            "LedraDataProvider error: Error in get_spot_values: Generic error: "
            "No data available for the given pool address")
        assert child(f"p.uniswap_v3_pool_slot0_data({unknown!r}, B.block_number(1))") is None
        assert child(f"p.uniswap_v3_token_pair_pools('DAI').move_as_dict()")["pool_address"] == []


def test_a_wrong_database_password_is_not_shown(tmp_path):
    fields = dict(mariadb(), password="not-the-password-42")
    with Child(config=settings(tmp_path / "sql.toml", starrocks=fields)) as child:
        kind, message = child.error(f"p.uniswap_v3_pool_info({P1!r})")
    assert kind == "LedraDataProviderError" and message.startswith("LedraDataProvider error: Error in uniswap_v3_pool_info: ")
    assert "not-the-password-42" not in message


def test_a_key_the_service_echoes_is_not_shown_even_cut(tmp_path):
    # The service quotes the API key at bytes 83 to 105 of its error body, which a message cuts
    # at 100 bytes: no part of the key may reach the exception or the call log.
    key = "k3y-0123456789-abcdefgh"
    with graphql_service() as url, Child({"LEDRA_LOG": str(tmp_path / "calls.log")},
                                         config=settings(tmp_path / "gql.toml", url=url + "/echo-key?before=83",
                                                         api_key=key)) as child:
        kind, message = child.error("p.all_token_info('Ethereum')")
    log = (tmp_path / "calls.log").read_text()
    assert kind == "LedraDataProviderError" and "Request failed with status: 500" in message
    for shown in (message, log):
        assert "[redacted]" in shown and key[:8] not in shown, shown
