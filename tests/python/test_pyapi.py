"""The binding layer, through the test-only probe module built on it."""
import ctypes
import subprocess
import weakref

import pytest

probe = pytest.importorskip("_orv_pyapi_probe")
Counter = probe.Counter

from gc_support import drop_reports, in_thread  # noqa: E402
from state_support import raised  # noqa: E402
from test_module import run_python  # noqa: E402

# (variant index, class name, display text for payload "P")
VARIANTS = [
    (0, "SetGlobalDefaultError", "Error setting global default subscriber: P"),
    (1, "SimulatorBuilderError", "Error when creating builder: P"),
    (2, "SimulatorBuildError", "Error when building simulator: P"),
    (3, "SimulatorRunError", "Error when running simulator: P"),
    (4, "PythonizeError", "Error Pythonize: P"),
    (5, "FactoryError", "Error factory: P"),
    (6, "FactoryAttrNotCallableError", "Error creating factory impl: P attr is not callable"),
    (7, "BindingError", "Error binding: P"),
    (8, "StackBindingError", "Error binding: P"),
    (9, "AttrNotCallableError", "Error binding impl: P attr is not callable"),
    (10, "GuardDroppedError", "Guard has been dropped and so the value is no longer available"),
    (11, "SimulatorError", "Error running simulator: P"),
    (12, "ParametersError", "Error using parameter: P"),
    (13, "JsonError", "Error json: P"),
    (14, "YamlError", "Error yaml: P"),
    (15, "RmpSerError", "Error encoding RMP: P"),
    (16, "RmpDeError", "Error decoding RMP: P"),
    (17, "DownCastPayloadError", "Can't downcast payload: tx_request.payload come from another protocol ?"),
    (18, "DownCastProtocolError", "Can't downcast protocol: protocol is not a python protocol ?"),
    (19, "MutexLockFailedError", "Mutex lock failed"),
    (20, "MicroLanguageError", "Error MicroLanguage: P"),
    (21, "ParseError", "Parsing error: P"),
    (22, "ParseAddrError", "Parsing error: P"),
    (23, "GardeError", "Validation error: P"),
    (24, "ValidationError", "Validation error: P"),
    (25, "InvalidTimeStampError", "Invalid timestamp: P"),
    (26, "PyWalletError", "wallet: P"),
    (27, "DecimalConversionError", "conversion error: P"),
    (28, "LedraDataProviderError", "LedraDataProvider error: P"),
]


# --- the 29 exception classes -------------------------------------------------------------

def test_each_variant_raises_its_own_class_with_its_text():
    classes = []
    for index, name, text in VARIANTS:
        exc = raised(probe.raise_error, index, "P")
        cls = type(exc)
        assert cls.__name__ == name
        assert cls.__qualname__ == name
        assert cls.__module__ == "orv_sdk"
        assert cls.__bases__ == (Exception,)
        assert cls.__doc__ is None
        assert exc.args == (text,)
        assert str(exc) == text
        # The same variant raises the identical class again.
        assert type(raised(probe.raise_error, index, "Q")) is cls
        classes.append(cls)
    assert len(set(classes)) == 29
    for a in classes:
        for b in classes:
            assert a is b or not issubclass(a, b)


@pytest.mark.parametrize(
    "name, cls, text",
    [
        ("chain0", "SimulatorBuildError", "Error when building simulator: build failed"),
        ("chain2", "SimulatorBuildError", "Error when building simulator: top: middle: root"),
        ("timestamp", "InvalidTimeStampError", "Invalid timestamp: -5"),
        ("key_not_found", "PyWalletError", "wallet: Key not found map: `USDC`"),
        (
            "decimal",
            "PyWalletError",
            "wallet: failed to convert decimal value: `1e99 to decimal` due to `overflow`",
        ),
        ("uninitialized", "PyWalletError", "wallet: Uninitialized Wallet constructor without set_state"),
        ("validation", "ValidationError", "Validation error: common.tokens: empty\nbad\n"),
        ("u128", "DecimalConversionError", "conversion error: Cannot convert negative value to u128"),
        ("guard", "GuardDroppedError", "Guard has been dropped and so the value is no longer available"),
        # An address parse error is its own variant, though it shares the prefix of ParseError.
        (
            "addr",
            "ParseAddrError",
            "Parsing error: The address 0x12 should be a valid crypto address (^0x[0-9a-fA-F]{40}$)",
        ),
        ("report_parse", "ParseError", "Parsing error: pair[0]: empty\nbad\n"),
        ("python", "BindingError", "Error binding: ValueError: inner text"),
        (
            "python_none",
            "BindingError",
            "Error binding: SystemError: attempted to fetch exception but none was set",
        ),
        ("stack", "StackBindingError", "Error binding: KeyError: 'k'\nTraceback...\n"),
    ],
)
def test_payload_texts(name, cls, text):
    exc = raised(probe.raise_built, name)
    assert type(exc).__name__ == cls
    assert str(exc) == text


class _Outer:
    class InnerError(Exception):
        pass


class _BadStr(Exception):
    def __str__(self):
        raise RuntimeError("no text")


@pytest.mark.parametrize(
    "exc, text",
    [
        # The type's qualified name, not only its name.
        (_Outer.InnerError("x"), "Error binding: _Outer.InnerError: x"),
        (_BadStr("x"), "Error binding: _BadStr: <exception str() failed>"),
        # str() worked: a lone surrogate is shown as replacement characters, not as a failure.
        (ValueError("a\udc80b"), "Error binding: ValueError: a\ufffd\ufffd\ufffdb"),
    ],
)
def test_captured_python_exception_text(exc, text):
    got = raised(probe.wrap_exception, exc)
    assert type(got).__name__ == "BindingError"
    assert str(got) == text


def test_internal_fault_derives_from_base_exception_only():
    exc = raised(probe.fault, "boom")
    assert not isinstance(exc, Exception)
    assert isinstance(exc, BaseException)
    assert str(exc) == "boom"
    assert type(raised(probe.fault, "again")) is type(exc)


# --- class machinery ------------------------------------------------------------------------

def test_class_doc_signature_and_names():
    assert Counter.__name__ == "Counter"
    assert Counter.__qualname__ == "Counter"
    assert Counter.__module__ == "orv_sdk"
    assert Counter.__doc__ == "mirror of a counter"
    assert Counter.__text_signature__ == "(start=0)"


def test_class_without_module_doc_or_constructor():
    sealed = probe.sealed_type()
    assert sealed.__module__ == "builtins"
    assert sealed.__doc__ is None
    assert sealed.__text_signature__ is None
    assert sealed is probe.sealed_type()
    assert str(raised(sealed)) == "No constructor defined for Sealed"
    assert isinstance(raised(sealed), TypeError)

    class Derived(sealed):
        pass

    assert str(raised(Derived)) == "No constructor defined for Derived"


def test_method_signatures_and_docs():
    assert Counter.add.__text_signature__ == "($self, amount, times=1)"
    assert Counter.add.__doc__ == "Add amount, times times"
    assert Counter.get.__text_signature__ == "($self)"
    assert Counter.get.__doc__ is None
    assert Counter.zero.__text_signature__ == "()"
    assert Counter.zero.__doc__ == "A counter at zero"
    assert Counter.zero().value == 0


def test_properties():
    assert Counter.value.__doc__ == "the current value"
    assert Counter.label.__doc__ == ""
    c = Counter(3)
    c.value = 7
    assert c.value == 7 and c.get() == 7
    assert isinstance(raised(setattr, c, "label", "x"), AttributeError)
    exc = raised(delattr, c, "value")
    assert isinstance(exc, AttributeError) and str(exc) == "can't delete attribute"


def test_instances_have_no_dict_and_no_weakref():
    c = Counter()
    assert isinstance(raised(setattr, c, "other", 1), AttributeError)
    assert isinstance(raised(weakref.ref, c), TypeError)


def test_subclassing_only_where_allowed():
    with pytest.raises(TypeError):
        type("Sub", (Counter,), {})
    sub = type("Sub", (probe.sealed_type(),), {})
    assert "__dict__" in dir(sub) or hasattr(sub, "__dict__")


def test_item_access_also_answers_the_sequence_item_protocol():
    c = Counter(2)
    assert c[3] == 6
    c[0] = 5
    assert c.get() == 5
    api = ctypes.pythonapi
    api.PySequence_Check.argtypes = [ctypes.py_object]
    api.PySequence_Check.restype = ctypes.c_int
    api.PySequence_GetItem.argtypes = [ctypes.py_object, ctypes.c_ssize_t]
    api.PySequence_GetItem.restype = ctypes.py_object
    api.PySequence_SetItem.argtypes = [ctypes.py_object, ctypes.c_ssize_t, ctypes.py_object]
    api.PySequence_SetItem.restype = ctypes.c_int
    assert api.PySequence_Check(c) == 1
    assert api.PySequence_GetItem(c, 4) == 20
    assert api.PySequence_SetItem(c, 1, 9) == 0
    assert c.get() == 9
    # A class without item access stays outside the protocol.
    assert api.PySequence_Check(probe.make_local(1)) == 0


def test_thread_bound_instance_used_from_another_thread_is_a_fault():
    local = probe.make_local(7)
    for use in (local.get, lambda: local.set(1)):
        exc = in_thread(use)["error"]
        assert isinstance(exc, BaseException) and not isinstance(exc, Exception)
        assert str(exc) == "probe::local::Local is unsendable, but sent to another thread"
    # Nothing changed, and the creating thread still uses it.
    assert local.get() == 7
    local.set(8)
    assert local.get() == 8


def test_thread_bound_instance_dropped_on_another_thread_is_reported_and_leaked():
    with drop_reports() as seen:
        holder = [probe.make_local(1)]
        assert in_thread(holder.clear) == {"value": None}
        # Dropped on its own thread: nothing to report.
        holder = [probe.make_local(2)]
        holder.clear()
    assert seen == [
        (RuntimeError, "probe::local::Local is unsendable, but is being dropped on another thread")
    ]


# The system hands a thread started after another has ended the ended one's identifier: a value
# made on the ended thread is still foreign to the new one, for its use and its drop alike.
def test_a_thread_bound_instance_stays_foreign_to_threads_started_after_its_own_ended():
    with drop_reports() as seen:
        holder = [in_thread(lambda: probe.make_local(3))["value"]]
        exc = in_thread(holder[0].get)["error"]
        assert str(exc) == "probe::local::Local is unsendable, but sent to another thread"
        assert in_thread(holder.clear) == {"value": None}
    assert seen == [
        (RuntimeError, "probe::local::Local is unsendable, but is being dropped on another thread")
    ]


def test_type_creation_failure_on_import_path():
    exc = raised(probe.broken_try)
    assert type(exc) is RuntimeError
    assert str(exc) == "An error occurred while initializing class Broken"
    assert exc.__cause__ is not None


def test_type_creation_failure_after_import_is_a_fault():
    result = run_python(
        """
        import _orv_pyapi_probe as p
        try:
            p.broken_use()
        except Exception:
            print("caught as Exception")
        except BaseException as exc:
            print(type(exc).__name__, exc)
        """
    )
    assert result.returncode == 0, result.stderr
    assert result.stdout == "PanicException failed to create type object for Broken\n"
    assert "An error occurred while initializing class Broken" in result.stderr


# --- arguments ------------------------------------------------------------------------------

@pytest.mark.parametrize(
    "call, text",
    [
        (lambda c: c.add(), "Counter.add() missing 1 required positional argument: 'amount'"),
        (lambda c: c.add(1, 2, 3), "Counter.add() takes from 1 to 2 positional arguments but 3 were given"),
        (lambda c: c.add(1, amount=2), "Counter.add() got multiple values for argument 'amount'"),
        (lambda c: c.add(1, x=2), "Counter.add() got an unexpected keyword argument 'x'"),
        (lambda c: probe.raise_error(), "raise_error() missing 2 required positional arguments: 'kind' and 'payload'"),
        (lambda c: probe.kwarg(), "kwarg() missing 3 required positional arguments: 'kwargs', 'keyword', and 'kind'"),
        (lambda c: probe.raise_built("a", "b"), "raise_built() takes 1 positional arguments but 2 were given"),
    ],
)
def test_argument_errors(call, text):
    exc = raised(call, Counter())
    assert type(exc) is TypeError
    assert str(exc) == text


def test_named_argument_conversion_error_keeps_the_cause():
    exc = raised(Counter().add, "a")
    assert type(exc) is TypeError
    assert str(exc).startswith("argument 'amount': ")
    assert isinstance(exc.__cause__, TypeError)
    assert str(exc) == "argument 'amount': " + str(exc.__cause__)


def test_instance_extraction():
    c = Counter(4)
    assert probe.take_counter(c) == 4
    assert probe.take_counter(counter=c) == 4
    assert probe.take_counter(c, copy=True) == 4
    exc = raised(probe.take_counter, 1)
    assert str(exc) == "argument 'counter': 'int' object cannot be converted to 'Counter'"
    assert str(exc.__cause__) == "'int' object cannot be converted to 'Counter'"
    # The copy form adds no argument name.
    assert str(raised(probe.take_counter, [], copy=True)) == "'list' object cannot be converted to 'Counter'"


def test_borrow_guard():
    c = Counter(1)
    # Shared access inside shared access is fine; exclusive access is refused.
    assert c.with_shared(lambda s: s.get()) == 1
    assert c.with_shared(lambda s: probe.take_counter(s)) == 1
    exc = raised(c.with_shared, lambda s: s.add(1))
    assert type(exc) is RuntimeError and str(exc) == "Already borrowed"
    # Inside exclusive access, any access is refused.
    exc = raised(c.with_exclusive, lambda s: s.get())
    assert type(exc) is RuntimeError and str(exc) == "Already mutably borrowed"
    exc = raised(c.with_exclusive, lambda s: s.add(1))
    assert str(exc) == "Already borrowed"
    exc = raised(c.with_exclusive, lambda s: probe.take_counter(s))
    assert str(exc) == "Already mutably borrowed"
    # The borrows were given back.
    assert c.add(1) == 2


@pytest.mark.parametrize(
    "kwargs, keyword, kind, expected",
    [
        ({"name": "x"}, "name", "text", "x"),
        ({"decimals": 255}, "decimals", "u8", 255),
        ({"tick": -887272}, "tick", "i32", -887272),
        ({"fee": 3}, "fee", "f64", 3.0),
        ({"liquidity": 2**200}, "liquidity", "big", str(2**200)),
        # Decimals: an int of 64 bits exactly, else its str() text, plain then scientific.
        ({"h": -7}, "h", "decimal", "-7"),
        ({"h": 10**20}, "h", "decimal", "100000000000000000000"),
        ({"h": "1.50"}, "h", "decimal", "1.50"),
        ({"h": "1.5e-2"}, "h", "decimal", "0.015"),
        ({"h": 2.5}, "h", "decimal", "2.5"),
        ({"token": "USDC"}, "token", "token", "USDC"),
        ({"agent_name": "alice_1"}, "agent_name", "ident", "alice_1"),
    ],
)
def test_required_kwarg_values(kwargs, keyword, kind, expected):
    assert probe.kwarg(kwargs, keyword, kind) == expected


@pytest.mark.parametrize(
    "kwargs, keyword, kind, error, text",
    [
        ({"name": "a"}, "decimals", "u8", TypeError, "Missing required argument: decimals"),
        # A constructor called without keywords has no keyword dictionary at all.
        (None, "name", "text", TypeError, "Missing required argument: name"),
        ({"decimals": 256}, "decimals", "u8", OverflowError, None),
        ({"decimals": -1}, "decimals", "u8", OverflowError, None),
        ({"tick": 2**31}, "tick", "i32", OverflowError, None),
        ({"liquidity": -1}, "liquidity", "big", OverflowError, None),
        ({"name": 1}, "name", "text", TypeError, "'int' object cannot be converted to 'str'"),
        ({"fee": "x"}, "fee", "f64", TypeError, None),
        ({"h": "abc"}, "h", "decimal", ValueError, None),
    ],
)
def test_required_kwarg_errors(kwargs, keyword, kind, error, text):
    exc = raised(probe.kwarg, kwargs, keyword, kind)
    assert type(exc) is error
    if text is not None:
        assert str(exc) == text


@pytest.mark.parametrize(
    "value, kind, expected",
    [
        ({"a": 1, "b": "1e+20", "c": 0.1}, "map_decimal", [("a", "1"), ("b", "100000000000000000000"), ("c", "0.1")]),
        ({}, "map_decimal", []),
        ({"a": None, "b": [1]}, "map_object", {"a": None, "b": [1]}),
        ([Counter(1), Counter(2)], "list_counter", [1, 2]),
        ((Counter(3),), "list_counter", [3]),
        ([], "list_counter", []),
        # Errors: (exception type, message).
        ([("a", 1)], "map_decimal", (TypeError, "'list' object cannot be converted to 'dict'")),
        ({1: 2}, "map_decimal", (TypeError, "'int' object cannot be converted to 'str'")),
        ({"a": "x"}, "map_decimal", (ValueError, None)),
        # A str is refused as a list, never split into its characters.
        ("ab", "list_counter", (TypeError, "Can't extract `str` to `Vec`")),
        (5, "list_counter", (TypeError, "'int' object cannot be converted to 'Sequence'")),
        ({"a": 1}, "list_counter", (TypeError, "'dict' object cannot be converted to 'Sequence'")),
        ([Counter(1), 2], "list_counter", (TypeError, "'int' object cannot be converted to 'Counter'")),
    ],
)
def test_map_and_list_values(value, kind, expected):
    if isinstance(expected, tuple):
        error, text = expected
        exc = raised(probe.kwarg, {"k": value}, "k", kind)
        assert type(exc) is error
        if text is not None:
            assert str(exc) == text
    else:
        got = probe.kwarg({"k": value}, "k", kind)
        assert got == expected
        if kind == "map_object":
            # The given objects themselves are kept, not copies.
            assert got["b"] is value["b"]



@pytest.mark.parametrize(
    "kind, text, message",
    [
        ("token", "ETH/USDC", "wallet: TokenSymbol conversion error: ETH/USDC"),
        ("token", "", "wallet: TokenSymbol conversion error: "),
        ("ident", "1abc", "wallet: Identifier conversion error: 1abc"),
    ],
)
def test_refused_token_and_identifier_texts_are_wallet_errors(kind, text, message):
    exc = raised(probe.kwarg, {"k": text}, "k", kind)
    assert type(exc).__name__ == "PyWalletError"
    assert str(exc) == message
