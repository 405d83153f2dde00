// Recording a change appends one record to the log's array (amortised growth, no other
// allocation); commit only destroys records; a revert of N changes is O(N).
#include <benchmark/benchmark.h>

#include "alloc_counter.hpp"

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "sim/revertible/revertible.hpp"

using namespace orv::sim;

// Reads this thread's allocation count, kept by the binary's replacement operator new.
static std::uint64_t allocations() { return bench_allocation_count(); }

namespace {

using Map = std::unordered_map<std::uint64_t, std::uint64_t>;

// Reserving room for 2n entries covers the up to n/3 keys the revert benchmark inserts, so neither
// filling nor those insertions rehash the map.
Map filled(std::size_t n) {
    Map m;
    m.reserve(n * 2);
    for (std::uint64_t i = 0; i < n; ++i) m.emplace(i, i);
    return m;
}

// N in-place changes of existing entries, then commit.
void revertible_record_and_commit(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    Map m = filled(n);
    std::uint64_t allocs = 0;
    for (auto _ : state) {
        // The count spans constructing the log, recording every change and committing it.
        const std::uint64_t before = allocations();
        ChangeLog<Map> log(m);
        auto a = log.access();
        // Only existing keys 0 to n−1 are changed, so each change records an in-place modification
        // and not an insertion.
        for (std::uint64_t i = 0; i < n; ++i) a.modify_entry(i, [](std::uint64_t& v) { ++v; });
        std::move(log).commit();
        allocs += allocations() - before;
    }
    state.SetComplexityN(static_cast<std::int64_t>(n));
    // Allocations are averaged per change. For example, n = 8 with 3 allocations per iteration
    // gives 0.375.
    state.counters["allocs_per_change"] =
        benchmark::Counter(static_cast<double>(allocs) / static_cast<double>(state.iterations() * n));
}
BENCHMARK(revertible_record_and_commit)->RangeMultiplier(8)->Range(8, 32768)->Complexity();

// N changes (in place, insertions and removals) then revert.
void revertible_record_and_revert(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    Map m = filled(n);
    for (auto _ : state) {
        ChangeLog<Map> log(m);
        auto a = log.access();
        for (std::uint64_t i = 0; i < n; ++i) {
            // Changes cycle through three kinds. For n = 8: modify keys 0, 3 and 6; insert keys 9,
            // 12 and 15, each new because it is at least n; remove keys 2 and 5. The revert
            // restores the map, so every iteration starts from the same entries.
            switch (i % 3) {
                case 0: a.modify_entry(i, [](std::uint64_t& v) { v += 2; }); break;
                case 1: a.insert(n + i, i); break;
                default: a.remove(i); break;
            }
        }
        std::move(log).revert();
    }
    state.SetComplexityN(static_cast<std::int64_t>(n));
}
BENCHMARK(revertible_record_and_revert)->RangeMultiplier(8)->Range(8, 32768)->Complexity(benchmark::oN);

// Only the revert of N recorded changes.
void revertible_revert_only(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    std::vector<std::uint64_t> v(n, 1);
    for (auto _ : state) {
        state.PauseTiming();
        // Recording happens while timing is paused, so the timed part is the revert alone.
        auto log = std::make_unique<ChangeLog<std::vector<std::uint64_t>>>(v);
        auto a = log->access();
        for (std::uint64_t i = 0; i < n; ++i) a.modify_at(i, [](std::uint64_t& x) { x += 1; });
        state.ResumeTiming();
        // The revert undoes every +1, so `v` is all ones again at the start of the next iteration.
        std::move(*log).revert();
    }
    state.SetComplexityN(static_cast<std::int64_t>(n));
}
BENCHMARK(revertible_revert_only)->RangeMultiplier(8)->Range(8, 32768)->Complexity(benchmark::oN);

}  // namespace
