// Requests through the whole pool engine: the simulator's execution of a request (change logs,
// intake of a raw action, the swap or mint, settlement with the trader's wallet, commit). Swaps go
// back and forth between two price limits, crossing 0, 1 or 10 initialised ticks each way; the
// reference is one swap step of the pool arithmetic. "allocs" counts heap allocations per request
// in steady state.
#include <benchmark/benchmark.h>

#include "../sim/alloc_counter.hpp"
#include "sim/shared_state/shared_state.hpp"
#include "uniswap_v3/math/swap_math.hpp"
#include "uniswap_v3/math/tick_math.hpp"
#include "uniswap_v3/pool/protocol.hpp"
#include "uniswap_v3/pool/setup.hpp"

namespace orv::univ3 {
namespace {

TokenSymbol sym(std::string_view s) { return TokenSymbol::create(s).value(); }
const Decimal kRich = Decimal::parse("10000000000000000000000000000").value();  // 1e28

struct World {
    explicit World(int crossed)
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
        // A wide position holds the price; `crossed` narrow ones put ticks at ±60, ±120, ...
        mint(-60000, 60000, "100000000000000000000000");
        for (int i = 1; i <= crossed; ++i) mint(-60 * i, 60 * i, "1000000000000000000000");
        // The swaps turn between just beyond the last crossed tick and the start price.
        const int edge = 60 * crossed + 30;
        down = swap(true, "1000000000000000000000000", *get_sqrt_ratio_at_tick(I24(-edge)));
        up = swap(false, "1000000000000000000000000", U160::ONE << 96);
    }

    static sim::EthAddr register_wallet(sim::SharedState& s, const char* name, sim::Wallet w) {
        return sim::address_book_register(s.address_book, SimpleIdentifier::create(name).value(), std::move(w)).value();
    }
    sim::TxRequest request(RawAction action) const {
        return sim::TxRequest(id, ArcStr("bench"), trader, 0.0, std::make_unique<RawUniswapV3Action>(std::move(action)));
    }
    void mint(int lower, int upper, const char* amount) {
        (void)sim::execute_transaction(
            shared, request(RawMint{std::nullopt, {{I24(lower)}, {I24(upper)}}, {*U128::parse(amount)}, std::nullopt}), clock());
    }
    sim::TxRequest swap(bool zero_for_one, const char* amount, const U160& limit) const {
        return request(RawSwap{std::nullopt, zero_for_one, {*I256::parse(amount)}, config::SimUint<160>{limit}});
    }
    sim::SimulationClock clock() const { return sim::SimulationClock(time, 100); }

    IdentifierOrAddr id = SimpleIdentifier::create("pool").value();
    sim::SharedState shared;
    sim::SimulationTime time{0, std::nullopt, sim::SimulationBlockProvider{}};
    sim::EthAddr trader;
    std::optional<sim::TxRequest> down, up;
};

void BM_SwapRequest(benchmark::State& state) {
    World w(static_cast<int>(state.range(0)));
    // The small swaps of "0 ticks" stay inside the first spacing.
    if (state.range(0) == 0) {
        w.down = w.swap(true, "1000000000000000", *get_sqrt_ratio_at_tick(I24(-30)));
        w.up = w.swap(false, "1000000000000000", U160::ONE << 96);
    }
    bool downward = true;
    for (int warm = 0; warm < 64; ++warm, downward = !downward)
        (void)sim::execute_transaction(w.shared, downward ? *w.down : *w.up, w.clock());
    std::uint64_t failures = 0;
    const std::uint64_t before = bench_allocation_count();
    for (auto _ : state) {
        auto done = sim::execute_transaction(w.shared, downward ? *w.down : *w.up, w.clock());
        failures += done ? 0 : 1;
        downward = !downward;
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["allocs"] = static_cast<double>(bench_allocation_count() - before) / n;
    state.counters["failed"] = static_cast<double>(failures);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SwapRequest)->ArgName("ticks_crossed")->Arg(0)->Arg(1)->Arg(10);

void BM_MintRequest(benchmark::State& state) {
    World w(0);
    const sim::TxRequest mint =
        w.request(RawMint{std::nullopt, {{I24(-600)}, {I24(600)}}, {U128(1000000000000ull)}, std::nullopt});
    for (int warm = 0; warm < 64; ++warm) (void)sim::execute_transaction(w.shared, mint, w.clock());
    const std::uint64_t before = bench_allocation_count();
    for (auto _ : state) {
        auto done = sim::execute_transaction(w.shared, mint, w.clock());
        benchmark::DoNotOptimize(done);
    }
    state.counters["allocs"] = static_cast<double>(bench_allocation_count() - before) / static_cast<double>(state.iterations());
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MintRequest);

// The reference: one step of a swap within a tick range.
void BM_SwapStep(benchmark::State& state) {
    const U160 price = U160::ONE << 96;
    const U160 target = *get_sqrt_ratio_at_tick(I24(-30));
    const U128 liquidity = *U128::parse("100000000000000000000000");
    const I256 amount = *I256::parse("1000000000000000");
    for (auto _ : state) {
        auto step = compute_swap_step(price, target, liquidity, amount, 3000);
        benchmark::DoNotOptimize(step);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SwapStep);

}  // namespace
}  // namespace orv::univ3
