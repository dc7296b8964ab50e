/*
 * Turns a power entry into its id, which holds the whole content in decimal digits: kind, enabled,
 * weekdays, hour and minute.
 */
#include "autopower_internal.h"

namespace kest::sched {

long kestautopower_get_from_psched(const PowerSched *entry, int powerOff) noexcept {
    if (!entry) return -1;
    // For example, an enabled power-off entry at 22:05 on days 0x1f gives 80000000 + 10000000 +
    // 310000 + 2205 = 90312205.
    const long base = powerOff ? 80000000L : 60000000L;
    return base + (entry->enabled ? 1L : 0L) * 10000000L + static_cast<long>(entry->weekdays) * 10000L +
           static_cast<long>(entry->hour) * 100L + static_cast<long>(entry->minute);
}

}  // namespace kest::sched
