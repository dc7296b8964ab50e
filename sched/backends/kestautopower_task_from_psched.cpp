/*
 * Fills a task's schedule and its fixed power-task fields from one power entry, then asks for its
 * next trigger time. Fields it does not set, such as id and name, stay as the caller left them.
 */
#include <cstdio>

#include "autopower_internal.h"

namespace kest::sched {

int kestautopower_task_from_psched(KEST_SCHED_TASK *pTask, const PowerSched *psched, int powerOff) noexcept {
    KEST_CHECK_PTR(pTask, -1);
    KEST_CHECK_TEXT(nullptr != psched, "NULL != psched", -1);
    pTask->state = psched->enabled ? KEST_SCHED_STATE_ENABLED : KEST_SCHED_STATE_DISABLED;
    // week[i] is '1' when bit i is set; for example, weekdays 0x05 gives "1010000".
    for (int i = 0; i < 7; ++i) pTask->week[i] = (psched->weekdays >> i) & 1 ? '1' : '0';
    pTask->week[7] = '\0';
    // All seven days make the task daily; fewer, including none, make it weekly.
    pTask->type = (psched->weekdays & 0x7f) == 0x7f ? KEST_SCHED_TYPE_DAILY : KEST_SCHED_TYPE_WEEKLY;
    pTask->runHour = psched->hour;
    pTask->lastWorkHour = psched->hour;
    pTask->runMin = psched->minute;
    pTask->repeatHour = 0;
    pTask->listable = 1;
    pTask->canRunAppSameTime = 1;
    pTask->canRunTaskSameTime = 1;
    pTask->canEditName = 0;
    pTask->canEditOwner = 0;
    // Only power-off tasks can be run from the UI, matching kestautopower_run, which acts only on
    // poweroff.
    pTask->canRunFromUi = powerOff ? 1 : 0;
    copy_cut(pTask->app, sizeof pTask->app, "KEST.QWN.TaskScheduler.AutoPower");
    // create and run compare appArgs against poweron and poweroff.
    std::snprintf(pTask->appArgs, sizeof pTask->appArgs, "power%s", powerOff ? "off" : "on");
    copy_cut(pTask->appName, sizeof pTask->appName, "#schedule:power_on_off#");
    copy_cut(pTask->action, sizeof pTask->action, powerOff ? "#schedule:power_off#" : "#schedule:power_on#");
    pTask->backend = KEST_SCHED_BACKEND_AUTOPOWER;
    // This is called last, once all the schedule fields are set.
    if (KESTSchedTaskNextTriggerTimeGet(pTask) < 0) {
        KEST_LOG_ERR("Failed to obtain next trigger time. id:[%ld]. " KEST_ERR_FMT, static_cast<long>(pTask->id),
                     KEST_ERR_ARGS);
        return -1;
    }
    return 0;
}

}  // namespace kest::sched
