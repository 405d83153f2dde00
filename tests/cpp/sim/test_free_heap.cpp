// Free heap memory given back to the system: what another thread's arena keeps of the blocks freed
// there, and the thread that gives it back once asked and no longer asked.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "sim/runtime/free_heap.hpp"

#include "../base/fork_child.hpp"
#include "../base/process_memory.hpp"

using namespace orv::sim;
using namespace std::chrono_literals;

namespace {

// glibc's allocator; AddressSanitizer's (either compiler's) keeps its own heap.
#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__)
#define ORV_GLIBC_HEAP 1
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#undef ORV_GLIBC_HEAP
#endif
#endif
#endif

#ifdef ORV_GLIBC_HEAP
std::size_t resident() { return orv::testing::process_memory().resident; }

// A thread that takes small blocks from its own arena, as a worker does for a query's result, and
// then runs what it is handed until told to end.
class ArenaThread {
public:
    ArenaThread() : thread_([this] { loop(); }) {}
    ~ArenaThread() {
        run(nullptr);
        thread_.join();
    }
    // Runs `f` on the thread and waits for it; nothing ends it.
    void run(std::function<void()> f) {
        std::unique_lock lock(m_);
        job_ = f ? std::move(f) : std::function<void()>([this] { ending_ = true; });
        cv_.notify_all();
        cv_.wait(lock, [&] { return !job_; });
    }

private:
    void loop() {
        std::unique_lock lock(m_);
        while (!ending_) {
            cv_.wait(lock, [&] { return static_cast<bool>(job_); });
            job_();
            job_ = nullptr;
            cv_.notify_all();
        }
    }
    std::mutex m_;
    std::condition_variable cv_;
    std::function<void()> job_;
    bool ending_ = false;
    std::thread thread_;
};

// `bytes` of 48-byte blocks chained through their first word, the first taken first. Freed in
// that order, the last ones freed, next to the arena's top, are not among those the freeing
// thread's cache keeps (the first seven of a size).
void* take_blocks(std::size_t bytes) {
    void* head = nullptr;
    void** tail = &head;
    for (std::size_t i = 0; i < bytes / 64; ++i) {
        void** block = static_cast<void**>(std::malloc(48));
        *block = nullptr;
        *tail = block;
        tail = block;
    }
    return head;
}

void free_blocks(void* head) {
    while (head) {
        void* next = *static_cast<void**>(head);
        std::free(head);
        head = next;
    }
}
#endif

}  // namespace

// Blocks that a worker's arena handed out and another thread freed stay resident there. Those
// below a block still in use go back with give_back_free_heap(); the free top of the arena (all
// of it, when the last block taken is freed too) only when the arena's own thread asks.
TEST(FreeHeap, GivesBackWhatAWorkersArenaHoldsFree) {
#ifndef ORV_GLIBC_HEAP
    GTEST_SKIP() << "not glibc's allocator";
#else
    constexpr std::size_t kBytes = std::size_t{48} << 20;
    for (const bool top : {false, true}) {
        SCOPED_TRACE(top ? "the arena's top" : "below a block in use");
        // In a child, whose allocator's trim threshold is set: a threshold raised by blocks other
        // tests freed would keep a top below it.
        EXPECT_EQ(orv::testing::in_forked_child([&] {
            if (mallopt(M_TRIM_THRESHOLD, 128 << 10) != 1) return 1;
            ArenaThread worker;
            void* blocks = nullptr;
            void* above = nullptr;
            worker.run([&] {
                blocks = take_blocks(kBytes);
                if (!top) above = std::malloc(48);
            });
            const std::size_t taken = resident();
            free_blocks(blocks);
            if (top) {
                worker.run(give_back_own_arena_top);
            } else {
                give_back_free_heap();
            }
            if (resident() + kBytes * 3 / 4 > taken) return 2;
            std::free(above);
            return 0;
        }),
                  0);
    }
#endif
}

// Asks in a burst are answered once, when they pause; they are pending until then.
TEST(HeapGiveBack, AnswersABurstOfAsksOnceItPauses) {
    HeapGiveBack waiting(1h, 1h, [] {});
    EXPECT_FALSE(waiting.pending());
    waiting.ask();
    EXPECT_TRUE(waiting.pending());

    auto given = std::make_shared<std::atomic<int>>(0);
    HeapGiveBack give_back(20ms, 10s, [given] { ++*given; });
    for (int i = 0; i < 100; ++i) give_back.ask();
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (given->load() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
    EXPECT_FALSE(give_back.pending());
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(given->load(), 1);
    give_back.ask();
    while (given->load() == 1 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
    EXPECT_EQ(given->load(), 2);
}

// Asks that never pause are answered at the latest `longest` after the first.
TEST(HeapGiveBack, AnswersAsksThatNeverPauseByTheLongestWait) {
    auto given = std::make_shared<std::atomic<int>>(0);
    HeapGiveBack give_back(1h, 50ms, [given] { ++*given; });
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (given->load() < 2 && std::chrono::steady_clock::now() < deadline) {
        give_back.ask();
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_GE(given->load(), 2);
}

// A forked child has no thread of the parent's: started afresh, its first ask starts its own.
TEST(HeapGiveBack, AForkedChildAnswersAsksAfresh) {
    static std::atomic<int> given{0};
    HeapGiveBack give_back(1ms, 1s, [] { ++given; });
    give_back.ask();
    while (given.load() == 0) std::this_thread::sleep_for(1ms);
    EXPECT_EQ(orv::testing::in_forked_child([&] {
        give_back.start_afresh();
        const int before = given.load();
        give_back.ask();
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (given.load() == before && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
        return given.load() > before ? 0 : 1;
    }),
              0);
}

// Calls one after another never ask; calls that meet ask once the last has ended.
TEST(CallSpans, CallsThatMeetAskOnceTheyHaveAllEnded) {
    HeapGiveBack give_back(1h, 1h, [] {});
    CallSpans spans(give_back);
    for (int i = 0; i < 3; ++i) {
        const CallSpans::Span one(spans);
    }
    EXPECT_FALSE(give_back.pending());
    {
        const CallSpans::Span first(spans);
        {
            const CallSpans::Span second(spans);
        }
        EXPECT_FALSE(give_back.pending());
    }
    EXPECT_TRUE(give_back.pending());
}

// A call that begins while an ask is pending meets the calls that asked: once it has ended, it
// asks again, though it ran alone. One that begins after the answer does not.
TEST(CallSpans, ACallBegunWhileAnAskIsPendingAsksAgain) {
    auto given = std::make_shared<std::atomic<int>>(0);
    HeapGiveBack give_back(20ms, 1h, [given] { ++*given; });
    CallSpans spans(give_back);
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    auto wait_for = [&](int n) {
        while (given->load() < n && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
        return given->load();
    };
    auto meet = [&] {
        const CallSpans::Span first(spans);
        const CallSpans::Span second(spans);
    };
    meet();
    ASSERT_EQ(wait_for(1), 1);
    {
        const CallSpans::Span alone(spans);
    }
    meet();
    {
        const CallSpans::Span alone(spans);
        EXPECT_EQ(wait_for(2), 2);  // answered while this call runs
    }
    EXPECT_EQ(wait_for(3), 3);
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(given->load(), 3);
}

// A forked child has none of the parent's calls in their span: started afresh, its calls one
// after another do not meet the parent's, and its calls that meet ask once they have ended.
TEST(CallSpans, AForkedChildCountsItsOwnCallsOnly) {
    HeapGiveBack give_back(1h, 1h, [] {});
    CallSpans spans(give_back);
    const CallSpans::Span parents(spans);
    EXPECT_EQ(orv::testing::in_forked_child([&] {
        spans.start_afresh();
        give_back.start_afresh();
        {
            const CallSpans::Span alone(spans);
        }
        if (give_back.pending()) return 1;
        {
            const CallSpans::Span first(spans);
            const CallSpans::Span second(spans);
        }
        return give_back.pending() ? 0 : 2;
    }),
              0);
}
