// The process-wide runtime: one per process, shared by every handle, failure kept.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <thread>

#include "sim/runtime/state_runtime.hpp"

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
