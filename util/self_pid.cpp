#include <pthread.h>
#include <unistd.h>

#include <atomic>

#include "kestproc.hpp"

namespace kest {

namespace {

std::atomic<pid_t> g_pid{0};

void forget_in_child() { g_pid.store(0, std::memory_order_relaxed); }

}  // namespace

pid_t self_pid() {
    const pid_t kept = g_pid.load(std::memory_order_relaxed);
    if (kept != 0) return kept;
    // Without the handler a forked child would go on with its parent's id.
    static const bool renewed = ::pthread_atfork(nullptr, nullptr, forget_in_child) == 0;
    const pid_t now = ::getpid();
    if (renewed) g_pid.store(now, std::memory_order_relaxed);
    return now;
}

}  // namespace kest
