/*
 * Replaces each crontab line that runs /sbin/poweroff with a line of the same schedule that runs
 * the poweroff check command. It handles one line per pass until none is found. A missing crontab
 * is success.
 */
#include <unistd.h>

#include <cstdio>

#include "migrations/task_internal.h"

extern "C" int UpdatePoweroffTask(void) noexcept {
    if (::access(KEST_CRONTAB_FILE, F_OK) != 0) return 0;
    for (;;) {
        KESTSCHEDULE line{};
        const int found = KESTScheduleGet("/sbin/poweroff", &line);
        if (found == 0) return 0;
        if (found < 0) {
            KEST_LOG_ERR("Failed to get poweroff task");
            return -1;
        }
        // A line that cannot be removed would be found again forever.
        if (KESTScheduleRemoveNoHup("/sbin/poweroff") != 0) {
            KEST_LOG_ERR("Failed to get poweroff task");
            return -1;
        }
        // Only the command changes; the schedule fields read from the old line are kept.
        std::snprintf(line.szCommand, sizeof line.szCommand, "%s", KEST_SCHED_POWEROFF_CHECK);
        if (KESTScheduleSetNoHup(&line, 1) != 0) return -1;
    }
}
