/*
 * Stores a task: id -1 marks one that is not yet stored and goes to KESTSchedTaskCreate, and any
 * other id goes to KESTSchedTaskEdit.
 */
#include "sched_internal.h"

extern "C" int KESTSchedTaskSave(KEST_SCHED_TASK *pTask) noexcept {
    KEST_CHECK_PTR(pTask, -1);
    if (pTask->id == -1) {
        if (KESTSchedTaskCreate(pTask) < 0) {
            KEST_LOG_ERR("Add task failed. " KEST_ERR_FMT, KEST_ERR_ARGS);
            return -1;
        }
        return 0;
    }
    if (KESTSchedTaskEdit(pTask) < 0) {
        KEST_LOG_ERR("Set task failed. [%ld] " KEST_ERR_FMT, static_cast<long>(pTask->id), KEST_ERR_ARGS);
        return -1;
    }
    return 0;
}
