/*
 * Binds the auto-power back end's operations into the registry's backend record, after checking
 * that it is asked for by the name kestautopower.
 */
#include <cstring>

#include "autopower_internal.h"

namespace kest::sched {

int kestautopower_init(const char *szName, KEST_SCHED_BACKEND *pBackend) noexcept {
    KEST_CHECK_PTR(szName, -1);
    KEST_CHECK_TEXT(nullptr != pBackend, "NULL != pBackend", -1);
    if (std::strcmp(szName, "kestautopower") != 0) {
        KEST_LOG_ERR("backend name is mismatch for kestautopower!! [%s]", szName);
        // Any other name fails with -1 and leaves the record untouched.
        return -1;
    }
    // Only the operations set below are filled in; every one of them reads or writes the hardware
    // module's schedule, not the task store.
    pBackend->name = szName;
    pBackend->sync = kestautopower_sync;
    pBackend->create = kestautopower_create;
    pBackend->edit = kestautopower_edit;
    pBackend->del = kestautopower_delete;
    pBackend->get_default = kestautopower_get_default;
    pBackend->owns_id = kestautopower_owns_id;
    pBackend->get_by_id = kestautopower_get_by_id;
    pBackend->run = kestautopower_run;
    pBackend->list = kestautopower_list;
    return 0;
}

}  // namespace kest::sched
