// The stored task a migration would create, looked up before it creates
// one: a migration killed after its task was saved, and run again, finds
// that task instead of saving a second.
#include <cstring>

#include "migrations/task_internal.h"

namespace kest::updt {

long stored_task_like(const KEST_SCHED_TASK &want) noexcept {
    KEST_SCHED_TASK *list = nullptr;
    if (KESTSchedTaskListGet(&list, nullptr) < 0) return -1;
    long found = 0;
    for (const KEST_SCHED_TASK *t = list; t && !found; t = t->next) {
        if (t->backend != KEST_SCHED_BACKEND_SCHEDULE || t->id < 1) continue;
        if (std::strcmp(t->app, want.app) == 0 && std::strcmp(t->cmd, want.cmd) == 0 &&
            std::strcmp(t->appArgs, want.appArgs) == 0 && std::strcmp(t->name, want.name) == 0 &&
            t->type == want.type && std::strcmp(t->week, want.week) == 0 && t->runHour == want.runHour &&
            t->runMin == want.runMin)
            found = t->id;
    }
    KESTSchedTaskListFree(&list);
    return found;
}

}  // namespace kest::updt
