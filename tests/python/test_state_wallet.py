"""The Wallet class: construction, balances, transfers, snapshots, position tokens, Python
metadata objects and the pickled state."""

import copy
import decimal
import pickle
import sys
import types

import pytest

import orv_sdk
from orv_sdk import LPTokenUniv3, TokenMetadata, Wallet
from state_support import expect, kind, raised

UNINITIALISED = "wallet: Uninitialized Wallet constructor without set_state"


def meta(symbol, decimals=18, name=None):
    return TokenMetadata(name or symbol + " coin", symbol, decimals)


def wallet(holdings=None, metadata=None, tokens=(), agent="alice"):
    return Wallet(holdings=holdings or {}, tokens_metadata=metadata or {}, erc721_tokens=list(tokens), agent_name=agent)


def position(token_id="7", pool="A", liquidity=100, lower=-10, upper=10):
    return LPTokenUniv3(token_id, lower, upper, liquidity, pool, 0.0, 0.0, 0, 0)


# --- construction -------------------------------------------------------------------------

def test_holdings_are_kept_in_the_smallest_unit_for_tokens_with_metadata_only():
    w = wallet({"ETH": 2, "USDC": 5}, {"ETH": meta("ETH", 18, "Ether")})
    assert w.get_balance_of("ETH") == 2 * 10**18
    assert w.get_balance_of_float("ETH") == 2.0
    assert w.get_balance_of("USDC") == 0  # no metadata: dropped without a message
    assert w.get_list_tokens() == ["ETH"]
    assert str(w) == repr(w) == "PyWallet(agent_name=alice)"
    assert w.agent_name == "alice"
    assert {k: str(v) for k, v in w.tokens_metadata.items()} == {"ETH": "TokenMetadata(name=Ether, symbol=ETH, decimals=18)"}


@pytest.mark.parametrize("amount", [1.5, "1.5", decimal.Decimal("1.5"), "15e-1", "0.0000015e6"])
def test_decimal_amounts_from_python(amount):
    assert wallet({"ETH": amount}, {"ETH": meta("ETH", 6)}).get_balance_of("ETH") == 1_500_000


def test_positional_form_and_amounts_beyond_64_bits():
    w = Wallet({"A": 10**20}, {"A": meta("A", 0)}, (), "bob")
    assert w.get_balance_of("A") == 10**20
    assert str(w) == "PyWallet(agent_name=bob)"


SHAPE = ("Wallet requires either 0 arguments or the following keyword arguments: holdings, tokens_metadata, "
         "erc721_tokens, and agent_name")


class SubWallet(Wallet):
    def __new__(cls, *args, **kwargs):
        return super().__new__(cls, *args, **kwargs)


def test_an_empty_keyword_dictionary_counts_as_none():
    # `**{}` and a subclass that forwards its keywords pass an empty dictionary beside the
    # positional arguments: that is the positional form.
    assert Wallet(*({}, {}, [], "a"), **{}).agent_name == "a"
    assert SubWallet({}, {}, [], "b").agent_name == "b"
    # Without positional arguments as well it is the uninitialised wallet of a call without any.
    expect(lambda: Wallet(**{}).agent_name, "orv_sdk.PyWalletError", UNINITIALISED)


@pytest.mark.parametrize(
    "make, error, text",
    [
        (lambda: Wallet({}, {}), TypeError, SHAPE),
        (lambda: Wallet({}, {}, [], "a", agent_name="a"), TypeError, SHAPE),
        (lambda: Wallet(holdings={}, tokens_metadata={}, erc721_tokens=[]), TypeError,
         "Missing required argument: agent_name"),
        (lambda: Wallet(other=1), TypeError, "Missing required argument: holdings"),
        (lambda: wallet(agent="1abc"), "orv_sdk.PyWalletError", "wallet: Identifier conversion error: 1abc"),
        (lambda: wallet(agent="a-b"), "orv_sdk.PyWalletError", "wallet: Identifier conversion error: a-b"),
        (lambda: wallet({"A/B": 1}), "orv_sdk.PyWalletError", "wallet: TokenSymbol conversion error: A/B"),
        (lambda: wallet({}, {"": meta("X")}), "orv_sdk.PyWalletError", "wallet: TokenSymbol conversion error: "),
        (lambda: wallet({}, {"X": meta("")}), "orv_sdk.PyWalletError", "wallet: TokenSymbol conversion error: "),
        (lambda: wallet({"A": "abc"}), ValueError, None),
        (lambda: wallet({"A": 2**100}), ValueError, None),  # beyond the decimal range
        (lambda: wallet({"A": 1}, {"A": "not metadata"}), TypeError, None),
        (lambda: Wallet(holdings={}, tokens_metadata={}, erc721_tokens="7", agent_name="a"), TypeError, None),
        (lambda: Wallet(holdings={}, tokens_metadata={}, erc721_tokens=[meta("A")], agent_name="a"), TypeError,
         "'TokenMetadata' object cannot be converted to 'LPTokenUniv3'"),
    ],
)
def test_constructor_refusals(make, error, text):
    expect(make, error if isinstance(error, str) else error.__name__, text)


def test_metadata_checks_come_before_holdings_and_the_agent_name():
    exc = raised(wallet, {"A/B": 1}, {"C/D": meta("C")}, agent="1x")
    assert str(exc) == "wallet: TokenSymbol conversion error: C/D"
    exc = raised(wallet, {"A/B": 1}, {}, agent="1x")
    assert str(exc) == "wallet: TokenSymbol conversion error: A/B"


def test_metadata_key_and_symbol_may_differ():
    w = wallet({"KEY": 1}, {"KEY": meta("SYM", 0)})
    assert w.get_balance_of("KEY") == 1
    assert str(w.tokens_metadata["KEY"]) == "TokenMetadata(name=SYM coin, symbol=SYM, decimals=0)"


# --- balances -------------------------------------------------------------------------------

def test_balances_that_are_no_unsigned_integer():
    w = wallet({"A": 0.5}, {"A": meta("A", 0)})
    exc = raised(w.get_balance_of, "A")
    assert kind(exc) == "orv_sdk.DecimalConversionError"
    assert str(exc) == "conversion error: Cannot convert non-integer value to u128"
    assert w.get_balance_of_float("A") == 0.5
    # A product beyond the decimal range is stored without amount.
    big = wallet({"A": 10**20}, {"A": meta("A", 18)})
    assert str(raised(big.get_balance_of, "A")) == "conversion error: Cannot convert NaN value to u128"
    assert big.get_balance_of_float("A") != big.get_balance_of_float("A")  # NaN
    assert big.get_list_tokens() == ["A"] and not big.is_empty()


def test_float_representation_does_not_apply_the_decimals():
    w = wallet({}, {"USDC": meta("USDC", 6)})
    assert w.get_float_representation(1000000, "USDC") == 1000000.0
    assert w.get_float_representation(5, "DAI") == 0.0
    assert str(raised(w.get_float_representation, 1, "a/b")) == "wallet: TokenSymbol conversion error: a/b"


def test_transfers_and_balance_checks():
    w = wallet({"DAI": 10}, {"DAI": meta("DAI", 0)})
    assert w.has_enough_balance(10, "DAI") is True
    assert w.has_enough_balance(11, "DAI") is False
    w.transfer_from("DAI", 3)
    w.transfer_to("DAI", 1, "deposit")
    assert w.get_balance_of("DAI") == 8
    w.transfer_from("DAI", 0)
    w.transfer_from("USDC", 0)  # a zero amount changes nothing, also without an entry
    assert w.get_list_tokens() == ["DAI"]
    exc = raised(w.transfer_from, "DAI", 9, "swap")
    assert kind(exc) == "orv_sdk.PyWalletError"
    assert str(exc) == 'wallet: Wallet error: Insufficient balance: 9 DAI required, 8 available for agent alice action Some("swap")'
    assert w.get_balance_of("DAI") == 8


def test_transfer_without_metadata_shows_zero_amounts():
    w = wallet()
    exc = raised(w.transfer_from, "DAI", 5)
    assert str(exc) == "wallet: Wallet error: Insufficient balance: 0 DAI required, 0 available for agent alice action None"


def test_drop_token_keeps_the_metadata():
    w = wallet({"A": 1, "B": 2}, {"A": meta("A", 0), "B": meta("B", 0)})
    assert w.drop_token("A") is None
    assert w.drop_token("Z") is None
    assert w.get_list_tokens() == ["B"]
    assert set(w.tokens_metadata) == {"A", "B"}


def test_state_snapshot_restores_the_balances_only():
    w = wallet({"A": 5}, {"A": meta("A", 0)})
    state = w.get_state()
    assert type(state) is orv_sdk.WalletState
    w.transfer_to("A", 7)
    w.drop_token("A")
    assert w.restore_from_state(state) is None
    assert w.get_balance_of("A") == 5
    exc = raised(w.restore_from_state, {"A": 1})
    assert type(exc) is TypeError
    assert str(exc) == "argument 'state': 'dict' object cannot be converted to 'WalletState'"
    assert str(raised(orv_sdk.WalletState)) == "No constructor defined for WalletState"

    class S(orv_sdk.WalletState):
        pass

    assert str(raised(S)) == "No constructor defined for S"
    unconvertible = wallet({"A": 0.5}, {"A": meta("A", 0)})
    assert kind(raised(unconvertible.get_state)) == "orv_sdk.DecimalConversionError"


# --- uninitialised wallets ----------------------------------------------------------------

REFUSING = [
    lambda w: w.get_balance_of("A"), lambda w: w.get_balance_of_float("A"),
    lambda w: w.get_float_representation(1, "A"), lambda w: w.get_list_tokens(), lambda w: w.is_empty(),
    lambda w: w.has_enough_balance(1, "A"), lambda w: w.transfer_from("A", 1), lambda w: w.transfer_to("A", 1),
    lambda w: w.get_state(), lambda w: w.agent_name, lambda w: w.tokens_metadata,
    lambda w: w.get_erc721_token("7"), lambda w: w.get_erc721_tokens(),
    lambda w: w.get_erc721_tokens_for_pool_name("A"), lambda w: w.replace_erc721_token(position()),
    lambda w: w.get_token_id_tick_range("7"), lambda w: w.has_enough_liquidity(position(), 1),
    lambda w: w.get_next_token_id("7", "A"), lambda w: w.__getstate__(), lambda w: len(w.holdings),
    lambda w: pickle.dumps(w),
]


@pytest.mark.parametrize("use", REFUSING)
def test_uninitialised_wallet_refuses_reads(use):
    expect(lambda: use(Wallet()), "orv_sdk.PyWalletError", UNINITIALISED)


def test_uninitialised_wallet_accepts_what_needs_no_state():
    w = Wallet()
    assert str(w) == "PyWallet(agent_name=)"
    assert w.drop_token("A") is None
    assert w.mint_erc721(position()) is None
    assert w.restore_from_state(wallet({"A": 1}, {"A": meta("A", 0)}).get_state()) is None
    assert w.get_py_metadata("A") is None
    assert type(w.holdings).__name__ == "HoldingsMap"
    # A bad argument reports its own error first.
    assert str(raised(w.get_balance_of, "a/b")) == "wallet: TokenSymbol conversion error: a/b"


# --- position tokens ------------------------------------------------------------------------

def test_position_token_lookups_and_derived_ids():
    w = wallet(tokens=[position("7", "A"), position("7", "B", liquidity=5)])
    assert w.get_erc721_token("7").pool_name == "A"
    assert [t.pool_name for t in w.get_erc721_tokens()] == ["A", "B"]
    assert [t.liquidity for t in w.get_erc721_tokens_for_pool_name("B")] == [5]
    assert w.get_erc721_tokens_for_pool_name("C") == []
    assert [w.get_next_token_id("7", "B"), w.get_next_token_id("7", "B"), w.get_next_token_id("7", "A")] == \
        ["7_#1", "7_#2", "7_#1"]
    assert w.get_token_id_tick_range("7") == [-10, 10]
    # Results are copies: changing them leaves the wallet as it is.
    w.get_erc721_token("7").liquidity = 1
    assert w.get_erc721_token("7").liquidity == 100


@pytest.mark.parametrize(
    "call, text",
    [
        (lambda w: w.get_next_token_id("7", "C"), "Missing ERC721 token 7 for agent alice action None"),
        (lambda w: w.get_erc721_token("8", "mint"), 'Missing ERC721 token 8 for agent alice action Some("mint")'),
        (lambda w: w.get_erc721_token("8", 'a"b'), 'Missing ERC721 token 8 for agent alice action Some("a\\"b")'),
        (lambda w: w.get_token_id_tick_range("8"), "Missing ERC721 token 8 for agent alice action None"),
        (lambda w: w.has_enough_liquidity(position(liquidity=100), 101),
         "Insufficient liquidity for token 7 owned by agent alice action None"),
    ],
)
def test_position_token_errors(call, text):
    exc = raised(call, wallet(tokens=[position()]))
    assert kind(exc) == "orv_sdk.PyWalletError"
    assert str(exc) == "wallet: Wallet error: " + text


def test_liquidity_check_takes_any_size_and_refuses_negative_amounts():
    w = wallet()
    big = position(liquidity=2**200)
    assert w.has_enough_liquidity(big, 2**200) is None
    assert w.has_enough_liquidity(position(liquidity=100), 100) is None
    exc = raised(w.has_enough_liquidity, big, -1)
    assert type(exc) is OverflowError


def test_mint_and_replace():
    w = wallet()
    t = position()
    w.mint_erc721(t)
    w.mint_erc721(t)
    assert w.get_erc721_tokens() == [t, t]
    assert w.replace_erc721_token(position("unknown")) is None
    assert w.get_erc721_tokens() == [t, t]
    w.replace_erc721_token(position(liquidity=1))
    assert [x.liquidity for x in w.get_erc721_tokens()] == [1, 100]
    exc = raised(w.mint_erc721, meta("A"))
    assert str(exc) == "argument 'token': 'TokenMetadata' object cannot be converted to 'LPTokenUniv3'"


# --- Python metadata objects ----------------------------------------------------------------

class Rich(TokenMetadata):
    """A metadata object carrying Python data of its own; it stores itself through dumps()."""

    def dumps(self):
        return pickle.dumps((self.name, self.symbol, self.decimals))


def test_metadata_objects_are_kept_as_given():
    rich = Rich("Ether", "ETH", 18)
    w = wallet({"ETH": 1}, {"ETH": rich})
    assert w.get_py_metadata("ETH") is rich
    assert w.get_py_metadata("DAI") is None
    # The wallet's own metadata is a copy: changing the object later does not reach it.
    assert str(w.tokens_metadata["ETH"]) == "TokenMetadata(name=Ether, symbol=ETH, decimals=18)"


def test_metadata_classes_of_the_package_state_module(monkeypatch):
    state = types.ModuleType("orv_sdk.state")

    class StateCERC20(TokenMetadata):
        pass

    class StateScaledBalanceToken(TokenMetadata):
        pass

    state.StateCERC20 = StateCERC20
    state.StateScaledBalanceToken = StateScaledBalanceToken
    monkeypatch.setitem(sys.modules, "orv_sdk.state", state)
    w = wallet({}, {"cDAI": StateCERC20("c", "cDAI", 8), "aUSDC": StateScaledBalanceToken("a", "aUSDC", 6),
                    "ETH": meta("ETH")})
    assert w.get_cerc20_tokens() == ["cDAI"]
    assert w.get_scaled_tokens() == ["aUSDC"]
    assert Wallet().get_cerc20_tokens() == []
    del state.StateScaledBalanceToken
    assert type(raised(w.get_scaled_tokens)) is AttributeError


def test_metadata_classes_without_the_package_state_module(monkeypatch):
    monkeypatch.setitem(sys.modules, "orv_sdk.state", None)
    assert type(raised(wallet().get_cerc20_tokens)) is ModuleNotFoundError


# --- pickled state --------------------------------------------------------------------------

def s(text):
    raw = text.encode()
    return bytes([0xA0 + len(raw)]) + raw


BOB = (b"\x86" + s("holdings") + b"\x80" + s("tokens_metadata") + b"\x80" + s("erc721_tokens") + b"\x90"
       + s("agent_name") + s("bob") + s("mapping_token_ids") + b"\x80" + s("user_metadata_store") + b"\x80")


def test_state_of_an_empty_wallet():
    assert wallet(agent="bob").__getstate__() == BOB
    w = Wallet()
    assert w.__setstate__(BOB) is None
    assert str(w) == "PyWallet(agent_name=bob)"
    assert w.get_list_tokens() == []


def test_state_holds_amounts_with_their_scale_and_every_member():
    w = wallet({"ETH": 1.5}, {"ETH": meta("ETH", 18, "Ether")}, [position()])
    w.get_next_token_id("7", "A")
    state = w.__getstate__()
    amount = b"\x82" + s("type") + s("Unscaled") + s("value") + s("1500000000000000000.0")
    assert state.startswith(b"\x86" + s("holdings") + b"\x81" + s("ETH") + amount)
    assert b"\x92" + s("7") + s("A") + b"\x91" + s("7_#1") in state
    back = pickle.loads(pickle.dumps(w))
    assert back.__getstate__() == state
    assert copy.deepcopy(w).__getstate__() == state
    assert back.get_next_token_id("7", "A") == "7_#2"


def test_pickling_keeps_the_data_but_not_the_metadata_objects():
    w = wallet({"ETH": 2}, {"ETH": Rich("Ether", "ETH", 18)})
    back = pickle.loads(pickle.dumps(w))
    assert back.get_balance_of("ETH") == 2 * 10**18
    assert back.get_py_metadata("ETH") is None


def test_positional_state_reads_as_the_named_one():
    positional = b"\x96\x80\x80\x90" + s("bob") + b"\x80\x80"
    w = Wallet()
    w.__setstate__(positional)
    assert w.__getstate__() == BOB


@pytest.mark.parametrize(
    "state, text",
    [
        ("not bytes", "'str' object cannot be converted to 'PyBytes'"),
        (BOB.replace(s("agent_name") + s("bob"), b""), None),
        (b"\x95\x80\x80\x90" + s("bob") + b"\x80", "invalid length 5, expected struct Wallet with 6 elements"),
        (b"\x86" + s("holdings") + b"\x81" + s("A") + b"\x82" + s("type") + s("Scaled") + s("value") + s("1")
         + BOB[1 + 9 + 1:], "expected Unscaled, found Scaled"),
        (b"", None),
    ],
)
def test_setstate_refusals(state, text):
    w = wallet(agent="carol")
    exc = raised(w.__setstate__, state)
    assert kind(exc) == "orv_sdk.PyWalletError"
    assert str(exc).startswith("wallet: Serialization error: ")
    if text is not None:
        assert str(exc) == "wallet: Serialization error: " + text
    assert str(w) == "PyWallet(agent_name=carol)"


def test_setstate_names_a_missing_field():
    w = Wallet()
    exc = raised(w.__setstate__, b"\x85" + BOB[1:].replace(s("agent_name") + s("bob"), b""))
    assert str(exc) == "wallet: Serialization error: missing field `agent_name`"


def test_class_description():
    assert Wallet.__text_signature__ == "(*args, **kwargs)" and Wallet.__doc__ == ""
    assert Wallet.is_empty.__doc__ == (
        "Check if the holdings is empty\nthis method could be counterintuitive we add it for backward "
        "compatibility with python")
    assert Wallet.get_state.__doc__ is None
    assert Wallet.transfer_from.__text_signature__ == "($self, token, amount, action_name=None)"

    class Mine(Wallet):
        pass

    m = Mine(holdings={}, tokens_metadata={}, erc721_tokens=[], agent_name="me")
    m.note = 1
    assert m.get_list_tokens() == [] and m.__dict__ == {"note": 1}
