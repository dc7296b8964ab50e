/*
 * Edits a task of the schedule back end. Its schedule is first checked as one cron can run; then,
 * under the store lock, the task is rewritten and the cron lines are rebuilt.
 */
#include "backends_internal.h"

namespace kest::sched {

int kestschedule_edit(KEST_SCHED_TASK *pTask) noexcept {
    KEST_CHECK_PTR(pTask, -1);
    // A schedule cron cannot run is refused before the lock is taken, leaving the store and cron
    // unchanged.
    if (!task_cron_valid(*pTask)) {
        KEST_LOG_ERR("Task [%s] has a schedule cron cannot run", pTask->name);
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    // The rewrite and the cron lines of one change, not interleaved with
    // another's.
    const kest::RootLock lock(kStoreLock);
    if (!lock.held()) {
        KEST_SET_ERROR(KLIB_ERR_LOCK_FAILED);
        KEST_LOG_ERR("Cannot lock the task store. %m");
        return -1;
    }
    // The store is written before cron, so a failed sync leaves the edited task stored without its
    // cron lines rebuilt.
    if (kestschedule_task_write(pTask->id, pTask) < 0) {
        KEST_LOG_ERR("set task failed. [%ld] " KEST_ERR_FMT, static_cast<long>(pTask->id), KEST_ERR_ARGS);
        return -1;
    }
    if (kestschedule_sync() < 0) {
        KEST_LOG_ERR("sync crontab failed. " KEST_ERR_FMT, KEST_ERR_ARGS);
        return -1;
    }
    return 0;
}

}  // namespace kest::sched
