#include <cstdio>

#include "backends_internal.h"
#include "kesterrorkeep.hpp"
#include "kestmem.hpp"

namespace kest::sched {

int kestschedule_create(KEST_SCHED_TASK *pTask) noexcept {
    KEST_CHECK_PTR(pTask, -1);
    // One line cron refuses would make it ignore the whole table.
    if (!task_cron_valid(*pTask)) {
        KEST_LOG_ERR("Task [%s] has a schedule cron cannot run", pTask->name);
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    // From the id's choice to the cron line: a second creator gets another
    // id and its task and line stay beside this one.
    const kest::RootLock lock(kStoreLock);
    if (!lock.held()) {
        KEST_SET_ERROR(KLIB_ERR_LOCK_FAILED);
        KEST_LOG_ERR("Cannot lock the task store. %m");
        return -1;
    }
    KEST_SCHED_TASK *list = nullptr;
    struct ListFree {
        KEST_SCHED_TASK **l;
        ~ListFree() { KESTSchedTaskListFree(l); }
    } free_list{&list};
    if (kestschedule_list(&list, nullptr) < 0) return -1;
    const long id = schedule_id_free(list);
    if (id < 0) {
        KEST_SET_ERROR(KLIB_ERR_OUT_OF_MEMORY);
        return -1;
    }
    if (pTask->name[0] == '\0') std::snprintf(pTask->name, sizeof pTask->name, "Task %ld", id);
    pTask->id = static_cast<int32_t>(id);
    // The cron line goes first and the task last: a kill between leaves a
    // line the runner finds no task for (and the next sync drops), never a
    // stored task that cron does not run.
    auto *added = static_cast<KEST_SCHED_TASK *>(kest::core::mem_alloc(sizeof(KEST_SCHED_TASK)));
    if (added) {
        *added = *pTask;
        added->next = list;
        list = added;
    }
    if (!added || schedule_sync_tasks(&list) < 0) {
        if (!added) KEST_SET_ERROR(KLIB_ERR_OUT_OF_MEMORY);
        KEST_LOG_ERR("sync crontab failed. " KEST_ERR_FMT, KEST_ERR_ARGS);
        return -1;
    }
    if (kestschedule_task_write(id, pTask) < 0) {
        KEST_LOG_ERR("set task failed. [%ld] " KEST_ERR_FMT, id, KEST_ERR_ARGS);
        // Its line goes again with it: the store is as it was.
        for (KEST_SCHED_TASK **at = &list; *at; at = &(*at)->next) {
            if (*at != added) continue;
            *at = added->next;
            kest::core::mem_free(added);
            break;
        }
        const kest::diag::ErrorStateKeep keep;
        (void)schedule_sync_tasks(&list);
        return -1;
    }
    return 0;
}

}  // namespace kest::sched
