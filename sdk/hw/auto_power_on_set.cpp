#include "hw_internal.h"

extern "C" int KESTAutoPowerOnSet(void) noexcept {
    KEST_POWER_SCHED on[KEST_POWER_SCHED_MAX];
    const int n = KESTAutoPowerConfGet(0, KEST_POWER_SCHED_MAX, on);
    if (n < 0) return -1;
    KEST_POWER_ON_HW hw{};
    for (int i = 0; i < n; ++i) {
        if (on[i].enabled != 1) continue;
        hw.entries[hw.count++] = KEST_POWER_ON_HW_ENTRY{on[i].minute, on[i].hour, on[i].weekdays};
    }
    hw.enabled = hw.count > 0 ? 1 : 0;
    // A failed refresh of the EuP mode does not keep the times out.
    KESTModifyEupStatus();
    if (KESTAutoPowerOnHWSet(&hw) != 0) {
        KEST_LOG_ERR("set auto poweron fail");
        return -1;
    }
    return 0;
}
