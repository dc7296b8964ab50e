/*
 * Allocates a zeroed task, marks it for the schedule back end and has that back end fill in its
 * defaults. If filling the defaults fails, the memory is freed and NULL is returned.
 */
#include "kestmem.hpp"
#include "sched_internal.h"

extern "C" KEST_SCHED_TASK *KESTSchedTaskAlloc(void) noexcept {
    auto *t = static_cast<KEST_SCHED_TASK *>(kest::core::mem_calloc(1, sizeof(KEST_SCHED_TASK)));
    if (!t) {
        KEST_LOG_ERR("Allocate KEST_SCHED_TASK failed. %m");
        KEST_SET_ERROR(KLIB_ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    t->backend = KEST_SCHED_BACKEND_SCHEDULE;
    if (KESTSchedTaskGetDefault(t) < 0) {
        KEST_LOG_ERR("Init task to default failed. " KEST_ERR_FMT, KEST_ERR_ARGS);
        kest::core::mem_free(t);
        return nullptr;
    }
    return t;
}
