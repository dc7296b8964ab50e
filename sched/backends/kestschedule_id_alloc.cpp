#include <algorithm>
#include <vector>

#include "backends_internal.h"

namespace kest::sched {

namespace {
int id_alloc(long *pID) {
    KEST_SCHED_TASK *list = nullptr;
    if (kestschedule_list(&list, nullptr) < 0) return -1;
    // Ids below 1 are no task's (-1 is "not yet created"): they take no slot.
    std::vector<long> ids;
    for (const KEST_SCHED_TASK *t = list; t; t = t->next)
        if (t->id >= 1) ids.push_back(t->id);
    KESTSchedTaskListFree(&list);
    std::sort(ids.begin(), ids.end());
    long id = 1;
    if (!ids.empty() && ids.front() == 1) {
        id = ids.back() + 1;
        for (std::size_t i = 0; i + 1 < ids.size(); ++i)
            if (ids[i + 1] - ids[i] > 1) {
                id = ids[i] + 1;
                break;
            }
    }
    *pID = id;
    return 0;
}
}  // namespace

int kestschedule_id_alloc(long *pID) noexcept {
    KEST_CHECK_PTR(pID, -1);
    return KEST_GUARDED(-1, id_alloc(pID));
}

}  // namespace kest::sched
