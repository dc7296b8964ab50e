/*
 * Fills a task's defaults through the back end named in its backend field.
 */
#include "sched_internal.h"

extern "C" int KESTSchedTaskGetDefault(KEST_SCHED_TASK *pTask) noexcept {
    KEST_CHECK_PTR(pTask, -1);
    return kest::sched::dispatch_by_backend(kest::sched::Op::GetDefault, pTask);
}
