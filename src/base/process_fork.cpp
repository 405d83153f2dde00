#include "base/process_fork.hpp"

#include <pthread.h>

#include <array>
#include <cstddef>
#include <mutex>

namespace orv::at_fork {

namespace {

using Handler = void (*)();
constexpr std::size_t kStages = static_cast<std::size_t>(Stage::count);

// Plain atomics rather than a locked table: the handlers read them inside fork(), and a stage may
// be installed by one thread while another forks.
std::array<std::atomic<Handler>, kStages> g_prepare{};
std::array<std::atomic<Handler>, kStages> g_parent{};
std::array<std::atomic<Handler>, kStages> g_child{};
std::atomic<std::uint64_t> g_generation{0};

void call(const std::atomic<Handler>& slot) {
    if (Handler h = slot.load(std::memory_order_acquire)) h();
}

void prepare_all() {
    for (std::size_t i = 0; i < kStages; ++i) call(g_prepare[i]);
}

void parent_all() {
    for (std::size_t i = kStages; i-- > 0;) call(g_parent[i]);
}

void child_all() {
    g_generation.fetch_add(1, std::memory_order_relaxed);
    for (std::size_t i = kStages; i-- > 0;) call(g_child[i]);
}

// The one-time set-ups of the client libraries: one lock for all of them, held while one runs.
std::mutex& init_mutex() {
    static std::mutex* m = new std::mutex();  // never destroyed: a worker may set up at exit
    return *m;
}

}  // namespace

void count_forks() noexcept {
    // Registered once, on first use: a process that never makes such state pays nothing at its
    // forks.
    static const int registered = pthread_atfork(prepare_all, parent_all, child_all);
    (void)registered;
}

void install(Stage stage, Handlers handlers) noexcept {
    count_forks();
    const auto i = static_cast<std::size_t>(stage);
    g_prepare[i].store(handlers.prepare, std::memory_order_release);
    g_parent[i].store(handlers.parent, std::memory_order_release);
    g_child[i].store(handlers.child, std::memory_order_release);
}

std::uint64_t generation() noexcept { return g_generation.load(std::memory_order_relaxed); }

void run_once(std::atomic<bool>& done, void (*init)()) {
    if (done.load(std::memory_order_acquire)) return;
    install(Stage::library_init, {
        [] { init_mutex().lock(); },
        [] { init_mutex().unlock(); },
        [] { init_mutex().unlock(); },
    });
    std::lock_guard lock(init_mutex());
    if (done.load(std::memory_order_relaxed)) return;
    init();
    done.store(true, std::memory_order_release);
}

}  // namespace orv::at_fork
