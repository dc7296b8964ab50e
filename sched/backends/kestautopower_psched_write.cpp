/*
 * Replaces, adds, or (with a null task) removes the entry an id names, by reading its kind's whole
 * list and writing it back with KESTAutoPowerConfSet. The kind comes from the id, and the slot
 * from the first entry whose content id matches. It returns 1 when written, 0 when the id is not a
 * power id or a removal finds nothing, and -1 on error.
 */
#include "autopower_internal.h"

namespace kest::sched {

int kestautopower_psched_write(long id, const KEST_SCHED_TASK *pTask) noexcept {
    int off = 0;
    if (!kestautopower_get_psched_from_id(id, nullptr, &off)) return 0;
    PowerSched entries[kPowerMax];
    int n = power_calls().KESTAutoPowerConfGet(off, kPowerMax, entries);
    if (n < 0) {
        KEST_LOG_ERR("Get auto poweron conf failed. " KEST_ERR_FMT, KEST_ERR_ARGS);
        return -1;
    }
    int found = -1;
    for (int i = 0; i < n && found < 0; ++i)
        if (kestautopower_get_from_psched(&entries[i], off) == id) found = i;
    if (!pTask) {
        if (found < 0) return 0;
        // Removal shifts the later entries down, keeping their order.
        for (int i = found; i + 1 < n; ++i) entries[i] = entries[i + 1];
        --n;
    } else {
        PowerSched e{};
        if (kestautopower_psched_from_task(&e, pTask) < 0) {
            KEST_LOG_ERR("Convert to autopower schedule failed. ");
            return -1;
        }
        if (found >= 0) {
            // The replacement keeps the entry's place but takes the task's content, so its id
            // changes.
            entries[found] = e;
        } else if (n >= kPowerMax) {
            // The power schedule and the hardware hold this many.
            KEST_LOG_ERR("Power schedule is full: %d entries", n);
            KEST_SET_ERROR(KLIB_ERR_ARRAY_TOO_SMALL);
            return -1;
        } else {
            // A new entry goes at the end of its kind's list.
            entries[n++] = e;
        }
    }
    if (power_calls().KESTAutoPowerConfSet(off, n, entries) < 0) {
        KEST_LOG_ERR("KESTAutoPowerConfSet failed. num:[%d] " KEST_ERR_FMT, n, KEST_ERR_ARGS);
        return -1;
    }
    return 1;
}

}  // namespace kest::sched
