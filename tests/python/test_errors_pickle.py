"""The module's exceptions across processes: each pickles and unpickles to the class the module
raises for its kind (in the unpickling process too, where that class may not have been made
yet), with its args and its attributes (its __notes__, say), so that an error a task of a process
pool raises reaches the pool's parent as it was raised, whether the pool forks or spawns its
processes. The classes stay off the module: pickle finds them through the module's private
function _restore_error."""

import copy
import json
import os
import pickle
import subprocess
import sys

import dill
import pytest

import orv_sdk
from gc_support import in_thread
from orv_sdk import SimulatorBuilder, TokenMetadata, Wallet
from provider_support import MODULE_DIR, graphql_service, settings
from state_support import raised

BAD_YAML = "version: [1.0.0\ncommon: {"


def fault():
    """The library's fault (derived from BaseException): a holdings view read on a thread other
    than its own."""
    view = Wallet(holdings={"A": 1}, tokens_metadata={"A": TokenMetadata("A", "A", 0)}, erc721_tokens=[],
                  agent_name="alice").holdings
    return in_thread(lambda: view["A"])["error"]


# Errors the module raises, by the class it raises them as. A provider's error is raised in a
# process of its own below (the market-data source is made once per process).
RAISED = {
    "YamlError": lambda: raised(SimulatorBuilder.from_yaml, BAD_YAML),
    "JsonError": lambda: raised(SimulatorBuilder.from_json, "{"),
    "PyWalletError": lambda: raised(lambda: Wallet(**{}).agent_name),
    "PanicException": fault,
}

# What copies an exception the way a process pool or a cluster engine does.
COPIES = {f"pickle protocol {p}": (lambda e, p=p: pickle.loads(pickle.dumps(e, protocol=p)))
          for p in range(pickle.HIGHEST_PROTOCOL + 1)}
COPIES.update({"dill": lambda e: dill.loads(dill.dumps(e)), "copy": copy.copy, "deepcopy": copy.deepcopy})


@pytest.mark.parametrize("name", RAISED)
def test_an_error_comes_back_as_it_was_raised(name):
    exc = RAISED[name]()
    cls = type(exc)
    assert (cls.__module__, cls.__name__) == ("orv_sdk", name)
    for how, copied in COPIES.items():
        back = copied(exc)
        assert type(back) is cls, how
        assert back.args == exc.args and str(back) == str(exc), how
        assert not hasattr(back, "__notes__"), how
    exc.add_note("seen by a task")
    exc.attempt = 3
    for how, copied in COPIES.items():
        back = copied(exc)
        assert type(back) is cls and back.args == exc.args, how
        assert (back.__notes__, back.attempt) == (["seen by a task"], 3), how
    # The module raises the very class of what came back, and keeps its classes off the module.
    assert type(RAISED[name]()) is cls
    assert not hasattr(orv_sdk, name)
    assert not {"__reduce__", "__reduce_ex__", "__getstate__"} & set(vars(cls))


def test_the_restoring_function_is_private_and_refuses_what_it_does_not_know():
    assert "_restore_error" not in orv_sdk.__all__
    restore = orv_sdk._restore_error
    assert (restore.__module__, restore.__name__, restore.__text_signature__) == (
        "orv_sdk", "_restore_error", "(class_name, args)")
    yaml_error = type(RAISED["YamlError"]())
    made = restore("YamlError", ("Error yaml: x",))
    assert type(made) is yaml_error and made.args == ("Error yaml: x",)
    for args, kind, text in [
        (("NoSuchError", ()), ValueError, "orv_sdk has no exception class named 'NoSuchError'"),
        (("Exception", ("x",)), ValueError, "orv_sdk has no exception class named 'Exception'"),
        (("orv_sdk.YamlError", ()), ValueError, "orv_sdk has no exception class named 'orv_sdk.YamlError'"),
        ((5, ()), TypeError, "argument 'class_name': 'int' object cannot be converted to 'str'"),
        (("YamlError", ["x"]), TypeError, "argument 'args': 'list' object cannot be converted to 'PyTuple'"),
        (("YamlError",), TypeError, "_restore_error() missing 1 required positional argument: 'args'"),
    ]:
        exc = raised(restore, *args)
        assert (type(exc), str(exc)) == (kind, text), args


# A pool's tasks raise a configuration error and a provider error (a query that the test service
# answers with status 500); the parent takes what they raised before it raises either itself, so
# it makes the classes when it unpickles them. The script is a file, which spawned processes
# import as their main module.
POOL_SCRIPT = r'''
import json, multiprocessing, pickle, sys, warnings
from concurrent.futures import ProcessPoolExecutor
sys.path.insert(0, sys.argv[1])
import orv_sdk
from orv_sdk import ledra

FAILING = {
    "configuration": lambda: orv_sdk.SimulatorBuilder.from_yaml("version: [1.0.0\ncommon: {"),
    "provider": lambda: ledra.LedraDataProvider().token_info("Ethereum", "USDC"),
}

def raised(name):
    try:
        FAILING[name]()
    except Exception as e:
        return e

def task(name):
    e = raised(name)
    e.add_note("raised by a task")
    raise e

if __name__ == "__main__":
    warnings.filterwarnings("ignore", message=r".*use of fork\(\) may lead to deadlocks", category=DeprecationWarning)
    with ProcessPoolExecutor(2, mp_context=multiprocessing.get_context(sys.argv[2])) as pool:
        futures = {name: pool.submit(task, name) for name in FAILING}
        got = {name: f.exception(timeout=120) for name, f in futures.items()}
    out = {}
    for name, e in got.items():
        own = raised(name)
        back = pickle.loads(pickle.dumps(own))
        out[name] = {"class": [type(e).__module__, type(e).__name__], "same class": type(e) is type(own),
                     "args": list(e.args), "own args": list(own.args), "notes": e.__notes__,
                     "round trip": [type(back) is type(own), back.args == own.args]}
    print(json.dumps(out))
'''


@pytest.mark.parametrize("method", ["fork", "spawn"])
def test_a_pool_task_error_reaches_the_parent_as_it_was_raised(tmp_path, method):
    script = tmp_path / "pool.py"
    script.write_text(POOL_SCRIPT)
    env = {k: v for k, v in os.environ.items() if not k.startswith("LEDRA_")}
    with graphql_service() as url:
        env["LEDRA_CONFIG"] = str(settings(tmp_path / "settings.toml", url=url + "/status/500"))
        done = subprocess.run([sys.executable, str(script), MODULE_DIR, method], env=env, capture_output=True,
                              text=True, timeout=240)
    assert done.returncode == 0, done.stderr[-4000:]
    out = json.loads(done.stdout.splitlines()[-1])
    for name, cls, start in [("configuration", "YamlError", "Error yaml: "),
                             ("provider", "LedraDataProviderError", "LedraDataProvider error: ")]:
        got = out[name]
        assert got["class"] == ["orv_sdk", cls] and got["same class"], got
        assert got["args"] == got["own args"] and len(got["args"]) == 1 and got["args"][0].startswith(start), got
        assert got["notes"] == ["raised by a task"]
        assert got["round trip"] == [True, True]
    assert "500" in out["provider"]["args"][0]
