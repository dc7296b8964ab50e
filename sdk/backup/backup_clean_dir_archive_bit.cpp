#include <dirent.h>

#include "backup_internal.h"
#include "kestfd.hpp"
#include "platform/file_attr.h"

extern "C" int KESTBackupCleanDirArchiveBit(const char *szDir) noexcept {
    if (!szDir) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    kest::UniqueDir dir(::opendir(szDir));
    if (!dir) {
        KEST_LOG_ERR("opendir() failed!! szDir=[%s], errno=[%d/%m]", szDir, errno);
        KEST_SET_ERROR(KLIB_ERR_OPEN_FAILED);
        return -1;
    }
    const int fd = ::dirfd(dir.get());
    if (fd < 0) {
        KEST_LOG_ERR("Fail to get the file descriptor associated with the directory stream (%s), errno=[%d/%m]",
                     szDir, errno);
        KEST_SET_ERROR(KLIB_ERR_OPEN_FAILED);
        return -1;
    }
    (void)kest::platform::file_archive_clear(fd);
    return 0;
}
