"""Binding Python objects as protocols and generators: capability checks, id(), stored forms."""

import json
import traceback

import dill
import pytest

import orv_sdk
from state_support import expect
from test_module import run_python

tc = orv_sdk.test_common

ADDRESS = "0x" + "Ab" * 20


def method(*_args):
    return None


def make(*names, ident="thing", **extra):
    """An object of a new class with the named methods, id() answering `ident`."""
    attrs = {name: method for name in names}
    attrs["id"] = lambda self: ident
    attrs.update(extra)
    return type("Obj", (), attrs)()


PROTOCOL = ("build_tx_payload", "execute_tx")
OBSERVABLE = ("register", "describe", "observe")
CONSUMER = ("initialize", "consume")


@pytest.mark.parametrize("obj, flags", [
    (make(*PROTOCOL), False),
    (make(*PROTOCOL, *OBSERVABLE), True),
    (make(*PROTOCOL, "register", "observe", describe=3), False),  # a plain value is not callable
    (make(*PROTOCOL, "register", "describe"), False),
])
def test_protocol_capabilities(obj, flags):
    assert tc._bind_protocol(obj) == ("thing", flags)


@pytest.mark.parametrize("obj, flags", [
    (make("next"), (False, False)),
    (make("next", *OBSERVABLE, *CONSUMER), (True, True)),
    (make("next", "register", "describe", *CONSUMER), (False, True)),
    (make("next", *OBSERVABLE, "initialize"), (True, False)),
])
def test_generator_capabilities(obj, flags):
    assert tc._bind_generator(obj) == ("thing", *flags)


class Computed:
    """Methods found by any attribute lookup count: computed attributes among them."""

    def __getattr__(self, name):
        if name in PROTOCOL:
            return method
        raise AttributeError(name)

    def id(self):
        return "computed"


@pytest.mark.parametrize("bind, obj, kind, text", [
    (tc._bind_protocol, make("execute_tx"), "orv_sdk.BindingError",
     "Error binding: AttributeError: 'Obj' object has no attribute 'build_tx_payload'"),
    (tc._bind_protocol, make(), "orv_sdk.BindingError",  # the first missing name in list order
     "Error binding: AttributeError: 'Obj' object has no attribute 'build_tx_payload'"),
    (tc._bind_protocol, make("build_tx_payload", execute_tx=3), "orv_sdk.AttrNotCallableError",
     "Error binding impl: execute_tx attr is not callable"),
    (tc._bind_generator, make(), "orv_sdk.BindingError",
     "Error binding: AttributeError: 'Obj' object has no attribute 'next'"),
    (tc._bind_generator, make("next", id=None), "orv_sdk.AttrNotCallableError",
     "Error binding impl: id attr is not callable"),
    # id() texts
    (tc._bind_protocol, make(*PROTOCOL, ident=7), "orv_sdk.SimulatorBuildError", None),
    (tc._bind_protocol, make(*PROTOCOL, ident="0x12"), "orv_sdk.SimulatorBuildError", None),
    (tc._bind_generator, make("next", ident=ADDRESS), "orv_sdk.SimulatorBuildError", None),
    (tc._bind_generator, make("next", ident="a b"), "orv_sdk.SimulatorBuildError", None),
])
def test_binding_refusals(bind, obj, kind, text):
    exc = expect(lambda: bind(obj), kind, text)
    if kind == "orv_sdk.SimulatorBuildError":
        assert str(exc).startswith("Error when building simulator: ")


def test_protocol_ids():
    assert tc._bind_protocol(make(*PROTOCOL, ident=ADDRESS)) == (ADDRESS, False)
    assert tc._bind_protocol(Computed()) == ("computed", False)

    class Name:
        def __str__(self):
            return "named_by_str"

    assert tc._bind_protocol(make(*PROTOCOL, ident=Name())) == ("named_by_str", False)

    class BadStr:
        def __str__(self):
            raise KeyError("no text")

    expect(lambda: tc._bind_protocol(make(*PROTOCOL, ident=BadStr())), "orv_sdk.BindingError",
           "Error binding: KeyError: 'no text'")


def test_id_raising_carries_the_python_traceback():
    class Failing:
        build_tx_payload = execute_tx = method

        def id(self):
            raise ValueError("no id today")

    exc = expect(lambda: tc._bind_protocol(Failing()), "orv_sdk.StackBindingError")
    text = str(exc)
    head, _, trace = text.partition("\n")
    assert head == "Error binding: ValueError: no id today"
    assert trace.startswith("Traceback (most recent call last):\n") and trace.endswith("ValueError: no id today\n")
    assert 'in id\n    raise ValueError("no id today")' in trace
    # The frames are those traceback.format_exception gives for the exception.
    try:
        Failing().id()
    except ValueError as e:
        own = "".join(traceback.format_exception(e))
    assert trace.splitlines()[-2:] == own.splitlines()[-2:]


# ---------------------------------------------------------------------------------------------
# Stored forms


class Counter:
    def __init__(self, ident="counter", start=0):
        self.ident, self.count = ident, start

    def id(self):
        return self.ident

    def next(self, clock, state, metrics):
        return [], None

    build_tx_payload = execute_tx = method


def test_stored_forms_embed_the_dill_bytes():
    text = tc._protocol_binding_json(Counter(ADDRESS, 5))
    stored = json.loads(text)
    assert list(stored) == ["inner", "id", "is_observable"]
    assert stored["id"] == ADDRESS and stored["is_observable"] is False
    assert all(isinstance(b, int) and 0 <= b <= 255 for b in stored["inner"])
    assert vars(dill.loads(bytes(stored["inner"]))) == {"ident": ADDRESS, "count": 5}
    ident, is_address, observable, inner = tc._read_protocol_binding(text)
    assert (ident, is_address, observable) == (ADDRESS, True, False)
    assert type(inner).__name__ == "Counter" and inner.count == 5

    stored = json.loads(tc._generator_binding_json(Counter(start=3)))
    assert list(stored) == ["inner", "id", "is_observable", "is_observable_consumer"]
    ident, observable, consumer, inner = tc._read_generator_binding(json.dumps(stored))
    assert (ident, observable, consumer, inner.count) == ("counter", False, False, 3)


def test_stored_form_reading_rules():
    inner = json.loads(tc._generator_binding_json(Counter()))["inner"]
    read_p, read_g = tc._read_protocol_binding, tc._read_generator_binding

    # Any key order, unknown keys skipped, the sequence form; flags taken as written.
    assert read_g(json.dumps({"is_observable_consumer": True, "id": "g", "comment": {"x": [1]}, "inner": inner,
                              "is_observable": True}))[:3] == ("g", True, True)
    assert read_g(json.dumps([inner, "g", False, True]))[:3] == ("g", False, True)
    assert read_p(json.dumps({"inner": inner, "id": "p", "is_observable": False}))[:3] == ("p", False, False)

    without_consumer = json.dumps({"inner": inner, "id": "g", "is_observable": False})
    assert read_p(without_consumer)[0] == "g"
    for text, message in [
        (without_consumer, "missing field `is_observable_consumer`"),
        (json.dumps({"id": "g", "is_observable": False, "is_observable_consumer": False}), "missing field `inner`"),
        (json.dumps([inner, "g", False]), "invalid length 3, expected struct TxGeneratorBinding with 4 elements"),
        ('{"inner":%s,"id":"g","id":"h","is_observable":false,"is_observable_consumer":false}' % json.dumps(inner),
         "duplicate field `id`"),
        (json.dumps({"inner": [256], "id": "g", "is_observable": False, "is_observable_consumer": False}),
         "invalid value: integer `256`, expected u8"),
        (json.dumps({"inner": inner, "id": 5, "is_observable": False, "is_observable_consumer": False}),
         "invalid type: integer `5`, expected a string"),
        (json.dumps({"inner": inner, "id": ADDRESS, "is_observable": False, "is_observable_consumer": False}),
         "does not match pattern"),
        ("5", "invalid type: integer `5`, expected struct TxGeneratorBinding"),
    ]:
        assert message in str(expect(lambda: read_g(text), "ValueError"))
    expect(lambda: read_p(json.dumps([inner, "p"])), "ValueError",
           "invalid length 2, expected struct ProtocolBinding with 3 elements at line 1 column " +
           str(len(json.dumps([inner, "p"]))))

    # An empty "inner" hands empty bytes to dill.loads, whose failure (with its traceback) is the error.
    exc = expect(lambda: read_p(json.dumps({"inner": [], "id": "p", "is_observable": False})), "ValueError")
    assert "Error binding: EOFError" in str(exc) and "Traceback (most recent call last)" in str(exc)


def test_writing_without_dill_names_the_missing_module():
    result = run_python("""
        import sys
        sys.modules["dill"] = None
        import orv_sdk
        class P:
            def id(self): return "p"
            def build_tx_payload(self, *a): pass
            def execute_tx(self, *a): pass
        try:
            orv_sdk.test_common._protocol_binding_json(P())
        except ValueError as e:
            print(e)
    """)
    assert result.returncode == 0, result.stderr
    assert "ModuleNotFoundError" in result.stdout and "dill" in result.stdout
