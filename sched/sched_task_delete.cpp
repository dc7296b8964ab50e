/*
 * Offers the id, in registry order, to each back end that can delete and either claims the id or
 * has no claim test. The first one returning above 0 gives 1, a failure gives -1, and 0 means none
 * deleted it.
 */
#include "sched_internal.h"

using namespace kest::sched;

extern "C" int KESTSchedTaskDelete(long id) noexcept {
    if (KESTSchedBackendInit() < 0) {
        KEST_LOG_ERR("Init backend failed. " KEST_ERR_FMT, KEST_ERR_ARGS);
        return -1;
    }
    Registry &r = registry();
    for (int i = 0; i < r.count; ++i) {
        const KEST_SCHED_BACKEND &b = r.slots[i];
        if ((b.owns_id && !b.owns_id(id)) || !b.del) continue;
        const int ret = b.del(id);
        if (ret < 0) {
            KEST_LOG_ERR("Failed to %s for backend [%d] id:[%ld] " KEST_ERR_FMT, "delete", i, id, KEST_ERR_ARGS);
            return -1;
        }
        if (ret > 0) return 1;
    }
    return 0;
}
