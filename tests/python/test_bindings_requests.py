"""TxRequest: construction, attributes, and the conversions to and from the simulator's request."""

import collections.abc
import json

import dill
import pytest
from eth_hash.auto import keccak

import orv_sdk
from orv_sdk import TxRequest
from state_support import expect

tc = orv_sdk.test_common

ADDR = "0x" + "ab" * 20


# ---------------------------------------------------------------------------------------------
# The sender of new_random, computed here independently: xoshiro256++ seeded with the first 32
# bytes of the source (SplitMix64 from 0 when they are all zero), byte i of the address being
# bits 32..39 of the (i+1)-th output, written with the EIP-55 checksum.

M64 = (1 << 64) - 1


def _rotl(x, k):
    return ((x << k) | (x >> (64 - k))) & M64


def _splitmix(state):
    state = (state + 0x9E3779B97F4A7C15) & M64
    z = state
    z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & M64
    z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & M64
    return state, z ^ (z >> 31)


def expected_sender(source):
    seed = source.encode()[:32].ljust(32, b"\0")
    s = [int.from_bytes(seed[i * 8:(i + 1) * 8], "little") for i in range(4)]
    if not any(s):
        st = 0
        for i in range(4):
            st, s[i] = _splitmix(st)
    out = bytearray()
    for _ in range(20):
        result = (_rotl((s[0] + s[3]) & M64, 23) + s[0]) & M64
        t = (s[1] << 17) & M64
        s[2] ^= s[0]
        s[3] ^= s[1]
        s[1] ^= s[2]
        s[0] ^= s[3]
        s[2] ^= t
        s[3] = _rotl(s[3], 45)
        out.append((result >> 32) & 0xFF)
    return checksum(out.hex())


def checksum(hex_digits):
    """EIP-55 letter case of 40 hexadecimal digits (with or without 0x)."""
    lower = hex_digits.lower().removeprefix("0x")
    digest = keccak(lower.encode()).hex()
    return "0x" + "".join(c.upper() if c.isalpha() and int(digest[i], 16) >= 8 else c for i, c in enumerate(lower))


def test_construction_forms():
    plain = TxRequest("pool", "agent.event.swap", ADDR, {"name": "swap", "args": {}})
    assert (plain.protocol, plain.source, plain.sender, plain.order) == ("pool", "agent.event.swap", ADDR, 0.0)
    payload = object()
    ordered = TxRequest.new_with_order(protocol="p", source="s", sender="ab" * 20, order=3, payload=payload)
    assert ordered.order == 3.0 and type(ordered.order) is float
    assert ordered.payload is payload

    for source in ["alice", "", "a" * 40, "é€"]:
        assert TxRequest.new_random("p", source, None).sender == expected_sender(source), source
    # Only the first 32 bytes of the source count; the protocol and payload play no part.
    assert TxRequest.new_random("p", "x" * 32 + "tail", 1).sender == TxRequest.new_random("q", "x" * 32, 2).sender


@pytest.mark.parametrize("call, text", [
    (lambda: TxRequest(1, "s", ADDR, None), "argument 'protocol': 'int' object cannot be converted to 'str'"),
    (lambda: TxRequest("p", b"s", ADDR, None), "argument 'source': 'bytes' object cannot be converted to 'str'"),
    (lambda: TxRequest.new_with_order("p", "s", ADDR, "1", None), "argument 'order': must be real number, not str"),
    (lambda: TxRequest.new_random("p", None, None), "argument 'source': 'NoneType' object cannot be converted to 'str'"),
    (lambda: TxRequest("p", "s", ADDR), "TxRequest.__new__() missing 1 required positional argument: 'payload'"),
])
def test_construction_refusals(call, text):
    expect(call, "TypeError", text)


def test_attributes():
    r = TxRequest("p", "s", ADDR, [1])
    r.protocol, r.source, r.sender, r.order = "q", "t", "cd" * 20, 7
    new_payload = {"k": 1}
    r.payload = new_payload
    assert (r.protocol, r.source, r.sender, r.order) == ("q", "t", "cd" * 20, 7.0)
    assert r.payload is new_payload

    expect(lambda: setattr(r, "protocol", 3), "TypeError", "argument 'protocol': 'int' object cannot be converted to 'str'")
    expect(lambda: setattr(r, "order", "x"), "TypeError")
    assert (r.protocol, r.order) == ("q", 7.0)  # refused writes change nothing
    for name in ["protocol", "source", "sender", "order", "payload"]:
        expect(lambda: delattr(r, name), "AttributeError", "can't delete attribute")


def test_class_description():
    assert TxRequest.__module__ == "orv_sdk"
    assert TxRequest.__doc__ == "mirror of [`simulator::TxRequest`]"
    assert TxRequest.__text_signature__ == "(protocol, source, sender, payload)"
    assert TxRequest.new_with_order.__text_signature__ == "(protocol, source, sender, order, payload)"
    assert TxRequest.new_random.__text_signature__ == "(protocol, source, payload)"
    expect(lambda: type("Sub", (TxRequest,), {}), "TypeError")


# ---------------------------------------------------------------------------------------------
# Conversion to the simulator's request (what the bindings do with a request Python returned)


class Custom:
    def __init__(self, v):
        self.v = v

    def __eq__(self, other):
        return isinstance(other, Custom) and other.v == self.v


@pytest.mark.parametrize("protocol, sender, payload, kind, text", [
    # accepted: payload kinds
    ("pool", ADDR, {"name": "swap", "args": {"x": 1}}, None, "GenericPayload"),
    ("pool", "AB" * 20, [1, 2], None, "PyObject"),
    ("pool_2", ADDR, 5, None, "PyObject"),
    ("0x" + "12" * 20, ADDR, Custom(1), None, "PyObject"),
    # refused
    ("pool", "ab" * 19 + "a", None, "orv_sdk.ParseAddrError", "Parsing error: field `0` parse failed."),
    ("pool", "0x" + "ab" * 20 + "a", None, "orv_sdk.ParseAddrError", "Parsing error: field `0` parse failed."),
    ("0x12", ADDR, None, "orv_sdk.ParseError", None),
    ("my-pool", ADDR, None, "orv_sdk.ParseError", None),
    ("pool", ADDR, {"args": {}}, "orv_sdk.PythonizeError", "Error Pythonize: missing field `name`"),
    ("pool", ADDR, {"name": "swap", "args": {"x": object()}}, "orv_sdk.PythonizeError", None),
])
def test_conversion_for_the_simulator(protocol, sender, payload, kind, text):
    request = TxRequest.new_with_order(protocol, "src", sender, 1.5, payload)
    if kind:
        exc = expect(lambda: tc._request_json(request), kind, text)
        assert str(exc).startswith("Parsing error: " if "Parse" in kind else "Error Pythonize: ")
        return
    stored = json.loads(tc._request_json(request))
    assert list(stored["payload"]) == [text]
    assert stored["sender"] == "0x" + sender.lower().removeprefix("0x")
    assert stored["order"] == 1.5
    if text == "PyObject":
        assert dill.loads(bytes(stored["payload"]["PyObject"])) == payload


class Frozen(collections.abc.Mapping):
    """A read-only mapping that is not a dict."""

    def __init__(self, *pairs):
        self._pairs = list(pairs)

    def __getitem__(self, key):
        for k, v in self._pairs:
            if k == key:
                return v
        raise KeyError(key)

    def __iter__(self):
        return iter(k for k, _ in self._pairs)

    def __len__(self):
        return len(self._pairs)


def stored_payload(payload):
    text = tc._request_json(TxRequest("pool", "src", ADDR, payload))
    return json.loads(text, object_pairs_hook=list)


@pytest.mark.parametrize("payload", [
    {"name": "swap", "args": {"b": 1, "a": 2, "c": {"z": 1, "y": 2}}},
    Frozen(("args", Frozen(("b", 1), ("a", 2), ("c", {"z": 1, "y": 2}))), ("name", "swap"), ("note", object())),
])
def test_mapping_payloads_keep_their_argument_order(payload):
    # A dict or any other Mapping is a generic payload; its arguments stay in the order given
    # (the values inside an argument are JSON values, kept by key).
    [(kind, body)] = dict(stored_payload(payload))["payload"]
    assert kind == "GenericPayload"
    assert body == [("name", "swap"), ("args", [("b", 1), ("a", 2), ("c", [("y", 2), ("z", 1)])])]


NOT_AN_IDENTIFIER = "[0]: does not match pattern /^[a-zA-Z_][a-zA-Z0-9_]*$/\n"


@pytest.mark.parametrize("payload, text", [
    ({1: "x", "name": "swap", "args": {}}, "dict keys must have type str"),
    ({"name": "swap", "args": {"x": {2: 1}}}, "dict keys must have type str"),
    ({"name": "swap", "args": {3: 1}}, "'int' object cannot be converted to 'PyString'"),
    ({"name": 3, "args": {}}, "'int' object cannot be converted to 'PyString'"),
    ({"name": "swap", "args": [1]}, "'list' object cannot be converted to 'Mapping'"),
    ({"name": "1swap", "args": {}}, NOT_AN_IDENTIFIER),
    ({"name": "swap", "args": {"1x": 1}}, NOT_AN_IDENTIFIER),
    ({"name": "swap"}, "missing field `args`"),
    (Frozen(("args", {})), "missing field `name`"),
])
def test_mapping_payloads_refused(payload, text):
    expect(lambda: stored_payload(payload), "orv_sdk.PythonizeError", "Error Pythonize: " + text)


def test_python_payloads_travel_through_the_stored_request():
    request = TxRequest.new_with_order("pool", "src", ADDR, 2.0, Custom([1, {"a": 2}]))
    back = tc._request_from_json(tc._request_json(request))
    assert (back.protocol, back.source, back.order) == ("pool", "src", 2.0)
    assert back.sender == checksum(ADDR)
    assert back.payload == Custom([1, {"a": 2}]) and back.payload is not request.payload
    # A request the simulator built from a generic payload never reaches Python code.
    generic = tc._request_json(TxRequest("pool", "src", ADDR, {"name": "swap", "args": {}}))
    expect(lambda: tc._request_from_json(generic), "orv_sdk.DownCastPayloadError",
           "Can't downcast payload: tx_request.payload come from another protocol ?")


class Duck:
    """Not a TxRequest, but it has the five attributes."""

    def __init__(self, **kw):
        self.__dict__.update(protocol="pool", source="s", sender=ADDR, order=0, payload=None)
        self.__dict__.update(kw)


def test_any_object_with_the_five_attributes_is_read_as_a_request():
    assert json.loads(tc._request_json(Duck(order=4)))["order"] == 4.0
    missing = Duck()
    del missing.order
    exc = expect(lambda: tc._request_json(missing), "AttributeError")
    assert "order" in str(exc)
    exc = expect(lambda: tc._request_json(Duck(protocol=7)), "TypeError", "failed to extract field PyTxRequest.protocol")
    assert "cannot be converted to 'str'" in str(exc.__cause__)
    expect(lambda: tc._request_json(Duck(order="soon")), "TypeError", "failed to extract field PyTxRequest.order")


def test_a_python_payload_that_cannot_be_pickled_fails_the_stored_form():
    class Unpicklable:
        def __reduce__(self):
            raise RuntimeError("no pickling here")

    exc = expect(lambda: tc._request_json(TxRequest("pool", "s", ADDR, Unpicklable())), "ValueError")
    assert "Error binding: RuntimeError: no pickling here\nTraceback" in str(exc)
