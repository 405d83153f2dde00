"""The assembly and the run loop with observables written in Python: descriptions, the
aggregation table they build, and a failed observation step taken again without running its
block twice."""

import pytest

import orv_sdk
from orv_sdk import ObservableDescription
from bindings_support import FailsOnce, START_BLOCK, Counter, Factory, Ticker, build, config, market_data  # noqa: F401
from state_support import expect

IDLE = {"name": "idle", "wallet": {"USDC": 10}}


class Describing(Counter):
    """A counter whose description a test chooses; counts its describe calls."""

    def __init__(self, targets=(), outputs=(), ids=None):
        super().__init__()
        self.targets, self.outputs, self.ids, self.described = list(targets), list(outputs), ids, 0

    def describe(self, sealed):
        self.described += 1
        return ObservableDescription(self.ids or [self.name], self.targets, self.outputs)


def built(counter, agents=()):
    return build(config({}, agents=list(agents)), Factory([counter]))


def test_each_observable_describes_itself_twice_per_build():
    counter = Describing()
    built(counter)
    assert counter.described == 2


def test_an_output_into_every_agents_target():
    # counter.count flows into the total fees of every agent (one field on the left, one per agent
    # on the right): besides its fees in the pool, each agent's total counts the counter.
    counter = Describing(outputs=["counter.count -> *.all.total_fees"])
    result = built(counter, [IDLE, dict(IDLE, name="other")]).run_to_dict()
    for name in ("idle", "other"):
        fees = result[f"{name}.pool.total_fees"]["values"]
        assert result[f"{name}.all.total_fees"]["values"] == [f + c for f, c in zip(fees, result["counter.count"]["values"])]


def test_aggregation_targets_and_outputs_must_fit_the_descriptions():
    counter = Describing(targets=["pool.total_fees"])  # a target of a protocol it does not describe
    exc = expect(lambda: built(counter), "orv_sdk.SimulatorBuildError")
    assert str(exc).startswith("Error when building simulator: expected ObservableDescription { protocol_ids: "
                               '[Identifier(Identifier(ArcStr("counter")))], aggregation_targets: '
                               "[AggregationTargetInfo { field: AggregationField { agent: false, protocol: ")
    assert str(exc).endswith("} to exist as aggregation target")

    counter = Describing(outputs=["counter.count -> pool.total_fees"])  # no description declares that target
    exc = expect(lambda: built(counter), "orv_sdk.SimulatorBuildError")
    assert str(exc).startswith("Error when building simulator: expected ProtocolField { field: ")
    assert str(exc).endswith('protocol: Identifier(Identifier(ArcStr("pool"))) } to exist as aggregation target')

    # Its own target, and an output into it, are fine.
    ok = Describing(targets=["counter.count"], outputs=["pool.dex_spot -> counter.count"])
    out = built(ok).run_to_dict()
    assert out["counter.count"]["values"] == pytest.approx(out["pool.dex_spot"]["values"])


def test_a_failed_observation_step_is_taken_again_without_running_its_block_twice():
    block = START_BLOCK + 20
    counter = FailsOnce(block)
    sim = build(config({}, seconds=600), Factory([counter], [Ticker(every=10)]))
    steps = []
    with pytest.raises(Exception) as info:
        for step in sim:
            steps.append(step.block)
    assert type(info.value).__name__ == "SimulatorError" and "observation failed" in str(info.value)
    assert steps == [START_BLOCK, START_BLOCK + 10]
    ran = [c for c in counter.calls if c[0] == "execute_tx" and c[1] == block]
    assert len(ran) == 1  # the ticker's request of that block ran before the step failed
    rest = list(sim)
    assert [s.block for s in rest] == [block, block + 10, block + 20, block + 30]
    assert rest[0].observables["counter.count"] == 3  # the block's request counted once
    assert len([c for c in counter.calls if c[0] == "execute_tx" and c[1] == block]) == 1
