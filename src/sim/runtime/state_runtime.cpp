#include "sim/runtime/state_runtime.hpp"

#include <mutex>
#include <optional>
#include <variant>

#include "base/process_fork.hpp"
#include "sim/runtime/worker_pool.hpp"

namespace orv::sim {

class RuntimeCore {
public:
    // The pool is never joined: the runtime lives until the process ends, and a pending fetch
    // of a dropped cache (or one whose waiter was interrupted) is asked to stop and ends on its
    // own.
    WorkerPool pool{WorkerPool::default_threads()};
};

namespace {

struct RuntimeCell {
    std::mutex mutex;
    // Empty until first use, then the runtime or the text of its creation failure.
    std::optional<std::variant<std::shared_ptr<RuntimeCore>, std::string>> outcome;
    std::optional<std::string> injected_failure;
};

RuntimeCell& cell();

// A forked child keeps the runtime (its handles are spread through the parent's objects) and the
// pool starts afresh in it; a creation that failed is tried again, as a new process would.
void install_fork_handlers() {
    at_fork::install(at_fork::Stage::state_runtime, {
        [] { cell().mutex.lock(); },
        [] { cell().mutex.unlock(); },
        [] {
            RuntimeCell& c = cell();
            if (c.outcome && c.outcome->index() == 1) c.outcome.reset();
            c.mutex.unlock();
        },
    });
}

RuntimeCell& cell() {
    static RuntimeCell* c = [] {
        auto* made = new RuntimeCell();  // never destroyed: workers may outlive main
        install_fork_handlers();
        return made;
    }();
    return *c;
}

}  // namespace

Result<StateRuntime, std::string> StateRuntime::instance() {
    auto& c = cell();
    std::lock_guard lock(c.mutex);
    if (!c.outcome) {
        if (c.injected_failure) {
            c.outcome.emplace(std::in_place_index<1>, *std::exchange(c.injected_failure, std::nullopt));
        } else {
            try {
                c.outcome.emplace(std::in_place_index<0>, std::make_shared<RuntimeCore>());
            } catch (const std::exception& e) {
                c.outcome.emplace(std::in_place_index<1>,
                                  std::string("Failed to initialize the async runtime: ") + e.what());
            }
        }
    }
    if (auto* core = std::get_if<0>(&*c.outcome)) return StateRuntime(*core);
    return Unexpected(std::get<1>(*c.outcome));
}

void StateRuntime::post(std::function<void()> job, std::function<void()> then) const {
    core_->pool.post(std::move(job), std::move(then));
}

void RuntimeTesting::reset() {
    auto& c = cell();
    std::lock_guard lock(c.mutex);
    // A runtime still referenced by handles stays alive through them.
    c.outcome.reset();
}

void RuntimeTesting::fail_next_creation(std::string message) {
    auto& c = cell();
    std::lock_guard lock(c.mutex);
    c.injected_failure = std::move(message);
}

}  // namespace orv::sim
