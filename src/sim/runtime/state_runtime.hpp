// The process-wide async runtime on which market-data fetches run. The simulation itself runs
// on the caller's thread and blocks on the runtime only where it needs a fetched result.
#pragma once

#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>

#include "base/result.hpp"
#include "sim/runtime/interruption.hpp"

namespace orv::sim {

class RuntimeCore;

// A shared handle to the process-wide runtime; copying adds a holder. Written in snapshots as
// the text "StateRuntime"; reading one rebinds to the process-wide runtime.
class StateRuntime {
public:
    // The process-wide runtime, created on first use; a creation failure is kept and returned
    // as the same text on every later call.
    static Result<StateRuntime, std::string> instance();

    // Runs `task` on a worker thread; the future holds its result, or the exception it threw.
    template <class F>
    auto spawn(F task) const -> std::future<std::invoke_result_t<F>> {
        return spawn_task(std::move(task), std::nullopt);
    }

    // The same, with `flag` as the worker's current task flag while `task` runs: a raised flag
    // ends the task's network exchange early (current_task_cancelled).
    template <class F>
    auto spawn(F task, const CancelFlag& flag) const -> std::future<std::invoke_result_t<F>> {
        return spawn_task(std::move(task), flag);
    }

    // Runs `task` on the runtime and waits until it ends. A wait that the thread's wait hook
    // interrupts gives nothing and raises the task's flag; the task then ends on its own, so it
    // must own everything it uses (capture by value, never by reference).
    template <class F>
    auto block_on(F task) const -> std::optional<std::invoke_result_t<F>> {
        const CancelFlag flag;
        auto future = spawn(std::move(task), flag);
        if (!wait_ready(future)) {
            flag.cancel();
            return std::nullopt;
        }
        return future.get();
    }

    friend bool operator==(const StateRuntime& a, const StateRuntime& b) { return a.core_ == b.core_; }

    long use_count() const { return core_.use_count(); }

private:
    explicit StateRuntime(std::shared_ptr<RuntimeCore> core) : core_(std::move(core)) {}
    void post(std::function<void()> job, std::function<void()> then) const;

    template <class F>
    auto spawn_task(F task, std::optional<CancelFlag> flag) const -> std::future<std::invoke_result_t<F>> {
        return spawn_posted(
            [this](std::function<void()> job, std::function<void()> then) { post(std::move(job), std::move(then)); },
            std::move(task), std::move(flag));
    }

    std::shared_ptr<RuntimeCore> core_;
    friend struct RuntimeTesting;
};

// Test seam: the runtime cell can be emptied and its creation made to fail, so that tests of
// the process-wide rules do not depend on the order they run in.
struct RuntimeTesting {
    static void reset();
    static void fail_next_creation(std::string message);
};

}  // namespace orv::sim
