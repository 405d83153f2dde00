// The agents' schedule over a run: 10,000 agents (a repeating event every 50 to 5,000 blocks and
// two one-time events each) over 100,000 blocks, the run jumping from due block to due block.
//
// indexed: the generator finds the due agents through its index of earliest pending blocks.
// every_agent: the reference that asks every agent at each due block (the plain list walk).
// Counters: due events per run and the time per due event; the sparse case has one due block.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "sim/agents/core_observables.hpp"

using namespace orv;
using namespace orv::sim;

namespace {

// Minimal field type for the agents. It is compared member by member and hashed by its id through
// the std::hash specialization below.
struct BenchField {
    int id = 0;
    std::string debug() const { return "BenchField"; }
    friend bool operator==(const BenchField&, const BenchField&) = default;
};

// Condition whose value `evaluate` returns unchanged. `uninit` ignores the name it is given and
// yields a condition that holds.
struct BenchCondition {
    bool value = true;
    static BenchCondition uninit(ArcStr) { return {}; }
    std::string debug() const { return "BenchCondition"; }
    friend bool operator==(const BenchCondition&, const BenchCondition&) = default;
};

}  // namespace

// The std::hash specialization has to be declared outside the anonymous namespace, so that
// namespace is closed around it and reopened after.
template <>
struct std::hash<BenchField> {
    std::size_t operator()(const BenchField& f) const noexcept { return static_cast<std::size_t>(f.id); }
};

namespace {

using BAgent = Agent<BenchField, BenchCondition>;
using BEvent = AgentEvent<BenchField, BenchCondition>;

// This is the last block of a run. Sparse events all fall on it, and both walks stop once the next
// due block is past it.
constexpr std::uint64_t kBlocks = 100000;

// This never fails and passes the condition through. Every conditional action in these populations
// therefore holds.
Result<bool, ContextError> evaluate(const BenchCondition& c) { return c.value; }

// Builds an event with one action: a "swap" request to "pool" with amount 1. When `conditional` is
// set, the action carries a true condition so that evaluation is part of the measured work.
BEvent make_event(const std::string& name, std::uint64_t at, std::optional<std::uint64_t> repeat, bool conditional) {
    BEvent e;
    e.name = ArcStr(name);
    e.execute_at = at;
    e.repeat = repeat;
    GenericPayload::Args args{{SimpleIdentifier::create("amount").value(), serde::Value(1)}};
    TxRequest request(IdentifierOrAddr(SimpleIdentifier::create("pool").value()), ArcStr(name), EthAddr{}, 0.0,
                      std::make_unique<GenericPayload>(SimpleIdentifier::create("swap").value(), std::move(args)));
    std::optional<BenchCondition> cond;
    if (conditional) cond = BenchCondition{true};
    e.actions.emplace_back(ArcStr("act"), cond, std::move(request));
    return e;
}

// `sparse`: every event at the last block, so a run has one due block.
std::vector<BAgent> population(std::size_t n, bool sparse) {
    // The fixed seed gives both benchmarks, and every run, the same population.
    std::mt19937_64 rng(1);
    std::vector<BAgent> agents(n);
    for (std::size_t i = 0; i < n; ++i) {
        auto& a = agents[i];
        a.name = ArcStr("agent" + std::to_string(i));
        if (sparse) {
            a.events.push_back(make_event("once", kBlocks, std::nullopt, false));
        } else {
            // Worked ranges: the first due block falls in [0, 4999], and the period is 50 + [0,
            // 4950], so between 50 and 5000 blocks. The one-time events fall anywhere in [0,
            // 99999].
            a.events.push_back(make_event("repeat", rng() % 5000, 50 + rng() % 4951, true));
            a.events.push_back(make_event("first", rng() % kBlocks, std::nullopt, false));
            a.events.push_back(make_event("second", rng() % kBlocks, std::nullopt, false));
        }
        // Each agent's events are prepared for a run starting at block 0 before the population is
        // handed to either benchmark.
        schedule_for_start(a.events, 0);
    }
    return agents;
}

void agents_schedule_indexed(benchmark::State& state) {
    const auto agents = population(static_cast<std::size_t>(state.range(0)), state.range(1) != 0);
    std::uint64_t due_events = 0, due_blocks = 0;
    for (auto _ : state) {
        // Building the observables from the population happens while timing is paused, so only the
        // walk over due blocks is measured.
        state.PauseTiming();
        CoreObservables<BenchField, BenchCondition> core(agents);
        due_events = due_blocks = 0;
        state.ResumeTiming();
        // The walk starts at block 0 and then jumps to whatever next_block the step reports. It
        // ends when no block is pending or the next one lies past kBlocks.
        std::optional<std::uint64_t> block = 0;
        while (block && *block <= kBlocks) {
            auto step = core.next(*block, evaluate);
            due_events += step->requests.size();
            ++due_blocks;
            block = step->next_block;
        }
        benchmark::DoNotOptimize(due_events);
    }
    // The counters are reset at the start of each iteration, so they hold the last iteration's
    // counts.
    state.counters["due_events"] = static_cast<double>(due_events);
    state.counters["due_blocks"] = static_cast<double>(due_blocks);
    // The iteration-invariant rate multiplies the count by the iteration count and divides by the
    // elapsed time; kInvert turns that into time per due event. For example, 30,000 due events in
    // 6 ms per iteration gives 200 ns each.
    state.counters["per_due_event"] = benchmark::Counter(static_cast<double>(due_events),
                                                         benchmark::Counter::kIsIterationInvariantRate |
                                                             benchmark::Counter::kInvert);
}
// Arguments are {agent count, sparse flag}: 10,000 agents with the mixed schedule, then 10,000
// with every event at the last block.
BENCHMARK(agents_schedule_indexed)->Args({10000, 0})->Args({10000, 1})->Unit(benchmark::kMillisecond);

void agents_schedule_every_agent(benchmark::State& state) {
    const auto agents = population(static_cast<std::size_t>(state.range(0)), state.range(1) != 0);
    std::uint64_t due_events = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // `agent_next` takes each agent by non-const reference. Each iteration therefore starts
        // from a fresh copy of the population, made outside the timing.
        std::vector<BAgent> plain = agents;
        due_events = 0;
        state.ResumeTiming();
        std::optional<std::uint64_t> block = 0;
        while (block && *block <= kBlocks) {
            std::optional<std::uint64_t> next;
            for (auto& a : plain) {
                // Every agent is asked at each due block, even if nothing of its own is due there.
                // The next due block is the smallest next_block over all agents.
                auto step = agent_next(a, *block, evaluate);
                due_events += step->requests.size();
                if (step->next_block && (!next || *step->next_block < *next)) next = step->next_block;
            }
            // When no agent has a pending block, `next` stays empty and the walk ends.
            block = next;
        }
        benchmark::DoNotOptimize(due_events);
    }
    state.counters["due_events"] = static_cast<double>(due_events);
    state.counters["per_due_event"] = benchmark::Counter(static_cast<double>(due_events),
                                                         benchmark::Counter::kIsIterationInvariantRate |
                                                             benchmark::Counter::kInvert);
}
BENCHMARK(agents_schedule_every_agent)->Args({10000, 0})->Args({10000, 1})->Unit(benchmark::kMillisecond);

}  // namespace
