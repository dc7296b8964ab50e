/*
 * Frees every task along the next links and sets the head to NULL. Given a pointer to some task's
 * next field, it frees only the tasks after that one.
 */
#include "kestmem.hpp"
#include "sched_internal.h"

extern "C" int KESTSchedTaskListFree(KEST_SCHED_TASK **pTaskList) noexcept {
    KEST_CHECK_PTR(pTaskList, -1);
    KEST_SCHED_TASK *t = *pTaskList;
    while (t) {
        KEST_SCHED_TASK *next = t->next;
        kest::core::mem_free(t);
        t = next;
    }
    *pTaskList = nullptr;
    return 0;
}
