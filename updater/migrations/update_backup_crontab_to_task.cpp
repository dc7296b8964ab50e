#include <string.h>

#include <string>

#include "kestbackup.h"
#include "kestcoreptr.hpp"
#include "kestguard.hpp"
#include "migrations/task_internal.h"

namespace {

using namespace kest::updt;

// The local, network and S3 configurations, then the LUN one, whose task
// settings say whether a task backs up locally (kind 3, no server) or to a
// server (kind 4).
int backup_crontab_to_task() {
    for (int kind = 0; kind < 4; ++kind) {
        const BackupKind &k = kBackupKinds[kind];
        kest::ListPtr sections(KLIBCSzListAlloc(1024));
        if (!sections) return -1;
        if (KLIBCFileEnumSection(k.conf, kest::inout(sections)) < 0) continue;
        for (int i = 0; i < sections->nItem; ++i) {
            const char *name = KLIBCSzListGet(sections.get(), i);
            int as = kind;
            if (kind == 3) {
                KEST_LUNBKP_TASK_CONF task{};
                if (KESTISCSILunBkpTaskConfigGet(name, &task) < 0) {
                    KEST_LOG_ERR("Failed to get task config, task = %s", name);
                    continue;
                }
                if (task.szBkpServer[0] != '\0' || task.szBkpIP[0] != '\0') as = 4;
                explicit_bzero(task.szServerPasswd, sizeof task.szServerPasswd);
            }
            const BackupKind &use = kBackupKinds[as];
            const std::string written = backup_command_as_written(use.format, use.tool, name);
            UpdateBackupCrontabLineToTask(written.c_str(), use.conf, name, as);
        }
    }
    return 0;
}

}  // namespace

extern "C" int UpdateBackupCrontabToTask(void) noexcept { return KEST_GUARDED(-1, backup_crontab_to_task()); }
