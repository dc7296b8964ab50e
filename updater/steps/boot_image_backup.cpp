#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "internal.h"
#include "kestrun.hpp"
#include "kestshell.hpp"

namespace {

int backup() {
    // The volume comes from the command line: only ever an argument.
    const char *volume = UPDTBootVolumeGet();
    char dir[128];
    std::snprintf(dir, sizeof dir, "%s/%s", volume, UPDT_BOOT_BACKUP_DIR);
    if (!kest::run(kest::Argv{{"/bin/mkdir", "-p", dir}}).ok(kest::Policy::AnyNonZeroFails)) {
        KEST_LOG_ERR("fail to create %s.", dir);
        return -1;
    }

    int count = 0;
    UPDT_PATCH_INFO *rows = UPDTBootPatchInfoGet(&count);
    for (int i = 0; i < count; ++i) {
        const UPDT_PATCH_INFO &row = rows[i];
        if (row.fneedupdate != 1) continue;
        char installed[128];
        std::snprintf(installed, sizeof installed, "%s/%s", KEST_BOOT_MOUNT_POINT, row.file);
        if (kest::run(kest::Argv{{"/bin/cp", "-f", installed, dir}}).ok(kest::Policy::AnyNonZeroFails)) continue;
        // A file the partition does not have yet needs no copy. One it has
        // must be copied: the restore takes a file missing from the backup
        // for a new one and deletes it from the partition.
        struct stat st;
        if (row.required || ::lstat(installed, &st) == 0) {
            const std::string cmd =
                "cp -f " + kest::shell_quote_if_needed(installed) + " " + kest::shell_quote_if_needed(dir);
            KEST_LOG_ERR("fail to backup images. %s", cmd.c_str());
            return -1;
        }
    }
    return 0;
}

}  // namespace

extern "C" int UPDTBootImageBackup(void) noexcept {
    try {
        return backup();
    } catch (...) {
        return -1;
    }
}
