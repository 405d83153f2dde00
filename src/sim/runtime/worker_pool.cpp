#include "sim/runtime/worker_pool.hpp"

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "base/process_fork.hpp"

namespace orv::sim {

namespace {

struct Job {
    std::function<void()> work;
    std::function<void()> then;
    explicit operator bool() const { return static_cast<bool>(work); }
};

// A worker waiting for a job: the poster hands it one and wakes it alone.
struct Idle {
    std::condition_variable wake;
    Job job;
    bool stop = false;
};

}  // namespace

struct WorkerPool::State {
    explicit State(std::size_t max) : max_threads(max) {}

    std::mutex mutex;
    std::deque<Job> queue;   // jobs that found every worker busy, oldest first
    std::vector<Idle*> idle;  // the idle workers, the last to become idle at the back
    std::size_t started = 0;
    bool stopping = false;
    std::condition_variable first_idle;  // the pool's first worker is idle
    const std::size_t max_threads;

    // A worker's life: its first job (none for the pool's first worker), then whatever comes,
    // until the pool is given up. A job's `then` runs once the worker is ready for the next job.
    static void run(const std::shared_ptr<State>& state, Job job) {
        Idle self;
        for (;;) {
            if (job) job.work();
            std::function<void()> then = std::move(job.then);
            job = Job{};
            std::unique_lock lock(state->mutex);
            if (!state->queue.empty()) {
                job = std::move(state->queue.front());
                state->queue.pop_front();
                lock.unlock();
                if (then) then();
                continue;
            }
            if (state->stopping) {
                lock.unlock();
                if (then) then();
                return;
            }
            state->idle.push_back(&self);
            if (state->idle.size() == 1) state->first_idle.notify_all();
            if (then) {
                lock.unlock();
                then();
                lock.lock();
            }
            self.wake.wait(lock, [&] { return static_cast<bool>(self.job) || self.stop; });
            if (!self.job) return;
            job = std::move(self.job);
            self.job = Job{};
        }
    }

    // Starts a worker whose first job is `*job`, with every signal blocked; `*job` stays where it
    // is when no thread can be started.
    static void start(const std::shared_ptr<State>& state, const std::shared_ptr<Job>& job) {
        sigset_t all, previous;
        sigfillset(&all);
        pthread_sigmask(SIG_SETMASK, &all, &previous);
        try {
            std::thread([state, job] { run(state, std::move(*job)); }).detach();
        } catch (...) {
            pthread_sigmask(SIG_SETMASK, &previous, nullptr);
            throw;
        }
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    }
};

// Every pool of the process, each started afresh in a forked child. Its lock is held across the
// fork, so that no pool is halfway into the list or out of it then; a pool's own lock is not: the
// child leaves the parent's state of every pool behind, whatever it holds.
struct PoolList {
    std::mutex mutex;
    std::vector<WorkerPool*> pools;
    // The parent's states, kept in a child: their workers are not there to end, and what their
    // jobs hold (a connection a parent's worker was using, say) must not be ended from the child.
    std::vector<std::shared_ptr<WorkerPool::State>> left;

    static PoolList& get() {
        static PoolList* list = new PoolList();  // never destroyed: workers may outlive main
        return *list;
    }

    static void add(WorkerPool* pool) {
        at_fork::install(at_fork::Stage::worker_pools, {
            [] { get().mutex.lock(); },
            [] { get().mutex.unlock(); },
            [] {
                PoolList& l = get();
                for (WorkerPool* p : l.pools) p->start_afresh();
                l.mutex.unlock();
            },
        });
        PoolList& l = get();
        std::lock_guard lock(l.mutex);
        l.pools.push_back(pool);
    }

    static void remove(WorkerPool* pool) {
        PoolList& l = get();
        std::lock_guard lock(l.mutex);
        l.pools.erase(std::find(l.pools.begin(), l.pools.end(), pool));
    }
};

// One worker from the start: a pool that cannot start a thread fails here, where its runtime is
// made, and never leaves a job without a worker. It is waited for until it is idle, so that the
// first job goes to it rather than to a second one started meanwhile.
WorkerPool::WorkerPool(std::size_t max_threads) : state_(std::make_shared<State>(max_threads == 0 ? 1 : max_threads)) {
    PoolList::add(this);
    try {
        state_->started = 1;
        State::start(state_, std::make_shared<Job>());
    } catch (...) {
        PoolList::remove(this);
        throw;
    }
    std::unique_lock lock(state_->mutex);
    state_->first_idle.wait(lock, [&] { return !state_->idle.empty(); });
}

WorkerPool::~WorkerPool() {
    PoolList::remove(this);
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
    for (Idle* w : state_->idle) {
        w->stop = true;
        w->wake.notify_one();
    }
    state_->idle.clear();
}

void WorkerPool::post(std::function<void()> work, std::function<void()> then) {
    Job job{std::move(work), std::move(then)};
    std::unique_lock lock(state_->mutex);
    if (!state_->idle.empty()) {
        Idle* w = state_->idle.back();
        state_->idle.pop_back();
        w->job = std::move(job);
        // Woken under the lock: the worker cannot see its job and go idle again before this.
        w->wake.notify_one();
        return;
    }
    if (state_->started < state_->max_threads) {
        ++state_->started;
        lock.unlock();
        auto held = std::make_shared<Job>(std::move(job));
        try {
            State::start(state_, held);
        } catch (const std::system_error&) {
            // The job waits for one of the workers already there; with none (a forked child's
            // first job), nobody would ever run it.
            lock.lock();
            if (--state_->started == 0) throw;
            state_->queue.push_back(std::move(*held));
        }
        return;
    }
    state_->queue.push_back(std::move(job));
}

std::size_t WorkerPool::run_on_idle(const std::function<void()>& work) {
    std::lock_guard lock(state_->mutex);
    const std::size_t n = state_->idle.size();
    for (Idle* w : state_->idle) {
        w->job = Job{work, {}};
        w->wake.notify_one();
    }
    state_->idle.clear();
    return n;
}

// Called in a forked child, where only the forking thread runs: nothing else reads `state_`.
void WorkerPool::start_afresh() {
    auto fresh = std::make_shared<State>(state_->max_threads);
    PoolList::get().left.push_back(std::exchange(state_, std::move(fresh)));
}

std::size_t WorkerPool::threads() const {
    std::lock_guard lock(state_->mutex);
    return state_->started;
}

std::size_t WorkerPool::default_threads() {
    const unsigned cores = std::thread::hardware_concurrency();
    return 2 * static_cast<std::size_t>(cores == 0 ? 1 : cores);
}

}  // namespace orv::sim
