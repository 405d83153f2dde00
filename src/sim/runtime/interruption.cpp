/*
 * Keeps each thread's current task flag and wait hook in thread-local pointers; the scoped classes
 * save the previous pointer and restore it when destroyed, so installs nest.
 */
#include "sim/runtime/interruption.hpp"

namespace orv::sim {

namespace {

thread_local const CancelFlag* t_task_flag = nullptr;
thread_local WaitHook* t_wait_hook = nullptr;

}  // namespace

bool current_task_cancelled() noexcept { return t_task_flag && t_task_flag->cancelled(); }

CurrentTaskFlag::CurrentTaskFlag(const CancelFlag& flag) noexcept : previous_(t_task_flag) { t_task_flag = &flag; }

CurrentTaskFlag::~CurrentTaskFlag() { t_task_flag = previous_; }

ScopedWaitHook::ScopedWaitHook(WaitHook& hook) noexcept : previous_(t_wait_hook) { t_wait_hook = &hook; }

ScopedWaitHook::~ScopedWaitHook() { t_wait_hook = previous_; }

bool wait_until(const std::function<bool(std::chrono::milliseconds)>& ready) {
    // Each slice blocks for at most kWaitSlice, so the hook gets control back at least every 50
    // ms.
    if (WaitHook* hook = t_wait_hook) return hook->wait([&] { return ready(kWaitSlice); });
    // Nobody to ask: the wait ends only with the work.
    while (!ready(std::chrono::hours(1))) {
    }
    return true;
}

}  // namespace orv::sim
