/*
 * Looks up one stored task by id. The store text is read, and its sections are walked until the
 * one named by the decimal id. That section's pairs fill the task, then its next trigger time is
 * computed. Returns 1 when found, 0 when absent or when there is no store, and -1 on error.
 */
#include <cstdio>
#include <cstring>
#include <string>

#include "backends_internal.h"

namespace kest::sched {

int kestschedule_get_by_id(long id, KEST_SCHED_TASK *pTask) noexcept {
    KEST_CHECK_PTR(pTask, -1);
    // Set before the search, so a caller that gets 0 sees the task marked as not existing.
    pTask->state = KEST_SCHED_STATE_NOT_EXISTED;
    pTask->backend = KEST_SCHED_BACKEND_SCHEDULE;
    std::string text;
    const int have = store_text(text);
    if (have <= 0) return have;
    char section[32];
    std::snprintf(section, sizeof section, "%ld", id);
    int found = 0;
    const int r = store_each_section(text, [&](const char *name, const KLIB_SZ_HASH *h) {
        // Returning 1 keeps the walk going; 0 stops it at the first section with that name.
        if (std::strcmp(name, section) != 0) return 1;
        if (!h) {
            KEST_LOG_ERR("Get section [%s] from [%s] failed. " KEST_ERR_FMT, section, kStoreWork, KEST_ERR_ARGS);
            found = -1;
            return 0;
        }
        // A matching section with no pairs counts as absent.
        found = h->nItems > 0 ? 1 : 0;
        if (found && KESTSchedTaskFromHash(pTask, h) < 0) {
            KEST_LOG_ERR("Init task from hash failed. " KEST_ERR_FMT, KEST_ERR_ARGS);
            found = -1;
        }
        return 0;
    });
    if (r < 0 || found < 0) return -1;
    if (found == 0) return 0;
    if (KESTSchedTaskNextTriggerTimeGet(pTask) < 0) {
        KEST_LOG_ERR("Failed to obtain next trigger time. id:[%ld]. " KEST_ERR_FMT, id, KEST_ERR_ARGS);
        return -1;
    }
    return 1;
}

}  // namespace kest::sched
