// Powering off for real.
#include <sys/reboot.h>
#include <unistd.h>

#include "platform/power.h"

namespace kest::platform {

int power_off() noexcept {
    ::sync();
    return ::reboot(RB_POWER_OFF);
}

}  // namespace kest::platform
