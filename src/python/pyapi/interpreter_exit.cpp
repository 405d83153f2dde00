/*
 * Parks the calling thread for good: every signal blocked, then pause() forever.
 */
#include "python/pyapi/interpreter_exit.hpp"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

namespace orv::py {

void park_thread() noexcept {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    for (;;) pause();
}

}  // namespace orv::py
