// Runs a check in a forked child of the test process, bounded in time, so that a child that hangs
// fails its test instead of the run.
#pragma once

#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

namespace orv::testing {

// `check` runs in the child, which exits with what it returns: 0 for success, any other number
// saying which step failed. Gives that number, or -1 when the child had not ended within `limit`
// (it is then killed) and -2 when it ended otherwise (a signal, say).
template <class Check>
int in_forked_child(Check check, std::chrono::seconds limit = std::chrono::seconds(30)) {
    const pid_t pid = ::fork();
    if (pid < 0) return -3;
    if (pid == 0) {
        int code = 99;
        try {
            code = check();
        } catch (...) {
        }
        ::_exit(code);  // no exit handlers, no test runner reports of the child's own
    }
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    for (;;) {
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) break;
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
}

}  // namespace orv::testing
