"""test_common.assert_protocol_native: the state of the one built-in Uniswap v3 pool of a
simulator against expected decimal texts."""

import re

import pytest

import orv_sdk
from sim_support import agent, build, config, expect, market_data, pool_section, raised, swap  # noqa: F401

check = orv_sdk.test_common.assert_protocol_native


def fault(simulator, value):
    exc = raised(check, simulator, value)
    assert not isinstance(exc, Exception), exc  # an internal fault, not an ordinary exception
    return str(exc)


def pool_state(simulator):
    """The pool's (sqrt_price_x96, liquidity, tick) texts, read from what the check reports."""
    out = {}
    expected = {"sqrt_price_x96": "?", "liquidity": "?", "tick": "?"}
    for key in ("sqrt_price_x96", "tick", "liquidity"):
        left = re.search(r'left: "([^"]*)"', fault(simulator, expected)).group(1)
        out[key] = expected[key] = left
    return out


def test_matching_and_differing_states():
    s = build(config(seconds=240, agents=[agent("t", {"WETH": 5, "USDC": 100}, every=5, actions=[swap()])]))
    before = pool_state(s)
    assert check(s, dict(before, extra="ignored")) is None
    assert int(before["tick"]) < 0  # WETH (18 decimals) against USDC (6): a negative tick, written with its "-"
    s.run()
    after = pool_state(s)
    assert after["sqrt_price_x96"] != before["sqrt_price_x96"]
    assert check(simulator=s, value=after) is None
    # Only the exact text matches.
    for text in ("+" + after["liquidity"], "0" + after["liquidity"], " " + after["liquidity"]):
        assert "right: " in fault(s, dict(after, liquidity=text))
    # The first difference reported: the price before the tick before the liquidity.
    wrong = {"sqrt_price_x96": "1", "liquidity": "2", "tick": "3"}
    assert fault(s, wrong).endswith('right: "1"')
    assert fault(s, dict(wrong, sqrt_price_x96=after["sqrt_price_x96"])).endswith('right: "3"')
    assert fault(s, dict(after, liquidity="2")).endswith('right: "2"')


def test_what_the_check_refuses():
    s = build(config(seconds=120))
    state = pool_state(s)
    expect(lambda: check(object(), state), "TypeError")
    expect(lambda: check(s, {"sqrt_price_x96": 1, "liquidity": "2", "tick": "3"}), "TypeError")
    expect(lambda: check(s, [("tick", "1")]), "TypeError")
    assert "liquidity" in fault(s, {"sqrt_price_x96": state["sqrt_price_x96"], "tick": state["tick"]})
    two = pool_section()
    two["initial_state"]["custom_state"]["pools"].append(dict(two["initial_state"]["custom_state"]["pools"][0],
                                                              pool_name="other"))
    both = build(config(seconds=120, protocols={"uniswap_v3": two}))
    assert fault(both, state) == "Too many elements are matching the query"
    none = build(config(seconds=120, protocols={}))
    assert "no Uniswap v3 pool" in fault(none, state)
