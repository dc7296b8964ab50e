// Helpers shared by the hardware operations. Not installed.
#pragma once

#include <unistd.h>

#include <cstdint>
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

}  // namespace kest::sdk::hw
