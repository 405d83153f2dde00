// A failure's deferred cause across fork(): a child forked while a thread of its parent makes the
// cause reads it all the same.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../base/fork_child.hpp"
#include "ledra/access/error.hpp"

namespace orv::ledra {
namespace {

// The maker blocks in the test process until told to go on, and makes at once elsewhere: the
// child's own making must not wait for the parent's.
std::atomic<int> g_made{0};
std::atomic<bool> g_entered{false};
std::atomic<bool> g_go_on{false};
pid_t g_blocking_process = 0;

struct Blocking final : LedraError::CauseMaker {
    LedraError make() const override {
        ++g_made;
        if (::getpid() == g_blocking_process) {
            g_entered = true;
            while (!g_go_on) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return LedraError("server said no", LedraError("at the root"));
    }
};

// The child makes the cause itself, once for its two readers; the parent's thread, let go after
// the child ended, makes it for the parent, once for its readers too.
TEST(LedraErrorFork, AChildForkedWhileAThreadOfItsParentMakesACauseReadsIt) {
    g_blocking_process = ::getpid();
    g_made = 0;  // afresh in each round of a repeated run
    g_entered = false;
    g_go_on = false;
    const std::vector<std::string> chain = {"query failed", "server said no", "at the root"};
    const LedraError error("query failed", std::make_unique<const Blocking>());
    std::vector<std::string> made_by_thread, waited_by_thread;
    std::thread maker([&] { made_by_thread = error.chain(); });
    while (!g_entered) std::this_thread::yield();
    // A second reader of the parent waits for the first: it is in the parent alone. The fork waits
    // until it runs: a thread still being set up can hold the allocator's lock (AddressSanitizer's
    // allocates as it sets one up), which the child would find held for good. From then on it
    // allocates nothing until the cause is made.
    std::atomic<bool> waiter_runs{false};
    std::thread waiter([&] {
        waiter_runs = true;
        error.cause();
        waited_by_thread = error.chain();
    });
    while (!waiter_runs) std::this_thread::yield();

    const int child = orv::testing::in_forked_child([&] {
        if (g_made != 1) return 1;
        std::vector<std::string> other;
        std::thread reader([&] { other = error.chain(); });
        const std::vector<std::string> own = error.chain();
        reader.join();
        if (own != chain || other != chain) return 2;
        if (error.chain_text() != "query failed\ncaused by: server said no\ncaused by: at the root") return 3;
        return g_made == 2 ? 0 : 4;
    }, std::chrono::seconds(10));

    g_go_on = true;
    maker.join();
    waiter.join();
    EXPECT_EQ(child, 0);
    EXPECT_EQ(made_by_thread, chain);
    EXPECT_EQ(waited_by_thread, chain);
    EXPECT_EQ(error.chain(), chain);
    EXPECT_EQ(g_made, 1);
}

}  // namespace
}  // namespace orv::ledra
