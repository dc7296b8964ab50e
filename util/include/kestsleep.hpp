// The one sleep of the modules that poll or pace a device: a signal does not
// cut it short, and tests replace it so that they need not wait for real.
// Private to the project.
#pragma once

namespace kest {

void sleep_ms(unsigned milliseconds);
// For the strobes of a chip, whose steps are microseconds.
void sleep_us(unsigned microseconds);

namespace test {
using SleepFn = void (*)(unsigned milliseconds);
// Replaces the sleeper (nullptr puts the real one back).
void set_sleeper(SleepFn fn);
using SleepUsFn = void (*)(unsigned microseconds);
// The same for sleep_us.
void set_us_sleeper(SleepUsFn fn);
}  // namespace test

}  // namespace kest
