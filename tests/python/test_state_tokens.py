"""TokenMetadata, StateERC721 and LPTokenUniv3: constructors, attributes, text forms, equality
and their pickled MessagePack forms."""

import copy
import pickle

import pytest

import orv_sdk
from orv_sdk import LPTokenUniv3, StateERC721, TokenMetadata
from state_support import raised

LP_ARGS = ("42", -887272, 887272, 2**130, "weth_usdc", 1.5, 0.0, 5, 2**64 + 5)
LP_FIELDS = ("token_id", "tick_lower", "tick_upper", "liquidity", "pool_name",
             "fee_growth_inside_0_last_x128", "fee_growth_inside_1_last_x128",
             "tokens_owed_0", "tokens_owed_1")


def lp(**changes):
    values = dict(zip(LP_FIELDS, LP_ARGS))
    values.update(changes)
    return LPTokenUniv3(**values)


# --- constructors -------------------------------------------------------------------------

def test_positional_and_keyword_forms_build_the_same_record():
    assert str(TokenMetadata("Ether", "ETH", 18)) == str(TokenMetadata(name="Ether", symbol="ETH", decimals=18))
    assert str(TokenMetadata(name="A", symbol="B", decimals=255, extra=1)) == "TokenMetadata(name=A, symbol=B, decimals=255)"
    assert str(TokenMetadata()) == "TokenMetadata(name=, symbol=, decimals=0)"
    assert str(StateERC721("7", "pool")) == str(StateERC721(pool_name="pool", token_id="7"))
    assert LPTokenUniv3(*LP_ARGS) == lp()


class SubMetadata(TokenMetadata):
    def __new__(cls, *args, **kwargs):
        return super().__new__(cls, *args, **kwargs)


class SubERC721(StateERC721):
    def __new__(cls, *args, **kwargs):
        return super().__new__(cls, *args, **kwargs)


def test_an_empty_keyword_dictionary_counts_as_none():
    # `**{}` and a subclass that forwards its keywords pass an empty dictionary beside the
    # positional arguments: that is the positional form, not the keyword form.
    assert str(TokenMetadata(*("A", "B", 1), **{})) == "TokenMetadata(name=A, symbol=B, decimals=1)"
    assert str(SubMetadata("A", "B", 1)) == "TokenMetadata(name=A, symbol=B, decimals=1)"
    assert str(SubERC721("7", "pool")) == str(StateERC721("7", "pool"))
    assert LPTokenUniv3(*LP_ARGS, **{}) == lp()
    assert str(StateERC721(*("7", "pool"), **{})) == str(StateERC721("7", "pool"))
    # With no positional argument either, it is a call without arguments.
    assert str(TokenMetadata(**{})) == "TokenMetadata(name=, symbol=, decimals=0)"
    assert str(raised(lambda: StateERC721(**{}))) == (
        "StateERC721 requires either 2 positional arguments (token_id, pool_name) or keyword arguments")


@pytest.mark.parametrize(
    "make, error, text",
    [
        (lambda: TokenMetadata(symbol="B", decimals=6), TypeError, "Missing required argument: name"),
        (lambda: TokenMetadata(name="A", symbol="B"), TypeError, "Missing required argument: decimals"),
        (lambda: TokenMetadata("A", "B", 6, name="A"), TypeError,
         "TokenMetadata requires either 3 positional arguments (name, symbol, decimals) or keyword arguments"),
        (lambda: TokenMetadata("A", "B"), TypeError,
         "TokenMetadata requires either 3 positional arguments (name, symbol, decimals) or keyword arguments"),
        (lambda: TokenMetadata("A", "B", 256), OverflowError, "out of range integral type conversion attempted"),
        (lambda: TokenMetadata("A", "B", -1), OverflowError, "out of range integral type conversion attempted"),
        (lambda: StateERC721(), TypeError,
         "StateERC721 requires either 2 positional arguments (token_id, pool_name) or keyword arguments"),
        (lambda: StateERC721(token_id="1"), TypeError, "Missing required argument: pool_name"),
        (lambda: LPTokenUniv3(), TypeError, "LPTokenUniv3 requires either 9 positional arguments or keyword arguments"),
        (lambda: LPTokenUniv3(*LP_ARGS[:8]), TypeError,
         "LPTokenUniv3 requires either 9 positional arguments or keyword arguments"),
        (lambda: lp(liquidity=-1), OverflowError, None),
        (lambda: lp(tick_lower=2**31), OverflowError, None),
        (lambda: lp(tokens_owed_0=1.5), TypeError, None),
        (lambda: lp(token_id=7), TypeError, "'int' object cannot be converted to 'str'"),
    ],
)
def test_constructor_refusals(make, error, text):
    exc = raised(make)
    assert type(exc) is error
    if text is not None:
        assert str(exc) == text


# --- attributes -----------------------------------------------------------------------------

def test_attributes_read_the_record_and_integers_of_any_size_pass_unchanged():
    t = lp()
    assert [getattr(t, f) for f in LP_FIELDS] == list(LP_ARGS)
    assert str(t) == repr(t) == (
        "LPTokenUniv3(token_id=42, pool_name=weth_usdc, tick_lower=-887272, tick_upper=887272, "
        "liquidity=1361129467683753853853498429727072845824)"
    )
    m = TokenMetadata("Ether", "ETH", 18)
    assert (m.name, m.symbol, m.decimals) == ("Ether", "ETH", 18)
    s = StateERC721("7", "pool")
    assert (s.token_id, s.pool_name, str(s)) == ("7", "pool", "StateERC721(token_id=7, pool_name=pool)")


def test_settable_fields_convert_and_the_others_are_read_only():
    t = lp()
    t.liquidity = 2**200
    t.fee_growth_inside_0_last_x128 = 3
    t.tokens_owed_1 = 0
    assert (t.liquidity, t.fee_growth_inside_0_last_x128, t.tokens_owed_1) == (2**200, 3.0, 0)
    assert type(t.fee_growth_inside_0_last_x128) is float
    exc = raised(setattr, t, "liquidity", -1)
    assert type(exc) is OverflowError
    exc = raised(setattr, t, "tokens_owed_0", "5")
    assert type(exc) is TypeError and str(exc).startswith("argument 'value': ")
    exc = raised(delattr, t, "liquidity")
    assert type(exc) is AttributeError and str(exc) == "can't delete attribute"
    for field in ("token_id", "tick_lower", "tick_upper", "pool_name"):
        assert type(raised(setattr, t, field, getattr(t, field))) is AttributeError
    assert type(raised(setattr, TokenMetadata(), "name", "x")) is AttributeError
    assert t.liquidity == 2**200  # failed assignments changed nothing


# --- equality -------------------------------------------------------------------------------

def test_equality_compares_all_nine_fields():
    a, b = lp(), lp()
    assert a == b and not (a != b)
    b.tokens_owed_1 = 0
    assert a != b and not (a == b)
    # Another type falls back to identity; ordering is not defined; the class is unhashable.
    assert (a == TokenMetadata()) is False and (a != TokenMetadata()) is True
    assert type(raised(lambda: a < b)) is TypeError
    assert type(raised(hash, a)) is TypeError
    nan = lp(fee_growth_inside_0_last_x128=float("nan"))
    assert nan != nan
    # TokenMetadata and StateERC721 compare and hash by identity.
    m = TokenMetadata("A", "B", 1)
    assert m != TokenMetadata("A", "B", 1) and hash(m) == hash(m)


# --- pickled forms --------------------------------------------------------------------------

TOKEN_METADATA_POSITIONAL = bytes.fromhex("93a141a14206")
TOKEN_METADATA_NAMED = bytes.fromhex("83a46e616d65a141a673796d626f6ca142a8646563696d616c7306")


def test_token_metadata_state_is_its_positional_form_and_reads_either_form():
    m = TokenMetadata("A", "B", 6)
    assert m.__getstate__() == TOKEN_METADATA_POSITIONAL
    for state in (TOKEN_METADATA_POSITIONAL, TOKEN_METADATA_NAMED):
        fresh = TokenMetadata()
        assert fresh.__setstate__(state) is None
        assert str(fresh) == "TokenMetadata(name=A, symbol=B, decimals=6)"
    assert str(pickle.loads(pickle.dumps(m))) == "TokenMetadata(name=A, symbol=B, decimals=6)"
    assert str(copy.deepcopy(m)) == str(m)


def lp_hex(*parts):
    return bytes.fromhex("".join(parts))


def test_lp_token_state_encodes_each_value_in_its_shortest_form():
    t = LPTokenUniv3("42", -887272, 887272, 2**64 + 5, "p", 1.5, 0.0, 0, 2**32)
    assert t.__getstate__() == lp_hex(
        "99", "a23432", "d2fff27618", "ce000d89e8", "93050001", "a170",
        "cb3ff8000000000000", "cb0000000000000000", "90", "920001",
    )
    small = LPTokenUniv3("", -1, -33, 5, "", 0.0, 0.0, 0, 0)
    assert small.__getstate__()[:7] == lp_hex("99", "a0", "ff", "d0df", "9105")


def test_lp_token_pickles_unpickles_and_deep_copies():
    t = lp()
    for protocol in range(2, pickle.HIGHEST_PROTOCOL + 1):
        back = pickle.loads(pickle.dumps(t, protocol=protocol))
        assert type(back) is LPTokenUniv3 and back == t
    assert copy.deepcopy(t) == t and copy.copy(t) == t
    # The state that travels is the positional MessagePack form.
    assert t.__reduce_ex__(4)[2] == t.__getstate__()


def test_lp_token_digit_arrays_drop_high_zero_digits():
    t = lp()
    t.__setstate__(lp_hex("99", "a0", "00", "00", "93050000", "a0", "cb0000000000000000", "cb0000000000000000",
                          "90", "90"))
    assert t.liquidity == 5 and t.tokens_owed_0 == 0
    assert t.__getstate__()[4:6] == lp_hex("9105")


def test_lp_token_named_and_reordered_forms_read_back():
    t = lp()
    named = orv_sdk.Wallet(holdings={}, tokens_metadata={}, erc721_tokens=[t], agent_name="bob").__getstate__()
    # The wallet's state holds the token in its named form, right after the array header.
    start = named.index(b"\x91\x89") + 1
    fresh = lp(liquidity=0)
    fresh.__setstate__(named[start:])
    assert fresh == t


@pytest.mark.parametrize(
    "state, text",
    [
        (b"", None),
        (lp_hex("98", "a0", "00", "00", "90", "a0", "cb0000000000000000", "cb0000000000000000", "90"),
         "invalid length 8, expected struct LPTokenUniv3 with 9 elements"),
        (lp_hex("9a", "a0", "00", "00", "90", "a0", "cb0000000000000000", "cb0000000000000000", "90", "90", "90"), None),
        # a digit of 2^32 in the liquidity
        (lp_hex("99", "a0", "00", "00", "91cf0000000100000000", "a0", "cb0000000000000000", "cb0000000000000000",
                "90", "90"), None),
    ],
)
def test_lp_token_setstate_refusals_leave_the_token_unchanged(state, text):
    t = lp()
    exc = raised(t.__setstate__, state)
    assert type(exc) is ValueError
    if text is not None:
        assert str(exc) == text
    assert t == lp()


def test_setstate_wants_bytes_and_refusals_keep_the_old_fields():
    m = TokenMetadata("A", "B", 6)
    exc = raised(m.__setstate__, "93a141a14206")
    assert type(exc) is TypeError
    assert str(exc) == "argument 'state': 'str' object cannot be converted to 'PyBytes'"
    exc = raised(m.__setstate__, bytes.fromhex("82a46e616d65a141a673796d626f6ca142"))
    assert type(exc) is ValueError and str(exc) == "missing field `decimals`"
    exc = raised(m.__setstate__, bytes.fromhex("93a141a142cd0100"))
    assert type(exc) is ValueError
    assert str(m) == "TokenMetadata(name=A, symbol=B, decimals=6)"


def test_class_descriptions():
    for cls in (TokenMetadata, StateERC721, LPTokenUniv3):
        assert cls.__module__ == "orv_sdk"
        assert cls.__text_signature__ == "(*args, **kwargs)"
        assert cls.__doc__ == ""
    assert TokenMetadata.__getstate__.__text_signature__ == "($self)"
    assert TokenMetadata.__setstate__.__text_signature__ == "($self, state)"
    assert TokenMetadata.name.__doc__ == ""

    class Rich(TokenMetadata):
        pass

    assert str(Rich("A", "B", 1)) == "TokenMetadata(name=A, symbol=B, decimals=1)"
    assert type(raised(type, "Sub", (LPTokenUniv3,), {})) is TypeError
