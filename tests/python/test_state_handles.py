"""The shared-state handles RefSharedState, RevertibleSharedState and MutSharedState, lent to a
callable the way the simulator lends them, and the end of their loans."""

import pickle
import warnings

import pytest

import orv_sdk
from gc_support import recorded_warnings
from orv_sdk import TokenMetadata, Wallet
from state_support import GUARD_DROPPED, expect, kind, raised
from test_module import run_python

Fixture = orv_sdk.test_common._StateFixture

ALICE = "0x" + "ab" * 20
ALICE_CHECKSUM = "0xABaBaBaBABabABabAbAbABAbABabababaBaBABaB"
BOB = "0x" + "0123456789" * 4


def wallet(agent="alice", **holdings):
    metadata = {k: TokenMetadata(k, k, 0) for k in holdings}
    return Wallet(holdings=holdings, tokens_metadata=metadata, erc721_tokens=[], agent_name=agent)


def fixture(**extra):
    return Fixture(wallets={ALICE: wallet(USDC=100)}, agents={"alice": ALICE}, **extra)


LENDERS = ["ref", "revertible", "mut"]


def lend(f, how, fn):
    """fn(state) during the lending call `how` of the fixture."""
    return getattr(f, how)(lambda clock, state: fn(state))


# --- reading --------------------------------------------------------------------------------

@pytest.mark.parametrize("how", LENDERS)
def test_reads(how):
    def check(state):
        assert type(state).__name__ == {"ref": "RefSharedState", "revertible": "RevertibleSharedState",
                                        "mut": "MutSharedState"}[how]
        assert state.list_wallets() == [ALICE_CHECKSUM]
        for text in (ALICE, ALICE[2:], ALICE.upper()[2:], "0x" + ALICE[2:].upper(), ALICE_CHECKSUM):
            assert state.get_wallet(text).get_balance_of("USDC") == 100, text
        assert state.get_wallet(BOB) is None
        assert state.agent_name_to_addr("alice") == ALICE_CHECKSUM
        for name in ("bob", "1abc", "", "a/b"):
            assert state.agent_name_to_addr(name) is None
        return True

    assert lend(fixture(), how, check)


@pytest.mark.parametrize("text", ["ab" * 19, "ab" * 19 + "a", "ab" * 20 + "a", "ab" * 21, "0X" + "ab" * 20,
                                  "0x" + "ag" * 20, "bad"])
def test_addresses_that_do_not_parse(text):
    def check(state):
        return raised(state.get_wallet, text)

    exc = lend(fixture(), "ref", check)
    assert kind(exc) == "orv_sdk.PyWalletError"
    assert str(exc) == "wallet: EthAddr conversion error: " + text


def test_no_wallets():
    assert lend(Fixture(), "ref", lambda state: state.list_wallets()) == []


def test_read_wallets_are_copies():
    f = fixture()

    def change(state):
        w = state.get_wallet(ALICE)
        assert w is not state.get_wallet(ALICE)
        w.transfer_to("USDC", 5)
        return state.get_wallet(ALICE).get_balance_of("USDC")

    assert lend(f, "mut", change) == 100
    assert f.wallet(ALICE).get_balance_of("USDC") == 100


# --- writing --------------------------------------------------------------------------------

@pytest.mark.parametrize("how", ["revertible", "mut"])
def test_insert_returns_the_replaced_wallet(how):
    f = fixture()

    def insert(state):
        assert state.insert_wallet(BOB, wallet("bob", DAI=1)) is None
        replaced = state.insert_wallet(BOB, wallet("bob", DAI=2))
        assert str(replaced) == "PyWallet(agent_name=bob)" and replaced.get_balance_of("DAI") == 1
        return sorted(state.list_wallets())

    assert len(lend(f, how, insert)) == 2
    assert f.wallet(BOB).get_balance_of("DAI") == 2


def test_the_inserted_wallet_is_a_copy():
    f = fixture()
    w = wallet("bob", DAI=1)

    def insert(state):
        state.insert_wallet(BOB, w)
        w.transfer_to("DAI", 10)

    lend(f, "mut", insert)
    assert f.wallet(BOB).get_balance_of("DAI") == 1


class Failed(Exception):
    pass


@pytest.mark.parametrize("address, before", [(BOB, None), (ALICE, 100)])
def test_a_failed_request_undoes_its_insertions(address, before):
    f = fixture()

    def insert_then_fail(state):
        state.insert_wallet(address, wallet("carol", USDC=7))
        state.insert_wallet(address, wallet("carol", USDC=8))
        raise Failed()

    assert type(raised(lend, f, "revertible", insert_then_fail)) is Failed
    stored = f.wallet(address)
    assert (stored and stored.get_balance_of("USDC")) == before


def test_a_generator_step_writes_at_once():
    f = fixture()

    def insert_then_fail(state):
        state.insert_wallet(BOB, wallet("carol", USDC=7))
        raise Failed()

    assert type(raised(lend, f, "mut", insert_then_fail)) is Failed
    assert f.wallet(BOB).get_balance_of("USDC") == 7


@pytest.mark.parametrize("how", ["revertible", "mut"])
def test_insert_refusals_change_nothing(how):
    f = fixture()

    def check(state):
        exc = expect(lambda: state.insert_wallet("0x12", wallet()), "orv_sdk.ParseAddrError",
                     "Parsing error: field `0` parse failed.")
        assert "0x12" not in str(exc)
        expect(lambda: state.insert_wallet(BOB, Wallet()), "orv_sdk.PyWalletError",
               "wallet: Uninitialized Wallet constructor without set_state")
        expect(lambda: state.insert_wallet(BOB, TokenMetadata()), "TypeError",
               "argument 'py_wallet': 'TokenMetadata' object cannot be converted to 'Wallet'")
        return state.list_wallets()

    assert lend(f, how, check) == [ALICE_CHECKSUM]
    assert f.wallet(BOB) is None


def test_read_only_handle_has_no_writes():
    def check(state):
        return hasattr(state, "insert_wallet"), hasattr(state, "ensure_loaded_for_block")

    assert lend(fixture(), "ref", check) == (False, False)
    assert lend(fixture(), "revertible", check) == (True, False)
    assert lend(fixture(), "mut", check) == (True, True)


def test_ensure_loaded_for_block():
    assert Fixture().mut(lambda clock, state: state.ensure_loaded_for_block(clock)) is None
    f = Fixture(spots=[("WETH", "USDC", [(0, 1.0)])], failing_pairs=[("DAI", "USDC")])
    exc = raised(f.mut, lambda clock, state: state.ensure_loaded_for_block(clock))
    assert kind(exc) == "orv_sdk.SimulatorError"
    assert str(exc) == "Error running simulator: Generic error: no market data in this test"
    exc = raised(f.mut, lambda clock, state: state.ensure_loaded_for_block(state))
    assert str(exc) == "argument 'py_clock': 'MutSharedState' object cannot be converted to 'SimulationClock'"


# --- metadata objects across the shared state -------------------------------------------

class Rich(TokenMetadata):
    def dumps(self):
        return pickle.dumps(Restored(self.name))


class Restored:
    def __init__(self, name):
        self.name = name


class BrokenDumps(TokenMetadata):
    def dumps(self):
        raise ValueError("cannot dump")


class NotBytes(TokenMetadata):
    def dumps(self):
        return "text"


class Unreadable(TokenMetadata):
    def dumps(self):
        return b"not a pickle"


def metadata_wallet(**objects):
    return Wallet(holdings={}, tokens_metadata=objects, erc721_tokens=[], agent_name="bob")


def test_metadata_objects_travel_as_the_bytes_of_their_dumps():
    given = Rich("Ether", "ETH", 18)
    f = fixture()

    def trip(state):
        state.insert_wallet(BOB, metadata_wallet(ETH=given, USDC=TokenMetadata("U", "USDC", 6)))
        return state.get_wallet(BOB), state.insert_wallet(BOB, wallet("bob"))

    read, replaced = lend(f, "revertible", trip)
    for w in (read, replaced):
        restored = w.get_py_metadata("ETH")
        assert type(restored) is Restored and restored.name == "Ether" and restored is not given
        # An object without dumps has nothing to store; the wallet keeps its own metadata.
        assert w.get_py_metadata("USDC") is None
        assert set(w.tokens_metadata) == {"ETH", "USDC"}


@pytest.mark.parametrize(
    "obj, reason",
    [
        (BrokenDumps("B", "B", 0), "its dumps() failed: ValueError: cannot dump"),
        (NotBytes("B", "B", 0), "its dumps() gave no byte string: TypeError"),
        (Unreadable("B", "B", 0), "its stored bytes did not unpickle: UnpicklingError"),
    ],
)
def test_metadata_left_out_is_named_by_a_warning(obj, reason):
    f = fixture()

    def trip(state):
        with recorded_warnings() as caught:
            state.insert_wallet(BOB, metadata_wallet(KEEP=Rich("K", "K", 0), BAD=obj))
            read = state.get_wallet(BOB)
        return read, [str(w.message) for w in caught if w.category is RuntimeWarning]

    read, messages = lend(f, "mut", trip)
    assert read.get_py_metadata("BAD") is None and read.get_py_metadata("KEEP").name == "K"
    assert len(messages) == 1
    assert messages[0].startswith('token metadata "BAD" was left out of the wallet: ' + reason)


def test_metadata_warnings_turned_into_errors_fail_the_call():
    f = fixture()

    def trip(state):
        with warnings.catch_warnings():
            warnings.simplefilter("error")
            return raised(state.insert_wallet, BOB, metadata_wallet(BAD=BrokenDumps("B", "B", 0)))

    exc = lend(f, "revertible", trip)
    assert type(exc) is RuntimeWarning
    assert f.wallet(BOB) is None


# --- borrows and nested accesses ----------------------------------------------------------

def test_a_handle_in_use_refuses_overlapping_calls():
    f = fixture()
    seen = {}

    class Reentrant(TokenMetadata):
        def dumps(self):
            seen["read"] = raised(self.state.list_wallets)
            seen["write"] = raised(self.state.insert_wallet, BOB, wallet())
            return b""

    def insert(state):
        obj = Reentrant("R", "R", 0)
        obj.state = state
        state.insert_wallet(BOB, metadata_wallet(R=obj))

    lend(f, "mut", insert)
    assert (type(seen["read"]), str(seen["read"])) == (RuntimeError, "Already mutably borrowed")
    assert (type(seen["write"]), str(seen["write"])) == (RuntimeError, "Already borrowed")


def test_a_nested_access_to_the_held_loan_is_refused_not_waited_for():
    f = Fixture(spots=[("WETH", "USDC", [(0, 1.0)])])
    seen = {}

    class Nested(TokenMetadata):
        def dumps(self):
            # Runs while insert_wallet holds the request's state for writing; the oracle reads
            # the same lent state.
            seen["error"] = raised(lambda: self.oracle.numeraire)
            return b""

    def insert(clock, state):
        obj = Nested("N", "N", 0)
        obj.oracle = state.py_wrapper_spot_oracle(clock)
        state.insert_wallet(BOB, metadata_wallet(N=obj))
        return obj.oracle.numeraire

    assert f.revertible(insert) == "USDC"
    assert kind(seen["error"]) == "orv_sdk.MutexLockFailedError"
    assert str(seen["error"]) == "Mutex lock failed"


WAIT_FOR_ANOTHER_THREAD = """
import threading, time
import orv_sdk
from orv_sdk import TokenMetadata, Wallet

inside = threading.Event()

class Slow(TokenMetadata):
    def dumps(self):
        inside.set()
        time.sleep(0.3)  # releases the interpreter lock while insert_wallet holds the loan
        return b""

f = orv_sdk.test_common._StateFixture(spots=[("WETH", "USDC", [(0, 1.0)])])

def lend(clock, state):
    oracle = state.py_wrapper_spot_oracle(clock)
    w = Wallet(holdings={}, tokens_metadata={"S": Slow("S", "S", 0)}, erc721_tokens=[], agent_name="a")
    writer = threading.Thread(target=lambda: state.insert_wallet("0x" + "cd" * 20, w))
    writer.start()
    inside.wait()
    numeraire = oracle.numeraire  # the same loan, read while the writer holds it
    writer.join()
    return numeraire, len(state.list_wallets())

print(f.revertible(lend))
"""


def test_an_access_held_by_another_thread_is_waited_for_without_the_interpreter_lock():
    # Waiting with the lock held, this thread would keep the writer from ever finishing its call:
    # the process would hang until the timeout.
    result = run_python(WAIT_FOR_ANOTHER_THREAD)
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines() == ["('USDC', 1)"]


# --- after the loan -------------------------------------------------------------------------

@pytest.mark.parametrize("how", LENDERS)
def test_a_kept_handle_refuses_every_read_of_the_state(how):
    f = fixture()
    clock, state = getattr(f, how)(lambda clock, state: (clock, state))
    # Copying the handle still works; what reads the state does not.
    oracle = state.py_wrapper_spot_oracle(clock)
    parameters = state.get_parameters()
    reads = [state.list_wallets, lambda: state.get_wallet(ALICE), lambda: state.agent_name_to_addr("alice"),
             lambda: oracle.numeraire, lambda: oracle.tokens]
    if how != "ref":
        reads.append(lambda: state.insert_wallet(BOB, wallet()))
    if how == "mut":
        reads.append(lambda: state.ensure_loaded_for_block(clock))
    if type(parameters).__name__ == "_ParametersProbe":
        reads.append(parameters.has_parameters)
    for read in reads:
        expect(read, "orv_sdk.GuardDroppedError", GUARD_DROPPED)
    # A call that fails before it reaches the state fails as during the loan.
    expect(lambda: state.get_wallet("bad"), "orv_sdk.PyWalletError", "wallet: EthAddr conversion error: bad")
    assert f.wallet(BOB) is None


def test_parameters_are_read_through_the_loan():
    def check(clock, state):
        p = state.get_parameters()
        if type(p).__name__ != "_ParametersProbe":
            pytest.skip("the sealed-parameters class reads the parameters")
        return p.has_parameters()

    assert fixture().ref(check) is False


def test_class_descriptions():
    for name in ("RefSharedState", "RevertibleSharedState", "MutSharedState"):
        cls = getattr(orv_sdk, name)
        assert cls.__module__ == "orv_sdk" and cls.__doc__ is None
        expect(cls, "TypeError", "No constructor defined for " + name)
    assert orv_sdk.RefSharedState.get_wallet.__text_signature__ == "($self, addr)"
    assert orv_sdk.MutSharedState.insert_wallet.__text_signature__ == "($self, addr, py_wallet)"


# --- printed states and the end of a loan in use -----------------------------------------

TRACE_STATE = """
import orv_sdk
orv_sdk.activate_log()
f = orv_sdk.test_common._StateFixture(source_settings="postgres://user:hunter2@db/x?api_key=XYZ123")
f.ref(lambda clock, state: state.py_wrapper_spot_oracle(clock))
"""


def test_printed_states_never_show_the_market_data_settings():
    result = run_python(TRACE_STATE, NATIVE_LOG="orv_sdk=trace", NO_COLOR="1")
    assert result.returncode == 0, result.stderr
    assert "SharedStateRef { address_book: AddressBook" in result.stdout
    assert "ledra_client: Some(LedraDataSource" in result.stdout
    assert "hunter2" not in result.stdout and "XYZ123" not in result.stdout


END_WHILE_IN_USE = """
import pickle, threading, time
import orv_sdk
from orv_sdk import TokenMetadata, Wallet

started = threading.Event()

def slow_restore():
    started.set()
    time.sleep(0.3)  # releases the interpreter lock while get_wallet holds the loan
    return "restored"

class Slow:
    def __reduce__(self):
        return (slow_restore, ())

class SlowMeta(TokenMetadata):
    def dumps(self):
        return pickle.dumps(Slow())

addr = "0x" + "ab" * 20
w = Wallet(holdings={}, tokens_metadata={"S": SlowMeta("S", "S", 0)}, erc721_tokens=[], agent_name="a")
f = orv_sdk.test_common._StateFixture(wallets={addr: w})
out = {}

def lend(clock, state):
    out["state"] = state
    def read():
        out["wallet"] = state.get_wallet(addr)
    out["thread"] = threading.Thread(target=read)
    out["thread"].start()
    started.wait()

try:
    f.ref(lend)
    print("ended")
except BaseException as exc:
    print(type(exc).__name__, exc)
out["thread"].join()
print(out["wallet"].get_py_metadata("S"))
try:
    out["state"].get_wallet(addr)
except Exception as exc:
    print(type(exc).__name__)
"""


def test_ending_a_loan_waits_for_another_thread_without_the_interpreter_lock():
    # The loan ends without a fault once the other thread's get_wallet has completed on the
    # state, and the next call is refused. With the lock held during the wait, the reading thread
    # could never finish: the process would hang until the timeout.
    result = run_python(END_WHILE_IN_USE)
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines() == ["ended", "restored", "GuardDroppedError"]
