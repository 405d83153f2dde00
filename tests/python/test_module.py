import os
import re
import subprocess
import sys
import textwrap

import orv_sdk

# Where the module was imported from, so that subprocesses import the same build.
MODULE_DIR = os.path.dirname(os.path.abspath(orv_sdk.__file__))

MODULE_FUNCTIONS = ["version", "full_version", "activate_log"]
SUBMODULES = ["implementations", "ledra", "test_common"]


def run_python(code, **env):
    """Runs code in a fresh interpreter (process-wide state such as the log subscriber)."""
    full_env = {k: v for k, v in os.environ.items() if k not in ("NATIVE_LOG", "NO_COLOR")}
    full_env["PYTHONPATH"] = MODULE_DIR
    full_env.update(env)
    return subprocess.run(
        [sys.executable, "-c", textwrap.dedent(code)],
        env=full_env, capture_output=True, text=True, timeout=60,
    )


def test_module_identity_and_doc():
    assert orv_sdk.__name__ == "orv_sdk"
    assert orv_sdk.__doc__ == (
        "This module is the python Binding API.\nIt's expose every public item available for python."
    )


def test_all_lists_submodules_then_functions_in_order():
    # Module-level classes come first as their areas add them; submodules and functions close
    # the list in this order.
    assert orv_sdk.__all__[-6:] == SUBMODULES + MODULE_FUNCTIONS
    assert len(orv_sdk.__all__) == len(set(orv_sdk.__all__))
    for name in orv_sdk.__all__:
        assert hasattr(orv_sdk, name), name


def test_submodules_are_attributes_with_empty_docs():
    for name in SUBMODULES:
        sub = getattr(orv_sdk, name)
        assert sub.__name__ == name
        assert sub.__doc__ == ""
        # __all__ appears with the first name a submodule gets.
        assert isinstance(getattr(sub, "__all__", []), list)
        # Attributes of orv_sdk only, not entries of the table of loaded modules.
        assert name not in sys.modules
    assert "full_version" in orv_sdk.ledra.__all__


def test_version():
    assert orv_sdk.version() == "0.6.8"
    assert orv_sdk.version.__doc__ == "Return the version of the library"
    assert orv_sdk.version.__text_signature__ == "()"
    assert orv_sdk.version.__module__ == "orv_sdk"


def test_function_docs_and_signatures():
    assert orv_sdk.full_version.__doc__ == (
        "Full version and build info\n\nReturn all build details about the library."
    )
    assert orv_sdk.full_version.__text_signature__ == "()"
    assert orv_sdk.activate_log.__doc__ is None
    assert orv_sdk.activate_log.__text_signature__ == "()"
    assert orv_sdk.ledra.full_version.__doc__ is None
    assert orv_sdk.ledra.full_version.__module__ == "ledra"


def test_functions_take_no_argument():
    for fn in (orv_sdk.version, orv_sdk.full_version, orv_sdk.activate_log, orv_sdk.ledra.full_version):
        try:
            fn(1)
        except TypeError:
            pass
        else:
            raise AssertionError(f"{fn.__name__} accepted an argument")


LABELS = [
    "Package semver:     ",
    "Build timestamp:    ",
    "Commit timestamp:   ",
    "Commit branch:      ",
    "Commit SHA:         ",
    "Commit description: ",
    "nativec version:    ",
    "Target:             ",
    "Profile:            ",
    "Features:           ",
]
RFC3339_NANOS = r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{9}Z"


def check_report(report, features):
    lines = report.split("\n")
    assert len(lines) == 11
    assert not report.endswith("\n")
    assert lines[0] == "-" * 61
    for label, line in zip(LABELS, lines[1:]):
        assert len(label) == 20
        assert line.startswith(label), line
    values = [line[20:] for line in lines[1:]]
    semver, build_ts, commit_ts, branch, sha, describe, compiler, target, profile, feats = values
    channel = "release" if describe == "simulator-v0.6.8" else "development"
    assert semver == f"v0.6.8 [{channel}]"
    assert re.fullmatch(RFC3339_NANOS, build_ts)
    # Commit data may be missing only when the tree was built outside a checkout.
    if sha:
        assert re.fullmatch(RFC3339_NANOS, commit_ts)
        assert re.fullmatch(r"[0-9a-f]{40}", sha)
        assert branch
    assert re.fullmatch(r"\S+ \[stable\]", compiler)
    assert target
    assert profile in ("release", "debug", "relwithdebinfo", "minsizerel", "unknown")
    assert feats == features
    return values


def test_full_version_report_format():
    check_report(orv_sdk.full_version(), "default,evm")


def test_ledra_full_version_report_format():
    values = check_report(orv_sdk.ledra.full_version(), "default")
    # The release tag of the market-data library has no prefix.
    channel = "release" if values[5] == "v0.6.8" else "development"
    assert values[0] == f"v0.6.8 [{channel}]"


def test_full_version_is_fixed_at_build_time():
    assert orv_sdk.full_version() == orv_sdk.full_version()


def test_module_is_made_once_per_process():
    result = run_python(
        """
        import sys, orv_sdk
        first = orv_sdk
        del sys.modules["orv_sdk"]
        import orv_sdk
        assert orv_sdk is first
        assert orv_sdk.ledra is first.ledra
        print("ok")
        """
    )
    assert result.returncode == 0, result.stderr
    assert result.stdout == "ok\n"


def test_exception_classes_are_not_module_attributes():
    for name in ("SetGlobalDefaultError", "SimulatorError", "ParseError", "PyWalletError"):
        assert not hasattr(orv_sdk, name)
