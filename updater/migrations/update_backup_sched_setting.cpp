/*
 * For each section of the given backup configuration linked to a scheduler task by a positive
 * schedule_id, this loads that task and rebuilds its command from the section name, tool and
 * format. It also lets the task run alongside its app and alongside itself, then saves it.
 * Sections without an id, or with an id of zero or less, are skipped. Failing to allocate or load
 * a task ends the pass with -1, while a failed save is only logged and the next section goes on.
 */
#include <cstdlib>
#include <string>

#include "kestcoreptr.hpp"
#include "kestguard.hpp"
#include "migrations/task_internal.h"

namespace {

using namespace kest::updt;

int backup_sched_setting(const char *conf, const char *tool, const char *format) {
    kest::ListPtr sections(KLIBCSzListAlloc(1024));
    if (!sections) {
        KEST_LOG_ERR("Out of memory.");
        return -1;
    }
    KLIBCFileEnumSection(conf, kest::inout(sections));
    for (int i = 0; i < sections->nItem; ++i) {
        const char *name = KLIBCSzListGet(sections.get(), i);
        char id_text[1024] = "";
        if (KLIBCFileGetSectionValue(conf, name, "schedule_id", id_text, sizeof id_text) != 0) continue;
        const long id = std::strtol(id_text, nullptr, 10);
        if (id <= 0) continue;
        // Declared inside the loop, so each section's task is freed at the end of its pass and on
        // every early return.
        struct TaskOwner {
            KEST_SCHED_TASK *p = KESTSchedTaskAlloc();
            ~TaskOwner() { KESTSchedTaskFree(p); }
        } task;
        if (!task.p) {
            KEST_LOG_ERR("Failed to malloc task");
            return -1;
        }
        if (KESTSchedTaskLoad(id, task.p) != 0) {
            KEST_LOG_ERR("Failed to load schedule.");
            return -1;
        }
        std::string command = backup_command(format, tool, name);
        // A 1030-character command keeps its first 1023 characters.
        if (command.size() > 1023) command.resize(1023);
        KESTSchedTaskSetCmd(task.p, command.c_str());
        KESTSchedTaskSetCanRunAppSameTime(task.p, 1);
        KESTSchedTaskSetCanRunTaskSameTime(task.p, 1);
        if (KESTSchedTaskSave(task.p) != 0) KEST_LOG_ERR("Save task failed. " KEST_ERR_FMT, KEST_ERR_ARGS);
    }
    return 0;
}

}  // namespace

extern "C" int UpdateBackupSchedSetting(const char *szConf, const char *szTool, const char *szFormat) noexcept {
    KEST_CHECK_PARAMS(szConf && szTool && szFormat, -1);
    return KEST_GUARDED(-1, backup_sched_setting(szConf, szTool, szFormat));
}
