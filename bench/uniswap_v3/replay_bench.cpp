// Replay throughput: recorded calls per second of a pool built from market data, through the
// historical generator (chunks fetched in the background, each row decoded into a raw action and
// queued) and the pool engine (the simulator's execution of each request).
//
// The history: 20000 calls over 200000 blocks (one every 10 blocks; four chunks of 50000
// blocks), mostly swaps to and fro across a pool with 200 open positions, with mints and burns
// between them, served by the in-memory market-data source as a replayed cache would serve them.
//
//   BM_ReplayThroughGeneratorAndEngine  the whole replay, from building the generator to the
//                                       last block, as the run loop walks it
//   BM_EngineAlone                      the same raw actions executed without the generator (the
//                                       reference: what the engine costs by itself)
//   BM_GeneratorAlone                   the generator's walk without executing anything
//
// "x_step" is the time of one call over the time of one swap step of the pool arithmetic (the
// reference step of step_reference.hpp), timed in the same process. The rate (items_per_second)
// and the CPU column are the calling thread's: the chunks' fetches run on a runtime worker at the
// same time, on another core. What that worker shares with the calling thread (an allocator
// arena, the cache lines of the blocks it hands over) costs the calling thread more only while
// both run, and neither the engine alone nor the generator alone shows it: compare the whole
// replay with an earlier build side by side, pinned to two cores, with bench/compare_builds.py.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>

#include "sim/market_data/in_memory_source.hpp"
#include "step_reference.hpp"
#include "sim/shared_state/shared_state.hpp"
#include "uniswap_v3/generators/historical_generator.hpp"
#include "uniswap_v3/math/tick_math.hpp"
#include "uniswap_v3/pool/setup.hpp"

namespace orv::univ3 {
namespace {

constexpr std::uint64_t kStart = 1000;
constexpr std::uint64_t kCalls = 20000;
constexpr std::uint64_t kEvery = 10;
constexpr std::uint64_t kStop = kStart + kCalls * kEvery;

const sim::EthAddr kPool = *sim::EthAddr::parse("0x" + std::string(40, '9'));
const IdentifierOrAddr kId = SimpleIdentifier::create("replayed").value();

std::string addr_text(int i) {
    std::string hex = std::to_string(1000000 + i);
    return "0x" + std::string(40 - hex.size(), '0') + hex;
}

// The market data of the pool: 200 positions of widening ranges around tick 0, and its history.
std::shared_ptr<sim::InMemoryMarketDataSource> market() {
    auto s = std::make_shared<sim::InMemoryMarketDataSource>();
    s->pool_descriptions[kPool] = sim::UniswapV3PoolDescription{"A", "B", 18, 18, *sim::parse_decimal("0.3"), 60};
    s->slot0[kPool].push_back(sim::UniswapV3Slot0{0, 0, *sim::parse_biguint("79228162514264337593543950336")});
    for (int i = 1; i <= 200; ++i)
        s->positions[kPool].push_back(sim::UniswapV3PositionRow{std::nullopt, -60 * i, 60 * i, *sim::parse_decimal("1000")});
    for (std::uint64_t b = kStart - 1; b <= kStart; ++b)
        s->blocks.push_back(sim::BlockInfo{b, sim::kGenesisTime.plus_seconds(static_cast<__int128>(12) * b)});
    const std::string up = get_sqrt_ratio_at_tick(I24(1200)).value().to_string();
    const std::string down = get_sqrt_ratio_at_tick(I24(-1200)).value().to_string();
    auto& calls = s->pool_calls[kPool];
    for (std::uint64_t i = 0; i < kCalls; ++i) {
        const std::uint64_t block = kStart + i * kEvery;
        serde::Object data;
        const char* name = "swap";
        switch (i % 10) {
            case 3:  // a mint, burnt again 5 calls later
                name = "mint";
                data = {{"recipient", addr_text(int(i % 50))}, {"amount", "5000000000000000000"},
                        {"tickLower", std::to_string(-60 * int(1 + i % 20))}, {"tickUpper", std::to_string(60 * int(1 + i % 20))}};
                break;
            case 8:
                name = "burn";
                data = {{"amount", "5000000000000000000"}, {"tickLower", std::to_string(-60 * int(1 + (i - 5) % 20))},
                        {"tickUpper", std::to_string(60 * int(1 + (i - 5) % 20))}};
                break;
            default: {
                const bool zero_for_one = (i / 10) % 2 == 0;
                data = {{"recipient", addr_text(int(i % 50))},
                        {"amountSpecified", "200000000000000000000"},
                        {"zeroForOne", zero_for_one},
                        {"sqrtPriceLimitX96", zero_for_one ? down : up}};
            }
        }
        calls.push_back(sim::UniswapV3PoolCallRow{block, 0, name, serde::JsonText::from_object(data)});
    }
    return s;
}

struct World {
    World()
        : source(market()),
          runtime(sim::StateRuntime::instance().value()),
          time{kStart, kStop, sim::SimulationBlockProvider{}},
          pool(uniswap_v3_from_data_source(kId, EthAddress::create(kPool.to_lower_hex()).value(), time,
                                           MarketDataAccess{source, runtime})
                   .value()) {}

    sim::SharedState fresh_state() const {
        sim::SharedState shared(runtime, source, nullptr,
                                sim::SpotOracle::build({TokenSymbol::create("B").value(), sim::ExecutionMode::Simulation,
                                                        {}, {}})
                                    .value());
        std::vector<sim::BoxedProtocol> ps;
        ps.push_back(std::make_unique<UniswapV3>(pool));
        (void)sim::add_protocols(shared, std::move(ps));
        return shared;
    }

    std::shared_ptr<sim::InMemoryMarketDataSource> source;
    sim::StateRuntime runtime;
    sim::SimulationTime time;
    UniswapV3 pool;
};

// The run loop's walk over the generator's blocks; `run` gets each block's requests.
template <class Run>
std::uint64_t walk(const World& w, Run run) {
    auto generator = build_historical_generator(kId, kPool, w.time, w.runtime, w.source).value();
    std::uint64_t calls = 0;
    for (std::uint64_t block = kStart; block <= kStop;) {
        auto step = generator.step(w.time.stop_block, block, w.runtime).value();
        calls += step.requests.size();
        run(block, step.requests);
        block = *step.next_block > block ? *step.next_block : block + 1;
    }
    return calls;
}

using Clock = std::chrono::steady_clock;

void report_per_call(benchmark::State& state, std::chrono::duration<double, std::nano> spent, std::uint64_t calls) {
    state.counters["x_step"] = spent.count() / static_cast<double>(calls) / swap_step_ns();
    state.SetItemsProcessed(static_cast<std::int64_t>(calls));
}

void BM_ReplayThroughGeneratorAndEngine(benchmark::State& state) {
    const World w;
    std::uint64_t calls = 0, failed = 0;
    std::chrono::duration<double, std::nano> spent{0};
    for (auto _ : state) {
        state.PauseTiming();
        sim::SharedState shared = w.fresh_state();
        state.ResumeTiming();
        const auto start = Clock::now();
        calls += walk(w, [&](std::uint64_t block, std::vector<sim::TxRequest>& requests) {
            for (auto& r : requests)
                failed += sim::execute_transaction(shared, std::move(r), sim::SimulationClock(w.time, block)) ? 0 : 1;
        });
        spent += Clock::now() - start;
    }
    state.counters["failed"] = static_cast<double>(failed) / static_cast<double>(state.iterations());
    report_per_call(state, spent, calls);
}
BENCHMARK(BM_ReplayThroughGeneratorAndEngine)->Unit(benchmark::kMillisecond);

void BM_EngineAlone(benchmark::State& state) {
    const World w;
    std::vector<std::pair<std::uint64_t, sim::TxRequest>> requests;
    walk(w, [&](std::uint64_t block, std::vector<sim::TxRequest>& rs) {
        for (auto& r : rs) requests.emplace_back(block, std::move(r));
    });
    std::uint64_t calls = 0;
    std::chrono::duration<double, std::nano> spent{0};
    for (auto _ : state) {
        state.PauseTiming();
        sim::SharedState shared = w.fresh_state();
        auto batch = requests;
        state.ResumeTiming();
        const auto start = Clock::now();
        for (auto& [block, r] : batch)
            (void)sim::execute_transaction(shared, std::move(r), sim::SimulationClock(w.time, block));
        spent += Clock::now() - start;
        calls += batch.size();
    }
    report_per_call(state, spent, calls);
}
BENCHMARK(BM_EngineAlone)->Unit(benchmark::kMillisecond);

void BM_GeneratorAlone(benchmark::State& state) {
    const World w;
    std::uint64_t calls = 0;
    for (auto _ : state) calls += walk(w, [](std::uint64_t, std::vector<sim::TxRequest>&) {});
    state.SetItemsProcessed(static_cast<std::int64_t>(calls));
}
BENCHMARK(BM_GeneratorAlone)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace orv::univ3
