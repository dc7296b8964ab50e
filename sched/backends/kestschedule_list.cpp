/*
 * Appends the store's tasks that pass the filter to *pTaskList; with no store it returns 0 and
 * leaves the list as it was.
 */
#include <string>

#include "backends_internal.h"

namespace kest::sched {

int kestschedule_list(KEST_SCHED_TASK **pTaskList, int (*filter)(KEST_SCHED_TASK *)) noexcept {
    KEST_CHECK_PTR(pTaskList, -1);
    std::string text;
    const int got = store_text(text);
    if (got <= 0) return got;
    return store_tasks(text, pTaskList, filter);
}

}  // namespace kest::sched
