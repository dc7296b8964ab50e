/*
 * Removes the power schedule entry whose content id is given, under the store lock, and reprograms
 * the hardware and cron only when an entry was actually removed.
 */
#include "autopower_internal.h"

namespace kest::sched {

int kestautopower_delete(long id) noexcept {
    // The power schedule's read, rewrite and cron lines of one change.
    const kest::RootLock lock(kStoreLock);
    if (!lock.held()) {
        KEST_SET_ERROR(KLIB_ERR_LOCK_FAILED);
        KEST_LOG_ERR("Cannot lock the task store. %m");
        return -1;
    }
    const int removed = kestautopower_psched_write(id, nullptr);
    if (removed < 0) {
        KEST_LOG_ERR("set task failed. [%ld] " KEST_ERR_FMT, id, KEST_ERR_ARGS);
        return -1;
    }
    // An id outside the power range, or one no entry matches, returns 0 with no sync.
    if (removed == 0) return 0;
    if (kestautopower_sync() < 0) {
        KEST_LOG_ERR("sync power hw failed. " KEST_ERR_FMT, KEST_ERR_ARGS);
        return -1;
    }
    return 1;
}

}  // namespace kest::sched
