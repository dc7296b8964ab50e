#include <cstdio>
#include <memory>

#include "backends_internal.h"

namespace kest::sched {

int kestschedule_get_by_id(long id, KEST_SCHED_TASK *pTask) noexcept {
    KEST_CHECK_PTR(pTask, -1);
    std::unique_ptr<KLIB_SZ_HASH, void (*)(KLIB_SZ_HASH *)> hash(KLIBCSzHashAlloc(1024), KLIBCSzHashFree);
    if (!hash) return -1;
    pTask->state = KEST_SCHED_STATE_NOT_EXISTED;
    pTask->backend = KEST_SCHED_BACKEND_SCHEDULE;
    if (store_file_trusted(kStoreWork) != 1) return 0;
    char section[32];
    std::snprintf(section, sizeof section, "%ld", id);
    KLIB_SZ_HASH *h = hash.release();
    const int got = KLIBCFileGetSection(kStoreWork, section, &h);
    hash.reset(h);
    if (got < 0) {
        KEST_LOG_ERR("Get section [%s] from [%s] failed. " KEST_ERR_FMT, section, kStoreWork, KEST_ERR_ARGS);
        return -1;
    }
    if (got == 0) return 0;
    if (KESTSchedTaskFromHash(pTask, h) < 0) {
        KEST_LOG_ERR("Init task from hash failed. " KEST_ERR_FMT, KEST_ERR_ARGS);
        return -1;
    }
    if (KESTSchedTaskNextTriggerTimeGet(pTask) < 0) {
        KEST_LOG_ERR("Failed to obtain next trigger time. id:[%ld]. " KEST_ERR_FMT, id, KEST_ERR_ARGS);
        return -1;
    }
    return 1;
}

}  // namespace kest::sched
