/*
 * Fills a back-end operation table with the schedule back end's functions, but only when the given
 * name is "kestschedule". owns_id is left null. Returns 0, or -1 on a null argument or any other
 * name.
 */
#include <cstring>

#include "backends_internal.h"

namespace kest::sched {

int kestschedule_init(const char *szName, KEST_SCHED_BACKEND *pBackend) noexcept {
    KEST_CHECK_PTR(szName, -1);
    KEST_CHECK_TEXT(nullptr != pBackend, "NULL != pBackend", -1);
    if (std::strcmp(szName, "kestschedule") != 0) {
        KEST_LOG_ERR("backend name is mismatch for kestschedule!! [%s]", szName);
        return -1;
    }
    // The pointer is stored, not copied, so the name must outlive the table.
    pBackend->name = szName;
    pBackend->sync = kestschedule_sync;
    pBackend->create = kestschedule_create;
    pBackend->edit = kestschedule_edit;
    pBackend->del = kestschedule_delete;
    pBackend->get_default = kestschedule_get_default;
    pBackend->owns_id = nullptr;
    pBackend->get_by_id = kestschedule_get_by_id;
    pBackend->run = kestschedule_run;
    pBackend->list = kestschedule_list;
    return 0;
}

}  // namespace kest::sched
