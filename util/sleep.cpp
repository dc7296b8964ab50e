#include "kestsleep.hpp"

#include <cerrno>
#include <ctime>

namespace kest {
namespace {

void real_sleep(unsigned milliseconds) {
    struct timespec ts {
        static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000L
    };
    while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

test::SleepFn g_sleeper = real_sleep;

}  // namespace

void sleep_ms(unsigned milliseconds) { g_sleeper(milliseconds); }

void test::set_sleeper(SleepFn fn) { g_sleeper = fn ? fn : real_sleep; }

}  // namespace kest
