// The pool as a protocol of the simulator: its intake of payloads, its state in the shared state
// and the undo of the state's changes.
#include <gtest/gtest.h>

#include "../sim/log_capture.hpp"
#include "pool_test_support.hpp"
#include "sim/errors/fault.hpp"
#include "sim/request/empty_state.hpp"
#include "uniswap_v3/pool/execute.hpp"

namespace orv::univ3 {
namespace {

using namespace test;

const Decimal kRich = dec("1000000000000000000000000000");
// The liquidity every Liquid world starts with: 10^18 units over ticks -600 to 600, both multiples
// of the pool's tick spacing of 60 shown in DebugForms, so swaps near tick 0 have liquidity to
// trade against.
constexpr const char* kMint = R"({"name": "raw_mint", "args": {"tick_lower": -600, "tick_upper": 600, "amount": "1000000000000000000"}})";

// The conversion of user swaps by exact input of token0, for the intake tests: the amount in
// 18-decimal units, no limit.
Result<RawUniswapV3Action, Error> convert_swaps(const PyUniswapV3Action& action, const ConversionContext& at) {
    // get_if yields null for any action that is not a swap, and the next line then yields null
    // too, so every other action reaches the refusal below.
    const auto* swap = std::get_if<SwapArgs>(&action.action);
    // Only an exact input of token0 is accepted; an amount1_in swap arrives here with a null
    // pointer, and RunsRawUserAndForeignPayloads expects the refusal text below as the request's
    // error.
    const auto* in = swap ? std::get_if<Amount0In>(&swap->amount) : nullptr;
    if (!in) return Error("only swaps of token0 in are converted here");
    // Scales the decimal amount to 18-decimal units, e.g. "0.01" × 10^18 = 10^16, the same amount
    // the raw forms of RunsRawUserAndForeignPayloads give directly.
    const Decimal units = in->value.value * Decimal::from_u64(1000000000000000000ull);
    // The fixed scale above is only right when the context reports 18 decimals for token0, so the
    // test checks that the pool passes them in.
    EXPECT_EQ(at.token_decimals.first, 18);
    // Truncation drops any fraction of a unit; decimal_to_u128 gives no value when the result does
    // not fit in 128 bits, which the next line turns into an error.
    const auto whole = decimal_to_u128(units.trunc());
    if (!whole) return Error("amount out of range");
    // Keeps the swap's sender, sets zero_for_one, passes the amount as a positive signed 256-bit
    // value for an exact input, and gives no price limit.
    return RawUniswapV3Action(RawSwap{swap->from, true, config::SimInt<256>{I256(static_cast<__int128>(*whole))}, std::nullopt});
}

// A pool world where the lp's liquidity is already minted and a funded trader is ready to swap
// against it.
struct Liquid : PoolWorld {
    Liquid() {
        lp = wallet("lp", kRich, kRich);
        // run yields the error text of a failed request and nullopt on success, so the fixture
        // stops being useful if the mint fails.
        EXPECT_EQ(run(kMint, lp), std::nullopt);
        // The trader is created after the mint, so its balances are still kRich in both tokens
        // when a test starts.
        trader = wallet("trader", kRich, kRich);
    }
    sim::EthAddr lp, trader;
};

// The pool decides a payload's type from its JSON name: raw actions and user actions are both
// accepted here and conversion of user actions waits until execution.
TEST(PoolProtocol, BuildsRequestsOfOrderZero) {
    Liquid w;
    const sim::SharedState& s = w.shared();
    auto raw = w.pool().build_tx_payload(s, ArcStr("agent"), w.trader,
                                         json_value(R"({"name": "raw_swap", "args": {"zero_for_one": true, "amount_specified": 5}})"));
    ASSERT_TRUE(raw);
    // Requests built from JSON by the pool carry order 0.
    EXPECT_EQ(raw->order, 0.0);
    EXPECT_EQ(raw->protocol, w.id());
    EXPECT_EQ(raw->source.str(), "agent");
    EXPECT_EQ(raw->sender, w.trader);
    // "raw_swap" becomes the raw action type, while "swap" below stays a user action for the
    // converter to handle at execution.
    EXPECT_EQ(raw->payload->type_name(), "RawUniswapV3Action");
    auto user = w.pool().build_tx_payload(s, ArcStr("agent"), w.trader, json_value(R"({"name": "swap", "args": {"amount0_in": 1}})"));
    ASSERT_TRUE(user);
    EXPECT_EQ(user->payload->type_name(), "PyUniswapV3Action");

    // A payload of the wrong shape is refused with its text over the validator's.
    auto refused = w.pool().build_tx_payload(s, ArcStr("agent"), w.trader, json_value(R"({"name": "raw_swap"})"));
    // Without args the payload does not match the validator's shape and no request is built.
    ASSERT_FALSE(refused);
    // The outer message is "value: " plus the payload re-serialised compactly, with the spaces of
    // the input gone.
    EXPECT_EQ(refused.error().message(), R"(value: {"name":"raw_swap"})");
    ASSERT_TRUE(refused.error().cause());
    // The validator's own text is kept as the cause; rfind with position 0 checks only that it
    // starts with "> error ".
    EXPECT_EQ(refused.error().cause()->message().rfind("> error ", 0), 0u);
}

TEST(PoolProtocol, RunsRawUserAndForeignPayloads) {
    // The converter is process-wide; the test resets it to nullptr further down so later tests see
    // no converter installed.
    set_user_action_converter(&convert_swaps);
    // The same swap given as a raw action object, as raw and user JSON, and as a generic payload.
    std::vector<UniswapV3State> states;
    std::vector<Decimal> paid;
    // Forms: 0 is a raw action object, 1 raw JSON, 2 user JSON that needs the converter, 3 a
    // generic payload of name and arguments; each gets a fresh world so the resulting states can
    // be compared.
    for (int form = 0; form < 4; ++form) {
        Liquid w;
        // The payload starts null and is filled in by the branch for the form; order is 0 like
        // that of built requests.
        sim::TxRequest request(w.id(), ArcStr("test"), w.trader, 0.0, nullptr);
        if (form == 0) {
            request.payload = std::make_unique<RawUniswapV3Action>(
                RawSwap{std::nullopt, true, config::SimInt<256>{I256(10000000000000000ll)}, std::nullopt});
        } else if (form == 3) {
            // The generic form names the raw action and passes the amount as a decimal string of
            // the same 10^16 units as form 0.
            request.payload = std::make_unique<sim::GenericPayload>(
                SimpleIdentifier::create("raw_swap").value(),
                sim::GenericPayload::Args{{SimpleIdentifier::create("zero_for_one").value(), serde::Value(true)},
                                          {SimpleIdentifier::create("amount_specified").value(),
                                           serde::Value("10000000000000000")}});
        } else {
            // Form 1 gives the raw amount in units; form 2 gives 0.01 of token0, which
            // convert_swaps turns into the same 10^16 units.
            const char* json = form == 1
                                   ? R"({"name": "raw_swap", "args": {"zero_for_one": true, "amount_specified": "10000000000000000"}})"
                                   : R"({"name": "swap", "args": {"amount0_in": "0.01"}})";
            // Dereferencing assumes both JSON payloads are accepted by the pool's intake.
            request = *w.pool().build_tx_payload(w.shared(), ArcStr("test"), w.trader, json_value(json));
        }
        ASSERT_EQ(w.run(std::move(request)), std::nullopt) << form;
        states.push_back(w.state());
        // A is token0 in this pool, the token a zero_for_one swap takes from the trader.
        paid.push_back(w.balance(w.trader, "A"));
    }
    for (int form = 1; form < 4; ++form) {
        // Every form must leave the pool and the trader's balance exactly as the raw action object
        // does.
        EXPECT_EQ(states[form], states[0]) << form;
        EXPECT_EQ(paid[form], paid[0]) << form;
    }
    // An exact-input swap takes exactly the specified 10^16 units of A, no more.
    EXPECT_EQ(paid[0], kRich - dec("10000000000000000"));

    // A conversion that fails is the request's error, before the pool changes.
    Liquid w;
    // Snapshot for checking that the refused requests below leave the pool unchanged.
    const UniswapV3State before = w.state();
    // amount1_in is refused by convert_swaps, and its error text becomes the request's result.
    EXPECT_EQ(w.run(R"({"name": "swap", "args": {"amount1_in": 2}})", w.trader), "only swaps of token0 in are converted here");
    EXPECT_EQ(w.state(), before);
    // With no converter installed, any user action fails with a fixed message instead of running.
    set_user_action_converter(nullptr);
    EXPECT_EQ(w.run(R"({"name": "swap", "args": {"amount0_in": 2}})", w.trader),
              "user actions cannot be converted: no converter is installed");

    // A generic payload that is no pool action fails with its JSON text, nothing changed.
    sim::TxRequest odd(w.id(), ArcStr("test"), w.trader, 0.0,
                       std::make_unique<sim::GenericPayload>(SimpleIdentifier::create("deposit").value(),
                                                             sim::GenericPayload::Args{}));
    // value() requires the run to fail; the generic payload named "deposit" is not a pool action,
    // and its error starts with the same "> error " prefix as the validator's text.
    EXPECT_EQ(w.run(std::move(odd)).value().rfind("> error ", 0), 0u);
    EXPECT_EQ(w.state(), before);
}

// A pool whose entry in the shared state is not a UniswapV3State makes execution throw an
// InternalFault instead of returning an error.
TEST(PoolProtocol, MissingStateIsAnInternalFault) {
    Liquid w;
    // Works on a copy so the world's own shared state stays intact.
    sim::SharedState other(w.shared());
    other.protocol_states.clear();
    // The pool's id is kept but boxed with EmptyState, so the lookup finds an entry of the wrong
    // type.
    other.protocol_states.emplace(w.id(), sim::box_state(sim::EmptyState{}));
    // execute_tx takes a revertible view, built from change logs over the copy's address book and
    // protocol states.
    sim::ChangeLog<sim::AddressBook> book(other.address_book);
    sim::ChangeLog<sim::ProtocolStates> states(other.protocol_states);
    sim::RevertibleSharedState view(book.access(), states.access(), other);
    sim::TxRequest request(w.id(), ArcStr("test"), w.trader, 0.0,
                           std::make_unique<RawUniswapV3Action>(RawBurn{std::nullopt, {}, {}}));
    try {
        (void)w.pool().execute_tx(sim::SimulationClock(w.time(), 1), view, std::move(request));
        // Reached only if execute_tx returns instead of throwing.
        ADD_FAILURE() << "no fault";
    } catch (const sim::InternalFault& e) {
        // The fault's text is compared exactly.
        EXPECT_STREQ(e.what(), "protocols should always exist in shared state if they exist in the simulator");
    }
}

// A failed request must undo every part of the pool state it wrote, and the wallet too.
TEST(PoolState, UndoRestoresEveryPartNewestFirst) {
    Liquid w;
    // A request that writes ticks, bitmap words, positions, observations, slot0, liquidity, fee
    // growth and wallets, then fails on its last step (the trader cannot pay its input).
    ASSERT_EQ(w.run(R"({"name": "raw_mint", "args": {"tick_lower": -60, "tick_upper": 60, "amount": "5000000000000000000"}})", w.lp), std::nullopt);
    // A wallet holding only 1 of each token, too little for the swap's input.
    const sim::EthAddr poor = w.wallet("poor", dec("1"), dec("1"));
    const UniswapV3State before = w.state();
    const sim::Wallet wallet_before = w.wallet_of(poor);
    // A true result means the run returned error text: the swap ran its steps, then failed on
    // payment.
    ASSERT_TRUE(w.run(R"({"name": "raw_swap", "args": {"zero_for_one": true, "amount_specified": "9000000000000000000"}})", poor, 500));
    // Equality with the snapshot shows each written part was rolled back.
    EXPECT_EQ(w.state(), before);
    EXPECT_EQ(w.wallet_of(poor), wallet_before);

    // A mint that creates an owner, a position and two ticks, undone, leaves them absent again.
    const sim::EthAddr newcomer = w.wallet("newcomer", dec("1"), dec("1"));
    // A mint of 5 × 10^18 liquidity that the newcomer cannot pay for, so it fails after creating
    // its records.
    ASSERT_TRUE(w.run(R"({"name": "raw_mint", "args": {"tick_lower": -1200, "tick_upper": 1200, "amount": "5000000000000000000"}})", newcomer));
    EXPECT_EQ(w.state(), before);
    // Undo of an insert removes the key instead of leaving a default entry, so no owner entry
    // remains for the newcomer.
    EXPECT_EQ(w.state().positions.count(newcomer), 0u);
    // Tick -1200 was created only by the failed mint, so it must be gone too.
    EXPECT_EQ(w.state().ticks.count(-1200), 0u);
}

TEST(PoolState, ChangesOfAnotherTypeStopWithTheFaultText) {
    // Any valid pool state will do; the test only needs a value to compare after the failed
    // revert.
    UniswapV3State state = make_pool().initial_pool_state();
    sim::StateBox<UniswapV3State> box(state);
    try {
        // A change of another protocol's type cannot be applied to this box and throws.
        box.revert(sim::box_change(sim::EmptyStateChange{}));
        ADD_FAILURE() << "no fault";
    } catch (const sim::InternalFault& e) {
        // The fault text is compared in full.
        EXPECT_STREQ(e.what(),
                     "internal error: entered unreachable code: failed to revert, expected change of type "
                     "uniswap_v3_native::protocol::UniswapV3StateChange, this should be unreachable, there is a big "
                     "problem somewhere");
    }
    // The throw happens before the box's value is touched.
    EXPECT_EQ(box.value, state);
}

TEST(PoolState, TheInitialStateIsNeverChanged) {
    Liquid w;
    // The shared state works on a clone of the pool's initial state.
    EXPECT_NE(w.state(), w.pool().initial_pool_state());
    // The initial state still has no position, although the lp holds one in the shared state.
    EXPECT_TRUE(w.pool().initial_pool_state().positions.empty());
    // initial_state() boxes a value equal to initial_pool_state, under the type name checked next.
    const auto boxed = w.pool().initial_state();
    EXPECT_EQ(boxed->type_name(), "UniswapV3State");
    EXPECT_EQ(*boxed->as<UniswapV3State>(), w.pool().initial_pool_state());
}

TEST(PoolState, DebugForms) {
    const UniswapV3 pool = make_pool();
    EXPECT_EQ(pool.initial_pool_state().slot0.debug(),
              "Slot0 { sqrt_price_x96: 79228162514264337593543950336, tick: 0, observation_index: 0, "
              "observation_cardinality: 1, observation_cardinality_next: 1, fee_protocol: 0, unlocked: true }");
    // rfind with position 0 checks only a prefix of the pool's debug text, ending inside the
    // observation array; on failure the whole text is printed.
    EXPECT_EQ(pool.debug().rfind("UniswapV3 { id: Identifier(Identifier(ArcStr(\"pool\"))), token: Pair(TokenSymbol(ArcStr(\"A\")), "
                                 "TokenSymbol(ArcStr(\"B\"))), token_decimals: Pair(18, 18), fee: 3000, tick_spacing: 60, "
                                 "max_liquidity_per_tick: 11505743598341114571880798222544994, initial_state: UniswapV3State { "
                                 "liquidity: 0, fee_growth_global_x128: Pair(0, 0), protocol_fees: Pair(0, 0), positions: "
                                 "Positions({}), ticks: TicksMap({}), tick_bitmap: TickBitmap({}), observations: "
                                 "ObservationArray({0: Observation { block_timestamp: 1438269973, ",
                                 0),
              0u)
        << pool.debug();
    // A default EthAddr prints as the zero address, and the payload prints under the name of its
    // variant alternative.
    const TypedTxRequest typed{SimpleIdentifier::create("pool").value(), ArcStr("src"), sim::EthAddr{}, 0.0,
                               RawUniswapV3Action(RawBurn{std::nullopt, {}, {}})};
    EXPECT_EQ(typed.debug(),
              "TypedTxRequest { protocol: Identifier(Identifier(ArcStr(\"pool\"))), source: ArcStr(\"src\"), sender: "
              "EthAddr(0x0000000000000000000000000000000000000000), order: 0.0, payload: RawBurn(RawBurn { from: None, "
              "tick: PrefixTick { tick_lower: SimInt(0), tick_upper: SimInt(0) }, amount: SimUint(0) }) }");
}

// The pool's own DEBUG lines and the wallet's of a swap: the request it executes, the payment of
// the output and the balances after the input.
TEST(PoolProtocol, LogLines) {
    // The threadsafe style re-runs the test binary for the child, so the capture below happens in
    // a fresh process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Everything runs in the child process of EXPECT_EXIT, so redirecting the log output cannot
    // disturb the parent test run.
    auto run = [] {
        Liquid w;
        // Log lines are written to the returned file from here on.
        std::FILE* capture = sim::log_test::start_log_capture();
        (void)w.run(R"({"name": "raw_swap", "args": {"zero_for_one": true, "amount_specified": "1000"}})", w.trader);
        // Flushes buffered output so all lines of the swap are in the capture before it is read.
        std::fflush(stdout);
        // Reading starts from the beginning of what was captured.
        std::rewind(capture);
        std::string out;
        char buf[4096];
        // Reads the capture in 4 KiB chunks until fread returns 0.
        for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, capture)) > 0;) out.append(buf, n);
        // The pool's DEBUG line for the executed request, checked by prefix only.
        const bool execute = out.find(" DEBUG uniswap_v3_native::protocol: Execute TypedTxRequest { protocol: ") != std::string::npos;
        // The wallet's lines of the swap, in this order: the payment of the output (both tokens),
        // then the new balances once the input is taken.
        const char* settlement[] = {
            " DEBUG uniswap_v3_native::protocol: UniswapV3::do_collect_wallet, amount: Pair(0, 996)",
            " DEBUG simulator::wallet: Transfer 0(unscaled) of A to wallet if the token exist for UniswapV3 collect wallet",
            " DEBUG simulator::wallet: Transfer 996(unscaled) of B to wallet if the token exist for UniswapV3 collect wallet",
            " DEBUG simulator::wallet: Value set to ",
            " for A to the wallet",
            " DEBUG simulator::wallet: Value set to ",
            " for B to the wallet",
        };
        // Each fragment is searched from the end of the previous match, so they must appear in the
        // listed order; "Value set to " and " for A to the wallet" are separate fragments so the
        // balance between them is not fixed.
        bool paid = true;
        std::size_t at = 0;
        for (const char* line : settlement) {
            at = out.find(line, at);
            if (at == std::string::npos) {
                paid = false;
                break;
            }
            // Moves past the match so the next fragment is looked for only after it.
            at += std::string_view(line).size();
        }
        // On a mismatch the whole log goes to stderr, the death-test pattern fails to match, and
        // that output is shown.
        std::fprintf(stderr, execute && paid ? "log lines as expected\n" : "unexpected log:\n%s", out.c_str());
        // The child always exits with 0; success or failure is carried only by the text on stderr.
        std::exit(0);
    };
    // Passes only when the child exits with code 0 and its stderr contains the success line.
    EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "log lines as expected");
}

}  // namespace
}  // namespace orv::univ3
