#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "internal.h"
#include "kestrewrite.hpp"
#include "kestrun.hpp"
#include "kestshell.hpp"
#include "steps/boot_backup_record.h"

namespace {

using kest::updt::BootBackupRecord;

std::string copy_command(const char *installed, const char *dir) {
    return "cp -f " + kest::shell_quote_if_needed(installed) + " " + kest::shell_quote_if_needed(dir);
}

bool synced(const std::string &path) {
    kest::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    return fd && ::fsync(fd.get()) == 0;
}

int backup() {
    // The volume comes from the command line: only ever an argument.
    const char *volume = UPDTBootVolumeGet();
    char dir[128];
    std::snprintf(dir, sizeof dir, "%s/%s", volume, UPDT_BOOT_BACKUP_DIR);
    if (!kest::run(kest::Argv{{"/bin/mkdir", "-p", dir}}, kest::updt::quiet_child()).ok(kest::Policy::AnyNonZeroFails)) {
        KEST_LOG_ERR("fail to create %s.", dir);
        return -1;
    }

    // A complete backup left by an update that never finished holds what
    // the partition had before that update, which may have left it half
    // replaced: copying the partition now would put the half-made state
    // in its place. It stays, and only the files it lacks are added.
    const std::optional<BootBackupRecord> kept = kest::updt::boot_backup_record_read(dir);
    if (kept) KEST_LOG_ERR("keep the backup of an unfinished update in %s", dir);

    BootBackupRecord record;
    bool grown = !kept;
    std::vector<std::string> copies;
    int count = 0;
    UPDT_PATCH_INFO *rows = UPDTBootPatchInfoGet(&count);
    for (int i = 0; i < count; ++i) {
        const UPDT_PATCH_INFO &row = rows[i];
        if (const BootBackupRecord::Entry *e = kept ? kept->find(row.file) : nullptr) {
            record.entries.push_back(*e);
            continue;
        }
        if (row.fneedupdate != 1) continue;
        grown = true;
        char installed[128];
        std::snprintf(installed, sizeof installed, "%s/%s", KEST_BOOT_MOUNT_POINT, row.file);
        if (kest::run(kest::Argv{{"/bin/cp", "-f", installed, dir}}, kest::updt::quiet_child()).ok(kest::Policy::AnyNonZeroFails)) {
            record.entries.push_back({row.file, true});
            copies.push_back(std::string(dir) + "/" + row.file);
            continue;
        }
        // Only a file the partition does not have yet goes without a copy;
        // the record then tells the restore to remove it.
        struct stat st;
        const bool absent = ::lstat(installed, &st) != 0 && errno == ENOENT;
        if (row.required || !absent) {
            KEST_LOG_ERR("fail to backup images. %s", copy_command(installed, dir).c_str());
            return -1;
        }
        record.entries.push_back({row.file, false});
    }

    // The record may only say what the disk holds, even after a power cut.
    for (const std::string &copy : copies) {
        if (!synced(copy)) {
            const std::string installed = std::string(KEST_BOOT_MOUNT_POINT) + copy.substr(copy.rfind('/'));
            KEST_LOG_ERR("fail to backup images. %s", copy_command(installed.c_str(), dir).c_str());
            return -1;
        }
    }
    if (!copies.empty() && !kest::sync_parent_dir(copies.front().c_str()).ok()) {
        KEST_LOG_ERR("fail to create %s.", dir);
        return -1;
    }
    if (grown) {
        if (!kest::updt::boot_backup_record_write(dir, record)) {
            KEST_LOG_ERR("fail to create %s/%s.", dir, kest::updt::kBootBackupRecord);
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
