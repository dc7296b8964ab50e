/*
 * Seeds the C random generator once per process from the clock plus the pid; later calls do
 * nothing.
 */
#include <unistd.h>

#include <atomic>
#include <cstdlib>

#include "sched_internal.h"

extern "C" void KESTSchedRandSeed(void) noexcept {
    static std::atomic<bool> seeded{false};
    if (seeded.exchange(true)) return;
    std::srand(static_cast<unsigned>(kest::sched::clock_now()) + static_cast<unsigned>(::getpid()));
}
