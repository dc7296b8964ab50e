/*
 * Converts each line of the smart-test list file into an enabled scheduler task that runs the
 * SMART test tool, then removes the old smartctl lines from the crontab and deletes the list.
 * smart_tasks_to_task reads the file line by line and reuses one allocated task, which
 * line_to_task fills from the defaults for each line; task_name builds the title from the disk
 * path. Conversion stops at the first line that cannot be saved. In that case the crontab is left
 * alone, but the list is still unlinked and -1 is returned. A missing list is success.
 */
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "kestdisk.h"
#include "kestebox.h"
#include "kestfd.hpp"
#include "kestguard.hpp"
#include "migrations/task_internal.h"

namespace {

using namespace kest::updt;

constexpr char kSmartTool[] = "/usr/kest/bin/kest_smart_test";
constexpr char kSmartctl[] = "/usr/kest/bin/smartctl";

// Builds the title from the disk identifier. A disk in an external unit gives "Test on <unit> disk
// <index>", eSATA gives a fixed title, and an internal disk gives "Test on disk <index>", so
// internal index 3 gives "Test on disk 3". Unparsed text or another container falls back to "Test
// on " plus the raw text.
std::string task_name(const char *disks) {
    KEST_DISK_PATH path{};
    char buf[256];
    if (KESTDiskPathParse(disks, &path) == 0) {
        if (path.container == KEST_DISK_CONTAINER_EUNIT) {
            char unit[64] = "";
            KESTExternalDiskEUnitNameGet(disks, unit, sizeof unit);
            std::snprintf(buf, sizeof buf, "Test on %s disk %d", unit, path.index);
            return buf;
        }
        if (path.container == KEST_DISK_CONTAINER_ESATA) return "Test on eSata";
        if (path.container == KEST_DISK_CONTAINER_INTERNAL) {
            std::snprintf(buf, sizeof buf, "Test on disk %d", path.index);
            return buf;
        }
    }
    return std::string("Test on ") + disks;
}

// One line of the list as a task; false when it cannot be saved.
bool line_to_task(KEST_SCHED_TASK *t, const char *line) {
    // The task object is shared across lines, and each line starts from the default task loaded
    // under id -1.
    if (KESTSchedTaskLoad(-1, t) != 0) {
        KEST_LOG_ERR("Load default task failed. " KEST_ERR_FMT, KEST_ERR_ARGS);
        return false;
    }
    char disks[16] = "";
    char type[16] = "";
    unsigned weekdays = 0;
    int hour = 0;
    int minute = 0;
    // Expects disks, type, a hex weekday mask and hour:minute, separated by tabs, with each word
    // at most 15 characters. A line that does not yield all five fields is skipped but returns
    // true, so the conversion goes on.
    if (std::sscanf(line, "%15s\t%15s\t%x\t%d:%d", disks, type, &weekdays, &hour, &minute) != 5) return true;

    const std::string name = task_name(disks);
    // Disks and type reach a shell as root: anything but plain words is quoted.
    const std::string command = std::string(kSmartTool) + " --type=" + bare_or_quoted(type) + " --disk=sel " +
                                bare_or_quoted(disks);
    const std::string args = std::string("{\"selected_disks\":\"") + disks + "\",\"test_range\":\"sel\"," +
                             "\"test_style\":\"" + type + "\"}";
    // A mask equal to every-day gives a daily task; any other mask gives a weekly task with the
    // days set below.
    if (weekdays == KEST_SCHEDULE_EVERY_DAY)
        KESTSchedTaskSetTypeDaily(t);
    else
        KESTSchedTaskSetTypeWeekly(t);
    KESTSchedTaskSetName(t, name.c_str());
    KESTSchedTaskSetState(t, KEST_SCHED_STATE_ENABLED);
    KESTSchedTaskSetOwner(t, 0);
    KESTSchedTaskSetWeek(t, week_string(static_cast<int>(weekdays)).c_str());
    KESTSchedTaskSetRunHour(t, static_cast<unsigned long>(hour));
    KESTSchedTaskSetRunMin(t, static_cast<unsigned long>(minute));
    KESTSchedTaskSetRepeatHour(t, 0);
    KESTSchedTaskSetLastWorkHour(t, static_cast<unsigned long>(hour));
    KESTSchedTaskSetSimpleEditForm(t, 0);
    KESTSchedTaskSetCanEditName(t, 1);
    KESTSchedTaskSetCanEditOwner(t, 0);
    KESTSchedTaskSetCanRunAppSameTime(t, 1);
    KESTSchedTaskSetCanRunFromUi(t, 1);
    KESTSchedTaskSetListable(t, 1);
    KESTSchedTaskSetApp(t, "KEST.QWN.TaskScheduler.SMART");
    KESTSchedTaskSetAppName(t, "#smart:smart_toolbar_smart_test#");
    KESTSchedTaskSetAppArgs(t, args.c_str());
    KESTSchedTaskSetAction(t, std::strcmp(type, "quick") == 0 ? "\"#smart:smart_desc_quick_sel#\""
                                                               : "\"#smart:smart_desc_extend_sel#\"");
    KESTSchedTaskSetCmd(t, command.c_str());
    // Saved already by a run that was killed before the list was removed:
    // saved again under its id, which also makes its cron line.
    const long stored = stored_task_like(*t);
    // Negative means the lookup failed; positive is the id of a matching task that is already
    // saved, which the save then overwrites instead of adding a duplicate.
    if (stored < 0) {
        KEST_LOG_ERR("Save task failed. " KEST_ERR_FMT, KEST_ERR_ARGS);
        return false;
    }
    if (stored > 0) KESTSchedTaskSetId(t, stored);
    if (KESTSchedTaskSave(t) != 0) {
        KEST_LOG_ERR("Save task failed. " KEST_ERR_FMT, KEST_ERR_ARGS);
        return false;
    }
    return true;
}

// The old test lines of the crontab; a line that cannot be removed ends it.
void remove_smartctl_lines() {
    for (;;) {
        char probe[1024];
        // Probes for any crontab line that holds the smartctl path. A too-small buffer still means
        // a line was found, so only 0 or another error ends the loop, and a failed removal ends it
        // too.
        const int r = KLIBCFileGetLine(KEST_CRONTAB_FILE, kSmartctl, probe, sizeof probe, 0);
        if (r == 0 || (r < 0 && KLIBCErrorGet() != KLIB_ERR_BUF_TOO_SMALL)) return;
        if (KESTScheduleRemoveNoHup(kSmartctl) != 0) return;
    }
}

int smart_tasks_to_task() {
    // "re" opens the file read-only with close-on-exec. A list that cannot be opened is still
    // unlinked and treated as done.
    kest::UniqueFile in(std::fopen(UPDT_SMART_TASKS_FILE, "re"));
    if (!in) {
        ::unlink(UPDT_SMART_TASKS_FILE);
        return 0;
    }
    // Frees the allocated task on every return path, including the error ones.
    struct TaskOwner {
        KEST_SCHED_TASK *p = KESTSchedTaskAlloc();
        ~TaskOwner() { KESTSchedTaskFree(p); }
    } task;
    if (!task.p) {
        KEST_LOG_ERR("Failed to new task. " KEST_ERR_FMT, KEST_ERR_ARGS);
        return -1;
    }
    bool ok = true;
    char line[4096];
    while (ok && std::fgets(line, sizeof line, in.get())) ok = line_to_task(task.p, line);
    if (ok) remove_smartctl_lines();
    // The file is closed before it is unlinked. The list goes even after a failure, so a later run
    // finds no list and returns 0.
    in.reset();
    ::unlink(UPDT_SMART_TASKS_FILE);
    if (!ok) {
        KEST_LOG_ERR("Failed to move smarttasks.info to task scheduler");
        return -1;
    }
    return 0;
}

}  // namespace

extern "C" int UpdateSmartTasksToTask(void) noexcept { return KEST_GUARDED(-1, smart_tasks_to_task()); }
