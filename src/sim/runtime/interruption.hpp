// Stopping a wait on the runtime, and the task it waited for.
//
// The core waits on the runtime's workers for market data (pool set-up, spot data, chunks of
// recorded history). Whoever calls into the core may want such a wait to end early: the Python
// layer answers Ctrl-C. The core knows nothing of Python; it offers two seams instead:
//
// - A wait hook, installed for one thread by the caller (ScopedWaitHook). Every wait of the core
//   on the runtime goes through `wait_until`, which hands the hook short slices of the wait; the
//   hook decides what happens between them (release an interpreter lock, look at signals) and
//   may end the wait. Without a hook, a wait blocks until the task ends.
// - A cancel flag, shared between a waiter and its task. The runtime makes a task's flag the
//   current one of the worker thread while the task runs, so that an exchange deep inside the
//   task (the HTTP client) can see it and end early with an error. A waiter that gives up on a
//   task raises the flag: nobody will read the task's result, and a worker stuck behind a service
//   that never answers would otherwise be lost to the runtime for good.
#pragma once

#include <atomic>
#include <chrono>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <type_traits>

namespace orv::sim {

// The longest one slice of an interruptible wait lasts: how late a hook gets to look.
inline constexpr std::chrono::milliseconds kWaitSlice{50};

// The text of the error that an interrupted wait ends with. A caller that interrupted the wait
// knows why and reports its own reason instead.
inline constexpr const char* kWaitInterrupted = "the wait for market data was interrupted";

// A stop request shared between a waiter and the task it waits for; copies share one flag. An
// empty flag (moved from) ignores requests.
class CancelFlag {
public:
    CancelFlag() : raised_(std::make_shared<std::atomic<bool>>(false)) {}

    void cancel() const noexcept {
        if (raised_) raised_->store(true, std::memory_order_relaxed);
    }
    bool cancelled() const noexcept { return raised_ && raised_->load(std::memory_order_relaxed); }

private:
    std::shared_ptr<std::atomic<bool>> raised_;
};

// Raises its flag when it goes (assigning over it raises the old one): for a task whose result
// is only wanted while its holder is there.
class CancelOnDrop {
public:
    explicit CancelOnDrop(CancelFlag flag) : flag_(std::move(flag)) {}
    CancelOnDrop(CancelOnDrop&&) noexcept = default;
    CancelOnDrop& operator=(CancelOnDrop&& other) noexcept {
        if (this != &other) {
            flag_.cancel();
            flag_ = std::move(other.flag_);
        }
        return *this;
    }
    CancelOnDrop(const CancelOnDrop&) = delete;
    CancelOnDrop& operator=(const CancelOnDrop&) = delete;
    ~CancelOnDrop() { flag_.cancel(); }

    const CancelFlag& flag() const { return flag_; }

private:
    CancelFlag flag_;
};

// Whether the task running on this thread was asked to stop; false outside a task with a flag.
bool current_task_cancelled() noexcept;

// Makes `flag` the current task's flag of this thread for its lifetime.
class CurrentTaskFlag {
public:
    explicit CurrentTaskFlag(const CancelFlag& flag) noexcept;
    ~CurrentTaskFlag();
    CurrentTaskFlag(const CurrentTaskFlag&) = delete;
    CurrentTaskFlag& operator=(const CurrentTaskFlag&) = delete;

private:
    const CancelFlag* previous_;
};

// Hands `task` to `post` (a runtime's way of running a job on one of its workers, given the job
// and what to do once the worker is free again) with `flag`, when given, as the worker's current
// task flag while it runs; the future holds the task's result, or the exception it threw. The
// future is made ready once the worker is free again, so that the next task posted by its waiter
// runs on the same worker.
template <class Post, class F>
auto spawn_posted(Post&& post, F task, std::optional<CancelFlag> flag) -> std::future<std::invoke_result_t<F>> {
    using R = std::invoke_result_t<F>;
    auto promise = std::make_shared<std::promise<R>>();
    auto fut = promise->get_future();
    struct Outcome {
        std::optional<std::conditional_t<std::is_void_v<R>, bool, R>> value;
        std::exception_ptr error;
    };
    auto outcome = std::make_shared<Outcome>();
    post(
        [outcome, task = std::move(task), flag = std::move(flag)]() mutable {
            std::optional<CurrentTaskFlag> current;
            if (flag) current.emplace(*flag);
            try {
                if constexpr (std::is_void_v<R>) {
                    task();
                    outcome->value.emplace(true);
                } else {
                    // Made in place from the call, with no temporary to move from.
                    struct Call {
                        F& task;
                        operator R() { return task(); }
                    };
                    outcome->value.emplace(Call{task});
                }
            } catch (...) {
                outcome->error = std::current_exception();
            }
        },
        [promise, outcome] {
            if (outcome->error) {
                promise->set_exception(outcome->error);
            } else if constexpr (std::is_void_v<R>) {
                promise->set_value();
            } else {
                promise->set_value(std::move(*outcome->value));
            }
        });
    return fut;
}

// How one thread's waits on the runtime are carried out.
class WaitHook {
public:
    // Calls `slice` until it returns true. `slice` waits for at most kWaitSlice and says whether
    // the awaited work is done. Returns false when the hook ended the wait before that.
    virtual bool wait(const std::function<bool()>& slice) = 0;

protected:
    ~WaitHook() = default;
};

// Installs `hook` for the calling thread for its lifetime (the one installed before comes back
// afterwards).
class ScopedWaitHook {
public:
    explicit ScopedWaitHook(WaitHook& hook) noexcept;
    ~ScopedWaitHook();
    ScopedWaitHook(const ScopedWaitHook&) = delete;
    ScopedWaitHook& operator=(const ScopedWaitHook&) = delete;

private:
    WaitHook* previous_;
};

// Waits until `ready(timeout)` says done (it blocks for at most `timeout`), through the thread's
// hook when one is installed. False: the hook interrupted the wait.
bool wait_until(const std::function<bool(std::chrono::milliseconds)>& ready);

// Waits until `future` holds its result; false when the wait was interrupted.
template <class T>
bool wait_ready(const std::future<T>& future) {
    return wait_until([&](std::chrono::milliseconds timeout) {
        return future.wait_for(timeout) == std::future_status::ready;
    });
}

}  // namespace orv::sim
