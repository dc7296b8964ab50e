/*
 * Passes the caller's list head and the filter to each back end with a list operation, in registry
 * order, and returns the sum of the counts they report. Tasks already in the list are kept. If one
 * back end fails, everything added by this call is freed, including tasks from earlier back ends,
 * and -1 is returned.
 */
#include "sched_internal.h"

using namespace kest::sched;

extern "C" int KESTSchedTaskListGet(KEST_SCHED_TASK **pTaskList, int (*filter)(KEST_SCHED_TASK *pTask)) noexcept {
    KEST_CHECK_PTR(pTaskList, -1);
    if (KESTSchedBackendInit() < 0) {
        KEST_LOG_ERR("Init backend failed. " KEST_ERR_FMT, KEST_ERR_ARGS);
        return -1;
    }
    // Where this call's tasks begin: on failure they go, the caller's stay.
    KEST_SCHED_TASK **tail = pTaskList;
    while (*tail) tail = &(*tail)->next;
    int total = 0;
    Registry &r = registry();
    for (int i = 0; i < r.count; ++i) {
        if (!r.slots[i].list) continue;
        const int n = r.slots[i].list(pTaskList, filter);
        if (n < 0) {
            KEST_LOG_ERR("Failed to %s for backend [%d] id:[%ld] " KEST_ERR_FMT, "list", i, -1L, KEST_ERR_ARGS);
            KESTSchedTaskListFree(tail);
            return -1;
        }
        total += n;
    }
    return total;
}
