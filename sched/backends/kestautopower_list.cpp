/*
 * Gathers the power-on entries and then the power-off entries as tasks, each built from the
 * defaults and its entry, filters them, and appends them to the caller's list. On any failure the
 * partial work is freed, so the caller's list is extended only when everything succeeds.
 */
#include <cstdio>

#include "autopower_internal.h"
#include "kestmem.hpp"

namespace kest::sched {

int kestautopower_list(KEST_SCHED_TASK **pTaskList, int (*filter)(KEST_SCHED_TASK *)) noexcept {
    KEST_CHECK_PTR(pTaskList, -1);
    KEST_SCHED_TASK *gathered = nullptr;
    int count = 0;
    auto fail = [&] {
        KESTSchedTaskListFree(&gathered);
        return -1;
    };
    // Each kind is read whole; a failed read of either kind gives -1 and no tasks.
    for (int off : {kPowerOn, kPowerOff}) {
        PowerSched entries[kPowerMax];
        const int n = power_calls().KESTAutoPowerConfGet(off, kPowerMax, entries);
        if (n < 0) {
            KEST_LOG_ERR("Get auto poweron conf failed. " KEST_ERR_FMT, KEST_ERR_ARGS);
            return fail();
        }
        for (int i = 0; i < n; ++i) {
            auto *t = static_cast<KEST_SCHED_TASK *>(kest::core::mem_calloc(1, sizeof(KEST_SCHED_TASK)));
            if (!t) {
                KEST_LOG_ERR("malloc KEST_SCHED_TASK failed.");
                KEST_SET_ERROR(KLIB_ERR_OUT_OF_MEMORY);
                return fail();
            }
            if (kestautopower_get_default(t) < 0) {
                KEST_LOG_ERR("Get default failed. " KEST_ERR_FMT, KEST_ERR_ARGS);
                kest::core::mem_free(t);
                return fail();
            }
            std::snprintf(t->name, sizeof t->name, "Power%s task %d", off ? "Off" : "On", i);
            // The id comes from the content, so two entries alike in every field share one id.
            t->id = static_cast<int32_t>(kestautopower_get_from_psched(&entries[i], off));
            if (kestautopower_task_from_psched(t, &entries[i], off) < 0) {
                KEST_LOG_ERR("Get task from Power schedule failed. ");
                kest::core::mem_free(t);
                return fail();
            }
            // A filter returning 0 drops the task. The filter runs after the task is fully built,
            // so it can test any field.
            if (filter && !filter(t)) {
                kest::core::mem_free(t);
                continue;
            }
            // Pushing on the front reverses the order: the last power-off entry comes first and
            // the first power-on entry comes last.
            t->next = gathered;
            gathered = t;
            ++count;
        }
    }
    // When nothing is gathered, the caller's list is left as it was and 0 is returned.
    if (!gathered) return 0;
    // Walking to the tail keeps the tasks already on the caller's list ahead of these.
    KEST_SCHED_TASK **tail = pTaskList;
    while (*tail) tail = &(*tail)->next;
    *tail = gathered;
    return count;
}

}  // namespace kest::sched
