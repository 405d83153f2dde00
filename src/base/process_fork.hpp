// What the library does when the process forks, so that a forked child works as a new process
// would.
//
// A child of fork() has one thread, the one that forked; every other thread of the parent is gone
// there, halfway through whatever it was doing. A lock one of them held stays locked for good, a
// job it was running never ends, and a pool that counts on its worker threads posts to threads
// that are not there. `multiprocessing` forks by default on Linux (Python 3.11 to 3.13), after
// the parent may have made providers, built simulators or be inside a call on another thread.
//
// Each part of the library that keeps threads or locks for the process installs handlers for
// its own stage:
//   prepare  in the parent, just before the fork: takes the stage's locks, so that no other
//            thread is halfway through what they guard when the child's copy is made
//   parent   in the parent, after the fork: lets them go again
//   child    in the child: lets them go, and starts the stage afresh where it kept threads
// Prepare handlers run in the order of the stages, the others in the reverse order. A stage
// takes its locks while every earlier stage's are held, so the stages are in the order the
// library nests its locks: no code takes a lock of an earlier stage while it holds one of a
// later stage's, and none waits for the interpreter lock while it holds one (the forking thread
// holds it).
#pragma once

#include <atomic>
#include <cstdint>

namespace orv::at_fork {

enum class Stage : unsigned {
    data_source,       // the cell of the process-wide market-data source (its creation may log)
    provider_runtime,  // the cell of the Python provider's runtime (its creation makes a pool)
    state_runtime,     // the cell of the simulator's runtime (the same)
    worker_pools,      // the list of worker pools, each started afresh in a child
    library_init,      // the one-time set-up of the client libraries (run_once)
    cache_sweep,       // the cache folders swept of stale temporary files
    parked_objects,    // Python references let go off the interpreter lock, released later
    log,               // the log's writer: anything may log, so it comes last
    count
};

struct Handlers {
    void (*prepare)() = nullptr;
    void (*parent)() = nullptr;
    void (*child)() = nullptr;
};

// Installs (or replaces) the handlers of `stage`. Cheap and idempotent: a part may install its
// handlers each time it makes its process-wide state, before any other thread can use that state.
void install(Stage stage, Handlers handlers) noexcept;

// How many forks this process is away from the one that loaded the library: 0 there, one more in
// each forked child. Work started before a fork (a future a parent's worker was to fill) is told
// from work started since by comparing the generation it was started in.
std::uint64_t generation() noexcept;

// Counts the forks made from now on, where no stage may have installed handlers yet (install does
// this itself): generation() tells a child from its parent only once this or install has run.
void count_forks() noexcept;

// Runs `init` once for the process, as std::call_once does, under a lock that a fork waits for:
// a call_once that a fork takes the initialising thread from is left in progress in the child,
// and every later call there waits for it for ever. For the client libraries' global set-up.
void run_once(std::atomic<bool>& done, void (*init)());

}  // namespace orv::at_fork
