/*
 * Runs the task's command now through run_command, which fills the status code and comment; once
 * the arguments pass their checks it returns 0.
 */
#include "backends_internal.h"

namespace kest::sched {

int kestschedule_run(KEST_SCHED_TASK *pTask, int *pStatusCode, char *szComment, int cbComment) noexcept {
    KEST_CHECK_PTR(pTask, -1);
    KEST_CHECK_PTR(pStatusCode, -1);
    KEST_CHECK_PTR(szComment, -1);
    KEST_CHECK_ARG(0 < cbComment, -1);
    run_command(pTask->cmd, pStatusCode, szComment, cbComment);
    return 0;
}

}  // namespace kest::sched
