// The kernel's time zone, set for real.
#include <sys/time.h>

#include "platform/clock.h"

namespace kest::platform {

int clock_kernel_zone_set(int minutes_west) noexcept {
    struct timezone tz {};
    tz.tz_minuteswest = minutes_west;
    tz.tz_dsttime = 0;
    return ::settimeofday(nullptr, &tz);
}

}  // namespace kest::platform
