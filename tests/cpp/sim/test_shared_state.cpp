// Executing requests against the shared state: commit on success, undo on failure, log lines.
#include <gtest/gtest.h>

#include "log_capture.hpp"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>
#include <unistd.h>

#include "log/log.hpp"
#include "sim/request/empty_state.hpp"
#include "sim/shared_state/shared_state.hpp"

namespace orv::sim {

// A protocol state with one counter; its change is the previous value.
struct CounterState {
    // Type names kept as static members; kTypeName and type_path differ only in their namespace
    // prefix.
    static constexpr std::string_view kTypeName = "CounterState";
    static constexpr std::string_view type_path = "tests::CounterState";
    // The whole protocol state; CounterProtocol::execute_tx adds the payload's delta to it twice
    // per request.
    std::int64_t value = 0;
    std::string debug() const { return "CounterState { value: " + std::to_string(value) + " }"; }
    // Defaulted member-wise equality, so two states are equal exactly when their counters are.
    friend bool operator==(const CounterState&, const CounterState&) = default;
};

}  // namespace orv::sim

using namespace orv::sim;
using orv::ArcStr;
using orv::IdentifierOrAddr;
using orv::SimpleIdentifier;
using orv::TokenSymbol;

namespace {

// Every test pays in USDC, and the fixture's spot oracle also uses it as the numeraire.
TokenSymbol usdc() { return TokenSymbol::create("USDC").value(); }
// Builds whole-number decimals for balances and payments, so that dec(60) compares equal to a
// balance of 100 less a payment of 40.
orv::Decimal dec(std::int64_t v) { return orv::Decimal::from_i64(v); }

// What a request asks the counter protocol to do.
struct BumpPayload final : TxRequestPayload {
    // Returned by type_name() below.
    static constexpr std::string_view kTypeName = "BumpPayload";
    // Applied twice by execute_tx, so a delta of 3 moves the counter from 0 to 6.
    std::int64_t delta = 1;
    std::int64_t pay = 0;  // taken from the sender's USDC before the counter moves
    bool fail = false;     // fail after every change has been made
    // Fault goes through internal_fault, and Other throws a plain int rather than a
    // std::exception, so the error text becomes "unknown exception".
    enum class Throw { Nothing, Runtime, Fault, Other } throws = Throw::Nothing;  // after every change
    // Shows only the delta; the payment and failure switches do not appear in the debug text.
    std::string debug() const override { return "BumpPayload { delta: " + std::to_string(delta) + " }"; }
    // The copy carries every field, including the throw switch.
    std::unique_ptr<TxRequestPayload> clone() const override { return std::make_unique<BumpPayload>(*this); }
    // Returns a default-constructed serde value, whatever the payload holds.
    orv::serde::Value json_value() const override { return {}; }
    std::string_view type_name() const override { return kTypeName; }
};

// A protocol whose state is a CounterState: execute_tx optionally debits the sender's USDC, moves
// the counter twice, and then may fail or throw as the payload asks, so every such outcome happens
// after real changes have been made.
class CounterProtocol final : public Protocol {
public:
    // The id is kept as text and turned into an identifier on each id() call; start seeds the
    // state that initial_state() hands out.
    explicit CounterProtocol(std::string id, std::int64_t start = 0) : id_(std::move(id)), start_(start) {}
    std::unique_ptr<Protocol> clone() const override { return std::make_unique<CounterProtocol>(*this); }
    std::string debug() const override { return "CounterProtocol"; }
    IdentifierOrAddr id() const override { return SimpleIdentifier::create(id_).value(); }
    // This is the state add_protocols stores, so a CounterProtocol("counter", 99) would start at
    // 99 if it were accepted.
    BoxedProtocolState initial_state() const override { return box_state(CounterState{start_}); }
    // Ignores the shared state and the JSON value and always builds a default BumpPayload: delta
    // 1, no payment, no failure.
    orv::Result<TxRequest, ContextError> build_tx_payload(const SharedState&, ArcStr source, const EthAddr& sender,
                                                          orv::serde::Value) const override {
        return TxRequest(id(), std::move(source), sender, 0, std::make_unique<BumpPayload>());
    }
    orv::Result<void, ContextError> execute_tx(SimulationClock, RevertibleSharedState& view,
                                               TxRequest request) const override {
        // Null when the request carries some other payload type; this is reported as an ordinary
        // error, not an exception.
        const auto* bump = payload_as<BumpPayload>(*request.payload);
        if (!bump) return orv::Unexpected(ContextError("unexpected payload"));
        // With no payment the wallet is never looked up, so requests with pay 0 work even for a
        // sender that has no wallet.
        if (bump->pay != 0) {
            // Goes through the revertible view, so the debit is undone together with the counter
            // when the request later fails or throws.
            auto wallet = view.wallet_mut(request.sender);
            if (!wallet) return orv::Unexpected(ContextError("no wallet"));
            // Fails when the balance is short: paying 1000 out of 100 stops here, before the
            // counter moves, leaving nothing to undo.
            auto paid = transfer_from(*wallet, usdc(), UnscaledAmount{dec(bump->pay)});
            if (!paid) return orv::Unexpected(ContextError::wrap("payment failed", paid.error()));
        }
        // Also taken through the view; fetching state that was never registered gives the "no
        // state" error.
        auto state = view.state_mut<CounterState>(id());
        if (!state) return orv::Unexpected(ContextError("no state"));
        // Each set reads the latest value through get(), so with delta 3 the first set writes 3
        // and the second 6.
        state->set(CounterState{state->get().value + bump->delta});
        state->set(CounterState{state->get().value + bump->delta});  // two records, both undone
        // The outer error wraps an inner one; the alternate form joins them with ": ", which gives
        // "pool ran dry: tick out of range".
        if (bump->fail) return orv::Unexpected(ContextError("pool ran dry", ContextError("tick out of range")));
        // Reached only after both sets and any payment, so every throw leaves changes that the
        // caller must undo.
        switch (bump->throws) {
            case BumpPayload::Throw::Nothing: break;
            case BumpPayload::Throw::Runtime: throw std::runtime_error("oracle lookup threw");
            case BumpPayload::Throw::Fault: internal_fault("broken invariant");
            case BumpPayload::Throw::Other: throw 42;
        }
        return {};
    }
    std::string_view type_name() const override { return "CounterProtocol"; }

private:
    std::string id_;
    std::int64_t start_;
};

// Shared state with the counter protocol at 0 and a wallet "alice" holding 100 USDC; each test
// starts from this.
class ExecuteTransaction : public ::testing::Test {
protected:
    ExecuteTransaction()
        : state(StateRuntime::instance().value(), nullptr, nullptr,
                SpotOracle::build({usdc(), ExecutionMode::Simulation, {}, {}}).value()) {
        std::vector<BoxedProtocol> ps;
        ps.push_back(std::make_unique<CounterProtocol>("counter"));
        // A constructor cannot use ASSERT_*, so a failed registration is recorded and the test
        // still runs, failing later on its own checks.
        EXPECT_TRUE(add_protocols(state, std::move(ps)).has_value());
        Wallet w(SimpleIdentifier::create("alice").value());
        // The 100 USDC every balance check starts from: 100 less a payment of 40 leaves 60.
        w.set_holding(usdc(), UnscaledAmount{dec(100)});
        // The registered address becomes alice, the sender of every request built below.
        alice = address_book_register(state.address_book, SimpleIdentifier::create("alice").value(), std::move(w)).value();
    }

    // The source text "alice.rebalance.swap" is what the unknown-protocol error names; protocol
    // may be any name, including one that was never registered.
    TxRequest request(std::int64_t delta, std::int64_t pay, bool fail, const char* protocol = "counter") {
        auto p = std::make_unique<BumpPayload>();
        p->delta = delta;
        p->pay = pay;
        p->fail = fail;
        return TxRequest(IdentifierOrAddr::from_str(protocol).value(), ArcStr("alice.rebalance.swap"), alice, 0.0,
                         std::move(p));
    }
    // Reads the committed state in state.protocol_states, not a transaction view, so it shows only
    // what execute_transaction kept.
    std::int64_t counter() const {
        const auto& protocol = *state.protocols.at(IdentifierOrAddr::from_str("counter").value());
        return protocol_state_as<CounterState>(state.protocol_states, protocol).value;
    }
    // Dereferences alice's wallet directly; every test keeps that wallet registered.
    orv::Decimal balance() const { return state.address_book.wallet_of(alice)->get_balance_of(usdc()); }

    // Start block 0, no stop block and a synthetic block provider; each SimulationClock below is
    // built from it.
    const SimulationTime time{0, std::nullopt, SimulationBlockProvider{}};
    SharedState state;
    EthAddr alice;
};

}  // namespace

// Delta 3 applied twice gives 6, and the payment of 40 leaves 60.
TEST_F(ExecuteTransaction, SuccessKeepsEveryChange) {
    ASSERT_TRUE(execute_transaction(state, request(3, 40, false), SimulationClock(time, 1)).has_value());
    EXPECT_EQ(counter(), 6);
    EXPECT_EQ(balance(), dec(60));
}

// The first request leaves a counter of 2 and a balance of 90; the failed one would have made them
// 12 and 60.
TEST_F(ExecuteTransaction, FailureUndoesWalletAndStateAndNextRequestRuns) {
    ASSERT_TRUE(execute_transaction(state, request(1, 10, false), SimulationClock(time, 1)).has_value());
    auto failed = execute_transaction(state, request(5, 30, true), SimulationClock(time, 1));
    ASSERT_FALSE(failed.has_value());
    // The alternate error text puts the sender's checksum address and the protocol id in front of
    // the protocol's own error chain.
    EXPECT_EQ(failed.error().alternate(),
              "Transaction from " + alice.to_checksum() +
                  "@counter could not be executed. Reverting to the previous block.: pool ran dry: tick out of range");
    // The first request's changes remain; the failed one left nothing behind.
    EXPECT_EQ(counter(), 2);
    EXPECT_EQ(balance(), dec(90));
    // A later request starts from the kept state: 2 plus twice 1 gives 4.
    ASSERT_TRUE(execute_transaction(state, request(1, 0, false), SimulationClock(time, 2)).has_value());
    EXPECT_EQ(counter(), 4);
}

TEST_F(ExecuteTransaction, FailureInsideTheProtocolBeforeAnyStateChange) {
    // A payment of 1000 against 100 USDC fails inside transfer_from, before any state change.
    auto failed = execute_transaction(state, request(5, 1000, false), SimulationClock(time, 1));
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(counter(), 0);
    EXPECT_EQ(balance(), dec(100));
}

// A protocol that throws after changing a wallet and its state fails like any other request: every
// change is undone, the error names the exception, and the next request runs.
TEST_F(ExecuteTransaction, ThrowingProtocolIsUndoneAndReported) {
    // Each throw kind with the cause that the error text must end with.
    const struct {
        BumpPayload::Throw throws;
        std::string cause;
    } cases[] = {
        {BumpPayload::Throw::Runtime, "oracle lookup threw"},
        {BumpPayload::Throw::Fault, "broken invariant"},
        {BumpPayload::Throw::Other, "unknown exception"},
    };
    // All cases share one fixture state, so each must leave the counter at 0 and the balance at
    // 100, or the next case would start from leftovers.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cause);
        TxRequest r = request(5, 30, false);
        // request() always builds a BumpPayload, so the downcast matches the payload's real type.
        static_cast<BumpPayload&>(*r.payload).throws = c.throws;
        auto failed = execute_transaction(state, std::move(r), SimulationClock(time, 1));
        ASSERT_FALSE(failed.has_value());
        EXPECT_EQ(failed.error().alternate(), "Transaction from " + alice.to_checksum() +
                                                  "@counter could not be executed. Reverting to the previous block.: " +
                                                  c.cause);
        EXPECT_EQ(counter(), 0);
        EXPECT_EQ(balance(), dec(100));
    }
    // After three undone throws a normal request still commits: 0 plus twice 1 gives 2.
    ASSERT_TRUE(execute_transaction(state, request(1, 0, false), SimulationClock(time, 2)).has_value());
    EXPECT_EQ(counter(), 2);
}

TEST_F(ExecuteTransaction, UnknownProtocolIsAnOrdinaryError) {
    // The whole address book is copied so that the check below covers every wallet and
    // registration, not only alice's balance.
    const AddressBook before = state.address_book;
    auto failed = execute_transaction(state, request(1, 10, false, "nowhere"), SimulationClock(time, 1));
    ASSERT_FALSE(failed.has_value());
    // With no protocol to name, the error cites the request's source text instead of the sender's
    // address.
    EXPECT_EQ(failed.error().alternate(),
              "Transaction created by alice.rebalance.swap requested protocol nowhere that doesn't exist");
    EXPECT_TRUE(state.address_book == before);
    EXPECT_EQ(counter(), 0);
}

// Three protocols are added in order, and the second repeats the fixture's id.
TEST_F(ExecuteTransaction, AddProtocolsRefusesADuplicateId) {
    std::vector<BoxedProtocol> ps;
    ps.push_back(std::make_unique<CounterProtocol>("other", 7));
    ps.push_back(std::make_unique<CounterProtocol>("counter", 99));
    ps.push_back(std::make_unique<CounterProtocol>("third"));
    // Adding stops at the first duplicate: "other" is kept, and "third" is never reached.
    auto r = add_protocols(state, std::move(ps));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().to_string(), "Protocol counter already exists");
    EXPECT_EQ(state.protocols.size(), 2u);  // "other" went in, "third" did not
    EXPECT_EQ(state.protocol_states.size(), 2u);
    // The existing "counter" keeps its state of 0; the duplicate's start of 99 is never stored.
    EXPECT_EQ(counter(), 0);  // the first "counter" keeps its state
}

// With exactly one CounterProtocol the lookup succeeds; adding a second one makes the same lookup
// return an error instead of picking one.
TEST_F(ExecuteTransaction, LookupsByConcreteType) {
    auto one = find_protocol_of_type<CounterProtocol>(state.protocols);
    ASSERT_TRUE(one.has_value());
    EXPECT_NE(*one, nullptr);
    std::vector<BoxedProtocol> ps;
    ps.push_back(std::make_unique<CounterProtocol>("second"));
    ASSERT_TRUE(add_protocols(state, std::move(ps)).has_value());
    EXPECT_EQ(find_protocol_of_type<CounterProtocol>(state.protocols).error().to_string(),
              "Too many elements are matching the query");

    // A protocol without a state in the shared state is an internal fault.
    CounterProtocol ghost("ghost");
    // A protocol that was never added has no state entry, and the lookup throws InternalFault
    // instead of returning an error.
    EXPECT_THROW(protocol_state(state.protocol_states, ghost), InternalFault);
    // Both registered protocols are CounterProtocols, so whichever one begin() yields holds a
    // CounterState, and asking for it as EmptyState is a type mismatch.
    EXPECT_THROW(RefSharedState(state).protocol_state_as<EmptyState>(*state.protocols.begin()->second), InternalFault);
}

TEST_F(ExecuteTransaction, CopiesAreDeep) {
    // Only the copy runs the request; the original's counter and wallet stay as they were, so
    // protocol states and wallets are not shared between copies.
    SharedState copy = state;
    ASSERT_TRUE(execute_transaction(copy, request(2, 5, false), SimulationClock(time, 1)).has_value());
    EXPECT_EQ(counter(), 0);
    EXPECT_EQ(balance(), dec(100));
}

TEST(MemPool, TakeAllEmptiesThePool) {
    LegacySimulatorMemPool pool;
    pool.tx.push_back(TxRequest(IdentifierOrAddr::from_str("p").value(), ArcStr("gen"), EthAddr{}, 0.0,
                                std::make_unique<BumpPayload>()));
    // take_all hands back every queued request and leaves the pool's tx list empty.
    auto taken = pool.take_all();
    EXPECT_EQ(taken.size(), 1u);
    EXPECT_TRUE(pool.tx.empty());
}

// The log lines go through the process-wide subscriber, so they are checked in a fresh process
// that captures its own standard output and reports what it found on standard error.
TEST_F(ExecuteTransaction, LogsExecutionAndFailure) {
    // The threadsafe style re-runs the test binary for the child instead of forking the current
    // process as it stands.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Runs only in the child process; it reports through standard error and its exit code, which
    // EXPECT_EXIT checks.
    auto run = [&] {
        // Capturing starts before the three requests so that all of their log lines are collected.
        std::FILE* capture = log_test::start_log_capture();
        (void)execute_transaction(state, request(1, 0, false), SimulationClock(time, 1));
        (void)execute_transaction(state, request(1, 0, true), SimulationClock(time, 1));
        (void)execute_transaction(state, request(1, 0, false, "nowhere"), SimulationClock(time, 1));

        // The lines of interest, in order: one "Execute: " per request whose protocol exists,
        // none for the unknown protocol, and one error line per failed request.
        const std::vector<std::string> lines = log_test::captured_simulator_lines(capture);
        // Matched with find, so anything in front of it on the line is ignored; only the start of
        // the request's debug text is checked.
        const std::string execute = " DEBUG simulator::simulator: Execute: TxRequest { protocol: Identifier(";
        // Expected lines in order: two Execute lines with no suffix check, then the failed
        // request's error and then the unknown protocol's error, which has no Execute line of its
        // own.
        const std::vector<std::string> tails = {
            "",
            "",
            " ERROR simulator::shared_state: Error during transaction: Transaction from " + alice.to_checksum() +
                "@counter could not be executed. Reverting to the previous block.: pool ran dry: tick out of range",
            " ERROR simulator::shared_state: Error during transaction: Transaction created by alice.rebalance.swap "
            "requested protocol nowhere that doesn't exist",
        };
        // The count must match exactly, so an extra or missing line fails even when the compared
        // lines agree.
        bool ok = lines.size() == tails.size();
        for (std::size_t k = 0; ok && k < lines.size(); ++k) {
            if (k < 2) {
                ok = lines[k].find(execute) != std::string::npos;
            } else {
                // The size check comes first so that the subtraction cannot wrap when a line is
                // shorter than its expected tail.
                ok = lines[k].size() >= tails[k].size() &&
                     lines[k].compare(lines[k].size() - tails[k].size(), tails[k].size(), tails[k]) == 0;
            }
        }
        // Standard output is being captured, so the verdict and any unexpected lines go to
        // standard error, where EXPECT_EXIT looks for the text.
        std::fprintf(stderr, "%s", ok ? "log lines as expected" : ("unexpected log lines:\n" + log_test::joined(lines)).c_str());
        std::exit(ok ? 0 : 1);
    };
    // Passes only when the child exits with code 0 and its standard error matches "log lines as
    // expected".
    EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "log lines as expected");
}
