"""Pickled metric names, independent copies of simulations holding Python objects, and what
the bindings' trace events print."""

import copy
import json
import pickle
import sys
import threading

import pytest

import orv_sdk
from orv_sdk import MetricName
from bindings_support import MARKET_DATA, Counter, Factory, Ticker, build, config, market_data  # noqa: F401
from state_support import expect, kind, raised
from test_module import run_python


@pytest.fixture(scope="module")
def names():
    """Metric names made from a run's sealed parameters (they outlive the run)."""
    made = {}

    class Naming(Ticker):
        def initialize(self, sealed):
            super().initialize(sealed)
            for text in ["current_time", "counter.count"]:
                made[text] = MetricName(sealed, text)
            made["again"] = MetricName(name="counter.count", parameters=sealed)
            made["error"] = raised(lambda: MetricName(sealed, "nope.nothing"))

    orv_sdk.test_common._use_market_data(json.dumps(MARKET_DATA))
    try:
        build(config({}), Factory([Counter()], [Naming()]))
    finally:
        orv_sdk.test_common._use_market_data(None)
    return made


def test_metric_names_pickle_as_their_messagepack_bytes(names):
    m = names["counter.count"]
    assert m == names["again"] and hash(m) == hash(names["again"]) and m is not names["again"]
    assert m != names["current_time"] and {m: 1}[names["again"]] == 1
    assert (m == "counter.count", m != "counter.count") == (False, True)
    expect(lambda: m < m, "TypeError")
    assert kind(names["error"]) == "orv_sdk.MicroLanguageError"
    assert str(names["error"]).startswith("Error MicroLanguage: ")

    reconstructor, args = m.__reduce__()
    assert reconstructor == MetricName.deserialize and sys.modules["__main__"].orv_sdk is orv_sdk
    assert len(args) == 1 and type(args[0]) is list and all(type(b) is int for b in args[0])
    # {"ProtocolField": [field, "counter"]}: a one-entry map, the variant by name, its parts as an array
    assert bytes(args[0][:15]) == b"\x81\xadProtocolField" and args[0][15] == 0x92
    for data in [args[0], bytes(args[0]), bytearray(args[0])]:
        assert MetricName.deserialize(data) == m
    for name in [m, names["current_time"]]:
        back = pickle.loads(pickle.dumps(name))
        assert back == name and hash(back) == hash(name)

    assert str(names["current_time"]).startswith("BaseField { field: DynField(")
    assert str(m).endswith(', protocol: Identifier(Identifier(ArcStr("counter"))) }')


@pytest.mark.parametrize("data, exc_kind, text", [
    ([], "orv_sdk.RmpDeError", None),
    ([0x81, 0xa3, *b"Bad", 0x90], "orv_sdk.RmpDeError", None),
    ([0x92, 1, 2], "orv_sdk.RmpDeError", None),
    ("abc", "TypeError", "argument 'data': Can't extract `str` to `Vec`"),
    ([256], "OverflowError", None),
    (5, "TypeError", "argument 'data': 'int' object cannot be converted to 'Sequence'"),
])
def test_deserialize_refusals(data, exc_kind, text):
    exc = expect(lambda: MetricName.deserialize(data), exc_kind, text)
    if exc_kind == "orv_sdk.RmpDeError":
        assert str(exc).startswith("Error decoding RMP: ")


def test_metric_name_hashes_are_the_same_in_every_process(names):
    blob = pickle.dumps([names["counter.count"], names["current_time"]])
    result = run_python(f"""
        import pickle
        print([hash(m) for m in pickle.loads({blob!r})])
    """)
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == str([hash(names["counter.count"]), hash(names["current_time"])])


# ---------------------------------------------------------------------------------------------
# Deep copies


class Shared:
    """Held by the protocol and the generator alike."""

    def __init__(self):
        self.values = []


class Remembering(Counter):
    def __init__(self, shared):
        super().__init__()
        self.shared = shared

    def execute_tx(self, clock, state, tx):
        super().execute_tx(clock, state, tx)
        self.shared.values.append(clock.current_block())


class SharingTicker(Ticker):
    def __init__(self, shared):
        super().__init__()
        self.shared = shared


def test_a_deep_copy_holds_copies_of_the_python_objects():
    shared = Shared()
    counter, ticker = Remembering(shared), SharingTicker(shared)
    original = build(config({}), Factory([counter], [ticker]))
    duplicate = orv_sdk.test_common._deep_copy(original, {})

    duplicate.run()
    assert counter.count == 0 and shared.values == [] and ticker.seen == []  # the original's objects untouched
    copied = duplicate.get_py_protocol("counter")
    assert copied is not counter and copied.count > 0
    # One memo for all: what the protocol and the generator shared, their copies share.
    assert copied.shared.values and copied.shared is not shared

    original.run()
    assert counter.count == copied.count


def test_an_object_that_cannot_be_copied_fails_the_copy_naming_it():
    class Locked(Counter):
        def __init__(self):
            super().__init__()
            self.lock = threading.Lock()

    sim = build(config({}), Factory([Locked()], [Ticker()]))
    exc = expect(lambda: orv_sdk.test_common._deep_copy(sim, {}), "orv_sdk.BindingError")
    assert str(exc).startswith("Error binding: Python protocol counter cannot be deep-copied: TypeError: ")
    assert "lock" in str(exc)

    class Stubborn(Ticker):
        def __deepcopy__(self, memo):
            raise RuntimeError("not today")

    sim = build(config({}), Factory([Counter()], [Stubborn()]))
    expect(lambda: orv_sdk.test_common._deep_copy(sim, {}), "orv_sdk.BindingError",
           "Error binding: Python generator ticker cannot be deep-copied: RuntimeError: not today")
    assert copy.deepcopy([1]) == [1]


# ---------------------------------------------------------------------------------------------
# Trace events

TRACE = """
import orv_sdk
orv_sdk.activate_log()

class P:
    def id(self): return "traced"
    def build_tx_payload(self, *a): pass
    def execute_tx(self, clock, state, tx): pass
    def register(self, p): pass
    def describe(self, s): pass
    def observe(self, metrics, clock, state): return {}

class G:
    def id(self): return "gen"
    def next(self, clock, state, metrics): return [], None

orv_sdk.test_common._trace_bindings(P(), G(), "postgres://user:hunter2@db/x?api_key=XYZ123")
"""


def test_trace_events_never_show_the_market_data_settings():
    result = run_python(TRACE, NATIVE_LOG="orv_sdk=trace", NO_COLOR="1")
    assert result.returncode == 0, result.stderr
    out = result.stdout
    for shown in ["execute_tx", "SharedStateCtx { address_book: AddressBook", "observe",
                  "SharedStateRef { address_book: AddressBook", "ledra_client: Some(LedraDataSource",
                  "Payload { inner: Py(0x", "orv_sdk::object_binding::tx_generator_binding"]:
        assert shown in out, shown
    assert "hunter2" not in out and "XYZ123" not in out
