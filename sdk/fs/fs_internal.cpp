/*
 * Routes sleep_ms through a replaceable function so that tests can skip real waits; passing null
 * to set_sleeper restores the real sleep.
 */
#include "fs_internal.h"
#include "sleep_internal.h"

namespace kest::sdk::fs {

namespace {

void real_sleep(unsigned milliseconds) { kest::sdk::sleep_through_signals(milliseconds); }

SleepFn g_sleeper = real_sleep;

}  // namespace

void sleep_ms(unsigned milliseconds) { g_sleeper(milliseconds); }

void test::set_sleeper(SleepFn fn) { g_sleeper = fn ? fn : real_sleep; }

}  // namespace kest::sdk::fs
