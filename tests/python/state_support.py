"""Helpers of the state-class tests."""

import pytest


def raised(fn, *args, **kwargs):
    """The exception that fn(*args, **kwargs) raises (any kind, the library's faults included)."""
    with pytest.raises(BaseException) as info:
        fn(*args, **kwargs)
    return info.value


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
