// The one sleep of the modules that poll or pace a device: a signal does not
// cut it short, and tests replace it so that they need not wait for real.
// Private to the project.
#pragma once

namespace kest {

void sleep_ms(unsigned milliseconds);

namespace test {
using SleepFn = void (*)(unsigned milliseconds);
// Replaces the sleeper (nullptr puts the real one back).
void set_sleeper(SleepFn fn);
}  // namespace test

}  // namespace kest
