#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>

#include "internal.h"
#include "kestrun.hpp"
#include "steps/boot_backup_record.h"

namespace {

using kest::updt::BootBackupRecord;

bool copy_back(const char *backup, const char *installed) {
    return kest::run(kest::Argv{{"/bin/cp", "-f", backup, installed}}, kest::updt::quiet_child()).ok(kest::Policy::AnyNonZeroFails);
}

// Puts back what the backup's record names: its copies, and the absence of
// what the partition lacked before. A file the record does not cover is
// never removed, whatever the backup directory holds: the directory may be
// gone (another run's clean-up) or half made, and a missing copy is no
// proof that the file is new.
int restore() {
    // The volume comes from the command line: only ever an argument.
    const char *volume = UPDTBootVolumeGet();
    char dir[128];
    std::snprintf(dir, sizeof dir, "%s/%s", volume, UPDT_BOOT_BACKUP_DIR);
    const std::optional<BootBackupRecord> record = kest::updt::boot_backup_record_read(dir);
    int result = 0;
    int count = 0;
    UPDT_PATCH_INFO *rows = UPDTBootPatchInfoGet(&count);
    for (int i = 0; i < count; ++i) {
        const UPDT_PATCH_INFO &row = rows[i];
        // The record may cover files this run's patch lacks: the update
        // that made it may have replaced them.
        const BootBackupRecord::Entry *entry = record ? record->find(row.file) : nullptr;
        if (!entry && row.fneedupdate != 1) continue;
        char backup[256], installed[128];
        std::snprintf(backup, sizeof backup, "%s/%s", dir, row.file);
        std::snprintf(installed, sizeof installed, "%s/%s", KEST_BOOT_MOUNT_POINT, row.file);
        bool ok;
        struct stat st;
        if (entry && !entry->present) {
            // Not there before the update. Already gone is as good as removed.
            ok = ::unlink(installed) == 0 || errno == ENOENT;
        } else if (entry || (!record && ::stat(backup, &st) == 0)) {
            // Without a record, a copy is still the best there is.
            ok = copy_back(backup, installed);
        } else {
            ok = false;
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
