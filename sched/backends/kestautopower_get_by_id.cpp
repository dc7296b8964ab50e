/*
 * Fills a task from the power entry whose content id matches, reading the list of the kind the id
 * names. It returns 1 when found, 0 when the id is not a power id or no entry matches, and -1 on
 * error.
 */
#include <cstdio>

#include "autopower_internal.h"

namespace kest::sched {

int kestautopower_get_by_id(long id, KEST_SCHED_TASK *pTask) noexcept {
    KEST_CHECK_PTR(pTask, -1);
    // The backend is set even when 0 is returned.
    pTask->backend = KEST_SCHED_BACKEND_AUTOPOWER;
    int off = 0;
    if (!kestautopower_get_psched_from_id(id, nullptr, &off)) return 0;
    PowerSched entries[kPowerMax];
    const int n = power_calls().KESTAutoPowerConfGet(off, kPowerMax, entries);
    if (n < 0) {
        KEST_LOG_ERR("Get auto poweron conf failed. " KEST_ERR_FMT, KEST_ERR_ARGS);
        return -1;
    }
    for (int i = 0; i < n; ++i) {
        if (kestautopower_get_from_psched(&entries[i], off) != id) continue;
        if (kestautopower_get_default(pTask) < 0) {
            KEST_LOG_ERR("Get default failed. " KEST_ERR_FMT, KEST_ERR_ARGS);
            return -1;
        }
        // The name numbers the entry by its place in its kind's list, so the number shifts when
        // earlier entries are removed.
        std::snprintf(pTask->name, sizeof pTask->name, "Power%s %d", off ? "off" : "on", i);
        pTask->id = static_cast<int32_t>(id);
        if (kestautopower_task_from_psched(pTask, &entries[i], off) < 0) {
            KEST_LOG_ERR("Get task from Power schedule failed. id:[%ld]", id);
            return -1;
        }
        return 1;
    }
    return 0;
}

}  // namespace kest::sched
