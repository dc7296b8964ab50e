#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>

#include "internal.h"

extern "C" int UPDTBootImageBackup(void) {
    const char *volume = UPDTBootVolumeGet();
    char cmd[512];
    std::snprintf(cmd, sizeof cmd, "/bin/mkdir -p %s/%s", volume, UPDT_BOOT_BACKUP_DIR);
    if (std::system(cmd) != 0) {
        char dir[128];
        std::snprintf(dir, sizeof dir, "%s/%s", volume, UPDT_BOOT_BACKUP_DIR);
        KEST_LOG_ERR("fail to create %s.", dir);
        return -1;
    }

    int count = 0;
    UPDT_PATCH_INFO *rows = UPDTBootPatchInfoGet(&count);
    for (int i = 0; i < count; ++i) {
        const UPDT_PATCH_INFO &row = rows[i];
        if (row.fneedupdate != 1) continue;
        std::snprintf(cmd, sizeof cmd, "cp -f %s/%s %s/%s", KEST_BOOT_MOUNT_POINT, row.file, volume,
                      UPDT_BOOT_BACKUP_DIR);
        if (std::system(cmd) == 0) continue;
        // A file the partition does not have yet needs no copy. One it has
        // must be copied: the restore takes a file missing from the backup
        // for a new one and deletes it from the partition.
        char installed[128];
        std::snprintf(installed, sizeof installed, "%s/%s", KEST_BOOT_MOUNT_POINT, row.file);
        struct stat st;
        if (row.required || ::lstat(installed, &st) == 0) {
            KEST_LOG_ERR("fail to backup images. %s", cmd);
            return -1;
        }
    }
    return 0;
}
