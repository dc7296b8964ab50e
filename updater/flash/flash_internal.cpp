/*
 * Helpers shared by the flash operations: the test for partitions that are never resized, backup
 * paths under a directory, a logged shell runner and a regular-file size query.
 */
#include <sys/stat.h>

#include <cstring>

#include "flash/flash_internal.h"
#include "kestrun.hpp"

namespace kest::updt::flash {

bool fixed_partition(const UPDT_PATCH_INFO &row) {
    for (const char *name : {"kestcfg", "vendor", "RedBoot Config", "FIS Directory"})
        if (std::strcmp(row.part, name) == 0) return true;
    // Besides the named partitions, any row whose image file is the boot image counts as fixed.
    return std::strcmp(row.file, UPDT_FLASH_BOOT_IMAGE) == 0;
}

std::string backup_dir(const char *dir) { return std::string(dir) + "/" + UPDT_FLASH_BACKUP_DIR; }

std::string backup_of(const char *dir, const UPDT_PATCH_INFO &row) {
    return backup_dir(dir) + "/mtd_" + row.part;
}

bool shell(const std::string &line) {
    KEST_LOG_BARE(LOG_ERR, "szCmd=[%s]", line.c_str());
    const kest::Result r = kest::run(kest::Shell{line}, kest::updt::quiet_child());
    return r.ok(kest::Policy::AnyNonZeroFails);
}

bool file_size(const std::string &path, std::uint32_t &size) {
    struct stat st;
    // Directories, devices and missing paths all give false, so callers use it to ask whether a
    // regular image exists there.
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    size = static_cast<std::uint32_t>(st.st_size);
    return true;
}

}  // namespace kest::updt::flash
