"""Python protocols, generators and factories running in simulations beside the native pool."""

import json
import os
import re
from decimal import Decimal

import pytest

import orv_sdk
from orv_sdk import MetricName, ObservableDescription, TxRequest
from bindings_support import (START_BLOCK, SENDER, Counter, Factory, Ticker, build, config,
                              market_data)  # noqa: F401  (market_data: autouse fixture)
from state_support import GUARD_DROPPED, expect, kind, raised
from test_module import MODULE_DIR, run_python


def agent_bumping_the_counter_and_swapping():
    return {"name": "alice", "wallet": {"WETH": 10, "USDC": 20000}, "strategy": {"continuous_events": [
        {"name": "act", "block_number": START_BLOCK, "frequency": 20, "actions": [
            {"action_name": "bump", "protocol_id": "counter", "by": 5, "tags": ["a", 1]},
            {"action_name": "swap", "protocol_id": "pool", "name": "raw_swap",
             "args": {"zero_for_one": True, "amount_specified": "100000000000000000"}}]}]}}


class WalletWatcher(Ticker):
    """Also reads alice's WETH balance through the generator's state each time it is asked."""

    balances = []

    def next(self, clock, state, metrics):
        alice = state.get_wallet(state.agent_name_to_addr("alice"))
        self.balances.append(alice.get_balance_of("WETH"))
        return super().next(clock, state, metrics)


def test_python_protocol_and_generator_run_beside_the_native_pool():
    counter, ticker = Counter(), WalletWatcher()
    factory = Factory([counter], [ticker], schemas={"simulation": json.dumps({"type": "object"})})
    sim = build(config({"any": "section"}, agents=[agent_bumping_the_counter_and_swapping()]), factory)

    # The schemas are checked once when the adapter is made, then asked again for the entry, the
    # common one first, and both before build.
    assert factory.calls == ["simulation_schema", "backtest_schema", "common_schema",
                             "common_schema", "simulation_schema", ("build", {"any": "section"}, False)]
    assert sorted(sim.list_protocols()) == ["counter", "pool"]
    assert sim.get_py_protocol("counter") is counter
    expect(lambda: sim.get_py_protocol("pool"), "orv_sdk.DownCastProtocolError")

    out = sim.run_to_dict()
    # The agent's action reached build_tx_payload as the agent's source and checksummed address
    # with its other keys as plain Python values.
    built = [c for c in counter.calls if c[0] == "build_tx_payload"]
    assert built and built[0][1] == "alice.act.bump"
    assert re.fullmatch(r"0x[0-9a-fA-F]{40}", built[0][2]) and built[0][2] != built[0][2].lower()
    assert built[0][3] == {"by": 5, "tags": ["a", 1]}

    # Every 20 blocks alice adds 5; every 10 blocks the ticker adds 1 (both at the start block).
    executed = [c[1:] for c in counter.calls if c[0] == "execute_tx"]
    assert sorted(executed[:2]) == [(START_BLOCK, ("add", 1)), (START_BLOCK, ("add", 5))]
    assert executed[2] == (START_BLOCK + 10, ("add", 1))
    assert counter.count == sum(p[1] for _, p in executed)
    assert out["counter.count"]["values"][0] == 6.0

    # The ticker sees the counter as observed before each of its blocks, as exact decimals.
    assert ticker.seen[0] == (START_BLOCK, Decimal(0))
    assert ticker.seen[1] == (START_BLOCK + 10, Decimal(6))
    # The native pool executed alice's swaps: her WETH went down by 0.1 each time.
    # (a generator is asked before the requests of its block run).
    assert ticker.balances[:2] == [10 * 10**18, 10 * 10**18 - 10**17]
    assert ticker.balances[-1] < ticker.balances[1]


class Configurable(Counter):
    """A counter whose methods a test replaces by name."""

    def __init__(self, **methods):
        super().__init__()
        for name, fn in methods.items():
            setattr(self, name, fn.__get__(self))


class GeneratorWith(Ticker):
    def __init__(self, **methods):
        super().__init__()
        for name, fn in methods.items():
            setattr(self, name, fn.__get__(self))


def boom(self, *args):
    raise ValueError("boom")


def returning(value):
    return lambda self, *args: value


def run(protocol=None, generator=None, factory=None):
    factory = factory or Factory([protocol or Counter()], [generator or Ticker()])
    build(config({}), factory).run()


RUN = "orv_sdk.SimulatorError"
BUILD = "orv_sdk.SimulatorBuildError"
TRACE = "\nTraceback (most recent call last):\n"


@pytest.mark.parametrize("make, exc_kind, head, traceback", [
    # raised in a callback: the Python traceback is in the text
    (lambda: run(generator=GeneratorWith(next=boom)), RUN, "Error running simulator: Error binding: ValueError: boom", True),
    (lambda: run(Configurable(observe=boom)), RUN, "Error running simulator: Error binding: ValueError: boom", True),
    (lambda: run(generator=GeneratorWith(consume=boom)), RUN, "Error running simulator: Error binding: ValueError: boom", True),
    (lambda: run(Configurable(register=boom)), BUILD, "Error when building simulator: Error binding: ValueError: boom", True),
    (lambda: run(Configurable(describe=boom)), BUILD, "Error when building simulator: Error binding: ValueError: boom", True),
    (lambda: run(generator=GeneratorWith(initialize=boom)), BUILD, "Error when building simulator: Error binding: ValueError: boom", True),
    (lambda: run(factory=type("F", (Factory,), {"build": boom})()), BUILD,
     "Error when building simulator: Error binding: ValueError: boom", True),
    # results of the wrong shape
    (lambda: run(Configurable(observe=returning([]))), RUN,
     "Error running simulator: Error binding: TypeError: 'list' object cannot be converted to 'PyDict'", False),
    (lambda: run(Configurable(observe=returning({"counter.count": 1}))), RUN,
     "Error running simulator: Error binding: TypeError: 'str' object cannot be converted to 'MetricName'", False),
    (lambda: run(Configurable(describe=returning({}))), BUILD,
     "Error when building simulator: Error binding: TypeError: 'dict' object cannot be converted to 'ObservableDescription'", False),
    (lambda: run(generator=GeneratorWith(consume=returning(("counter.count", None)))), RUN,
     "Error running simulator: Error binding: TypeError: Can't extract `str` to `Vec`", False),
    (lambda: run(generator=GeneratorWith(consume=returning([[], None]))), RUN,
     "Error running simulator: Error binding: TypeError: 'list' object cannot be converted to 'PyTuple'", False),
    # an agent's request built by the protocol: an object without `order` is no request
    (lambda: build(config({}, agents=[agent_bumping_the_counter_and_swapping()]),
                   Factory([Configurable(build_tx_payload=returning(type("R", (), {"protocol": "counter"})()))]))
     .run(), BUILD, "Error when building simulator: Error binding: AttributeError: 'R' object has no attribute 'source'", False),
])
def test_callback_failures_surface_with_the_python_traceback(make, exc_kind, head, traceback):
    exc = expect(make, exc_kind)
    text = str(exc)
    if traceback:
        assert text.startswith(head + TRACE), text
        assert 'raise ValueError("boom")' in text and text.endswith("ValueError: boom\n")
    else:
        assert text == head


@pytest.mark.parametrize("result, text", [
    ((), "Error binding: ValueError: expected tuple of length 2, but got tuple of length 0"),
    ([[], None], "Error binding: TypeError: 'list' object cannot be converted to 'PyTuple'"),
    (([],), "Error binding: ValueError: expected tuple of length 2, but got tuple of length 1"),
    (("abc", None), "Error binding: TypeError: Can't extract `str` to `Vec`"),
    ((iter([]), None), "Error binding: TypeError: 'list_iterator' object cannot be converted to 'Sequence'"),
    (([], -1), "Error binding: OverflowError: can't convert negative int to unsigned"),
    (([], 1.5), "Error binding: TypeError: 'float' object cannot be interpreted as an integer"),
    (([object()], None), "Error binding: AttributeError: 'object' object has no attribute 'protocol'"),
    (([TxRequest("no-id", "s", SENDER, 1)], None), "Parsing error: "),
    (([TxRequest("counter", "s", "0x12", 1)], None), "Parsing error: field `0` parse failed."),
])
def test_generator_results_that_are_refused(result, text):
    exc = expect(lambda: run(generator=GeneratorWith(next=returning(result))), RUN)
    assert str(exc).startswith("Error running simulator: " + text), str(exc)


def test_generator_results_that_are_accepted():
    blocks = []

    def next_(self, clock, state, metrics):
        b = clock.current_block()
        blocks.append(b)
        plan = {0: ((TxRequest("counter", "t", SENDER, ("add", 1)),), b + 3),  # a tuple of requests
                3: ([], True)}                                                  # block 1: the next block
        return plan.get(b - START_BLOCK, ([], None))

    counter = Counter()
    run(counter, GeneratorWith(next=next_))
    # Asked at its due blocks (a block already past counts as the following one) and at the
    # observation steps every 10 blocks.
    assert blocks[:4] == [START_BLOCK, START_BLOCK + 3, START_BLOCK + 4, START_BLOCK + 10]
    assert counter.count == 1


@pytest.mark.parametrize("value, expected", [
    (3, Decimal(3)),
    (True, Decimal(1)),
    (0.1, Decimal("0.1")),  # through its text, not the float's binary value
    ("1e3", Decimal(1000)),
    (2**70, Decimal(2**70)),
    (Decimal("-2.50"), Decimal("-2.5")),
])
def test_observed_values_reach_the_consumer_exactly(value, expected):
    ticker = Ticker()
    run(Configurable(observe=lambda self, m, c, s: {MetricName(s.get_parameters(), "counter.count"): value}), ticker)
    assert ticker.seen[1][1] == expected and type(ticker.seen[1][1]) is Decimal


def test_observe_arguments_and_unparsable_values():
    asked = []

    def observe(self, metrics, clock, state):
        asked.append(metrics if metrics is None else [str(m) for m in metrics])
        return {MetricName(state.get_parameters(), "counter.count"): self.count}

    ticker = Ticker()
    run(Configurable(observe=observe), ticker)
    # Before each block the consumer's metrics (a list of names); at each observation step all.
    assert asked[0] and len(asked[0]) == 1 and asked[0][0].startswith("ProtocolField { field: DynField(")
    assert None in asked

    exc = expect(lambda: run(Configurable(observe=lambda self, m, c, s: {
        MetricName(s.get_parameters(), "counter.count"): "abc"})), RUN)
    assert str(exc).startswith("Error running simulator: Error binding: ValueError: ")


def test_metrics_answer_none_for_what_has_no_value():
    seen = []

    class Asking(Ticker):
        def initialize(self, sealed):
            super().initialize(sealed)
            self.other = MetricName(sealed, "current_time")  # never observed

        def next(self, clock, state, metrics):
            seen.append((metrics.get(self.name), metrics.get(self.other)))
            expect(lambda: metrics.get("counter.count"), "TypeError",
                   "argument 'name': 'str' object cannot be converted to 'MetricName'")
            return super().next(clock, state, metrics)

    run(generator=Asking())
    assert seen[0] == (Decimal(0), None)
    assert orv_sdk.Metrics.__doc__ == "mirror of [`simulator::ObserverOutputs`]"
    expect(lambda: orv_sdk.Metrics(), "TypeError", "No constructor defined for Metrics")


def test_handles_kept_after_a_call_are_refused():
    kept = {}

    def next_(self, clock, state, metrics):
        kept.setdefault("state", state)
        kept.setdefault("metrics", metrics)
        kept.setdefault("name", self.name)
        return [TxRequest("counter", "t", SENDER, ("add", 1))], None

    def execute_tx(self, clock, state, tx):
        kept.setdefault("revertible", state)
        kept.setdefault("tx", tx)
        return False  # a returned value never fails the request

    counter = Configurable(execute_tx=execute_tx)
    run(counter, GeneratorWith(next=next_))
    expect(lambda: kept["state"].list_wallets(), "orv_sdk.GuardDroppedError", GUARD_DROPPED)
    expect(lambda: kept["revertible"].list_wallets(), "orv_sdk.GuardDroppedError", GUARD_DROPPED)
    expect(lambda: kept["metrics"].get(kept["name"]), "orv_sdk.GuardDroppedError", GUARD_DROPPED)
    assert kept["tx"].payload == ("add", 1)  # the request object itself is Python's to keep


# Three simulated days of two scheduled traders and a Python generator asked every 10 blocks (2,160
# steps), which keeps the state it is lent; its own requests alternate with its call count, so a
# step taken twice (or cut short) shows in the final snapshot. The run is made without, then with another thread
# that reads the kept state in a tight loop; the reader either only reads (list_wallets), or runs
# Python code that lets go of the interpreter lock while it holds the loan (get_wallet of a wallet
# whose token metadata restores through a Python function), so that the step's end finds it in use.
THREAD_BESIDE_THE_RUN = """
import json, os, pickle, sys, threading, time
import orv_sdk
from orv_sdk import TokenMetadata, TxRequest, Wallet
from bindings_support import MARKET_DATA, START_BLOCK, Factory, build, config

orv_sdk.test_common._use_market_data(json.dumps(MARKET_DATA))
READER = os.environ["READER"]
HOLDER = "0x" + "ab" * 20
kept = {}

def restore():
    time.sleep(0)  # lets go of the interpreter lock while get_wallet holds the loan
    return "restored"

class Yielding:
    def __reduce__(self):
        return (restore, ())

class Meta(TokenMetadata):
    def dumps(self):
        return pickle.dumps(Yielding())

class Keeper:
    def id(self):
        return "keeper"

    def __getstate__(self):  # the snapshot pickles the generator; the kept state stays out of it
        return {}

    def next(self, clock, state, metrics):
        calls = kept["calls"] = kept.get("calls", 0) + 1
        if calls == 1:
            state.insert_wallet(HOLDER, Wallet(holdings={}, tokens_metadata={"M": Meta("M", "M", 0)},
                                               erc721_tokens=[], agent_name="holder"))
        else:
            kept["state"] = state
            if READER == "get_wallet" and calls % 5 == 0:
                state.get_wallet(HOLDER)
        sender = state.agent_name_to_addr("trader")
        args = {"zero_for_one": True, "amount_specified": "1000000000000000"} if calls % 2 else \\
               {"zero_for_one": False, "amount_specified": "1000000"}
        return [TxRequest("pool", "keeper", sender, {"name": "raw_swap", "args": args})], clock.current_block() + 10

def trader(name, every, zero_for_one, amount):
    return {"name": name, "wallet": {"WETH": 1000, "USDC": 10000000}, "strategy": {"continuous_events": [
        {"name": "act", "block_number": START_BLOCK, "frequency": every, "actions": [
            {"action_name": "swap", "protocol_id": "pool", "name": "raw_swap",
             "args": {"zero_for_one": zero_for_one, "amount_specified": amount}}]}]}}

def run(with_thread):
    kept.clear()
    doc = config({}, kind="keeper_kind", seconds=3 * 86400, block_step_metrics=100, agents=[
        trader("trader", 20, True, "10000000000000000"), trader("other", 30, False, "20000000")])
    sim = build(doc, Factory([], [Keeper()], name="keeper_kind"))
    stop, seen, faults = threading.Event(), {"read": 0, "dropped": 0, "other": []}, []

    def read():
        while not stop.is_set():
            state = kept.get("state")
            if state is None:
                continue
            try:
                state.list_wallets() if READER == "list_wallets" else state.get_wallet(HOLDER)
                seen["read"] += 1
            except Exception as exc:
                if type(exc).__name__ == "GuardDroppedError":
                    seen["dropped"] += 1
                else:
                    seen["other"].append(repr(exc))

    reader = threading.Thread(target=read)
    if with_thread:
        reader.start()
    steps = iter(sim)
    while True:
        try:
            next(steps)
        except StopIteration:
            break
        except BaseException as exc:  # the internal fault is no Exception
            faults.append(f"{type(exc).__name__}: {exc}")
    stop.set()
    if with_thread:
        reader.join()
    return sim.to_json(), seen, faults

sys.setswitchinterval(1e-5)  # the threads take turns often
alone, _, _ = run(False)
beside, seen, faults = run(True)
print(json.dumps({"faults": faults[:3], "other": seen["other"][:3], "same": beside == alone,
                  "reads": seen["read"] + seen["dropped"] > 0}))
"""


@pytest.mark.parametrize("reader", ["list_wallets", "get_wallet"])
def test_a_thread_using_a_kept_state_leaves_the_run_as_it_was(reader):
    # Ending a loan that another thread is using waits for that thread's call: the step completes
    # as if the thread were not there, and the thread's next call is refused.
    tests = os.path.dirname(os.path.abspath(__file__))
    result = run_python(THREAD_BESIDE_THE_RUN, PYTHONPATH=os.pathsep.join([MODULE_DIR, tests]), READER=reader)
    assert result.returncode == 0, result.stderr
    assert json.loads(result.stdout) == {"faults": [], "other": [], "same": True, "reads": True}


def test_a_failed_request_is_undone_and_the_run_goes_on():
    executed = []

    def execute_tx(self, clock, state, tx):
        executed.append(tx.payload)
        addr = state.agent_name_to_addr("alice")
        wallet = state.get_wallet(addr)
        wallet.transfer_to("WETH", 10**18)
        state.insert_wallet(addr, wallet)
        if tx.payload == "fail":
            raise RuntimeError("refused")

    seen = []

    def next_(self, clock, state, metrics):
        seen.append(state.get_wallet(state.agent_name_to_addr("alice")).get_balance_of("WETH"))
        return [TxRequest("counter", "t", SENDER, "fail"), TxRequest("counter", "t", SENDER, "keep"),
                TxRequest("counter", "t", SENDER, {"name": "generic", "args": {}})], clock.current_block() + 10

    protocol = Configurable(execute_tx=execute_tx)
    alice = {"name": "alice", "wallet": {"WETH": 1, "USDC": 0}, "strategy": {}}
    build(config({}, agents=[alice]), Factory([protocol], [GeneratorWith(next=next_)])).run()
    # Only the request that did not raise kept its transfer; the generic payload never reached
    # Python code (its request failed before execute_tx).
    assert seen == [10**18 * (1 + i) for i in range(len(seen))] and len(seen) > 3
    assert executed == ["fail", "keep"] * len(seen)


# ---------------------------------------------------------------------------------------------
# Factories


class BadId(Factory):
    def __init__(self, ident):
        super().__init__()
        self.ident = ident

    def id(self):
        if isinstance(self.ident, Exception):
            raise self.ident
        return self.ident


def schema_factory(**schemas):
    return Factory(schemas=schemas)


@pytest.mark.parametrize("make, exc_kind, text", [
    (lambda: type("F", (), {"id": lambda s: "f"})(), "orv_sdk.BindingError",
     "Error binding: AttributeError: 'F' object has no attribute 'simulation_schema'"),
    (lambda: type("F", (), {})(), "orv_sdk.BindingError", "Error binding: AttributeError: 'F' object has no attribute 'id'"),
    (lambda: type("F", (Factory,), {"build": 3})(), "orv_sdk.AttrNotCallableError", "Error binding impl: build attr is not callable"),
    (lambda: BadId(7), "orv_sdk.FactoryError", "Error factory: 'int' object cannot be converted to 'str'"),
    (lambda: BadId("my-kind"), "orv_sdk.FactoryError", None),
    (lambda: BadId(KeyError("k")), "orv_sdk.StackBindingError", None),
    # A schema method that fails names the factory; it never turns into a schema accepting all.
    (lambda: schema_factory(simulation=None), "orv_sdk.FactoryError",
     "Error factory: factory counter_kind: simulation_schema() did not return a str: "
     "'NoneType' object cannot be converted to 'str'"),
    (lambda: schema_factory(common="{not json"), "orv_sdk.FactoryError", None),
    (lambda: schema_factory(backtest="[1, 2]"), "orv_sdk.FactoryError",
     "Error factory: factory counter_kind: backtest_schema() did not return a JSON-schema document: [1, 2]"),
    (lambda: type("F", (Factory,), {"common_schema": boom})(), "orv_sdk.FactoryError", None),
])
def test_factory_adapter_refusals(make, exc_kind, text):
    exc = expect(lambda: orv_sdk.ProtocolFactoryAdapter(make()), exc_kind, text)
    if exc_kind == "orv_sdk.FactoryError":
        assert str(exc).startswith("Error factory: ")
    if "common_schema" in str(exc) and "raised" in str(exc):
        assert str(exc).startswith("Error factory: factory counter_kind: common_schema() raised Error binding: "
                                   "ValueError: boom" + TRACE)


def test_a_schema_method_failing_at_build_time_names_the_factory():
    factory = Factory()
    adapter = orv_sdk.ProtocolFactoryAdapter(factory)
    factory.schemas["simulation"] = "not json"
    exc = expect(lambda: build(config({}), adapter), BUILD)
    assert str(exc).startswith("Error when building simulator: Error factory: factory counter_kind: "
                               "simulation_schema() did not return JSON: ")


REQUIRES_START = json.dumps({"type": "object", "required": ["start"],
                             "properties": {"start": {"type": "integer", "minimum": 0}}})
COMMON_NEEDS_NUMERAIRE = json.dumps({"type": "object", "required": ["numeraire"]})


@pytest.mark.parametrize("schemas, section, accepted, reported", [
    ({}, {"anything": [1, "x"]}, True, None),
    ({"simulation": REQUIRES_START}, {"start": 3}, True, None),
    ({"simulation": REQUIRES_START}, {}, False, "required"),
    ({"simulation": REQUIRES_START}, {"start": -1}, False, "/start"),
    ({"simulation": REQUIRES_START}, {"start": "3"}, False, "/start"),
    ({"simulation": REQUIRES_START, "backtest": "false"}, {"start": 0}, True, None),  # not a backtest
    ({"common": COMMON_NEEDS_NUMERAIRE}, {}, True, None),
    ({"common": json.dumps({"type": "object", "required": ["not_there"]})}, {}, False, "not_there"),
    ({"simulation": "false"}, {}, False, None),
])
def test_sections_are_checked_against_the_factory_schemas(schemas, section, accepted, reported):
    factory = Factory([Counter()], [], schemas=schemas)
    make = lambda: build(config(section), factory)  # noqa: E731
    if accepted:
        make()
        assert factory.calls[-1] == ("build", section, False)
        return
    exc = expect(make, BUILD)
    text = str(exc)
    assert text.startswith("Error when building simulator: Protocol provided an invalid config for counter_kind: > error ")
    if reported:
        assert reported in text
    assert not any(isinstance(c, tuple) for c in factory.calls)  # build was never called


@pytest.mark.parametrize("result, text", [
    ([[], []], "Error factory: 'list' object cannot be converted to 'PyTuple'"),
    (([], [], []), "Error factory: expected tuple of length 2, but got tuple of length 3"),
    (("counter", []), "Error factory: Can't extract `str` to `Vec`"),
    ((5, []), "Error factory: 'int' object cannot be converted to 'Sequence'"),
    (([Counter(), Counter("second"), Counter("third"), object()], []),
     "Error binding: AttributeError: 'object' object has no attribute 'build_tx_payload'"),
    (([], [type("G", (), {"next": boom, "id": lambda s: "0x" + "ab" * 20})()]), "Error when building simulator: "),
])
def test_factory_build_results_that_are_refused(result, text):
    class Returning(Factory):
        def build(self, *args):
            return result

    exc = expect(lambda: build(config({}), Returning()), BUILD)
    assert str(exc).startswith("Error when building simulator: " + text), str(exc)


def test_factory_build_arguments_and_kept_builder_state():
    kept = {}

    class Keeping(Factory):
        def build(self, time, builder_state, common, is_backtest, config):
            kept.update(time=time, builder=builder_state, common=common, is_backtest=is_backtest, config=config)
            kept["start"] = time.start_block()
            return (), ()

    sim = build(config({"k": [1, {"x": None}]}), Keeping())
    assert sorted(sim.list_protocols()) == ["pool"]
    assert (kept["is_backtest"], kept["config"], kept["start"]) == (False, {"k": [1, {"x": None}]}, START_BLOCK)
    assert kept["common"]["numeraire"] == "USDC"
    oracle = kept["builder"].builder_spot_oracle()
    expect(lambda: oracle.mandatory_tokens(), "orv_sdk.GuardDroppedError", GUARD_DROPPED)
    expect(lambda: kept["time"].start_block(), "orv_sdk.GuardDroppedError", GUARD_DROPPED)


def test_adapters_and_the_native_factory():
    assert orv_sdk.ProtocolFactoryAdapter.__text_signature__ == "(py_object)"
    a, b = orv_sdk.implementations.uniswap_v3_native_factory(), orv_sdk.implementations.uniswap_v3_native_factory()
    assert type(a) is orv_sdk.ProtocolFactoryAdapter and a is not b
    expect(lambda: orv_sdk.SimulatorBuilder.from_json(json.dumps(config())).add_factory(Factory()), "TypeError",
           "argument 'factory': 'Factory' object cannot be converted to 'ProtocolFactoryAdapter'")
    # Two factories under one id: the one added last builds.
    first, second = Factory([Counter("first")]), Factory([Counter("second")])
    assert "second" in build(config({}), first, second).list_protocols()
    assert not any(isinstance(c, tuple) for c in first.calls)


def deep_args(levels):
    """Payload arguments that take `levels` levels of objects and arrays, the args object included."""
    deep = 0
    for _ in range(levels - 2):  # the args object and the list around 0 are two levels
        deep = [deep]
    return {"deep": [deep]}


class DeepPayload(Counter):
    """A counter whose requests carry a mapping payload whose arguments take `levels` levels."""

    def __init__(self, levels):
        super().__init__()
        self.levels = levels

    def build_tx_payload(self, source, sender, args):
        return TxRequest(self.name, source, sender, {"name": "bump", "args": deep_args(self.levels)})

    def execute_tx(self, clock, state, tx):
        pass


def from_python_protocol(levels):
    # A Python protocol returns the payload as a mapping.
    action = {"action_name": "bump", "protocol_id": "counter"}
    return config({}, agents=[agent_with(action)]), [Factory([DeepPayload(levels)])]


def from_configuration(levels):
    # A configured action on a protocol the run does not simulate is kept as a generic payload.
    action = {"action_name": "bump", "protocol_id": "nowhere", "name": "bump", "args": deep_args(levels)}
    return config(None, agents=[agent_with(action)]), []


def agent_with(action):
    return {"name": "alice", "wallet": {"WETH": 1}, "strategy": {"timed_events": [
        {"name": "once", "block_number": START_BLOCK + 5, "actions": [action]}]}}


@pytest.mark.parametrize("source", [from_python_protocol, from_configuration])
@pytest.mark.filterwarnings("ignore:agents")
def test_a_payload_too_deep_for_a_snapshot_is_refused_where_it_enters_the_simulation(source):
    # At the limit, the agent keeps the request in its pending event: the snapshot reads back.
    doc, factories = source(100)
    text = build(doc, *factories).to_json()
    assert orv_sdk.Simulator.from_json(text).to_json() == text
    # One level more would make a snapshot that no reader takes back.
    doc, factories = source(101)
    error = raised(lambda: build(doc, *factories))
    assert "argument `deep` of payload `bump` is nested too deeply" in str(error), str(error)
