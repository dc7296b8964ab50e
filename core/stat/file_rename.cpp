#include <cerrno>
#include <cstdio>

#include "stat/file_stat_internal.h"

extern "C" int KLIBCFileRename(const char *szOldPath, const char *szNewPath) noexcept {
    const int rc = szOldPath && szNewPath ? ::rename(szOldPath, szNewPath) : (errno = EFAULT, -1);
    if (rc != 0) {
        // The caller may still read errno, as from rename() itself.
        const int err = errno;
        KEST_SET_ERROR(kest::core::path_call_code(err, KLIB_ERR_RENAME_FAILED));
        errno = err;
    }
    return rc;
}
