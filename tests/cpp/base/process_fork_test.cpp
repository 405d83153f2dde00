// The fork handlers: their order, the generation a child counts, and one-time set-ups that a fork
// in the middle of one leaves whole.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "base/process_fork.hpp"
#include "fork_child.hpp"

using orv::at_fork::Stage;
using orv::testing::in_forked_child;

namespace {

// The handlers' calls, in order: the stage's number, 10 more for a parent handler, 20 for a
// child handler.
std::atomic<int> g_calls[16];
std::atomic<int> g_call_count{0};

template <int N>
void record() {
    g_calls[g_call_count.fetch_add(1)] = N;
}

}  // namespace

// Locks are taken stage after stage and let go in the reverse order, in the parent and in the
// child alike; the child counts one generation more.
TEST(ProcessFork, HandlersRunInStageOrderAndAChildCountsAGeneration) {
    orv::at_fork::install(Stage::data_source, {record<0>, record<10>, record<20>});
    orv::at_fork::install(Stage::log, {record<7>, record<17>, record<27>});
    g_call_count = 0;
    const auto before = orv::at_fork::generation();
    const int child = in_forked_child([&] {
        if (orv::at_fork::generation() != before + 1) return 1;
        if (g_call_count != 4) return 2;
        const int expected[] = {0, 7, 27, 20};
        for (int i = 0; i < 4; ++i)
            if (g_calls[i] != expected[i]) return 3 + i;
        return 0;
    });
    EXPECT_EQ(child, 0);
    ASSERT_EQ(g_call_count, 4);
    EXPECT_EQ((std::vector<int>{g_calls[0], g_calls[1], g_calls[2], g_calls[3]}), (std::vector<int>{0, 7, 17, 10}));
    EXPECT_EQ(orv::at_fork::generation(), before);
    orv::at_fork::install(Stage::data_source, {});
    orv::at_fork::install(Stage::log, {});
}

// A fork while another thread is inside a one-time set-up waits for it: the child finds it done,
// where std::call_once would leave it in progress there for good.
TEST(ProcessFork, AForkDuringAOneTimeSetUpLeavesItDoneInTheChild) {
    static std::atomic<bool> done{false};
    static std::atomic<bool> entered{false};
    static std::atomic<int> runs{0};
    std::thread first([] {
        orv::at_fork::run_once(done, [] {
            entered = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            ++runs;
        });
    });
    while (!entered) std::this_thread::yield();
    const int child = in_forked_child([] {
        if (runs != 1) return 1;
        orv::at_fork::run_once(done, [] { ++runs; });
        return runs == 1 ? 0 : 2;
    });
    first.join();
    EXPECT_EQ(child, 0);
    orv::at_fork::run_once(done, [] { ++runs; });
    EXPECT_EQ(runs, 1);
}
