"""The result objects of LedraDataProvider as users meet them: column stores (describe,
move_as_dict, a pandas frame made from them) and FieldDesc."""
import pytest

from provider_support import Child, graphql_service, settings

P1 = "0x88e6a0c2ddd26feeb64f039a2c41296fcb3f5640"

DESCRIBE_DOC = """Describe the fields with their name, doc, and type.

Returns
-------
Sequence[FieldDesc]

Examples
--------

```python
>>> import pyledra
>>> fields = pyledra.{name}.describe()
>>> print("\\n".join(f"{{f.name}} ({{f.type}}): {{f.doc}}" for f in fields))
```"""

MOVE_DOC = """Move result structure into a Python dictionary, after which, the result structure will be empty.

Parameters
----------
self: pyledra result structure

Returns:
dict

Examples
--------

>>> result = vizized.token_prices(source, "UniswapV2", "0xdac17f958d2ee523a2206206994597c13d831ec7", "1 day")
>>> df = pandas.DataFrame.from_dict(result.move_as_dict())
# df can be used as any pandas dataframe"""

STORES = {
    "calls": f"p.uniswap_v3_pool_calls({P1!r}, B.block_number(1))",
    "rates": f"p.uniswap_v3_pool_exchange_rate({P1!r}, B.block_number(1))",
    "positions": f"p.uniswap_v3_pool_liquidity_positions({P1!r}, datetime.datetime(2024, 1, 1, tzinfo=UTC))",
    "pairs": "p.uniswap_v3_token_pair_pools('WETH')",
}


@pytest.fixture(scope="module")
def child(tmp_path_factory):
    tmp = tmp_path_factory.mktemp("results")
    with graphql_service() as url, Child(config=settings(tmp / "s.toml", url=url + "/graphql")) as c:
        for name, code in STORES.items():
            c(f"{name} = {code}")
        yield c


def test_column_store_classes(child):
    for name in STORES:
        cls = child(f"type({name}).__name__")
        assert child(f"type({name}).describe.__doc__") == DESCRIBE_DOC.format(name=cls)
        assert child(f"type({name}).move_as_dict.__doc__") == MOVE_DOC
        assert child(f"type({name}).describe.__text_signature__, type({name}).move_as_dict.__text_signature__") == (
            "()", "($self)")
        assert child(f"type({name}).__module__, type({name}).__doc__") == ("orv_sdk", None)
        assert child.error(f"type({name})()") == ("TypeError", f"No constructor defined for {cls}")
        assert child(f"hasattr(orv_sdk, {cls!r}) or hasattr(ledra, {cls!r})") is False


def test_describe_does_not_depend_on_the_rows(child):
    before = child("[(f.name, f.doc, f.type) for f in type(calls).describe()]")
    assert before == child("[(f.name, f.doc, f.type) for f in calls.describe()]")
    child("c2 = p.uniswap_v3_pool_calls(%r, B.block_number(1)); c2.move_as_dict()" % P1)
    assert child("[(f.name, f.doc, f.type) for f in c2.describe()]") == before
    assert child("type(type(calls).describe()[0]).__name__, type(type(calls).describe()[0]).__module__") == (
        "FieldDesc", "orv_sdk")
    assert child.error("type(calls.describe()[0])()") == ("TypeError", "No constructor defined for FieldDesc")
    assert child.error("calls.describe()[0].name = 'x'")[0] == "AttributeError"


def test_move_as_dict_refuses_another_store(child):
    child("own = p.uniswap_v3_pool_exchange_rate(%r, B.block_number(1))" % P1)
    kind, message = child.error("type(calls).move_as_dict(own)")
    assert kind == "TypeError" and "UniswapV3PoolCallsRowDataColumns" in message
    # The refused object keeps its rows.
    assert len(child("own.move_as_dict()")["timestamp"]) == 3


def test_frames_made_with_pandas(child):
    child("import pandas, math")
    frame = child("""
        df = pandas.DataFrame.from_dict(rates.move_as_dict())
        (list(df.columns), [str(t) for t in df.dtypes], df["block_number"].tolist(), df["exchange_rate"].isna().tolist())
    """)
    assert frame == (["timestamp", "block_number", "exchange_rate"], ["int64", "int64", "float64"],
                     [12377001, 12377002, 12377003], [False, True, False])
    assert child("""
        df = pandas.DataFrame.from_dict(pairs.move_as_dict())
        (df.shape, df.loc[0, "pool_address"], str(df.loc[1, "fee_tier"]), df.loc[1, "token0_symbol"],
         df["token0_decimals"].dtype.kind)
    """) == ((2, 13), P1, "0.3000", "", "i")
    assert child("""
        df = pandas.DataFrame.from_dict(positions.move_as_dict())
        (df.shape, df["token_id"].tolist()[0], df["token_id"].isna().tolist(), str(df.loc[0, "lp_amount"]))
    """) == ((2, 10), 1234, [False, True], "1500000.25")
    assert child("""
        df = pandas.DataFrame.from_dict(calls.move_as_dict())
        (df.shape, df.loc[1, "data"]["zeroForOne"], df["call_name"].tolist())
    """) == ((2, 6), True, ["mint", "swap"])
    # The stores are empty now: a frame of them has the columns and no rows.
    assert child("pandas.DataFrame.from_dict(calls.move_as_dict()).shape") == (0, 6)
