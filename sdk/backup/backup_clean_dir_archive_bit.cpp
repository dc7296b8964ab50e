/*
 * Clears the archive bit of a folder opened from the current directory by kest::tree::open_dir.
 * NULL gives the invalid-argument code, and a failed open logs errno and sets the open-failed
 * code.
 */
#include <fcntl.h>

#include "backup_archive_bit.h"
#include "backup_internal.h"
#include "kestfd.hpp"
#include "kesttree.hpp"

extern "C" int KESTBackupCleanDirArchiveBit(const char *szDir) noexcept {
    if (!szDir) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    // Only a folder, reached through no link.
    kest::UniqueFd fd = kest::tree::open_dir(AT_FDCWD, szDir);
    if (!fd) {
        KEST_LOG_ERR("opendir() failed!! szDir=[%s], errno=[%d/%m]", szDir, errno);
        KEST_SET_ERROR(KLIB_ERR_OPEN_FAILED);
        return -1;
    }
    return kest::sdk::backup::clean_archive_bit(fd.get());
}
