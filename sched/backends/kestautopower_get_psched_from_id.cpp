/*
 * Decodes an id made by kestautopower_get_from_psched back into its entry and kind; it returns 0
 * for ids outside 60000000-99999999.
 */
#include "autopower_internal.h"

namespace kest::sched {

int kestautopower_get_psched_from_id(long id, PowerSched *entry, int *powerOff) noexcept {
    if (id < 60000000L || id > 99999999L) return 0;
    // The leading digit is 6 for power-on disabled, 7 for power-on enabled, 8 for power-off
    // disabled and 9 for power-off enabled.
    const long d = id / 10000000L;
    if (entry) {
        entry->minute = static_cast<uint8_t>(id % 100);
        entry->hour = static_cast<uint8_t>((id / 100) % 100);
        entry->weekdays = static_cast<uint8_t>((id / 10000) % 1000);
        entry->enabled = (d == 7 || d == 9) ? 1 : 0;
    }
    if (powerOff) *powerOff = (d == 8 || d == 9) ? 1 : 0;
    return 1;
}

}  // namespace kest::sched
