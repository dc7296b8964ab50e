#include <string>

#include "kestguard.hpp"
#include "migrations/task_internal.h"

namespace {

using namespace kest::updt;

// The local, network and S3 configurations. The LUN tasks' configuration
// says whether a task backs up locally or to a server, which only the LUN
// backup module reads: those sections are not converted here.
int backup_crontab_to_task() {
    for (int kind = 0; kind < 3; ++kind) {
        const BackupKind &k = kBackupKinds[kind];
        OwnedList sections(1024);
        if (!sections.p) return -1;
        if (KLIBCFileEnumSection(k.conf, &sections.p) < 0) continue;
        for (int i = 0; i < sections.p->nItem; ++i) {
            const char *name = KLIBCSzListGet(sections.p, i);
            const std::string written = backup_command_as_written(k.format, k.tool, name);
            UpdateBackupCrontabLineToTask(written.c_str(), k.conf, name, kind);
        }
    }
    return 0;
}

}  // namespace

extern "C" int UpdateBackupCrontabToTask(void) noexcept { return KEST_GUARDED(-1, backup_crontab_to_task()); }
