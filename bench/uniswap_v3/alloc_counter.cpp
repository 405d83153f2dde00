// The allocation counter of the simulator benchmarks, counted in this binary too.
#include "../sim/alloc_counter.cpp"
