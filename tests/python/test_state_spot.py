"""Spot-oracle views: MockSpotOracle of a lent state or built by a factory, BuilderSpotOracle
and MutBuilderSharedState."""

import pytest

import orv_sdk
from state_support import GUARD_DROPPED, expect, kind, raised

Fixture = orv_sdk.test_common._StateFixture

T0 = 1438269973  # the time of block 0
SPOTS = [("WETH", "USDC", [(T0, 2000.0), (T0 + 1200, 3000.0)]), ("DAI", "USDC", [(T0, 0.5)])]


def oracle_fixture(**extra):
    return Fixture(spots=SPOTS, **extra)


def during(f, fn, block=None):
    """fn(oracle) with the lent state's oracle, while the loan is open."""
    return f.ref(lambda clock, state: fn(state.py_wrapper_spot_oracle(clock)), block=block)


def test_oracle_of_the_lent_state():
    def check(o):
        assert o.numeraire == "USDC"
        assert o.tokens == ["DAI", "USDC", "WETH"]
        assert o.current_timestamp == T0 + 600
        # Its current timestamp gives the spots at the clock's block.
        assert o.get_token_numeraire_spot(["WETH", "DAI"], o.current_timestamp) == \
            {("WETH", "USDC"): 2500.0, ("DAI", "USDC"): 0.5}
        assert o.get_token_numeraire_spot(tokens=["WETH", "WETH"], block_timestamp=T0) == {("WETH", "USDC"): 2000.0}
        assert o.get_token_numeraire_spot([], T0) == {}
        assert o.get_selected_spots([("WETH", "DAI"), ("DAI", "WETH")], T0) == \
            {("WETH", "DAI"): 4000.0, ("DAI", "WETH"): 0.00025}
        return True

    assert during(oracle_fixture(), check, block=50)


def test_lookup_refusals():
    def check(o):
        # The timestamp is converted before the loop, so an empty list still fails on it.
        expect(lambda: o.get_token_numeraire_spot([], 10**15), "orv_sdk.SimulatorError",
               "Error running simulator: Invalid timestamp: 1000000000000000")
        expect(lambda: o.get_token_numeraire_spot(["WETH", "A/B"], T0), "orv_sdk.GardeError")
        expect(lambda: o.get_selected_spots([("WETH", "")], T0), "orv_sdk.GardeError")
        expect(lambda: o.get_token_numeraire_spot(["XYZ"], T0), "orv_sdk.SimulatorError",
               "Error running simulator: Spot error: No data source found for pair XYZ/USDC")
        for pairs in ([["WETH", "DAI"]], [("WETH",)], [("WETH", "DAI", "USDC")], [("WETH", 1)], "WETH", 5):
            exc = expect(lambda: o.get_selected_spots(pairs, T0), "TypeError")
            assert str(exc).startswith("argument 'pairs': "), str(exc)
        for tokens in ("WETH", [1], None):
            exc = expect(lambda: o.get_token_numeraire_spot(tokens, T0), "TypeError")
            assert str(exc).startswith("argument 'tokens': "), str(exc)
        expect(lambda: o.get_token_numeraire_spot([], 2**63), "OverflowError")
        return True

    assert during(oracle_fixture(), check)


def test_timestamps_before_the_first_listed_block():
    f = oracle_fixture(blocks=[(100, T0 + 1200)], start_block=100)
    exc = during(f, lambda o: raised(o.get_token_numeraire_spot, ["WETH"], T0))
    assert kind(exc) == "orv_sdk.SimulatorError"
    assert str(exc) == "Error running simulator: Cannot retrieve block info before first known block"


def test_kept_oracle_of_a_lent_state_fails_in_every_member():
    o = during(oracle_fixture(), lambda o: o)
    for read in (lambda: o.numeraire, lambda: o.tokens, lambda: o.current_timestamp,
                 lambda: o.get_token_numeraire_spot(["WETH"], T0), lambda: o.get_selected_spots([("WETH", "DAI")], T0)):
        expect(read, "orv_sdk.GuardDroppedError", GUARD_DROPPED)


# --- building -------------------------------------------------------------------------------

def test_builder_reads_the_configuration_and_builds_independent_oracles():
    f = oracle_fixture(mandatory_tokens=["WETH", "DAI", "WETH"])

    def build(time, builder):
        b = builder.builder_spot_oracle()
        assert b.numeraire == "USDC"
        assert b.mandatory_tokens() == {"WETH", "DAI"}
        clock = time.clock_at(50)
        first, second = b.build(clock), b.build(py_clock=clock)
        assert first is not second and first.numeraire == second.numeraire == "USDC"
        assert first.get_token_numeraire_spot(["WETH"], first.current_timestamp) == {("WETH", "USDC"): 2500.0}
        assert builder.builder_spot_oracle() is not b
        return builder, b, first

    builder, b, built = f.build(build)
    # An oracle the factory built owns its oracle: it still answers what needs no clock.
    assert built.numeraire == "USDC" and built.tokens == ["DAI", "USDC", "WETH"]
    for read in (lambda: built.current_timestamp, lambda: built.get_token_numeraire_spot(["WETH"], T0),
                 lambda: built.get_selected_spots([("WETH", "DAI")], T0)):
        expect(read, "orv_sdk.GuardDroppedError", GUARD_DROPPED)
    # The builder state still hands out views, whose reads then fail.
    later = builder.builder_spot_oracle()
    for view in (b, later):
        for read in (lambda: view.numeraire, view.mandatory_tokens, lambda: view.build(built_clock())):
            expect(read, "orv_sdk.GuardDroppedError", GUARD_DROPPED)


def built_clock():
    return Fixture().ref(lambda clock, state: clock)


def test_build_failures():
    f = Fixture(spots=[("WETH", "USDC", [(T0, 1.0)])], failing_pairs=[("DAI", "USDC")])
    exc = f.build(lambda time, builder: raised(builder.builder_spot_oracle().build, time.clock_at(0)))
    assert kind(exc) == "orv_sdk.SimulatorError"
    assert str(exc) == "Error running simulator: Generic error: no market data in this test"
    exc = f.build(lambda time, builder: raised(builder.builder_spot_oracle().build, time))
    assert str(exc) == "argument 'py_clock': 'SimulationTime' object cannot be converted to 'SimulationClock'"


def test_class_descriptions():
    assert orv_sdk.MutBuilderSharedState.__doc__ == "mirror of [`simulator::SharedState`]"
    expect(orv_sdk.MutBuilderSharedState, "TypeError", "No constructor defined for MutBuilderSharedState")

    def classes(time, builder):
        b = builder.builder_spot_oracle()
        return type(b), type(b.build(time.clock_at(0)))

    builder_cls, mock_cls = oracle_fixture().build(classes)
    assert (builder_cls.__name__, builder_cls.__module__) == ("BuilderSpotOracle", "orv_sdk")
    assert builder_cls.__doc__ == "mirror of [`simulator::BuilderSharedState`]"
    assert builder_cls.build.__text_signature__ == "($self, py_clock)"
    assert mock_cls.__doc__ == "Mock SpotOracle of Python Simulator"
    assert mock_cls.get_token_numeraire_spot.__doc__ == (
        "def get_token_numeraire_spot(self, tokens: list[str], block_timestamp: int) -> dict[Tuple[str, str], float]:")
    assert mock_cls.get_selected_spots.__doc__ is None
    assert not hasattr(orv_sdk, "MockSpotOracle") and not hasattr(orv_sdk, "BuilderSpotOracle")
    for cls in (builder_cls, mock_cls):
        expect(cls, "TypeError", "No constructor defined for " + cls.__name__)
