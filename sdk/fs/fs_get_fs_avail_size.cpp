/*
 * Returns the bytes that an unprivileged caller can still write on the file system holding szPath,
 * or 0 with an error set on failure.
 */
#include <sys/statfs.h>

#include "fs_internal.h"

extern "C" uint64_t KESTFSGetFSAvailSize(const char *szPath) noexcept {
    if (!szPath) {
        KEST_LOG_BARE(LOG_ERR, KEST_FN_FMT "bad parameter", KEST_FN_ARGS("KESTFSGetFSAvailSize"));
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return 0;
    }
    struct statfs st;
    if (::statfs(szPath, &st) != 0) {
        KEST_SET_ERROR(KLIB_ERR_STAT_FAILED);
        return 0;
    }
    return static_cast<uint64_t>(st.f_bsize) * st.f_bavail;
}
