"""Helpers of the state-class tests."""

import pytest

from gc_support import without_tracebacks


def raised(fn, *args, **kwargs):
    """The exception that fn(*args, **kwargs) raises (any kind, the library's faults included),
    without its tracebacks: their frames lead back to the test's, so a test keeping the exception
    would keep everything it made in a reference cycle (gc_support)."""
    with pytest.raises(BaseException) as info:
        fn(*args, **kwargs)
    exc = info.value
    del info  # its traceback holds this frame, which holds it
    return without_tracebacks(exc)


def kind(exc):
    """'TypeError' for a built-in exception, 'orv_sdk.PyWalletError' for one of the library's."""
    cls = type(exc)
    return cls.__name__ if cls.__module__ == "builtins" else f"{cls.__module__}.{cls.__name__}"


def expect(fn, expected_kind, text=None):
    """Calls fn(), checks the kind of what it raises and, when given, its text; returns it."""
    exc = raised(fn)
    assert kind(exc) == expected_kind, (kind(exc), str(exc))
    if text is not None:
        assert str(exc) == text
    return exc


GUARD_DROPPED = "Guard has been dropped and so the value is no longer available"
