// The whole-pool scenarios of the published contracts replayed through the pool engine itself:
// every action becomes a request with a JSON payload, built by the pool's own intake and run by
// the simulator's execution (commit, or undo on failure); after every action the pool state must
// equal the recorded one, the wallets must show the recorded amounts, and every refused action
// must fail with the recorded reason and leave pool and wallets as they were.
//
// Wallet balances are decimals of at most 96 bits, while the contracts move amounts of up to 128
// bits. An action whose amounts a wallet cannot hold must fail its request (and be undone); it is
// then run once more for an address without a wallet, which moves the pool the same way, and the
// position records it leaves untouched are taken from the recording. The fee-protocol setting is
// an owner call of the contract, not an action of the pool: it is taken from the recording too.
// The metrics collector runs on every action (its own checks are the metrics tests').
#include <gtest/gtest.h>

#include <set>

#include "metrics_test_support.hpp"
#include "pool_scenario_fixture.hpp"
#include "serde/value.hpp"
#include "sim/shared_state/shared_state.hpp"
#include "uniswap_v3/math/tick_math.hpp"
#include "uniswap_v3/pool/protocol.hpp"
#include "uniswap_v3/pool/setup.hpp"

namespace orv::univ3 {
namespace {

using namespace test;

TokenSymbol symbol(const char* s) { return TokenSymbol::create(std::string_view(s)).value(); }

// Each action's balance: enough for every amount a decimal can hold, with room for payouts.
const Decimal kFunding = *Decimal::parse("10000000000000000000000000000");  // 1e28
const U256 kDecimalLimit = U256::ONE << 96;

// What the acting wallet gains (positive) or gives (negative) of each token, by the recording.
Pair<I256> wallet_delta(const json& a) {
    const std::string kind = text(a, "action");
    const auto& r = a.at("result");
    if (kind == "burn") return {};
    const I256 a0 = num<I256>(r, "amount0"), a1 = num<I256>(r, "amount1");
    if (kind == "collect") return {a0, a1};
    return {-a0, -a1};  // mint and swap: positive amounts go into the pool
}

// Whether a wallet holding kFunding can settle the delta in decimals.
bool wallet_can_settle(const Pair<I256>& d) {
    const U256 funding(*decimal_to_u128(kFunding));
    for (const I256& x : {d.first, d.second}) {
        const U256 mag = x.unsigned_abs();
        if (x.is_negative() ? mag > funding : mag >= kDecimalLimit - funding) return false;
    }
    return true;
}

// The refusal texts of the cases where the contract reverts without a reason.
bool reason_matches(const json& a, const std::string& got) {
    const std::string want = text(a, "revert");
    if (!want.empty()) return got == want;
    const std::string note = a.value("note", "");
    if (note.find("multiple of the tick spacing") != std::string::npos)
        return got == "Condition failed: `tick % tick_spacing == Signed::ZERO`";
    // 2^127 itself is a valid burn delta; no position holds that much.
    if (note.find("2^127 or more") != std::string::npos)
        return got == "Cannot convert u128 to i128" || got == "LS" ||
               got.rfind("Invalid JSON after validation", 0) == 0;
    return false;
}

std::string innermost(const sim::ContextError& e) {
    const sim::ContextError* c = &e;
    while (c->cause()) c = c->cause();
    return c->message();
}

class Replay {
public:
    explicit Replay(const json& sc)
        : id_(SimpleIdentifier::create("pool").value()),
          shared_(sim::StateRuntime::instance().value(), nullptr, nullptr,
                  sim::SpotOracle::build({symbol("T1"), sim::ExecutionMode::Simulation, {}, {}}).value()),
          outsider_(*sim::EthAddr::parse("0x00000000000000000000000000000000000000ee")) {
        const I24 spacing = num<I24>(sc, "tickSpacing");
        const std::uint32_t fee = num<U32>(sc, "fee").as<std::uint32_t>();
        UniswapV3State initial = state_of(initial_mirror(sc.at("initialState")));
        initial.metrics_collector = collector_for(initial, {symbol("T0"), symbol("T1")}, {18, 18}, fee, spacing,
                                                  std::stoull(text(sc.at("initialize"), "block")));
        UniswapV3 pool(id_, {symbol("T0"), symbol("T1")}, {18, 18}, fee, spacing, num<U128>(sc, "maxLiquidityPerTick"),
                       std::move(initial));
        std::vector<sim::BoxedProtocol> ps;
        ps.push_back(std::make_unique<UniswapV3>(std::move(pool)));
        EXPECT_TRUE(sim::add_protocols(shared_, std::move(ps)));
        int n = 0;
        for (const auto& actor : sc.at("actors")) {
            const sim::EthAddr addr = *sim::EthAddr::parse(actor.get<std::string>());
            shared_.address_book.wallets.emplace(
                addr, sim::Wallet(SimpleIdentifier::create("actor" + std::to_string(n++)).value()));
        }
    }

    UniswapV3State& state() { return *shared_.protocol_states.at(id_)->as<UniswapV3State>(); }
    const UniswapV3& pool() const { return static_cast<const UniswapV3&>(*shared_.protocols.at(id_)); }

    void fund(const sim::EthAddr& who) {
        auto& w = shared_.address_book.wallets.at(who);
        w.set_holding(symbol("T0"), sim::UnscaledAmount{kFunding});
        w.set_holding(symbol("T1"), sim::UnscaledAmount{kFunding});
    }
    std::pair<Decimal, Decimal> balances(const sim::EthAddr& who) const {
        const auto& w = shared_.address_book.wallets.at(who);
        return {w.get_balance_of(symbol("T0")), w.get_balance_of(symbol("T1"))};
    }

    // Builds the request through the pool's intake and runs it; the error's innermost text.
    std::optional<std::string> run(const json& a, const sim::EthAddr& sender, const sim::EthAddr* from) {
        const sim::SimulationTime time{0, std::nullopt, sim::SimulationBlockProvider{}};
        const sim::SimulationClock clock(time, std::stoull(text(a, "block")));
        auto request = pool().build_tx_payload(shared_, ArcStr("replay"), sender, payload(a, from));
        if (!request) return request.error().alternate();
        auto done = sim::execute_transaction(shared_, std::move(*request), clock);
        if (!done) return innermost(done.error());
        return std::nullopt;
    }

    // After a swap the simulator brings the tokens owed of every tracked position the swap passed
    // up to date, which the contracts do not do: the collector tracks only the acting position
    // here (taken from the pool), so that swaps refresh nothing.
    void track_only(const json& a, const sim::EthAddr& actor) {
        state().metrics_collector.positions.clear();
        state().metrics_collector.labeled_positions.clear();
        if (text(a, "action") == "swap") return;
        adopt_pool_position(state(), actor, TickRange{num<I24>(a, "tickLower"), num<I24>(a, "tickUpper")}, UtcTime{});
    }

    sim::AddressBook& book() { return shared_.address_book; }
    const sim::EthAddr& outsider() const { return outsider_; }

private:
    IdentifierOrAddr id_;
    sim::SharedState shared_;
    sim::EthAddr outsider_;
};

TEST(PoolEngineScenarios, EveryActionMatchesTheContract) {
    const json doc = test::load_math_fixture("pool_scenarios.json");
    int mismatches = 0;
    for (const auto& sc : doc.at("scenarios")) {
        const std::string sid = text(sc, "id");
        Replay replay(sc);
        Mirror want = initial_mirror(sc.at("initialState"));
        const auto& actions = sc.at("actions");
        for (std::size_t ai = 0; ai < actions.size() && mismatches < 10; ++ai) {
            const json& a = actions[ai];
            const std::string kind = text(a, "action");
            const std::string where = sid + " action " + std::to_string(ai) + " " + kind;
            const bool ok = a.contains("state");
            if (kind == "setFeeProtocol") {
                replay.state().slot0.fee_protocol = U8(num<U16>(a, "feeProtocol0").as<unsigned>() +
                                                       16 * num<U16>(a, "feeProtocol1").as<unsigned>());
                want = apply_recorded(std::move(want), a.at("state"));
                continue;
            }
            const sim::EthAddr actor = address(a, kind == "swap" ? "sender" : "owner");
            replay.fund(actor);
            replay.track_only(a, actor);
            const Mirror before = mirror_of(replay.state());
            const std::pair<Decimal, Decimal> funded = replay.balances(actor);
            const std::optional<std::string> failure = replay.run(a, actor, nullptr);

            auto fail = [&](const std::string& what) {
                ADD_FAILURE() << where << ": " << what;
                ++mismatches;
            };
            if (!ok) {
                if (!failure) fail("succeeded, the contract reverted with '" + text(a, "revert") + "'");
                else if (!reason_matches(a, *failure)) fail("failed with '" + *failure + "', the contract with '" + text(a, "revert") + "' (" + a.value("note", "") + ")");
                if (!(mirror_of(replay.state()) == before)) fail("the undo left pool changes");
                if (!(replay.balances(actor) == funded)) fail("the undo left wallet changes");
                continue;
            }
            want = apply_recorded(std::move(want), a.at("state"));
            const Pair<I256> delta = wallet_delta(a);
            if (wallet_can_settle(delta)) {
                if (failure) {
                    fail("failed: " + *failure);
                    continue;
                }
                const std::pair<Decimal, Decimal> now = replay.balances(actor);
                const auto got0 = now.first - funded.first, got1 = now.second - funded.second;
                if (got0.to_string() != delta.first.to_string() || got1.to_string() != delta.second.to_string())
                    fail("wallet moved (" + got0.to_string() + ", " + got1.to_string() + "), the contract (" +
                         delta.first.to_string() + ", " + delta.second.to_string() + ")");
            } else {
                // More than a wallet can hold: refused and undone, then run for an address without a
                // wallet, whose actions move the pool alike but keep no positions.
                if (!failure) fail("a wallet settled amounts beyond the decimal range");
                if (!(mirror_of(replay.state()) == before)) fail("the undo of a refused settlement left pool changes");
                if (!(replay.balances(actor) == funded)) fail("the undo of a refused settlement left wallet changes");
                const sim::EthAddr outsider = replay.outsider();
                if (auto again = replay.run(a, outsider, &outsider)) fail("failed without a wallet: " + *again);
                replay.state().positions = want.positions;
            }
            if (!(mirror_of(replay.state()) == want)) fail("pool state differs from the contract's");
        }
        EXPECT_TRUE(mirror_of(replay.state()) == initial_mirror(sc.at("finalState"))) << sid << " final state";
    }
    EXPECT_EQ(mismatches, 0);
}

// Initialising a pool at a price gives the contract's state right after initialize().
TEST(PoolEngineScenarios, SetUpMatchesTheContractsInitialState) {
    const json doc = test::load_math_fixture("pool_scenarios.json");
    for (const auto& sc : doc.at("scenarios")) {
        const json& init = sc.at("initialize");
        if (text(init, "observationCardinalityNext") != "1") continue;  // grown after initialize()
        const I24 spacing = num<I24>(sc, "tickSpacing");
        const std::uint64_t block = std::stoull(text(init, "block"));
        auto pool = set_up_pool_state(PoolSetup{SimpleIdentifier::create("pool").value(),
                                                {symbol("T0"), symbol("T1")},
                                                {18, 18},
                                                num<U32>(sc, "fee").as<std::uint32_t>(),
                                                spacing,
                                                num<U160>(init, "sqrtPriceX96"),
                                                U128{},
                                                {},
                                                UtcTime{std::stoll(text(init, "timestamp")), 0},
                                                block});
        ASSERT_TRUE(pool) << pool.error().to_string();
        EXPECT_TRUE(mirror_of(pool->initial_pool_state()) == initial_mirror(sc.at("initialState"))) << text(sc, "id");
        EXPECT_EQ(pool->max_liquidity_per_tick(), num<U128>(sc, "maxLiquidityPerTick")) << text(sc, "id");
    }
}

}  // namespace
}  // namespace orv::univ3
