#include <cstdio>

#include "backends_internal.h"

namespace kest::sched {

int kestschedule_create(KEST_SCHED_TASK *pTask) noexcept {
    KEST_CHECK_PTR(pTask, -1);
    // One line cron refuses would make it ignore the whole table.
    if (!task_cron_valid(*pTask)) {
        KEST_LOG_ERR("Task [%s] has a schedule cron cannot run", pTask->name);
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    long id = 0;
    if (kestschedule_id_alloc(&id) < 0) return -1;
    if (pTask->name[0] == '\0') std::snprintf(pTask->name, sizeof pTask->name, "Task %ld", id);
    pTask->id = static_cast<int32_t>(id);
    if (kestschedule_task_write(id, pTask) < 0) {
        KEST_LOG_ERR("set task failed. [%ld] " KEST_ERR_FMT, id, KEST_ERR_ARGS);
        return -1;
    }
    if (kestschedule_sync() < 0) {
        KEST_LOG_ERR("sync crontab failed. " KEST_ERR_FMT, KEST_ERR_ARGS);
        return -1;
    }
    return 0;
}

}  // namespace kest::sched
