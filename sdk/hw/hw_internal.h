// Helpers shared by the hardware operations. Not installed.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <ctime>
#include <functional>
#include <string_view>

#include "kestcore.h"
#include "kestdiag.hpp"
#include "kestfd.hpp"
#include "kesthw.h"
#include "kestsleep.hpp"
#include "kesttext.hpp"

namespace kest::sdk::hw {

inline constexpr const char kModelConf[] = KLIB_INFO_DEFAULTS_FILE;

using kest::text::starts_with;

// The power controller's serial form of a command: its bytes and how long to
// wait before sending them.
struct SerialCommand {
    std::string_view bytes;
    unsigned delay_ms;
};
SerialCommand serial_command(int code);

// The section names of the power schedule, by which.
inline constexpr const char *kPowerSections[2] = {"Power On schedule", "Power Off schedule"};

// The current time as the power schedule converts it (a test seam).
std::time_t power_clock_now();

// One power-on entry from local time into the hardware's (UTC), offset
// being seconds west of UTC.
KEST_POWER_ON_HW_ENTRY power_entry_to_hw(const KEST_POWER_ON_HW_ENTRY &e, long offset);

// Seconds west of UTC of the local time now, daylight saving included.
long power_clock_offset();

namespace test {
// Replaces the power schedule's clock; an empty function restores it.
void set_power_clock(std::function<std::time_t()> clock);
}  // namespace test

}  // namespace kest::sdk::hw
