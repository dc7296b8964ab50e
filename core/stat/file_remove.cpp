#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "stat/file_stat_internal.h"

using kest::core::HeldPath;

extern "C" int KLIBCFileRemove(const char *szPath) noexcept {
    const HeldPath held(szPath);
    // A null path fails to resolve with EFAULT.
    const int rc = held.get() ? ::remove(held.get()) : -1;
    if (rc != 0) {
        // The caller may still read errno, as from remove() itself.
        const int err = errno;
        KEST_SET_ERROR(kest::core::path_call_code(err, KLIB_ERR_REMOVE_FAILED));
        errno = err;
    }
    return rc;
}
