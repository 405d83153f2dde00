// Heap allocations made by the calling thread so far (this benchmark binary's operator new counts
// them).
#pragma once

#include <cstdint>

std::uint64_t bench_allocation_count();
