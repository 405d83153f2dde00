import re

from test_module import run_python

ACTIVATE_TWICE = """
import orv_sdk
assert orv_sdk.activate_log() is None
try:
    orv_sdk.activate_log()
except Exception as exc:
    err = exc
else:
    raise AssertionError("second activate_log() did not raise")
cls = type(err)
print(cls.__module__, cls.__name__, cls.__bases__ == (Exception,), cls.__doc__)
print(repr(err.args))
print(str(err))
assert not hasattr(orv_sdk, "SetGlobalDefaultError")
# The same variant raises the identical class again.
try:
    orv_sdk.activate_log()
except Exception as exc:
    assert type(exc) is cls
print("done")
"""

SET_GLOBAL_DEFAULT_TEXT = (
    "Error setting global default subscriber: a global default trace dispatcher has already been set"
)


def test_second_activation_raises_set_global_default_error():
    result = run_python(ACTIVATE_TWICE)
    assert result.returncode == 0, result.stderr
    lines = result.stdout.splitlines()
    assert lines == [
        "orv_sdk SetGlobalDefaultError True None",
        repr((SET_GLOBAL_DEFAULT_TEXT,)),
        SET_GLOBAL_DEFAULT_TEXT,
        "done",
    ]


def test_activation_without_native_log_prints_nothing():
    result = run_python("import orv_sdk; orv_sdk.activate_log()")
    assert result.returncode == 0, result.stderr
    assert result.stdout == ""
    assert result.stderr == ""


LINE = re.compile(
    r"^(\x1b\[2m)?\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z(\x1b\[0m)? "
)


def test_info_directive_prints_the_activation_event_after_import():
    result = run_python("import orv_sdk; orv_sdk.activate_log()", NATIVE_LOG="info", NO_COLOR="1")
    assert result.returncode == 0, result.stderr
    lines = result.stdout.splitlines()
    # The start-up event came before activation and is not shown.
    assert len(lines) == 1
    assert LINE.match(lines[0])
    assert lines[0].endswith("  INFO orv_sdk::orv_sdk: Log enabled with level: info")


def test_start_up_event_before_activation_is_discarded():
    result = run_python("import orv_sdk; orv_sdk.activate_log()", NATIVE_LOG="trace", NO_COLOR="1")
    assert result.returncode == 0, result.stderr
    assert "Init orv_sdk module" not in result.stdout
    assert result.stdout.endswith("  INFO orv_sdk::orv_sdk: Log enabled with level: trace\n")
    assert len(result.stdout.splitlines()) == 1


def test_level_hint_is_the_most_verbose_directive():
    result = run_python(
        "import orv_sdk; orv_sdk.activate_log()",
        NATIVE_LOG="simulator=trace,orv_sdk=info",
        NO_COLOR="1",
    )
    assert result.stdout.endswith("orv_sdk::orv_sdk: Log enabled with level: trace\n")


def test_more_specific_target_wins():
    result = run_python(
        "import orv_sdk; orv_sdk.activate_log()",
        NATIVE_LOG="info,orv_sdk::orv_sdk=warn",
        NO_COLOR="1",
    )
    assert result.returncode == 0, result.stderr
    assert result.stdout == ""


def test_bad_directive_is_skipped_with_a_warning():
    result = run_python(
        "import orv_sdk; orv_sdk.activate_log()", NATIVE_LOG="orv_sdk=loud,info", NO_COLOR="1"
    )
    assert result.returncode == 0
    assert "orv_sdk=loud" in result.stderr
    assert result.stdout.endswith("Log enabled with level: info\n")


def test_no_color():
    # A value that is not valid Unicode counts as unset.
    cases = ((None, True), ("", True), (b"\xff", True), ("1", False), ("false", False))
    for no_color, coloured in cases:
        env = {"NATIVE_LOG": "info"}
        if no_color is not None:
            env["NO_COLOR"] = no_color
        result = run_python("import orv_sdk; orv_sdk.activate_log()", **env)
        assert result.returncode == 0, result.stderr
        assert ("\x1b[" in result.stdout) == coloured, (no_color, result.stdout)
        assert "Log enabled with level: info" in result.stdout


def test_off_silences_everything():
    result = run_python(
        "import orv_sdk; orv_sdk.activate_log()", NATIVE_LOG="off", NO_COLOR="1"
    )
    assert result.returncode == 0, result.stderr
    assert result.stdout == ""
