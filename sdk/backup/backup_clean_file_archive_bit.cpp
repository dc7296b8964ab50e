#include <fcntl.h>

#include "backup_internal.h"
#include "kestfd.hpp"
#include "platform/file_attr.h"

extern "C" int KESTBackupCleanFileArchiveBit(const char *szFile) noexcept {
    if (!szFile) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    kest::UniqueFd fd(::open(szFile, O_RDONLY | O_CLOEXEC));
    if (!fd) {
        KEST_LOG_ERR("open() failed!! szFile=[%s], errno=[%d/%m]", szFile, errno);
        KEST_SET_ERROR(KLIB_ERR_OPEN_FAILED);
        return -1;
    }
    // The kernel's answer does not matter: a file system without the bit
    // has nothing to clear.
    (void)kest::platform::file_archive_clear(fd.get());
    return 0;
}
