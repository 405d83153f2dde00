// Requests through the whole pool engine: the simulator's execution of a request (change logs,
// intake of a raw action, the swap or mint, the metrics collector, settlement with the trader's
// wallet, commit). Swaps go back and forth between two price limits, crossing 0, 1 or 10
// initialised ticks each way.
//
//   BM_SwapRequest           the positions are the trader's: the collector tracks them, and the
//                            engine refreshes every one whose range a swap passed
//   BM_SwapRequestUntracked  the same pool with positions of an address without a wallet: the
//                            collector runs, no position is tracked
//   BM_SwapStep              the reference: one step of the pool arithmetic within a tick range
//
// Counters: "allocs" is the heap allocations per request in steady state; "x_step" is the time of
// one request over the time of one swap step, the step timed in the same process just before.
// The requests are copied from a template outside the timed region, as a generator hands over
// fresh ones; what is measured starts when the simulator is given the request.
#include <benchmark/benchmark.h>

#include <chrono>

#include "../sim/alloc_counter.hpp"
#include "step_reference.hpp"
#include "sim/shared_state/shared_state.hpp"
#include "uniswap_v3/math/swap_math.hpp"
#include "uniswap_v3/math/tick_math.hpp"
#include "uniswap_v3/pool/protocol.hpp"
#include "uniswap_v3/pool/setup.hpp"

namespace orv::univ3 {
namespace {

TokenSymbol sym(std::string_view s) { return TokenSymbol::create(s).value(); }
const Decimal kRich = Decimal::parse("10000000000000000000000000000").value();  // 1e28
const sim::EthAddr kNoWallet = *sim::EthAddr::parse("0x00000000000000000000000000000000000000aa");

struct World {
    // `tracked`: the positions belong to the trader, whose wallet makes the collector track them;
    // otherwise to an address without a wallet.
    World(int crossed, bool tracked)
        : shared(sim::StateRuntime::instance().value(), nullptr, nullptr,
                 sim::SpotOracle::build({sym("B"), sim::ExecutionMode::Simulation, {}, {}}).value()) {
        auto pool = set_up_pool_state(PoolSetup{id, {sym("A"), sym("B")}, {18, 18}, 3000, I24(60), U160::ONE << 96,
                                                U128{}, {}, sim::kGenesisTime, 0});
        std::vector<sim::BoxedProtocol> ps;
        ps.push_back(std::make_unique<UniswapV3>(std::move(*pool)));
        (void)sim::add_protocols(shared, std::move(ps));
        sim::Wallet w(SimpleIdentifier::create("trader").value());
        w.set_holding(sym("A"), sim::UnscaledAmount{kRich});
        w.set_holding(sym("B"), sim::UnscaledAmount{kRich});
        trader = register_wallet(shared, "trader", std::move(w));
        lp = tracked ? trader : kNoWallet;
        // A wide position holds the price; `crossed` narrow ones put ticks at ±60, ±120, ...
        mint(-60000, 60000, "100000000000000000000000");
        for (int i = 1; i <= crossed; ++i) mint(-60 * i, 60 * i, "1000000000000000000000");
        if (crossed == 0) {
            // Small swaps that stay inside the first spacing.
            down = swap(true, "1000000000000000", *get_sqrt_ratio_at_tick(I24(-30)));
            up = swap(false, "1000000000000000", U160::ONE << 96);
        } else {
            // The swaps turn between just beyond the last crossed tick and the start price.
            const int edge = 60 * crossed + 30;
            down = swap(true, "1000000000000000000000000", *get_sqrt_ratio_at_tick(I24(-edge)));
            up = swap(false, "1000000000000000000000000", U160::ONE << 96);
        }
    }

    static sim::EthAddr register_wallet(sim::SharedState& s, const char* name, sim::Wallet w) {
        return sim::address_book_register(s.address_book, SimpleIdentifier::create(name).value(), std::move(w)).value();
    }
    sim::TxRequest request(const sim::EthAddr& sender, RawAction action) const {
        return sim::TxRequest(id, ArcStr("bench"), sender, 0.0, std::make_unique<RawUniswapV3Action>(std::move(action)));
    }
    void mint(int lower, int upper, const char* amount) {
        (void)sim::execute_transaction(
            shared, request(lp, RawMint{std::nullopt, {{I24(lower)}, {I24(upper)}}, {*U128::parse(amount)}, std::nullopt}),
            clock());
    }
    sim::TxRequest swap(bool zero_for_one, const char* amount, const U160& limit) const {
        return request(trader, RawSwap{std::nullopt, zero_for_one, {*I256::parse(amount)}, config::SimUint<160>{limit}});
    }
    sim::SimulationClock clock() const { return sim::SimulationClock(time, 100); }

    IdentifierOrAddr id = SimpleIdentifier::create("pool").value();
    sim::SharedState shared;
    sim::SimulationTime time{0, std::nullopt, sim::SimulationBlockProvider{}};
    sim::EthAddr trader, lp;
    std::optional<sim::TxRequest> down, up;
};

// Executes `templates` in turn, each request a fresh copy made outside the timed region; reports
// allocations per request, failures and the ratio to the swap step.
void run_requests(benchmark::State& state, sim::SharedState& shared, const sim::SimulationClock& clock,
                  const std::vector<const sim::TxRequest*>& templates) {
    const double step_ns = swap_step_ns();
    constexpr std::size_t kBatch = 512;
    std::vector<sim::TxRequest> batch;
    batch.reserve(kBatch);
    std::size_t next = 0, turn = 0;
    auto refill = [&] {
        batch.clear();
        for (std::size_t i = 0; i < kBatch; ++i, ++turn) batch.push_back(*templates[turn % templates.size()]);
        next = 0;
    };
    // Warm-up: the pool, the wallets and every reused buffer reach their steady state.
    for (int warm = 0; warm < 4; ++warm) {
        refill();
        for (auto& r : batch) (void)sim::execute_transaction(shared, std::move(r), clock);
    }
    refill();
    std::uint64_t failures = 0, allocations = 0;
    std::chrono::duration<double, std::nano> spent{0};
    auto start = std::chrono::steady_clock::now();
    std::uint64_t before = bench_allocation_count();
    for (auto _ : state) {
        if (next == kBatch) {
            spent += std::chrono::steady_clock::now() - start;
            allocations += bench_allocation_count() - before;
            state.PauseTiming();
            refill();
            state.ResumeTiming();
            before = bench_allocation_count();
            start = std::chrono::steady_clock::now();
        }
        auto done = sim::execute_transaction(shared, std::move(batch[next++]), clock);
        failures += done ? 0 : 1;
    }
    spent += std::chrono::steady_clock::now() - start;
    allocations += bench_allocation_count() - before;
    const double n = static_cast<double>(state.iterations());
    state.counters["allocs"] = static_cast<double>(allocations) / n;
    state.counters["failed"] = static_cast<double>(failures);
    state.counters["x_step"] = spent.count() / n / step_ns;
    state.counters["step_ns"] = step_ns;
    state.SetItemsProcessed(state.iterations());
}

void BM_SwapRequest(benchmark::State& state) {
    World w(static_cast<int>(state.range(0)), true);
    run_requests(state, w.shared, w.clock(), {&*w.down, &*w.up});
}
BENCHMARK(BM_SwapRequest)->ArgName("ticks_crossed")->Arg(0)->Arg(1)->Arg(10);

void BM_SwapRequestUntracked(benchmark::State& state) {
    World w(static_cast<int>(state.range(0)), false);
    run_requests(state, w.shared, w.clock(), {&*w.down, &*w.up});
}
BENCHMARK(BM_SwapRequestUntracked)->ArgName("ticks_crossed")->Arg(0)->Arg(10);

void BM_MintRequest(benchmark::State& state) {
    World w(0, true);
    const sim::TxRequest mint =
        w.request(w.trader, RawMint{std::nullopt, {{I24(-600)}, {I24(600)}}, {U128(1000000000000ull)}, std::nullopt});
    run_requests(state, w.shared, w.clock(), {&mint});
}
BENCHMARK(BM_MintRequest);

// The reference: one step of a swap within a tick range.
void BM_SwapStep(benchmark::State& state) {
    for (auto _ : state) {
        auto step = reference_swap_step();
        benchmark::DoNotOptimize(step);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SwapStep);

}  // namespace
}  // namespace orv::univ3
