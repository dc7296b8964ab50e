/*
 * sleep_ms and sleep_us call through function pointers; tests may swap these, and a null pointer
 * restores the real sleep.
 */
#include "kestsleep.hpp"

#include <cerrno>
#include <ctime>

namespace kest {
namespace {

void sleep_for(struct timespec ts) {
    // nanosleep writes the remaining time back into ts, so an interrupted sleep resumes for only
    // what is left.
    while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

void real_sleep(unsigned milliseconds) {
    // For example, 2500 ms gives {2 s, 500000000 ns}.
    sleep_for({static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000L});
}

void real_sleep_us(unsigned microseconds) {
    sleep_for({static_cast<time_t>(microseconds / 1000000), static_cast<long>(microseconds % 1000000) * 1000L});
}

test::SleepFn g_sleeper = real_sleep;
test::SleepUsFn g_us_sleeper = real_sleep_us;

}  // namespace

void sleep_ms(unsigned milliseconds) { g_sleeper(milliseconds); }

void sleep_us(unsigned microseconds) { g_us_sleeper(microseconds); }

void test::set_sleeper(SleepFn fn) { g_sleeper = fn ? fn : real_sleep; }

void test::set_us_sleeper(SleepUsFn fn) { g_us_sleeper = fn ? fn : real_sleep_us; }

}  // namespace kest
