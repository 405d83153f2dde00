"""Helpers that keep a test's outcome apart from when, and on which thread, garbage is collected.

A collection runs once enough objects were made since the last one, on the thread that makes the
last of them (a thread a test starts, pytest-xdist's own), so when and where it runs depends on
every test run before. What it drops may report on its way out: a thread-bound value dropped on a
thread not its own goes to the unraisable-exception hook, an unclosed file warns. Hence two rules:

- A test leaves no reference cycle holding such a value. An exception kept past the call that
  raised it is the usual cycle: its traceback's frames lead back through their callers to the
  frame that keeps it. `in_thread` and `without_tracebacks` hand exceptions over without them.
- A test that counts reports or warnings counts only those of its own code: `drop_reports` and
  `recorded_warnings` collect the garbage left before them on the way in, and hold the automatic
  collection off while they count (`collection_held`).
"""

import contextlib
import gc
import sys
import threading
import warnings


def without_tracebacks(exc):
    """`exc`, its tracebacks and those of its causes and contexts taken away."""
    seen = set()
    pending = [exc]
    while pending:
        e = pending.pop()
        if e is None or id(e) in seen:
            continue
        seen.add(id(e))
        e.__traceback__ = None
        pending += [e.__cause__, e.__context__]
    return exc


def in_thread(fn):
    """What fn() gives on a new thread: {"value": ...} or {"error": exception}, the exception
    without its traceback (its frames hold `fn` and the result, so it would hold itself)."""
    out = {}

    def run():
        try:
            out["value"] = fn()
        except BaseException as exc:  # noqa: BLE001 - the library's faults derive from BaseException
            out["error"] = without_tracebacks(exc)

    t = threading.Thread(target=run)
    t.start()
    t.join()
    return out


@contextlib.contextmanager
def collection_held():
    """A block in which garbage is collected only when asked (gc.collect()), after all that was
    left before it is: nothing is dropped in it but by the block's own code."""
    gc.collect()
    enabled = gc.isenabled()
    gc.disable()
    try:
        yield
    finally:
        if enabled:
            gc.enable()


@contextlib.contextmanager
def drop_reports():
    """The reports of thread-bound values dropped on a thread not their own that the block makes,
    as (exception class, text), in order. A report names no value, so the block runs with the
    collection held: every report then comes from a value the block itself lets go."""
    seen = []
    with collection_held():
        hook = sys.unraisablehook
        # Only the class and text are kept: the report's traceback holds the dropping frame.
        sys.unraisablehook = lambda report: seen.append((report.exc_type, str(report.exc_value)))
        try:
            yield seen
        finally:
            sys.unraisablehook = hook


@contextlib.contextmanager
def recorded_warnings():
    """Every warning the block gives, recorded (catch_warnings(record=True), none filtered out),
    with the collection held: none comes from another test's garbage dropped in the meantime."""
    with collection_held(), warnings.catch_warnings(record=True) as seen:
        warnings.simplefilter("always")
        yield seen
