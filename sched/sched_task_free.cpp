/*
 * Releases one task with the memory layer's free; its next link is not followed.
 */
#include "kestmem.hpp"
#include "sched_internal.h"

extern "C" int KESTSchedTaskFree(KEST_SCHED_TASK *pTask) noexcept {
    KEST_CHECK_PTR(pTask, -1);
    kest::core::mem_free(pTask);
    return 0;
}
