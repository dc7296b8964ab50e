/*
 * Runs a power task. A power-off task runs the power-off cron command; any other task reports done
 * at once, since powering on is left to the hardware.
 */
#include <cstring>

#include "autopower_internal.h"

namespace kest::sched {

int kestautopower_run(KEST_SCHED_TASK *pTask, int *pStatusCode, char *szComment, int cbComment) noexcept {
    KEST_CHECK_PTR(pTask, -1);
    KEST_CHECK_PTR(pStatusCode, -1);
    KEST_CHECK_PTR(szComment, -1);
    KEST_CHECK_ARG(0 < cbComment, -1);
    // The comment starts empty, so a power-on run leaves it empty.
    szComment[0] = '\0';
    if (std::strcmp(pTask->appArgs, "poweroff") == 0)
        run_command(kPowerOffCommand, pStatusCode, szComment, cbComment);
    else
        *pStatusCode = KEST_SCHED_RUN_DONE;  // power-on is the hardware's
    return 0;
}

}  // namespace kest::sched
