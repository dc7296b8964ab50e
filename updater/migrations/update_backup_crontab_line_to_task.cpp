#include <cstdlib>
#include <cstring>
#include <string>

#include "kestguard.hpp"
#include "migrations/task_internal.h"

namespace {

using namespace kest::updt;

struct TaskOwner {
    KEST_SCHED_TASK *p = KESTSchedTaskAlloc();
    TaskOwner() = default;
    TaskOwner(const TaskOwner &) = delete;
    TaskOwner &operator=(const TaskOwner &) = delete;
    ~TaskOwner() { KESTSchedTaskFree(p); }
};

// A section converted on an earlier boot holds its task's id: its line is
// gone, so a second pass would only cut the link to the task.
bool converted(const char *conf, const char *section) {
    char id[1024] = "";
    if (KLIBCFileGetSectionValue(conf, section, "schedule_id", id, sizeof id) != 0) return false;
    return std::strtol(id, nullptr, 10) > 0;
}

// Fills t as the section's task from its crontab line.
void fill_task(KEST_SCHED_TASK *t, const BackupKind &k, const char *section, const KESTSCHEDULE &line) {
    const std::string command = backup_command(k.format, k.tool, section);
    KESTSchedTaskSetId(t, -1);
    KESTSchedTaskSetCmd(t, command.c_str());
    KESTSchedTaskSetState(t, KEST_SCHED_STATE_ENABLED);
    KESTSchedTaskSetName(t, section);
    KESTSchedTaskSetAppName(t, "#backup:app_name#");
    KESTSchedTaskSetApp(t, k.app);
    KESTSchedTaskSetAction(t, k.action);
    KESTSchedTaskSetTypeWeekly(t);
    KESTSchedTaskSetWeek(t, week_string(line.weekdays).c_str());
    KESTSchedTaskSetRunHour(t, static_cast<unsigned long>(line.firstHour));
    KESTSchedTaskSetRunMin(t, static_cast<unsigned long>(line.minute));
    if (line.lastHour > 0) KESTSchedTaskSetLastWorkHour(t, static_cast<unsigned long>(line.lastHour));
    if (line.hourStep > 0) KESTSchedTaskSetRepeatHour(t, static_cast<unsigned long>(line.hourStep));
    KESTSchedTaskSetCanRunAppSameTime(t, 1);
    KESTSchedTaskSetCanRunTaskSameTime(t, 1);
    KESTSchedTaskSetCanRunFromUi(t, 0);
    KESTSchedTaskSetOwner(t, 0);
    KESTSchedTaskSetCanEditName(t, 0);
    KESTSchedTaskSetCanEditOwner(t, 0);
}

// The id of the section's task an interrupted run saved: with its line
// still there, the task of that line; without, a task of the section's
// name and command (its schedule is the line's, which is gone). 0 none.
int find_saved(KEST_SCHED_TASK *t, const BackupKind &k, const char *section, const KESTSCHEDULE &line,
               bool has_line, long &id) {
    if (has_line) {
        fill_task(t, k, section, line);
        id = stored_task_like(*t);
        return id < 0 ? -1 : 0;
    }
    KEST_SCHED_TASK *list = nullptr;
    if (KESTSchedTaskListGet(&list, nullptr) < 0) return -1;
    const std::string command = backup_command(k.format, k.tool, section);
    for (const KEST_SCHED_TASK *s = list; s && id <= 0; s = s->next)
        if (s->backend == KEST_SCHED_BACKEND_SCHEDULE && s->id > 0 && std::strcmp(s->app, k.app) == 0 &&
            std::strcmp(s->name, section) == 0 && command == s->cmd)
            id = s->id;
    KESTSchedTaskListFree(&list);
    return 0;
}

int line_to_task(const char *written, const char *conf, const char *section, int kind) {
    if (kind < 0 || kind > 4) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    if (converted(conf, section)) return 0;
    const BackupKind &k = kBackupKinds[kind];
    long id = -1;
    KESTSCHEDULE line{};
    TaskOwner task;
    const bool has_line = KESTScheduleGet(written, &line) == 1;
    // A run killed after saving the task and before linking the section
    // to it left the task (and maybe the line): the task is linked now, not
    // made again nor lost.
    if (task.p && find_saved(task.p, k, section, line, has_line, id) < 0) return -1;
    if (id > 0) {
        // Saved again under its id: the kill may have come before its cron
        // line was made.
        if (!has_line && KESTSchedTaskLoad(id, task.p) != 0) {
            KEST_LOG_ERR("Save task failed. " KEST_ERR_FMT, KEST_ERR_ARGS);
            return -1;
        }
        KESTSchedTaskSetId(task.p, id);
        if (KESTSchedTaskSave(task.p) != 0) {
            KEST_LOG_ERR("Save task failed. " KEST_ERR_FMT, KEST_ERR_ARGS);
            return -1;
        }
        if (has_line) KESTScheduleRemove(written);
    } else if (has_line) {
        if (!task.p) {
            KEST_LOG_ERR("Failed to new task. " KEST_ERR_FMT, KEST_ERR_ARGS);
            return -1;
        }
        KEST_SCHED_TASK *t = task.p;
        fill_task(t, k, section, line);
        if (KESTSchedTaskSave(t) != 0) {
            KEST_LOG_ERR("Save task failed. " KEST_ERR_FMT, KEST_ERR_ARGS);
            return -1;
        }
        if (KESTSchedTaskGetId(&id, t) != 0) {
            KEST_LOG_ERR("Get schedule id failed. " KEST_ERR_FMT, KEST_ERR_ARGS);
            return -1;
        }
        KESTScheduleRemove(written);
    }
    const std::string id_text = std::to_string(id);
    if (KLIBCFileSetSectionValue(conf, section, "schedule_id", id_text.c_str(), kSectionFormat) != 0) {
        KEST_LOG_ERR("KLIBCFileSetSectionValue() failed!! task=[%s], kesterr=[0x%04X]", section,
                     static_cast<unsigned>(KLIBCErrorGet()));
        return -1;
    }
    if (kind >= 3 &&
        KLIBCFileSetSectionValue(conf, section, "dest_type", kind == 3 ? "0" : "1", kSectionFormat) != 0) {
        KEST_LOG_ERR("KLIBCFileSetSectionValue() failed!! task=[%s], kesterr=[0x%04X]", section,
                     static_cast<unsigned>(KLIBCErrorGet()));
        return -1;
    }
    return 0;
}

}  // namespace

extern "C" int UpdateBackupCrontabLineToTask(const char *szCommand, const char *szConf, const char *szSection,
                                             int kind) noexcept {
    KEST_CHECK_PARAMS(szCommand && szConf && szSection, -1);
    return KEST_GUARDED(-1, line_to_task(szCommand, szConf, szSection, kind));
}
