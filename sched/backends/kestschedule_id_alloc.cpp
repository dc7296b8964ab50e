/*
 * Picks the lowest id that no stored task holds. kestschedule_list reads the store,
 * schedule_id_free scans the sorted ids, and the list is freed before the id is handed back.
 */
#include <algorithm>
#include <vector>

#include "backends_internal.h"

namespace kest::sched {

long schedule_id_free(const KEST_SCHED_TASK *list) noexcept {
    // Ids below 1 are no task's (-1 is "not yet created"): they take no slot.
    std::vector<long> ids;
    try {
        for (const KEST_SCHED_TASK *t = list; t; t = t->next)
            if (t->id >= 1) ids.push_back(t->id);
    } catch (...) {
        return -1;
    }
    std::sort(ids.begin(), ids.end());
    long id = 1;
    // Ids 1, 2, 4 give 3; ids 1, 2, 3 give 4; ids 2, 5 give 1, because 1 is free.
    if (!ids.empty() && ids.front() == 1) {
        id = ids.back() + 1;
        for (std::size_t i = 0; i + 1 < ids.size(); ++i)
            if (ids[i + 1] - ids[i] > 1) {
                id = ids[i] + 1;
                break;
            }
    }
    return id;
}

int kestschedule_id_alloc(long *pID) noexcept {
    KEST_CHECK_PTR(pID, -1);
    KEST_SCHED_TASK *list = nullptr;
    if (kestschedule_list(&list, nullptr) < 0) return -1;
    const long id = schedule_id_free(list);
    KESTSchedTaskListFree(&list);
    // Only a failed allocation of the id vector yields -1 here.
    if (id < 0) {
        KEST_SET_ERROR(KLIB_ERR_OUT_OF_MEMORY);
        return -1;
    }
    *pID = id;
    return 0;
}

}  // namespace kest::sched
