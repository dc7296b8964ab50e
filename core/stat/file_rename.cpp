/*
 * Renames a path, resolving both names through HeldPath so that no planted link in their folders
 * is followed; errno survives a failure.
 */
#include <cerrno>
#include <cstdio>

#include "stat/file_stat_internal.h"

using kest::core::HeldPath;

extern "C" int KLIBCFileRename(const char *szOldPath, const char *szNewPath) noexcept {
    const HeldPath from(szOldPath), to(szNewPath);
    // A null path gives EFAULT, which is mapped to an invalid-argument code.
    const int rc = !szOldPath || !szNewPath   ? (errno = EFAULT, -1)
                   : !from.get() || !to.get() ? -1
                                              : ::rename(from.get(), to.get());
    if (rc != 0) {
        // The caller may still read errno, as from rename() itself.
        const int err = errno;
        KEST_SET_ERROR(kest::core::path_call_code(err, KLIB_ERR_RENAME_FAILED));
        errno = err;
    }
    return rc;
}
