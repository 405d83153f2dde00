// The process-wide runtime: one per process, shared by every handle, failure kept; the pool of
// workers it runs its tasks on.
#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "sim/runtime/state_runtime.hpp"
#include "sim/runtime/worker_pool.hpp"

#include "../base/fork_child.hpp"

using namespace orv::sim;

TEST(StateRuntime, OneRuntimePerProcessEvenUnderConcurrentFirstUse) {
    RuntimeTesting::reset();
    std::vector<StateRuntime> handles;
    std::mutex m;
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&] {
            auto rt = StateRuntime::instance();
            ASSERT_TRUE(rt.has_value());
            std::lock_guard lock(m);
            handles.push_back(*rt);
        });
    for (auto& t : threads) t.join();
    for (auto& h : handles) EXPECT_TRUE(h == handles.front());
}

TEST(StateRuntime, RunsTasksOffTheCallingThread) {
    auto rt = StateRuntime::instance().value();
    const auto caller = std::this_thread::get_id();
    auto worker = rt.block_on([] { return std::this_thread::get_id(); });
    ASSERT_TRUE(worker.has_value());
    EXPECT_NE(*worker, caller);
    auto fut = rt.spawn([]() -> int { throw std::runtime_error("bad"); });
    EXPECT_THROW(fut.get(), std::runtime_error);
}

// Gives each wait one slice: a wait not over by then is interrupted, as Ctrl-C does it.
class OneSliceHook final : public WaitHook {
public:
    bool wait(const std::function<bool()>& slice) override {
        ++waits;
        return slice();
    }
    int waits = 0;
};

TEST(StateRuntime, AnInterruptedWaitGivesNothingAndAsksItsTaskToStop) {
    auto rt = StateRuntime::instance().value();
    auto saw = std::make_shared<std::promise<bool>>();
    auto seen = saw->get_future();
    OneSliceHook hook;
    std::optional<int> got;
    {
        const ScopedWaitHook installed(hook);
        // The task owns what it uses: it outlives the wait.
        got = rt.block_on([saw] {
            const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (!current_task_cancelled() && std::chrono::steady_clock::now() < give_up)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            saw->set_value(current_task_cancelled());
            return 1;
        });
    }
    EXPECT_FALSE(got.has_value());
    EXPECT_EQ(hook.waits, 1);
    EXPECT_TRUE(seen.get());
    // The flag is the task's alone: neither the caller nor a later task sees it.
    EXPECT_FALSE(current_task_cancelled());
    EXPECT_EQ(rt.block_on([] { return current_task_cancelled(); }), std::optional<bool>(false));
    EXPECT_FALSE(rt.spawn([] { return current_task_cancelled(); }).get());
}

TEST(StateRuntime, CreationFailureIsKeptForTheProcess) {
    RuntimeTesting::reset();
    RuntimeTesting::fail_next_creation("Failed to initialize the async runtime");
    for (int i = 0; i < 2; ++i) {
        auto rt = StateRuntime::instance();
        ASSERT_FALSE(rt.has_value());
        EXPECT_EQ(rt.error(), "Failed to initialize the async runtime");
    }
    RuntimeTesting::reset();
    EXPECT_TRUE(StateRuntime::instance().has_value());
}

// ---- the worker pool ---------------------------------------------------------------------------

// Runs `job` on the pool as the runtimes do and waits for its result.
template <class F>
auto run_on(WorkerPool& pool, F job) {
    return spawn_posted([&](std::function<void()> work, std::function<void()> then) {
        pool.post(std::move(work), std::move(then));
    }, std::move(job), std::nullopt).get();
}

// Calls made one after the other run on the worker that ran the one before, however quickly the
// next follows the last: their memory comes from one thread's arena, not from every worker's.
TEST(WorkerPool, CallsOneAfterAnotherRunOnOneWorker) {
    WorkerPool pool(8);
    const auto first = run_on(pool, [] { return std::this_thread::get_id(); });
    for (int i = 0; i < 200; ++i) ASSERT_EQ(run_on(pool, [] { return std::this_thread::get_id(); }), first) << i;
    EXPECT_EQ(pool.threads(), 1u);
}

// Jobs that wait for each other each get a worker up to the limit, the others waiting for the
// first worker free, in the order they came; every worker blocks every signal.
TEST(WorkerPool, BusyWorkersAreJoinedByNewOnesUpToTheLimit) {
    for (const std::size_t limit : {1u, 3u}) {
        WorkerPool pool(limit);
        std::mutex m;
        std::condition_variable cv;
        bool release = false;
        std::vector<std::size_t> order;
        std::vector<std::future<bool>> done;
        for (std::size_t i = 0; i < 6; ++i)
            done.push_back(spawn_posted([&](std::function<void()> work, std::function<void()> then) {
                pool.post(std::move(work), std::move(then));
            }, [&, i] {
                std::unique_lock lock(m);
                order.push_back(i);
                cv.notify_all();
                cv.wait(lock, [&] { return release || i >= limit; });
                sigset_t mask;
                pthread_sigmask(SIG_SETMASK, nullptr, &mask);
                return sigismember(&mask, SIGINT) == 1 && sigismember(&mask, SIGTERM) == 1;
            }, std::nullopt));
        {
            // The first `limit` jobs run at once, and no other while they wait.
            std::unique_lock lock(m);
            ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return order.size() == limit; }));
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            EXPECT_EQ(order.size(), limit);
            EXPECT_EQ(pool.threads(), limit);
            release = true;
            cv.notify_all();
        }
        for (auto& d : done) EXPECT_TRUE(d.get());
        std::sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(limit));
        if (limit == 1) {
            EXPECT_EQ(order, (std::vector<std::size_t>{0, 1, 2, 3, 4, 5}));
        } else {
            EXPECT_EQ(std::vector<std::size_t>(order.begin(), order.begin() + 3), (std::vector<std::size_t>{0, 1, 2}));
        }
        EXPECT_EQ(pool.threads(), limit);
    }
}

// Each idle worker runs what run_on_idle() hands out, once, and is idle again; a busy one is not
// given it. Calls one after another then still run on one worker.
TEST(WorkerPool, RunOnIdleRunsOnEachIdleWorkerOnce) {
    WorkerPool pool(3);
    std::mutex m;
    std::condition_variable cv;
    int started = 0;
    bool release = false;
    std::vector<std::future<void>> busy;
    for (int i = 0; i < 3; ++i)
        busy.push_back(spawn_posted([&](std::function<void()> work, std::function<void()> then) {
            pool.post(std::move(work), std::move(then));
        }, [&] {
            std::unique_lock lock(m);
            ++started;
            cv.notify_all();
            cv.wait(lock, [&] { return release; });
        }, std::nullopt));
    {
        std::unique_lock lock(m);
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return started == 3; }));
    }
    auto ran = std::make_shared<std::vector<std::thread::id>>();
    auto record = [&m, &cv, ran] {
        std::lock_guard lock(m);
        ran->push_back(std::this_thread::get_id());
        cv.notify_all();
    };
    EXPECT_EQ(pool.run_on_idle(record), 0u);
    {
        std::lock_guard lock(m);
        release = true;
        cv.notify_all();
    }
    for (auto& b : busy) b.get();
    // The workers become idle once their `then` has run: wait for each.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::size_t given = 0;
    while (given < 3 && std::chrono::steady_clock::now() < deadline) {
        given += pool.run_on_idle(record);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(given, 3u);
    {
        std::unique_lock lock(m);
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return ran->size() == 3; }));
        std::sort(ran->begin(), ran->end());
        EXPECT_EQ(std::unique(ran->begin(), ran->end()), ran->end());
    }
    const auto first = run_on(pool, [] { return std::this_thread::get_id(); });
    for (int i = 0; i < 50; ++i) ASSERT_EQ(run_on(pool, [] { return std::this_thread::get_id(); }), first) << i;
    EXPECT_EQ(pool.threads(), 3u);
}

// A pool given up lets its workers end once what it was given has run.
TEST(WorkerPool, AGivenUpPoolRunsWhatItWasGiven) {
    auto ran = std::make_shared<std::atomic<int>>(0);
    std::vector<std::future<void>> done;
    {
        WorkerPool pool(2);
        for (int i = 0; i < 20; ++i)
            done.push_back(spawn_posted([&](std::function<void()> work, std::function<void()> then) {
                pool.post(std::move(work), std::move(then));
            }, [ran] {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                ++*ran;
            }, std::nullopt));
    }
    for (auto& d : done) d.get();
    EXPECT_EQ(ran->load(), 20);
}

// ---- a forked child ----------------------------------------------------------------------------

// A forked child has none of the parent's workers: its pools start afresh, whatever the parent's
// workers were doing at the fork. The child's first job starts its first worker, and calls one
// after another run on it; the parent's pool goes on as before.
TEST(WorkerPool, AForkedChildStartsEachPoolAfresh) {
    struct Case {
        const char* name;
        std::size_t limit;
        std::size_t held;  // jobs the parent's pool holds at the fork: running, then queued
    };
    for (const Case& c : {Case{"idle workers", 4, 0}, Case{"every worker busy", 1, 1},
                          Case{"busy workers and a queue", 2, 5}}) {
        WorkerPool pool(c.limit);
        auto release = std::make_shared<std::atomic<bool>>(false);
        auto started = std::make_shared<std::atomic<std::size_t>>(0);
        std::vector<std::future<void>> held;
        for (std::size_t i = 0; i < c.held; ++i)
            held.push_back(spawn_posted([&](std::function<void()> work, std::function<void()> then) {
                pool.post(std::move(work), std::move(then));
            }, [release, started] {
                ++*started;
                while (!*release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }, std::nullopt));
        while (*started < std::min(c.held, c.limit)) std::this_thread::yield();
        const std::size_t parent_threads = pool.threads();

        const int child = orv::testing::in_forked_child([&] {
            if (pool.threads() != 0) return 1;
            auto first = spawn_posted([&](std::function<void()> work, std::function<void()> then) {
                pool.post(std::move(work), std::move(then));
            }, [] { return std::this_thread::get_id(); }, std::nullopt);
            if (first.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return 2;
            const auto worker = first.get();
            if (worker == std::this_thread::get_id()) return 3;
            for (int i = 0; i < 20; ++i)
                if (run_on(pool, [] { return std::this_thread::get_id(); }) != worker) return 4;
            return pool.threads() == 1 ? 0 : 5;
        });
        EXPECT_EQ(child, 0) << c.name;

        *release = true;
        for (auto& h : held) h.get();
        EXPECT_NE(run_on(pool, [] { return std::this_thread::get_id(); }), std::this_thread::get_id()) << c.name;
        EXPECT_EQ(pool.threads(), parent_threads) << c.name;
    }
}

// The process-wide runtime made before a fork runs the child's tasks; one whose creation failed
// is made in the child, as in a new process, while the parent keeps its failure.
TEST(StateRuntime, AForkedChildRunsTasksOnTheRuntimeItInherited) {
    RuntimeTesting::reset();
    const auto rt = StateRuntime::instance().value();
    ASSERT_TRUE(rt.block_on([] { return 1; }).has_value());
    EXPECT_EQ(orv::testing::in_forked_child([&] {
        const auto again = StateRuntime::instance();
        if (!again || !(*again == rt)) return 1;
        auto task = rt.spawn([] { return std::this_thread::get_id(); });
        if (task.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return 2;
        return task.get() != std::this_thread::get_id() ? 0 : 3;
    }), 0);

    RuntimeTesting::reset();
    RuntimeTesting::fail_next_creation("Failed to initialize the async runtime");
    ASSERT_FALSE(StateRuntime::instance().has_value());
    EXPECT_EQ(orv::testing::in_forked_child([] {
        const auto made = StateRuntime::instance();
        if (!made) return 1;
        auto task = made->spawn([] { return 7; });
        if (task.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return 2;
        return task.get() == 7 ? 0 : 3;
    }), 0);
    EXPECT_FALSE(StateRuntime::instance().has_value());
    RuntimeTesting::reset();
}
