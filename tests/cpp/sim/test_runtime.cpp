// The process-wide runtime: one per process, shared by every handle, failure kept.
#include <gtest/gtest.h>

#include <atomic>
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
    EXPECT_NE(worker, caller);
    auto fut = rt.spawn([]() -> int { throw std::runtime_error("bad"); });
    EXPECT_THROW(fut.get(), std::runtime_error);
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
