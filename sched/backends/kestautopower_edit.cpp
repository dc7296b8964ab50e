/*
 * Rewrites the power entry that a task's id names with the task's new time, days and state, under
 * the store lock, then reprograms the hardware and cron. An entry's id is its content, so the task
 * comes back carrying the id its new content gives.
 */
#include "autopower_internal.h"

namespace kest::sched {

int kestautopower_edit(KEST_SCHED_TASK *pTask) noexcept {
    KEST_CHECK_PTR(pTask, -1);
    // The power schedule's read, rewrite and cron lines of one change.
    const kest::RootLock lock(kStoreLock);
    if (!lock.held()) {
        KEST_SET_ERROR(KLIB_ERR_LOCK_FAILED);
        KEST_LOG_ERR("Cannot lock the task store. %m");
        return -1;
    }
    int off = 0;
    PowerSched e{};
    // The kind (off) comes from the old id, so an edit never moves an entry between power-on and
    // power-off. When the id is not a power id or the task does not convert, the write is tried as
    // given, and it returns 0 for a non-power id.
    if (kestautopower_get_psched_from_id(pTask->id, nullptr, &off) && kestautopower_psched_from_task(&e, pTask) == 0) {
        if (!psched_valid(e)) {
            KEST_LOG_ERR("Invalid power schedule %02u:%02u days 0x%02x", e.hour, e.minute, e.weekdays);
            KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
            return -1;
        }
        // The new content is the entry's new id: it must not be another
        // entry's, or two entries would answer to one id.
        const long new_id = kestautopower_get_from_psched(&e, off);
        KEST_SCHED_TASK *list = nullptr;
        if (new_id != pTask->id && kestautopower_list(&list, nullptr) >= 0) {
            bool taken = false;
            // A failed list leaves taken false, so the write goes ahead without this check.
            for (const KEST_SCHED_TASK *t = list; t; t = t->next) taken = taken || t->id == new_id;
            KESTSchedTaskListFree(&list);
            if (taken) {
                KEST_LOG_ERR("Power task [%ld] is already scheduled", new_id);
                KEST_SET_ERROR(KLIB_ERR_EXISTS);
                return -1;
            }
        }
        if (kestautopower_psched_write(pTask->id, pTask) < 0) {
            KEST_LOG_ERR("set task failed. [%ld] " KEST_ERR_FMT, static_cast<long>(pTask->id), KEST_ERR_ARGS);
            return -1;
        }
        // For example, an enabled power-on entry on days 0x7f at 12:30 is id 71271230; moved to
        // 07:45, it comes back as 71270745.
        pTask->id = static_cast<int32_t>(new_id);
    } else if (kestautopower_psched_write(pTask->id, pTask) < 0) {
        KEST_LOG_ERR("set task failed. [%ld] " KEST_ERR_FMT, static_cast<long>(pTask->id), KEST_ERR_ARGS);
        return -1;
    }
    if (kestautopower_sync() < 0) {
        KEST_LOG_ERR("sync hw autopower failed. " KEST_ERR_FMT, KEST_ERR_ARGS);
        return -1;
    }
    return 0;
}

}  // namespace kest::sched
