#include <memory>

#include "backends_internal.h"
#include "kestmem.hpp"

namespace kest::sched {

int kestschedule_list(KEST_SCHED_TASK **pTaskList, int (*filter)(KEST_SCHED_TASK *)) noexcept {
    KEST_CHECK_PTR(pTaskList, -1);
    if (store_file_trusted(kStoreWork) != 1) return 0;
    std::unique_ptr<KLIB_SZ_LIST, void (*)(KLIB_SZ_LIST *)> names(KLIBCSzListAlloc(1024), KLIBCSzListFree);
    if (!names) return -1;
    KLIB_SZ_LIST *l = names.release();
    const int n = KLIBCFileEnumSection(kStoreWork, &l);
    names.reset(l);
    if (n <= 0) return n < 0 ? -1 : 0;
    std::unique_ptr<KLIB_SZ_HASH, void (*)(KLIB_SZ_HASH *)> hash(KLIBCSzHashAlloc(1024), KLIBCSzHashFree);
    if (!hash) return -1;
    KEST_SCHED_TASK *gathered = nullptr;
    int count = 0;
    for (int i = 0; i < n; ++i) {
        const char *section = KLIBCSzListGet(l, i);
        KLIBCSzHashClear(hash.get());
        KLIB_SZ_HASH *h = hash.release();
        const int got = KLIBCFileGetSection(kStoreWork, section, &h);
        hash.reset(h);
        if (got < 0) {
            KEST_LOG_ERR("Get section [%s] from [%s] failed. " KEST_ERR_FMT, section, kStoreWork, KEST_ERR_ARGS);
            continue;
        }
        auto *t = static_cast<KEST_SCHED_TASK *>(kest::core::mem_calloc(1, sizeof(KEST_SCHED_TASK)));
        if (!t) {
            KEST_LOG_ERR("malloc KEST_SCHED_TASK failed. key:[%s]", section);
            KEST_SET_ERROR(KLIB_ERR_OUT_OF_MEMORY);
            KESTSchedTaskListFree(&gathered);
            return -1;
        }
        if (KESTSchedTaskFromHash(t, h) < 0) {
            KEST_LOG_ERR("Init task from hash failed. " KEST_ERR_FMT, KEST_ERR_ARGS);
            kest::core::mem_free(t);
            continue;
        }
        if (KESTSchedTaskNextTriggerTimeGet(t) < 0) {
            KEST_LOG_ERR("Failed to obtain next trigger time. id:[%ld]. " KEST_ERR_FMT, static_cast<long>(t->id),
                         KEST_ERR_ARGS);
            kest::core::mem_free(t);
            continue;
        }
        if (filter && !filter(t)) {
            kest::core::mem_free(t);
            continue;
        }
        t->backend = KEST_SCHED_BACKEND_SCHEDULE;
        t->next = gathered;
        gathered = t;
        ++count;
    }
    if (!gathered) return 0;
    KEST_SCHED_TASK **tail = pTaskList;
    while (*tail) tail = &(*tail)->next;
    *tail = gathered;
    return count;
}

}  // namespace kest::sched
