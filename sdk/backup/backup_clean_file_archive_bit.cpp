#include <fcntl.h>

#include "backup_archive_bit.h"
#include "backup_internal.h"
#include "kestfd.hpp"
#include "kesttree.hpp"
#include "kesttree_root.hpp"

extern "C" int KESTBackupCleanFileArchiveBit(const char *szFile) noexcept {
    if (!szFile) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    // A file in a share is its users' to replace: a link is never followed
    // and only a regular file is taken, so a FIFO cannot hold the caller;
    // a user's second name of another's file is not theirs to have changed.
    const kest::tree::At at = kest::tree::open_parent(AT_FDCWD, szFile);
    struct stat st;
    kest::UniqueFd fd = at ? kest::tree::open_file(at.dir.get(), at.name, O_RDONLY, 0, &st) : kest::UniqueFd();
    if (fd && kest::tree::second_name_of_another(at.dir.get(), st)) {
        fd.reset();
        errno = EPERM;
    }
    if (!fd) {
        KEST_LOG_ERR("open() failed!! szFile=[%s], errno=[%d/%m]", szFile, errno);
        KEST_SET_ERROR(KLIB_ERR_OPEN_FAILED);
        return -1;
    }
    return kest::sdk::backup::clean_archive_bit(fd.get());
}
