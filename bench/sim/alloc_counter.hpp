// Heap allocations made by this benchmark binary so far (its operator new counts them).
#pragma once

#include <cstdint>

std::uint64_t bench_allocation_count();
