/*
 * Runs a task through the backend its backend field names, after initialising the backends. The
 * backend's run callback gets the status code and comment buffers, and its return value is this
 * call's.
 */
#include "sched_internal.h"

using namespace kest::sched;

extern "C" int KESTSchedTaskRun(KEST_SCHED_TASK *pTask, int *pStatusCode, char *szComment, int cbComment) noexcept {
    KEST_CHECK_PTR(pTask, -1);
    if (KESTSchedBackendInit() < 0) {
        KEST_LOG_ERR("Init backend failed. " KEST_ERR_FMT, KEST_ERR_ARGS);
        return -1;
    }
    const KEST_SCHED_BACKEND *b = backend_of(pTask->backend);
    // A backend that has no run callback counts as missing, and the call returns -1 with the
    // not-found code.
    if (!b || !b->run) {
        KEST_LOG_ERR("No %s backend (%ld) is found for task [%ld] ", "run", static_cast<long>(pTask->backend),
                     static_cast<long>(pTask->id));
        KEST_SET_ERROR(KLIB_ERR_NOT_FOUND);
        return -1;
    }
    return b->run(pTask, pStatusCode, szComment, cbComment);
}
