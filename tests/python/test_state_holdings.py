"""HoldingsMap: the read-only mapping view of a wallet's holdings, and its iterator."""

import pytest

from gc_support import drop_reports, in_thread
from orv_sdk import TokenMetadata, Wallet
from state_support import expect, raised

UNINITIALISED = "wallet: Uninitialized Wallet constructor without set_state"


def wallet(**holdings):
    metadata = {k: TokenMetadata(k, k, 0) for k in holdings}
    return Wallet(holdings=holdings, tokens_metadata=metadata, erc721_tokens=[], agent_name="alice")


def test_empty_wallet():
    m = wallet().holdings
    assert (len(m), m.keys(), m.values(), m.items(), list(m)) == (0, [], [], [], [])
    assert str(m) == repr(m) == "HoldingsMap(Ok([]))"


def test_reads_in_one_table_order():
    m = wallet(USDC=1000, DAI="2.000", WETH=3).holdings
    assert len(m) == 3
    assert m["USDC"] == 1000 and m.get("DAI") == 2 and m.get("WETH", 7) == 3
    keys = m.keys()
    assert sorted(keys) == ["DAI", "USDC", "WETH"]
    assert list(m) == keys
    assert m.values() == [m[k] for k in keys]
    assert m.items() == list(zip(keys, m.values()))
    assert dict(m) == {"USDC": 1000, "DAI": 2, "WETH": 3}
    assert "DAI" in m and "ETH" not in m
    assert repr(wallet(USDC=1000).holdings) == 'HoldingsMap(Ok([("USDC", 1000)]))'


def test_missing_and_invalid_keys():
    m = wallet(USDC=1).holdings
    assert m.get("DAI") is None
    assert m.get("DAI", 5) == 5 and m.get("DAI", default=True) == 1
    expect(lambda: m["DAI"], "orv_sdk.PyWalletError", "wallet: Key not found map: `DAI`")
    for key in ("A/B", ""):
        expect(lambda: m[key], "orv_sdk.PyWalletError", "wallet: TokenSymbol conversion error: " + key)
        # get does not fall back to its default for a key that is no symbol
        expect(lambda: m.get(key, 5), "orv_sdk.PyWalletError", "wallet: TokenSymbol conversion error: " + key)
    # An unusable default fails the call even when the key is held.
    expect(lambda: m.get("USDC", -1), "OverflowError")
    expect(lambda: m.get("USDC", 2**128), "OverflowError")
    expect(lambda: m.get("USDC", 1.5), "TypeError")
    assert m.get("DAI", 2**128 - 1) == 2**128 - 1
    exc = expect(lambda: m[1], "TypeError")
    assert str(exc).startswith("argument 'key': ")


@pytest.mark.parametrize(
    "amount, reason, kind_name",
    [
        ("1.5", "Cannot convert non-integer value to u128", "NonInteger"),
        (-1, "Cannot convert negative value to u128", "Negative"),
        (10**20, "Cannot convert NaN value to u128", "NaN"),  # stored without amount
    ],
)
def test_amounts_that_are_no_unsigned_integer(amount, reason, kind_name):
    decimals = 18 if amount == 10**20 else 0
    w = Wallet(holdings={"A": amount}, tokens_metadata={"A": TokenMetadata("A", "A", decimals)},
               erc721_tokens=[], agent_name="alice")
    m = w.holdings
    for read in (lambda: m["A"], lambda: m.get("A"), m.values, m.items):
        expect(read, "orv_sdk.DecimalConversionError", "conversion error: " + reason)
    assert m.keys() == ["A"] and len(m) == 1 and list(m) == ["A"]
    assert str(m) == f"HoldingsMap(Err(ConversionU128({kind_name})))"


def test_view_is_live_and_iterators_are_fixed():
    w = wallet(A=1)
    m = w.holdings
    it = iter(m)
    assert iter(it) is it
    w.transfer_to("B", 4)
    assert m["B"] == 4 and len(m) == 2
    assert list(it) == ["A"]
    assert list(it) == []  # an exhausted iterator stays exhausted


def test_changes_are_refused():
    m = wallet(A=1).holdings
    expect(lambda: m.__setitem__("A", 5), "AttributeError", "Holdings map is read-only")
    exc = expect(lambda: m.__setitem__(1, 5), "TypeError")
    assert str(exc).startswith("argument 'key': ")
    expect(lambda: m.__setitem__("A", "x"), "ValueError")
    expect(lambda: m.__delitem__("A"), "NotImplementedError", "can't delete item")
    expect(lambda: m.__delitem__(1), "NotImplementedError", "can't delete item")
    assert m["A"] == 1


def test_view_of_a_wallet_without_state():
    m = Wallet().holdings
    for read in (lambda: len(m), m.keys, m.values, m.items, lambda: iter(m), lambda: m["A"], lambda: m.get("A"),
                 lambda: repr(m)):
        expect(read, "orv_sdk.PyWalletError", UNINITIALISED)
    expect(lambda: m.__setitem__("A", 1), "AttributeError", "Holdings map is read-only")


def test_a_wallet_in_use_for_a_change_refuses_the_view():
    w = wallet(A=10)
    m = w.holdings

    class Amount:
        # The amount holds the view itself: through a closure, the class would hold it, and a
        # class is in a reference cycle of its own, left to some later collection.
        def __init__(self, view):
            self.view = view

        # str() of an amount runs while transfer_from holds the wallet for its change.
        def __str__(self):
            self.seen = raised(lambda: self.view["A"])
            return "1"

    amount = Amount(m)
    w.transfer_from("A", amount)
    assert type(amount.seen) is RuntimeError and str(amount.seen) == "Already mutably borrowed"
    assert m["A"] == 9


def test_constructor_and_class():
    w = wallet(A=1)
    m = type(w.holdings)(w)
    assert m["A"] == 1
    assert type(m)(wallet=w)["A"] == 1
    exc = expect(lambda: type(m)(1), "TypeError")
    assert str(exc) == "argument 'wallet': 'int' object cannot be converted to 'Wallet'"
    assert type(m) is type(wallet().holdings)
    assert type(m).__module__ == "builtins" and type(m).__name__ == "HoldingsMap"
    assert type(m).__doc__ == "Readonly struct reprensenting the Hashmap of the holding of the wallet"
    assert type(m).__text_signature__ == "(wallet)"
    assert type(m).get.__text_signature__ == "($self, key, default=None)"
    assert type(iter(m)).__name__ == "HoldingsMapIterator" and type(iter(m)).__module__ == "builtins"


def test_view_is_bound_to_its_thread_but_its_iterator_is_not():
    m = wallet(A=1).holdings
    out = in_thread(lambda: m["A"])
    assert type(out["error"]).__name__ == "PanicException"
    assert str(out["error"]) == "orv_sdk::wallet::holdings_map::HoldingsMap is unsendable, but sent to another thread"
    it = iter(m)
    assert in_thread(lambda: list(it)) == {"value": ["A"]}


def test_view_released_on_another_thread_is_reported():
    with drop_reports() as reports:
        w = wallet(A=1)
        box = [w.holdings]
        assert in_thread(box.clear) == {"value": None}
    assert reports == [(RuntimeError,
                        "orv_sdk::wallet::holdings_map::HoldingsMap is unsendable, but is being dropped on another thread")]
