#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "internal.h"
#include "kestrun.hpp"

namespace {

int restore() {
    // The volume comes from the command line: only ever an argument.
    const char *volume = UPDTBootVolumeGet();
    int result = 0;
    int count = 0;
    UPDT_PATCH_INFO *rows = UPDTBootPatchInfoGet(&count);
    for (int i = 0; i < count; ++i) {
        const UPDT_PATCH_INFO &row = rows[i];
        if (row.fneedupdate != 1) continue;
        char backup[256], installed[128];
        std::snprintf(backup, sizeof backup, "%s/%s/%s", volume, UPDT_BOOT_BACKUP_DIR, row.file);
        std::snprintf(installed, sizeof installed, "%s/%s", KEST_BOOT_MOUNT_POINT, row.file);
        bool ok;
        struct stat st;
        if (::stat(backup, &st) == 0) {
            ok = kest::run(kest::Argv{{"/bin/cp", "-f", backup, installed}}).ok(kest::Policy::AnyNonZeroFails);
        } else {
            // Not there before the update. Already gone is as good as removed.
            ok = ::unlink(installed) == 0 || errno == ENOENT;
        }
        if (!ok) {
            KEST_LOG_ERR("Restore [%s] fail, remove it from kestboot", row.file);
            result = -1;
        }
    }
    return result;
}

}  // namespace

extern "C" int UPDTBootImageRestore(void) noexcept {
    try {
        return restore();
    } catch (...) {
        return -1;
    }
}
