#include "sim/runtime/free_heap.hpp"

#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <utility>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "base/process_fork.hpp"

namespace orv::sim {

namespace {

// The page faults the process had taken when it last gave back.
std::atomic<long> faults_given_back{-1};

long page_faults() noexcept {
    rusage usage{};
    if (::getrusage(RUSAGE_SELF, &usage) != 0) return -1;
    return usage.ru_minflt + usage.ru_majflt;
}

}  // namespace

bool give_back_free_heap() noexcept {
#if defined(__GLIBC__)
    // Walking the arenas again costs a system call for each large free block, given back already
    // or not.
    const long faults = page_faults();
    if (faults >= 0 && faults == faults_given_back.load(std::memory_order_relaxed)) return false;
    ::malloc_trim(0);
    faults_given_back.store(page_faults(), std::memory_order_relaxed);
    return true;
#else
    return false;
#endif
}

void give_back_own_arena_top() noexcept {
    // Below the allocator's smallest mmap threshold (128 KiB), so taken from the arena.
    void* block = std::malloc(std::size_t{64} << 10);
    if (block == nullptr) return;
    // Written, so that the pair of calls is not left out as having no effect.
    *static_cast<volatile char*>(block) = 0;
    std::free(block);
}

struct HeapGiveBack::State {
    State(std::chrono::milliseconds q, std::chrono::milliseconds l, std::function<void()> g)
        : quiet(q), longest(l), give_back(std::move(g)) {}

    std::mutex mutex;
    std::condition_variable wake;
    bool asked = false;
    std::atomic<bool> pending{false};
    bool started = false;
    bool stop = false;
    const std::chrono::milliseconds quiet;
    const std::chrono::milliseconds longest;
    const std::function<void()> give_back;

    static void run(const std::shared_ptr<State>& s) {
        using Clock = std::chrono::steady_clock;
        std::unique_lock lock(s->mutex);
        for (;;) {
            s->wake.wait(lock, [&] { return s->asked || s->stop; });
            if (s->stop) return;
            const Clock::time_point latest = Clock::now() + s->longest;
            // Until not asked for `quiet`; an ask that comes after `latest` is answered by the next
            // round, since what it asks about may not be freed yet.
            do {
                s->asked = false;
            } while (s->wake.wait_until(lock, std::min(Clock::now() + s->quiet, latest), [&] { return s->asked || s->stop; }) &&
                     !s->stop && Clock::now() < latest);
            if (s->stop) return;
            s->pending.store(s->asked, std::memory_order_relaxed);
            lock.unlock();
            s->give_back();
            lock.lock();
        }
    }
};

HeapGiveBack::HeapGiveBack(std::chrono::milliseconds quiet, std::chrono::milliseconds longest, std::function<void()> give_back)
    : state_(std::make_shared<State>(quiet, longest, std::move(give_back))) {}

HeapGiveBack::~HeapGiveBack() {
    std::lock_guard lock(state_->mutex);
    state_->stop = true;
    state_->wake.notify_one();
}

void HeapGiveBack::ask() noexcept {
    std::lock_guard lock(state_->mutex);
    state_->asked = true;
    state_->pending.store(true, std::memory_order_relaxed);
    if (state_->started) {
        state_->wake.notify_one();
        return;
    }
    // Signals reach a Python thread, never this one.
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    try {
        std::thread([s = state_] { State::run(s); }).detach();
        state_->started = true;
    } catch (...) {
        state_->asked = false;
        state_->pending.store(false, std::memory_order_relaxed);
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

bool HeapGiveBack::pending() const noexcept { return state_->pending.load(std::memory_order_relaxed); }

void HeapGiveBack::start_afresh() {
    state_ = std::make_shared<State>(state_->quiet, state_->longest, state_->give_back);
}

CallSpans::Span::Span(CallSpans& spans) noexcept : spans_(spans), generation_(at_fork::generation()) {
    const std::uint64_t met = spans_.give_back_.pending() ? kMet : 0;
    std::uint64_t was = spans_.state_.load(std::memory_order_relaxed);
    while (!spans_.state_.compare_exchange_weak(was, (was + 1) | (was == 0 ? met : kMet), std::memory_order_relaxed)) {
    }
}

CallSpans::Span::~Span() {
    if (generation_ != at_fork::generation()) return;
    std::uint64_t was = spans_.state_.load(std::memory_order_relaxed);
    std::uint64_t now;
    do {
        now = (was & ~kMet) == 1 ? 0 : was - 1;
    } while (!spans_.state_.compare_exchange_weak(was, now, std::memory_order_relaxed));
    if (now == 0 && (was & kMet) != 0) spans_.give_back_.ask();
}

void CallSpans::start_afresh() noexcept { state_.store(0, std::memory_order_relaxed); }

}  // namespace orv::sim
