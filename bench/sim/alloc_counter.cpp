// Counts heap allocations so the benchmarks can show which paths make none.
#include "alloc_counter.hpp"

#include <cstdlib>
#include <new>

namespace {
// Each thread counts its own: the benchmarks ask about the thread that runs them, and a count
// shared with the runtime's workers would move its cache line between the cores at every
// allocation of either, which made each allocation of a replay's calling thread cost several
// times what it costs outside this binary while a worker fetched beside it.
thread_local std::uint64_t t_allocations = 0;
}  // namespace

std::uint64_t bench_allocation_count() { return t_allocations; }

void* operator new(std::size_t n) {
    ++t_allocations;
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
