// The scheduler reads the time here only, so tests can fix it.
#include <atomic>

#include "sched_internal.h"

namespace kest::sched {
namespace {
std::atomic<bool> g_fixed{false};
std::atomic<std::time_t> g_now{0};
}  // namespace

std::time_t clock_now() noexcept { return g_fixed.load() ? g_now.load() : std::time(nullptr); }

namespace test {
void set_clock(std::time_t now) noexcept {
    g_now = now;
    g_fixed = true;
}
void reset_clock() noexcept { g_fixed = false; }
}  // namespace test

}  // namespace kest::sched
