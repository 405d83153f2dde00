// Worker threads that run posted jobs: the threads of the simulator's runtime and of the Python
// provider's.
//
// The worker that became idle last is the first given the next job. A job's memory is handed out
// by the C library's allocator from an arena of its thread's own, and what a job frees stays in
// that arena for the next job on the same thread. So calls made one after the other (a backtest's
// fetches, a script's queries) all run on one thread and reuse one arena's worth of memory. A pool
// that wakes its longest idle thread instead passes them round every worker, each of which then
// keeps a call's worth: as many times a call's memory as there are workers, kept for good.
//
// Threads are started as jobs need them, up to `max_threads`; each starts with every signal
// blocked, so that a signal (Ctrl-C) reaches a Python thread, whose handler stops the wait, and
// never interrupts a job's network wait. They are never joined: a job whose caller stopped waiting
// is asked to stop and ends on its own, and the pool's threads live until the process ends (a
// pool given up lets them end once the jobs it was given have run).
//
// A forked child has none of the parent's threads: every pool starts afresh there, with no worker
// and no job, as a pool made in the child would (the parent's workers, and the jobs they or its
// queue held, are left as they were: nobody in the child waits for them, and ending them could
// end what the parent is doing, a network session say). Its first job starts its first worker.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

namespace orv::sim {

class WorkerPool {
public:
    // Starts the first worker: throws std::system_error when it cannot.
    explicit WorkerPool(std::size_t max_threads);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Runs `work` on a worker: the last to become idle, a new one while there are fewer than
    // max_threads, or else the first to become idle (jobs then wait in the order they came, as
    // they do when no further thread can be started). Throws std::system_error when the pool has
    // no worker and none can be started (the first job of a forked child), rather than leave the
    // job to wait for ever. `then`, when given, runs on that worker
    // once it is ready for the next job: a job's outcome handed over there reaches a caller who
    // posts its next job at once, and finds that worker idle rather than busy ending the first.
    void post(std::function<void()> work, std::function<void()> then = {});

    // Hands a copy of `work` to each worker idle now, which runs it and is idle again: for what a
    // thread can do for itself only (the memory of its own allocator arena). Returns how many.
    std::size_t run_on_idle(const std::function<void()>& work);

    // The threads started so far.
    std::size_t threads() const;

    // Twice the machine's cores, as the runtimes have always had.
    static std::size_t default_threads();

    struct State;

private:
    // In a forked child: the parent's state is left behind for a new one.
    void start_afresh();
    friend struct PoolList;

    std::shared_ptr<State> state_;
};

}  // namespace orv::sim
