// The log across fork(): a child forked while another thread writes a line can log.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "../base/fork_child.hpp"
#include "log/log.hpp"

namespace orv::log {
namespace {

// The subscriber is process-wide and installed for good: all of this runs in a child of the test
// process, its output thrown away, so that the test process itself is never activated (the
// activation test's own child starts from it, in any order and any round of a repeated run).
TEST(LogFork, AChildForkedWhileAnotherThreadWritesCanLog) {
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
    // AddressSanitizer's allocator (clang 14) is not held across fork(): a child forked while
    // another thread allocates can wait for ever on its lock at its first allocation, whatever
    // the log does. The C library's allocator is held, so the release build checks this.
    GTEST_SKIP() << "the sanitizer's allocator is not fork-safe while another thread allocates";
#endif
#endif
    const int outcome = orv::testing::in_forked_child([] {
        const int null = ::open("/dev/null", O_WRONLY);
        if (null < 0 || ::dup2(null, STDOUT_FILENO) < 0) return 1;
        (void)activate_log();
        if (!would_log(Level::error, "orv_sdk::test")) return 2;
        std::atomic<bool> stop{false};
        std::thread writer([&] {
            while (!stop) ORV_EVENT(Level::error, "orv_sdk::test", "a line from another thread");
        });
        int failed = 0;
        for (int i = 0; i < 100 && failed == 0; ++i)
            failed = orv::testing::in_forked_child([] {
                ORV_EVENT(Level::error, "orv_sdk::test", "a line from the forked child");
                return 0;
            }, std::chrono::seconds(5));
        stop = true;
        writer.join();
        return failed == 0 ? 0 : 10;
    });
    EXPECT_EQ(outcome, 0);
}

}  // namespace
}  // namespace orv::log
