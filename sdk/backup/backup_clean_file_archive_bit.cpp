#include <fcntl.h>

#include "backup_archive_bit.h"
#include "backup_internal.h"
#include "kestfd.hpp"
#include "kesttree.hpp"

extern "C" int KESTBackupCleanFileArchiveBit(const char *szFile) noexcept {
    if (!szFile) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    // A file in a share is its users' to replace: a link is never followed
    // and only a regular file is taken, so a FIFO cannot hold the caller.
    kest::UniqueFd fd = kest::tree::open_file(AT_FDCWD, szFile, O_RDONLY);
    if (!fd) {
        KEST_LOG_ERR("open() failed!! szFile=[%s], errno=[%d/%m]", szFile, errno);
        KEST_SET_ERROR(KLIB_ERR_OPEN_FAILED);
        return -1;
    }
    return kest::sdk::backup::clean_archive_bit(fd.get());
}
