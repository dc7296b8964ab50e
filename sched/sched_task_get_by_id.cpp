/*
 * Asks each back end that can look tasks up and either claims the id or has no claim test to fill
 * the task. A result of 1 means found and returns 0, a 0 passes the id to the next back end, and a
 * negative result stops at once with -1. When no back end finds the task, it returns -1 with
 * not-found set.
 */
#include "sched_internal.h"

using namespace kest::sched;

extern "C" int KESTSchedTaskGetById(long id, KEST_SCHED_TASK *pTask) noexcept {
    KEST_CHECK_TEXT(nullptr != pTask, "NULL != pTask", -1);
    if (KESTSchedBackendInit() < 0) {
        KEST_LOG_ERR("Init backend failed. " KEST_ERR_FMT, KEST_ERR_ARGS);
        return -1;
    }
    Registry &r = registry();
    for (int i = 0; i < r.count; ++i) {
        const KEST_SCHED_BACKEND &b = r.slots[i];
        if (b.owns_id && !b.owns_id(id)) continue;
        if (!b.get_by_id) continue;
        const int ret = b.get_by_id(id, pTask);
        if (ret < 0) {
            KEST_LOG_ERR("Failed to get_by_id for backend [%d] id:[%ld] " KEST_ERR_FMT, i, id, KEST_ERR_ARGS);
            return -1;
        }
        if (ret == 1) return 0;
    }
    KEST_LOG_ERR("No %s backend is found for task [%ld] ", "get_by_id", id);
    KEST_SET_ERROR(KLIB_ERR_NOT_FOUND);
    return -1;
}
