// Helpers shared by the hardware operations. Not installed.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <string_view>

#include "kestcore.h"
#include "kestdiag.hpp"
#include "kestfd.hpp"
#include "kesthw.h"

namespace kest::sdk::hw {

inline constexpr const char kModelConf[] = KLIB_INFO_DEFAULTS_FILE;

using Fd = kest::UniqueFd;

inline bool starts_with(const char *s, std::string_view prefix) {
    return s && std::string_view(s).starts_with(prefix);
}

// The power controller's serial form of a command: its bytes and how long to
// wait before sending them.
struct SerialCommand {
    std::string_view bytes;
    unsigned delay_ms;
};
SerialCommand serial_command(int code);

// Where the command sender waits; tests replace it so that they need not
// sleep for real.
using SleepFn = void (*)(unsigned milliseconds);
void sleep_ms(unsigned milliseconds);

namespace test {
// Replaces the sleeper (nullptr puts the real one back).
void set_sleeper(SleepFn fn);
}  // namespace test

}  // namespace kest::sdk::hw
