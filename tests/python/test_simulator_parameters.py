"""Parameters (as a Python observable's `register` gets them), SealedParameters, MetricName and
ObservableDescription with its resolution against the sealed parameters."""

import json

import pytest

import orv_sdk
from sim_support import expect, raised

register = orv_sdk.test_common._register_parameters
resolve = orv_sdk.test_common._resolve_description

POOL_YAML = """
name: MyPool
components: ["Whitelist<Token>"]
protocol_metrics:
  - symbol: volume
    parameters: [{name: token, type: Token, optional_name: true}]
agent_metrics:
  - symbol: fees
"""


def sealed(*calls):
    """The sealed parameters after `calls`, each a function of the Parameters object."""
    return register(lambda p: [call(p) for call in calls])


def with_pool(p):
    p.add_uniswap_v3_protocol("pool", "WETH", "USDC")


# --- Parameters -----------------------------------------------------------------------------------

def test_parameters_class():
    expect(orv_sdk.Parameters, "TypeError", "No constructor defined for Parameters")
    assert orv_sdk.Parameters.__doc__ == "mirror of [`simulator::Parameters`]"
    assert orv_sdk.Parameters.add_yaml_protocol.__text_signature__ == "($self, config, name, params)"
    assert orv_sdk.Parameters.add_common.__doc__ is None


def test_protocols_added_in_register_resolve_afterwards():
    s = sealed(with_pool, lambda p: p.add_yaml_protocol(POOL_YAML, "mine", (["WETH", "USDC"],)),
               lambda p: p.add_json_protocol(json.dumps({"name": "Other", "singleton": "other"}), "ignored", []),
               lambda p: p.add_compound_v2_protocol(["USDC", "USDC", "DAI"]))
    m = s.str_to_metric("pool.dex_spot")
    assert s.metric_to_str(m) == "pool.dex_spot"
    assert s.metric_to_str(s.str_to_metric('mine.volume:{"USDC"}')) == 'mine.volume:{token="USDC"}'
    # A singleton names the protocol whatever name was given.
    expect(lambda: s.str_to_metric("ignored.x"), "orv_sdk.MicroLanguageError")
    assert s.all_agents() == []


@pytest.mark.parametrize("call, kind_, text", [
    (lambda p: p.add_uniswap_v3_protocol("all", "WETH", "USDC"), "orv_sdk.ParametersError",
     "Error using parameter: Cannot add UniswapV3 protocol with reserved word 'all'"),
    (lambda p: p.add_uniswap_v3_protocol("common", "WETH", "USDC"), "orv_sdk.ParametersError",
     "Error using parameter: Cannot add UniswapV3 protocol with reserved word 'common'"),
    (lambda p: [with_pool(p), with_pool(p)], "orv_sdk.ParametersError",
     "Error using parameter: Protocol already exists pool"),
    (lambda p: [p.add_compound_v2_protocol(["USDC"]), p.add_compound_v2_protocol(["USDC"])], "orv_sdk.ParametersError",
     "Error using parameter: Protocol already exists compound_v2"),
    (lambda p: p.add_yaml_protocol("name: X\nsingleton: common\n", "x", []), "orv_sdk.ParametersError",
     "Error using parameter: Cannot add X protocol with reserved word 'common'"),
    (lambda p: p.add_json_protocol('{"name": "X"} x', "x", []), "orv_sdk.JsonError", None),
    (lambda p: p.add_yaml_protocol("name: [", "x", []), "orv_sdk.YamlError", None),
    (lambda p: p.add_yaml_protocol(POOL_YAML, "x", "abc"), "TypeError", "argument 'params': Can't extract `str` to `Vec`"),
    (lambda p: p.add_yaml_protocol(POOL_YAML, "x", [object()]), "orv_sdk.PythonizeError", None),
    (lambda p: p.add_common("WETH"), "TypeError", "argument 'tokens': Can't extract `str` to `Vec`"),
    (lambda p: p.add_common(["A/B"]), "orv_sdk.ParametersError", None),
    (lambda p: p.add_uniswap_v3_protocol(name="pool", token0="WETH"), "TypeError", None),
])
def test_parameter_errors(call, kind_, text):
    exc = expect(lambda: register(call), kind_, text)
    if kind_ == "orv_sdk.PythonizeError":
        assert str(exc).startswith("Error Pythonize: ")


def test_a_failed_call_changes_nothing_and_all_is_not_reserved_in_another_case():
    def calls(p):
        with_pool(p)
        expect(lambda: with_pool(p), "orv_sdk.ParametersError")
        p.add_uniswap_v3_protocol("All", "WETH", "USDC")
        p.add_common(["USDC", "USDC", "WETH"])
        p.add_common(["WETH"])
        expect(lambda: p.add_common(["WBTC", "A/B"]), "orv_sdk.ParametersError")
    s = register(calls)
    assert s.metric_to_str(s.str_to_metric("pool.dex_spot")) == "pool.dex_spot"
    assert s.metric_to_str(s.str_to_metric("All.dex_spot")) == "All.dex_spot"
    assert s.metric_to_str(s.str_to_metric('common.market_spot:{pair="WETH/USDC"}')) == \
        'common.market_spot:{pair="WETH/USDC"}'
    # The refused call appended nothing: WBTC is not in the common whitelist.
    expect(lambda: s.str_to_metric('common.market_spot:{pair="WBTC/USDC"}'), "orv_sdk.MicroLanguageError")


def test_parameters_kept_after_register_are_refused():
    kept = []
    register(kept.append)
    exc = raised(kept[0].add_common, ["USDC"])
    assert not isinstance(exc, Exception)
    assert str(exc) == "Poisonable pointer is poisoned, reference has been accessed after lifetime end"

    def reentrant(p):
        class Evil(list):
            def __iter__(self):
                p.add_common(["USDC"])
                return iter(["WETH"])
        p.add_common(Evil(["WETH"]))
    expect(lambda: register(reentrant), "RuntimeError", "Already borrowed")


# --- SealedParameters and MetricName -------------------------------------------------------------

def test_metric_texts_both_ways():
    s = sealed(with_pool)
    expect(orv_sdk.SealedParameters, "TypeError", "No constructor defined for SealedParameters")
    now = s.str_to_metric("current_time")
    assert str(now) == "BaseField { field: DynField(CurrentTime) }"
    assert s.metric_to_str(now) == "current_time"
    assert str(s.str_to_metric("pool.dex_spot")) == (
        'ProtocolField { field: DynField(ConfigField { index: 0, options: [] }), '
        'protocol: Identifier(Identifier(ArcStr("pool"))) }')
    assert s.metric_to_str(orv_sdk.MetricName(parameters=s, name="pool.total_volume:{WETH}")) == \
        'pool.total_volume:{token="WETH"}'
    expect(lambda: s.str_to_metric("alice.pool.total_fees"), "orv_sdk.MicroLanguageError",
           "Error MicroLanguage: trying to parse metric: alice.pool.total_fees: Unknown agent alice")
    assert str(expect(lambda: s.str_to_metric("pool.nope"), "orv_sdk.MicroLanguageError")).startswith(
        "Error MicroLanguage: trying to parse metric: pool.nope: Error parsing field: ")
    expect(lambda: s.str_to_metric(5), "TypeError")
    expect(lambda: s.metric_to_str("pool.dex_spot"), "TypeError")
    expect(lambda: orv_sdk.SealedParameters.all_agents(object()), "TypeError")


def test_metric_names_compare_and_hash_by_field():
    s = sealed(with_pool)
    a, b = s.str_to_metric("pool.total_volume:{WETH}"), s.str_to_metric('pool.total_volume:{token="WETH"}')
    c = s.str_to_metric("pool.total_volume:{USDC}")
    assert a == b and hash(a) == hash(b) and a != c
    assert len({a, b, c}) == 2
    assert (a == 3) is False and (a != 3) is True
    with pytest.raises(TypeError):
        _ = a < b
    # The hash is the same in every process (SipHash under fixed keys).
    assert hash(s.str_to_metric("current_time")) == hash(sealed().str_to_metric("current_time"))


# --- ObservableDescription ----------------------------------------------------------------------

def test_observable_description_class():
    cls = orv_sdk.ObservableDescription
    assert cls.__text_signature__ == "(protocol_ids, aggregation_targets, aggregation_outputs)"
    assert cls.protocol_ids.__doc__ == "all the different protocol ids for metrics, should generally be the protocol id"
    d = cls(protocol_ids=["p"], aggregation_targets=[], aggregation_outputs=[])
    ids = d.protocol_ids
    ids.append("q")
    assert d.protocol_ids == ["p"]  # a copy comes out
    d.aggregation_targets = ("a", "b")
    assert d.aggregation_targets == ["a", "b"]
    expect(lambda: cls(["p"], []), "TypeError")
    expect(lambda: cls("p", [], []), "TypeError", "argument 'protocol_ids': Can't extract `str` to `Vec`")
    expect(lambda: cls(["p"], [1], []), "TypeError")
    expect(lambda: setattr(d, "aggregation_outputs", "x"), "TypeError",
           "argument 'aggregation_outputs': Can't extract `str` to `Vec`")
    expect(lambda: delattr(d, "protocol_ids"), "AttributeError", "can't delete attribute")


PATTERN = "(*.)?<protocol>.<metric>(:{<options>})?"


@pytest.mark.parametrize("ids, targets, outputs, expected", [
    ([], [], [], "ObservableDescription { protocol_ids: [], aggregation_targets: [], aggregation_outputs: [] }"),
    (["pool", "0x" + "ab" * 20], ["*.pool.total_fees", "pool.total_fees"], ["*.pool.net_position -> *.all.total_holding"],
     None),
    (["bad id", "x"], ["a.b.c"], [], "error: "),  # the protocol id is reported first
    (["pool"], ["a.b.c"], [], f"error: a.b.c is not a valid aggregation field: should be {PATTERN}"),
    (["pool"], ["x"], [], f"error: x is not a valid aggregation field: should be {PATTERN}"),
    (["pool"], [], ["*.pool.total_fees"],
     f"error: *.pool.total_fees is not a valid aggregation field mapping, should be {PATTERN} -> {PATTERN}: Syntax Error: "),
    (["pool"], ["nope.total_fees"], [], "error: Unknown protocol nope"),
])
def test_descriptions_resolve_against_the_registry(ids, targets, outputs, expected):
    s = sealed(with_pool)
    d = orv_sdk.ObservableDescription(ids, targets, outputs)
    try:
        text = resolve(s, d)
    except ValueError as e:
        text = "error: " + str(e)
    if expected is None:
        assert text.startswith("ObservableDescription { protocol_ids: [Identifier(Identifier(ArcStr(\"pool\"))), Address(")
        assert "AggregationTargetInfo { field: AggregationField { agent: true, protocol: Identifier(" in text
        assert "agent: false" in text and "AggregationOutputInfo { from: AggregationField { agent: true" in text
    else:
        assert text.startswith(expected), text


def test_sealed_parameters_of_a_state_handle_live_as_long_as_its_loan():
    fixture = orv_sdk.test_common._StateFixture(wallets={}, agents={}, spots=[])
    kept = fixture.ref(lambda clock, state: state.get_parameters())
    assert type(kept) is orv_sdk.SealedParameters
    expect(kept.all_agents, "orv_sdk.GuardDroppedError", "Guard has been dropped and so the value is no longer available")
