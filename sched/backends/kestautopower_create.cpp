#include <cstring>

#include "autopower_internal.h"

namespace kest::sched {

int kestautopower_create(KEST_SCHED_TASK *pTask) noexcept {
    KEST_CHECK_PTR(pTask, -1);
    PowerSched e{};
    if (kestautopower_psched_from_task(&e, pTask) < 0) {
        KEST_LOG_ERR("convert task from power schedule failed. " KEST_ERR_FMT, KEST_ERR_ARGS);
        return -1;
    }
    int off;
    if (std::strcmp(pTask->appArgs, "poweron") == 0) {
        off = kPowerOn;
    } else if (std::strcmp(pTask->appArgs, "poweroff") == 0) {
        off = kPowerOff;
    } else {
        KEST_LOG_ERR("Invalid app args for power [%s]", pTask->appArgs);
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    // The hardware and cron take nothing else.
    if (!psched_valid(e)) {
        KEST_LOG_ERR("Invalid power schedule %02u:%02u days 0x%02x", e.hour, e.minute, e.weekdays);
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    // The power schedule's read, rewrite and cron lines of one change.
    const kest::RootLock lock(kStoreLock);
    if (!lock.held()) {
        KEST_SET_ERROR(KLIB_ERR_LOCK_FAILED);
        KEST_LOG_ERR("Cannot lock the task store. %m");
        return -1;
    }
    const long id = kestautopower_get_from_psched(&e, off);
    pTask->id = static_cast<int32_t>(id);
    if (pTask->name[0] == '\0') copy_cut(pTask->name, sizeof pTask->name, "Power task");
    // An entry of the same content has the same id: it is replaced, not
    // doubled.
    if (kestautopower_psched_write(id, pTask) < 0) {
        KEST_LOG_ERR("set task failed. [%ld] " KEST_ERR_FMT, id, KEST_ERR_ARGS);
        return -1;
    }
    if (kestautopower_sync() < 0) {
        KEST_LOG_ERR("sync power hw failed. " KEST_ERR_FMT, KEST_ERR_ARGS);
        return -1;
    }
    return 0;
}

}  // namespace kest::sched
