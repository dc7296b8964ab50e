/*
 * Fills *pTask with the default task when id is -1, or with the stored task of that id otherwise;
 * -1 after logging the lookup's error.
 */
#include "sched_internal.h"

extern "C" int KESTSchedTaskLoad(long id, KEST_SCHED_TASK *pTask) noexcept {
    KEST_CHECK_ARG(-1 <= id, -1);
    KEST_CHECK_TEXT(nullptr != pTask, "NULL != pTask", -1);
    if (id == -1) {
        if (KESTSchedTaskGetDefault(pTask) < 0) {
            KEST_LOG_ERR("get default task failed. " KEST_ERR_FMT, KEST_ERR_ARGS);
            return -1;
        }
        return 0;
    }
    if (KESTSchedTaskGetById(id, pTask) < 0) {
        KEST_LOG_ERR("get task failed. [%ld] " KEST_ERR_FMT, id, KEST_ERR_ARGS);
        return -1;
    }
    return 0;
}
